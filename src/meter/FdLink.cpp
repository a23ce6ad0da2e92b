/*
 * Frames newline-terminated messages over a socket or serial descriptor, with every read and write
 * preceded by a poll bounded by a deadline. WriteLine appends '\n' and alternates Wait(POLLOUT)
 * and Send until every byte is taken. ReadLine first asks TakeLine for a line already held in
 * buffer_, and only then waits, reads a chunk and appends it. Bytes after a line end stay in
 * buffer_ for the next ReadLine; Close and DropInput discard them. Failures become MeterError:
 * Timeout when the deadline passes, LinkLost for system errors or a closed peer.
 */
#include "meter/FdLink.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "meter/LineFraming.h"
#include "meter/MeterError.h"
#include "platform/Net.h"

namespace meter::detail {
namespace {

constexpr size_t kReadChunk = 4096;

// Always throws LinkLost, with the system's text for `err` appended to `what`.
[[noreturn]] void Lost(const std::string& what, int err) {
    throw MeterError(MeterError::Kind::LinkLost, what + ": " + std::strerror(err));
}

// A socket's error, or a serial line's (POSIX only: on Windows every link here is a socket).
int LastError(bool socket) {
    return socket ? platform::net::Error() : errno;
}

// Returns how many bytes were taken, possibly fewer than `size`, or a negative value whose cause
// LastError gives; WriteLine loops on partial sends.
long Send(intptr_t fd, bool socket, const char* data, size_t size) {
#ifdef _WIN32
    (void)socket;
    return ::send(static_cast<platform::net::Socket>(fd), data, static_cast<int>(size), 0);
#else
    return socket ? ::send(static_cast<int>(fd), data, size, MSG_NOSIGNAL)
                  : ::write(static_cast<int>(fd), data, size);
#endif
}

long Read(intptr_t fd, bool socket, char* data, size_t size) {
#ifdef _WIN32
    (void)socket;
    return ::recv(static_cast<platform::net::Socket>(fd), data, static_cast<int>(size), 0);
#else
    return socket ? ::recv(static_cast<int>(fd), data, size, 0)
                  : ::read(static_cast<int>(fd), data, size);
#endif
}

}  // namespace

int RemainingMs(Clock::time_point deadline) {
    // Rounds up, so that 0.2 ms left becomes 1 ms rather than 0, which would make poll return at
    // once before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    constexpr long long kMaxPollMs = 1 << 30;
    // A passed deadline gives 0, so poll only checks readiness; a far deadline is capped at 2^30
    // ms so the value fits in an int.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, kMaxPollMs));
}

FdLink::FdLink(intptr_t fd, bool socket, std::string name)
    : fd_(fd), socket_(socket), name_(std::move(name)) {}

// The source is left with fd -1, so its destructor and Close release nothing.
FdLink::FdLink(FdLink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socket_(other.socket_),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)) {}

FdLink& FdLink::operator=(FdLink&& other) noexcept {
    if (this != &other) {
        // Releases this link's own descriptor and buffered bytes before taking over the other's,
        // so none is leaked.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        socket_ = other.socket_;
        name_ = std::move(other.name_);
        buffer_ = std::move(other.buffer_);
    }
    return *this;
}

FdLink::~FdLink() {
    Close();
}

void FdLink::Close() {
    if (fd_ >= 0) {
        // fd_ is set to -1 before closing, so a second Close, or the destructor after Close, does
        // nothing.
        const intptr_t fd = std::exchange(fd_, -1);
#ifdef _WIN32
        platform::net::Close(static_cast<platform::net::Socket>(fd));
#else
        if (socket_)
            platform::net::Close(static_cast<int>(fd));
        else
            ::close(static_cast<int>(fd));
#endif
    }
    // Runs even without a descriptor, so that no stale reply bytes survive into a later use of the
    // object.
    buffer_.clear();
}

bool FdLink::Wait(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{static_cast<platform::net::Socket>(fd_), events, 0};
        const int n = platform::net::Poll(&p, 1, RemainingMs(deadline));
        // A signal interrupted poll; the wait is retried with the time left recomputed from the
        // same deadline.
        if (n < 0 && LastError(socket_) == EINTR) continue;
        if (n < 0) Lost("cannot wait for " + name_, LastError(socket_));
        return n > 0;  // a hang-up or error shows as ready: the read or write then tells
    }
}

void FdLink::WriteLine(std::string_view message, Clock::time_point deadline) {
    if (fd_ < 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " is not connected");
    std::string bytes(message);
    bytes += '\n';
    size_t done = 0;
    while (done < bytes.size()) {
        // Waits again before every send: after a partial send the descriptor may be full.
        if (!Wait(POLLOUT, deadline))
            throw MeterError(MeterError::Kind::Timeout, "the command could not be sent in time");
        const long n = Send(fd_, socket_, bytes.data() + done, bytes.size() - done);
        const int err = n < 0 ? LastError(socket_) : 0;
        // A non-blocking descriptor that is momentarily full loops back to Wait instead of
        // failing.
        if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) continue;
        if (n < 0) Lost("cannot send to " + name_, err);
        // A line of 10 bytes sent as 6 then 4 leaves done at 6 after the first pass, then at 10,
        // which ends the loop.
        done += static_cast<size_t>(n);
    }
}

std::string FdLink::ReadLine(Clock::time_point deadline) {
    if (fd_ < 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " is not connected");
    for (;;) {
        // A line left over from an earlier read is returned without touching the descriptor;
        // TakeLine throws Garbage once the buffer passes kMaxReplyBytes with no line end.
        if (std::optional<std::string> line = TakeLine(buffer_)) return std::move(*line);
        if (!Wait(POLLIN, deadline)) {
            // Bytes already in the buffer mean the reply started but lacks its line end, which the
            // message reports.
            const bool partial = !buffer_.empty();
            throw MeterError(MeterError::Kind::Timeout,
                             partial ? "the reply was not finished in time" : "no reply in time");
        }
        char chunk[kReadChunk];
        const long n = Read(fd_, socket_, chunk, sizeof chunk);
        const int err = n < 0 ? LastError(socket_) : 0;
        if (n < 0 && (err == EINTR || err == EAGAIN || err == EWOULDBLOCK)) continue;
        if (n < 0) Lost("the link to " + name_ + " failed", err);
        // A read of 0 bytes is end of stream: the peer closed, and no line will follow.
        if (n == 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " closed the connection");
        // A chunk may hold part of a line, or several lines; the loop hands them out one at a time
        // through TakeLine.
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace meter::detail
