#include "MeterServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "SimMeter.h"
#include "UniqueFd.h"

namespace praxensim::meter {
namespace {

constexpr auto kSplitGap = std::chrono::milliseconds(30);  // long enough to be two segments
constexpr size_t kMaxLineBytes = 4096;
constexpr size_t kReadChunk = 4096;
constexpr int kBacklog = 8;

struct Segment {
    Clock::time_point due;
    std::string bytes;
};

struct Connection {
    UniqueFd fd;
    std::string input;
    std::deque<Segment> output;  // a query's reply, waiting for its time
    bool closing = false;
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

UniqueFd Listen(uint16_t port, uint16_t& bound) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) Fail("cannot make a socket");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        Fail("cannot listen on 127.0.0.1:" + std::to_string(port));
    if (::listen(fd.get(), kBacklog) != 0) Fail("cannot listen");
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        Fail("cannot name the socket");
    bound = ntohs(addr.sin_port);
    return fd;
}

// Runs the complete command lines a connection holds, as long as no reply is pending.
void RunCommands(SimMeter& instrument, Connection& c) {
    while (!c.closing && c.output.empty()) {
        const size_t end = c.input.find('\n');
        if (end == std::string::npos) {
            if (c.input.size() > kMaxLineBytes) c.closing = true;  // no meter takes that
            return;
        }
        const std::string line = c.input.substr(0, end);
        c.input.erase(0, end + 1);
        Answer a;
        try {
            a = instrument.Execute(line);
        } catch (const std::exception& e) {
            // A bench that cannot be read (damaged, no permission): this link ends, the
            // message goes to the terminal, and the meter goes on serving.
            std::cerr << "praxen-sim: " << e.what() << std::endl;
            a.kind = Answer::Kind::CloseLink;
        }
        if (a.kind == Answer::Kind::CloseLink) c.closing = true;
        if (a.kind != Answer::Kind::Reply) continue;
        const Clock::time_point due = Clock::now() + a.delay;
        if (a.split && a.text.size() > 1) {
            const size_t half = a.text.size() / 2;
            c.output.push_back({due, a.text.substr(0, half)});
            c.output.push_back({due + kSplitGap, a.text.substr(half)});
        } else {
            c.output.push_back({due, a.text});
        }
    }
}

// Sends what is due; false when the peer is gone.
bool SendDue(Connection& c) {
    while (!c.output.empty() && c.output.front().due <= Clock::now()) {
        Segment& s = c.output.front();
        const ssize_t n = ::send(c.fd.get(), s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0) return false;
        s.bytes.erase(0, static_cast<size_t>(n));
        if (s.bytes.empty()) c.output.pop_front();
    }
    return true;
}

// False when the peer closed or failed.
bool Receive(Connection& c) {
    char chunk[kReadChunk];
    const ssize_t n = ::recv(c.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    c.input.append(chunk, static_cast<size_t>(n));
    return true;
}

// ppoll's timeout to `until`: to the nanosecond, as a reply at NPLC 0.02 is due in 0.4 ms
// and a millisecond poll would more than double it.
timespec PollTime(Clock::time_point until) {
    const auto ns = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
    constexpr long long kNsPerSecond = 1000000000;
    return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}

}  // namespace

void Serve(const ServeOptions& options, std::ostream& out, std::ostream& diagnostics) {
    uint16_t port = 0;
    const UniqueFd listener = Listen(options.port, port);
    out << "port " << port << std::endl;

    SimMeter instrument(options.timeScale, *options.personality);
    std::list<Connection> connections;
    const auto idle = std::chrono::seconds(options.idleSeconds);
    Clock::time_point lastSeen = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (connections.empty() && now - lastSeen >= idle) {
            diagnostics << "praxen-sim: serve-meter: no connection for " << options.idleSeconds
                        << " s, stopping (--idle-seconds)" << std::endl;
            return;
        }
        Clock::time_point wake = connections.empty() ? lastSeen + idle : now + idle;
        std::vector<pollfd> polls{{listener.get(), POLLIN, 0}};
        for (const Connection& c : connections) {
            short events = POLLIN;
            if (!c.output.empty()) {
                wake = std::min(wake, c.output.front().due);
                if (c.output.front().due <= now) events |= POLLOUT;
            }
            polls.push_back({c.fd.get(), events, 0});
        }
        const timespec timeout = PollTime(wake);
        if (::ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR)
            Fail("cannot wait for connections");

        size_t i = 1;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            Connection& c = *it;
            bool alive = true;
            if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) alive = Receive(c);
            if (alive) RunCommands(instrument, c);
            if (alive) alive = SendDue(c);
            if (alive) RunCommands(instrument, c);  // what waited for the reply just sent
            if (!alive || (c.closing && c.output.empty())) {
                it = connections.erase(it);
                lastSeen = Clock::now();
            } else {
                ++it;
            }
        }
        if (polls[0].revents & POLLIN) {
            UniqueFd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (fd) {
                const int one = 1;
                ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                connections.push_back(Connection{std::move(fd), {}, {}, false});
            }
        }
    }
}

}  // namespace praxensim::meter
