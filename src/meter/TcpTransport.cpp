// A raw SCPI socket: TCP_NODELAY (a command is a few bytes and must go now), no SIGPIPE,
// a deadline on connecting, and a fresh connection after a timeout, so that a late
// answer goes to the old socket and is never taken as the next one.

#include <cerrno>
#include <cstring>
#include <system_error>

#include "meter/FdLink.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"
#include "platform/Net.h"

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

namespace net = platform::net;

std::string ErrorText(int err) {
#ifdef _WIN32
    // Winsock's own codes (WSAE...) have no errno text.
    if (err >= WSABASEERR) return std::system_category().message(err);
#endif
    return std::strerror(err);
}

std::string LookupText(int rc) {
#ifdef _WIN32
    return ErrorText(rc);  // getaddrinfo's codes are Winsock's
#else
    return ::gai_strerror(rc);
#endif
}

// One attempt on one address; the socket, or kNoSocket with the reason in `why`.
net::Socket TryConnect(const addrinfo& ai, Clock::time_point deadline, std::string& why) {
#ifdef _WIN32
    const net::Socket fd = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
#else
    const net::Socket fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
#endif
    if (fd == net::kNoSocket) {
        why = ErrorText(net::Error());
        return net::kNoSocket;
    }
    int err = net::SetNonBlocking(fd) ? 0 : net::Error();
    if (err == 0 && ::connect(fd, ai.ai_addr, static_cast<socklen_t>(ai.ai_addrlen)) != 0) {
        err = net::Error();
        // Winsock says "would block" where POSIX says "in progress".
        if (err == EINPROGRESS || err == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            int n = 0;
            while ((n = net::Poll(&p, 1, RemainingMs(deadline))) < 0 && net::Error() == EINTR) {
            }
            socklen_t len = sizeof err;
            if (n == 0)
                err = ETIMEDOUT;
            else if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err),
                                           &len) != 0)
                err = net::Error();
        }
    }
    const int one = 1;
    if (err == 0 && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                                 sizeof one) != 0)
        err = net::Error();
    if (err != 0) {
        why = ErrorText(err);
        net::Close(fd);
        return net::kNoSocket;
    }
    return fd;
}

void TcpTransport::Connect(Clock::time_point deadline) {
    net::Start();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(port_);
    // Name lookup has no deadline of its own; a numeric address needs none.
    const int rc = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &found);
    if (rc != 0)
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot find " + host_ + ": " + LookupText(rc));
    std::string why = "no address";
    net::Socket fd = net::kNoSocket;
    for (const addrinfo* ai = found; ai && fd == net::kNoSocket; ai = ai->ai_next)
        fd = TryConnect(*ai, deadline, why);
    ::freeaddrinfo(found);
    if (fd == net::kNoSocket)
        throw MeterError(MeterError::Kind::LinkLost, "cannot connect to " + Name() + ": " + why);
    link_ = FdLink(static_cast<intptr_t>(fd), true, Name());
}

}  // namespace

std::unique_ptr<Transport> OpenTcp(const std::string& host, uint16_t port,
                                   Clock::time_point deadline) {
    return std::make_unique<TcpTransport>(host, port, deadline);
}

}  // namespace meter::detail
