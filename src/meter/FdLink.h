#pragma once
// A byte stream on a file descriptor (a TCP socket or a serial line) with newline framing
// and deadlines: poll() before every read and write, replies gathered across as many
// segments as they come in, and what follows a line end kept for the next reply.

#include <cstdint>
#include <string>
#include <string_view>

#include "meter/Transport.h"

namespace meter::detail {

class FdLink {
  public:
    FdLink() = default;
    // `fd`: a descriptor, or on Windows a socket (always a socket there).
    FdLink(intptr_t fd, bool socket, std::string name);
    FdLink(FdLink&& other) noexcept;
    FdLink& operator=(FdLink&& other) noexcept;
    FdLink(const FdLink&) = delete;
    FdLink& operator=(const FdLink&) = delete;
    ~FdLink();

    void WriteLine(std::string_view message, Clock::time_point deadline);
    std::string ReadLine(Clock::time_point deadline);
    // Forgets what has come in and not been read.
    void DropInput() { buffer_.clear(); }
    int fd() const { return static_cast<int>(fd_); }
    explicit operator bool() const { return fd_ >= 0; }
    void Close();

  private:
    // Waits until the descriptor is ready for `events`; false when the deadline passed.
    bool Wait(short events, Clock::time_point deadline);

    intptr_t fd_ = -1;
    bool socket_ = false;  // send() with MSG_NOSIGNAL, so that a closed peer is no SIGPIPE
    std::string name_;
    std::string buffer_;
};

// The remaining time until the deadline, in milliseconds for poll() (0 once passed).
int RemainingMs(Clock::time_point deadline);

}  // namespace meter::detail
