// A raw SCPI socket: TCP_NODELAY (a command is a few bytes and must go now), no SIGPIPE,
// a deadline on connecting, and a fresh connection after a timeout, so that a late
// answer goes to the old socket and is never taken as the next one.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "meter/FdLink.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter::detail {
namespace {

class TcpTransport final : public Transport {
  public:
    TcpTransport(std::string host, uint16_t port, Clock::time_point deadline)
        : host_(std::move(host)), port_(port) {
        Connect(deadline);
    }
    void Send(std::string_view message, Clock::time_point deadline) override {
        link_.WriteLine(message, deadline);
    }
    std::string Receive(Clock::time_point deadline) override { return link_.ReadLine(deadline); }
    void Recover(Clock::time_point deadline) override {
        link_.Close();
        Connect(deadline);
    }

  private:
    std::string Name() const { return host_ + ":" + std::to_string(port_); }
    void Connect(Clock::time_point deadline);

    std::string host_;
    uint16_t port_;
    FdLink link_;
};

// One attempt on one address; the socket, or -1 with the reason in `why`.
int TryConnect(const addrinfo& ai, Clock::time_point deadline, std::string& why) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    int err = 0;
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        err = errno;
        if (err == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int n = 0;
            while ((n = ::poll(&p, 1, RemainingMs(deadline))) < 0 && errno == EINTR) {
            }
            socklen_t len = sizeof err;
            if (n == 0)
                err = ETIMEDOUT;
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
    }
    const int one = 1;
    if (err == 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) err = errno;
    if (err != 0) {
        why = std::strerror(err);
        ::close(fd);
        return -1;
    }
    return fd;
}

void TcpTransport::Connect(Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(port_);
    // Name lookup has no deadline of its own; a numeric address needs none.
    const int rc = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &found);
    if (rc != 0)
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot find " + host_ + ": " + ::gai_strerror(rc));
    std::string why = "no address";
    int fd = -1;
    for (const addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next)
        fd = TryConnect(*ai, deadline, why);
    ::freeaddrinfo(found);
    if (fd < 0)
        throw MeterError(MeterError::Kind::LinkLost, "cannot connect to " + Name() + ": " + why);
    link_ = FdLink(fd, true, Name());
}

}  // namespace

std::unique_ptr<Transport> OpenTcp(const std::string& host, uint16_t port,
                                   Clock::time_point deadline) {
    return std::make_unique<TcpTransport>(host, port, deadline);
}

}  // namespace meter::detail
