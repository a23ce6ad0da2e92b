#include "MeterServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <iostream>
#include <list>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "GpibAdapter.h"
#include "SimMeter.h"
#include "platform/Net.h"

namespace praxensim::meter {
namespace {

namespace net = platform::net;

// Owns a socket.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(net::Socket s) : s_(s) {}
    UniqueSocket(UniqueSocket&& other) noexcept : s_(std::exchange(other.s_, net::kNoSocket)) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            if (s_ != net::kNoSocket) net::Close(s_);
            s_ = std::exchange(other.s_, net::kNoSocket);
        }
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() {
        if (s_ != net::kNoSocket) net::Close(s_);
    }
    net::Socket get() const { return s_; }
    explicit operator bool() const { return s_ != net::kNoSocket; }

  private:
    net::Socket s_ = net::kNoSocket;
};

constexpr auto kSplitGap = std::chrono::milliseconds(30);  // long enough to be two segments
constexpr size_t kMaxLineBytes = 4096;
// What a connection may hold unread: beyond it the server stops reading from it, and the
// sender waits, as with an instrument's input buffer.
constexpr size_t kMaxInputBytes = 64 * 1024;
constexpr size_t kReadChunk = 4096;
constexpr int kBacklog = 8;

struct Segment {
    Clock::time_point due;
    std::string bytes;
};

struct Connection {
    UniqueSocket fd;
    std::string input{};
    std::deque<Segment> output{};  // a query's reply, waiting for its time
    bool closing = false;
    bool inputEnded = false;  // the peer sent all it will (a half-close): answer, then close
    bool discarding = false;  // the rest of a line that was too long
    std::optional<GpibAdapter> adapter{};  // --prologix: the connection is an adapter
    // Behind an adapter: the instrument's reply, on the bus until the host reads it.
    std::optional<Answer> held{};
    Clock::time_point heldDue{};
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(net::Error()));
}

UniqueSocket Listen(uint16_t port, uint16_t& bound) {
    net::Start();
#ifdef _WIN32
    UniqueSocket fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (!fd) Fail("cannot make a socket");
    // Windows' SO_REUSEADDR would let a second server take the port; the exclusive kind is
    // the one that refuses.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
                 sizeof one);
#else
    UniqueSocket fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) Fail("cannot make a socket");
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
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

// The instrument's answer to one message; a bench that cannot be read (damaged, no
// permission) ends this link, the message going to the terminal, and the meter goes on.
Answer Execute(SimMeter& instrument, const std::string& line) {
    try {
        return instrument.Execute(line);
    } catch (const std::exception& e) {
        std::cerr << "praxen-sim: " << e.what() << std::endl;
        return Answer{Answer::Kind::CloseLink, {}, {}, false};
    }
}

void Queue(Connection& c, const Answer& a, Clock::time_point due) {
    if (a.split && a.text.size() > 1) {
        const size_t half = a.text.size() / 2;
        c.output.push_back({due, a.text.substr(0, half)});
        c.output.push_back({due + kSplitGap, a.text.substr(half)});
    } else {
        c.output.push_back({due, a.text});
    }
}

// The addressed instrument talks: its reply goes to the host, unless it comes later than
// the adapter waits for it (the read times out, and the reply stays on the bus).
void Release(Connection& c) {
    if (!c.held) return;
    const Clock::time_point now = Clock::now();
    if (c.heldDue > now + c.adapter->ReadTimeout()) return;
    Queue(c, *c.held, std::max(c.heldDue, now));
    c.held.reset();
}

void RunAdapterLine(SimMeter& instrument, Connection& c, const std::string& line) {
    const AdapterStep step = c.adapter->Take(line);
    switch (step.kind) {
        case AdapterStep::Kind::Nothing:
            return;
        case AdapterStep::Kind::Reply:
            c.output.push_back({Clock::now(), step.text});
            return;
        case AdapterStep::Kind::ToInstrument: {
            c.held.reset();  // a new message: an unread reply is dropped
            const Answer a = Execute(instrument, step.text);
            if (a.kind == Answer::Kind::CloseLink) c.closing = true;
            if (a.kind == Answer::Kind::Reply) {
                c.held = a;
                c.heldDue = Clock::now() + a.delay;
                if (c.adapter->AutoRead()) Release(c);
            }
            return;
        }
        case AdapterStep::Kind::Read:
            Release(c);
            return;
        case AdapterStep::Kind::DeviceClear: {
            // The instrument drops its reply, also one it is still integrating.
            c.held.reset();
            const Clock::time_point now = Clock::now();
            std::erase_if(c.output, [&](const Segment& s) { return s.due > now; });
            return;
        }
    }
}

// The next whole line of a connection's input; a line too long for the meter is dropped
// with an error in its queue, and the connection kept.
std::optional<std::string> NextLine(SimMeter& instrument, Connection& c) {
    for (;;) {
        const size_t end = c.input.find('\n');
        if (c.discarding) {
            if (end == std::string::npos) {
                c.input.clear();
                return std::nullopt;
            }
            c.input.erase(0, end + 1);
            c.discarding = false;
            continue;
        }
        std::optional<std::string> line;
        if (c.adapter) {
            line = TakeHostLine(c.input);
        } else if (end != std::string::npos) {
            line = c.input.substr(0, end);
            c.input.erase(0, end + 1);
        }
        if (line && line->size() <= kMaxLineBytes) return line;
        if (!line && c.input.size() <= kMaxLineBytes) return std::nullopt;
        instrument.InputOverflow();
        if (!line) c.discarding = true;  // the rest of it is still to come
    }
}

