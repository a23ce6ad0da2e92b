#include "meter/FdLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "meter/MeterError.h"

namespace meter::detail {
namespace {

constexpr size_t kMaxReplyBytes = 1 << 16;  // no SCPI reply of ours comes near this
constexpr size_t kReadChunk = 4096;

[[noreturn]] void Lost(const std::string& what, int err) {
    throw MeterError(MeterError::Kind::LinkLost, what + ": " + std::strerror(err));
}

}  // namespace

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    constexpr long long kMaxPollMs = 1 << 30;
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, kMaxPollMs));
}

FdLink::FdLink(int fd, bool socket, std::string name)
    : fd_(fd), socket_(socket), name_(std::move(name)) {}

FdLink::FdLink(FdLink&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socket_(other.socket_),
      name_(std::move(other.name_)),
      buffer_(std::move(other.buffer_)) {}

FdLink& FdLink::operator=(FdLink&& other) noexcept {
    if (this != &other) {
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
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    buffer_.clear();
}

bool FdLink::Wait(short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd_, events, 0};
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Lost("cannot wait for " + name_, errno);
        return n > 0;  // a hang-up or error shows as ready: the read or write then tells
    }
}

void FdLink::WriteLine(std::string_view message, Clock::time_point deadline) {
    if (fd_ < 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " is not connected");
    std::string bytes(message);
    bytes += '\n';
    size_t done = 0;
    while (done < bytes.size()) {
        if (!Wait(POLLOUT, deadline))
            throw MeterError(MeterError::Kind::Timeout, "the command could not be sent in time");
        const ssize_t n = socket_
                              ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                              : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) Lost("cannot send to " + name_, errno);
        done += static_cast<size_t>(n);
    }
}

std::string FdLink::ReadLine(Clock::time_point deadline) {
    if (fd_ < 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " is not connected");
    for (;;) {
        if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (buffer_.size() > kMaxReplyBytes) {
            buffer_.clear();
            throw MeterError(MeterError::Kind::Garbage,
                             "a reply of over 64 KiB without a line end");
        }
        if (!Wait(POLLIN, deadline)) {
            const bool partial = !buffer_.empty();
            throw MeterError(MeterError::Kind::Timeout,
                             partial ? "the reply was not finished in time" : "no reply in time");
        }
        char chunk[kReadChunk];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) Lost("the link to " + name_ + " failed", errno);
        if (n == 0) throw MeterError(MeterError::Kind::LinkLost, name_ + " closed the connection");
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace meter::detail