// Runs the complete command lines a connection holds, as long as no reply is pending; an
// adapter takes its host's lines while the instrument is busy (a device clear among them).
void RunCommands(SimMeter& instrument, Connection& c) {
    while (!c.closing && (c.adapter || c.output.empty())) {
        const std::optional<std::string> line = NextLine(instrument, c);
        if (!line) return;
        if (c.adapter) {
            RunAdapterLine(instrument, c, *line);
            continue;
        }
        const Answer a = Execute(instrument, *line);
        if (a.kind == Answer::Kind::CloseLink) c.closing = true;
        if (a.kind == Answer::Kind::Reply) Queue(c, a, Clock::now() + a.delay);
    }
}

// Sends what is due; false when the peer is gone.
bool SendDue(Connection& c) {
    while (!c.output.empty() && c.output.front().due <= Clock::now()) {
        Segment& s = c.output.front();
        const long n =
            ::send(c.fd.get(), s.bytes.data(), static_cast<int>(s.bytes.size()), net::kNoSignal);
        const int err = n < 0 ? net::Error() : 0;
        if (n < 0 && err == EINTR) continue;
        if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return true;
        if (n < 0) return false;
        s.bytes.erase(0, static_cast<size_t>(n));
        if (s.bytes.empty()) c.output.pop_front();
    }
    return true;
}

// False when the peer failed. A peer that has sent all it will is answered first.
bool Receive(Connection& c) {
    char chunk[kReadChunk];
    // The socket is non-blocking.
    const long n = ::recv(c.fd.get(), chunk, sizeof chunk, 0);
    const int err = n < 0 ? net::Error() : 0;
    if (n < 0) return err == EINTR || err == EAGAIN || err == EWOULDBLOCK;
    if (n == 0) {
        c.inputEnded = true;
        return true;
    }
    c.input.append(chunk, static_cast<size_t>(n));
    return true;
}

#ifdef _WIN32
// WSAPoll counts in milliseconds: rounded up, so that nothing is sent before it is due.
int PollTime(Clock::time_point until) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    constexpr long long kMaxPollMs = 1 << 30;
    return static_cast<int>(std::clamp<long long>(ms, 0, kMaxPollMs));
}
#else
// ppoll's timeout to `until`: to the nanosecond, as a reply at NPLC 0.02 is due in 0.4 ms
// and a millisecond poll would more than double it.
timespec PollTime(Clock::time_point until) {
    const auto ns = std::max<long long>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(until - Clock::now()).count());
    constexpr long long kNsPerSecond = 1000000000;
    return timespec{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
}
#endif

}  // namespace

void Serve(const ServeOptions& options, std::ostream& out, std::ostream& diagnostics) {
    uint16_t port = 0;
    const UniqueSocket listener = Listen(options.port, port);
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
            // A full input waits (the sender with it) until its commands have run.
            short events = c.inputEnded || c.input.size() >= kMaxInputBytes ? 0 : POLLIN;
            if (!c.output.empty()) {
                wake = std::min(wake, c.output.front().due);
                if (c.output.front().due <= now) events |= POLLOUT;
            }
            polls.push_back({c.fd.get(), events, 0});
        }
#ifdef _WIN32
        if (net::Poll(polls.data(), polls.size(), PollTime(wake)) < 0 && net::Error() != EINTR)
            Fail("cannot wait for connections");
#else
        const timespec timeout = PollTime(wake);
        if (::ppoll(polls.data(), polls.size(), &timeout, nullptr) < 0 && errno != EINTR)
            Fail("cannot wait for connections");
#endif

        size_t i = 1;
        for (auto it = connections.begin(); it != connections.end(); ++i) {
            Connection& c = *it;
            bool alive = true;
            if ((polls[i].events & POLLIN) && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)))
                alive = Receive(c);
            if (polls[i].revents & POLLERR) alive = false;
            if (alive) RunCommands(instrument, c);
            if (alive) alive = SendDue(c);
            if (alive) RunCommands(instrument, c);   // what waited for the reply just sent
            const bool answered = c.output.empty();  // a reply left on the bus is nobody's
            if (!alive || (c.closing && c.output.empty()) || (c.inputEnded && answered)) {
                it = connections.erase(it);
                lastSeen = Clock::now();
            } else {
                ++it;
            }
        }
        if (polls[0].revents & POLLIN) {
#ifdef _WIN32
            UniqueSocket fd(::accept(listener.get(), nullptr, nullptr));
            if (fd && !net::SetNonBlocking(fd.get())) fd = UniqueSocket();
#else
            UniqueSocket fd(
                ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
#endif
            if (fd) {
                const int one = 1;
                ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY,
                             reinterpret_cast<const char*>(&one), sizeof one);
                Connection c{.fd = std::move(fd)};
                if (options.gpibAddress) c.adapter.emplace(*options.gpibAddress);
                connections.push_back(std::move(c));
            }
        }
    }
}

}  // namespace praxensim::meter
