// The simulated meter as an instrument that clients nobody here wrote talk to: over raw
// sockets (and socat for a client that half-closes), each case on its own bench and
// server. What it must do: answer a client that has sent all it will, hold its input
// within bounds, refuse an overlong line with an error and keep the connection, and take
// one reading at a time whoever asks.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "SimControl.h"
#include "SimMeterProcess.h"
#include "SimTestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A raw client socket to the server, closed with it.
class Client {
  public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect");
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    int fd() const { return fd_; }

    void Send(const std::string& bytes) const {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            done += static_cast<size_t>(n);
        }
    }
    // One line, or "" when none came within the deadline.
    std::string Line(std::chrono::milliseconds deadline = 5s) {
        const auto until = Clock::now() + deadline;
        for (;;) {
            if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    std::string buffer_;
};

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
}

bool IsReading(const std::string& line) {
    return line.size() > 10 && (line[0] == '+' || line[0] == '-') &&
           line.find('E') != std::string::npos;
}

class Instrument : public ::testing::Test {
  protected:
    void SetUp() override {
        praxensim::FreshBench(dir_.path());
        server_ = std::make_unique<metertest::SimMeterServer>(
            PRAXEN_SIM_EXE, dir_.path(),
            std::vector<std::string>{"--time-scale", "1", "--idle-seconds", "120"});
    }
    simtest::TempDir dir_;
    std::unique_ptr<metertest::SimMeterServer> server_;
};

// socat sends its line and half-closes: the reply still comes, every time.
TEST_F(Instrument, AClientThatHalfClosesIsAnsweredFirst) {
    const std::string command =
        "printf 'READ?\\n' | " SOCAT_EXE " -t 2 - TCP:127.0.0.1:" + std::to_string(server_->port());
    int answered = 0;
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; ++i) {
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[128] = {};
        if (std::fgets(line, sizeof line, p) != nullptr && IsReading(line)) ++answered;
        ::pclose(p);
    }
    EXPECT_EQ(answered, kRuns);
}

// A client that sends and never reads is held back by the socket once the meter's input
// is full; the server does not grow with what it sends.
TEST_F(Instrument, AClientThatNeverReadsIsHeldBackNotBuffered) {
    const long before = ResidentKiB(server_->child().pid());
    ASSERT_GT(before, 0);
    {
        Client greedy(server_->port());
        const std::string burst(64 * 1024, 'x');
        std::string commands;
        while (commands.size() < burst.size()) commands += "*IDN?\n";
        size_t sent = 0;
        const auto until = Clock::now() + 3s;
        while (Clock::now() < until) {
            pollfd p{greedy.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n =
                ::send(greedy.fd(), commands.data(), commands.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += static_cast<size_t>(n);
        }
        const long after = ResidentKiB(server_->child().pid());
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer's allocator keeps freed memory in quarantine: no measure of ours.
        constexpr long kMostGrowthKiB = 4096;
        EXPECT_LT(after - before, kMostGrowthKiB) << "sent " << sent << " bytes";
#else
        (void)after;
        (void)before;
#endif
        EXPECT_LT(sent, 32u << 20) << "the sender was never held back";
    }
    Client next(server_->port());
    next.Send("*IDN?\n");
    EXPECT_EQ(next.Line(), "PRAXEN,SIM-DMM 34401A-style,0,1.0");
}

// A line longer than the meter takes: -223 in the queue, the connection kept.
TEST_F(Instrument, AnOverlongLineIsAnErrorAndTheConnectionStays) {
    Client c(server_->port());
    c.Send("*ESR?\n");
    EXPECT_EQ(c.Line(), "128");  // the power-on bit, after start
    c.Send("VOLT:DC:RANG " + std::string(5000, '1') + "\nSYST:ERR?\n");
    EXPECT_EQ(c.Line(), "-223,\"Too much data\"");
    c.Send("SYST:ERR?;*IDN?\n");
    EXPECT_EQ(c.Line(), "+0,\"No error\";PRAXEN,SIM-DMM 34401A-style,0,1.0");
}

// Fifty clients ask at once: the one instrument takes their readings one after another.
TEST_F(Instrument, ParallelClientsAreServedOneReadingAtATime) {
    constexpr int kClients = 50;
    {
        Client setup(server_->port());
        setup.Send("CONF:VOLT:DC 10;:VOLT:DC:NPLC 1;:ZERO:AUTO OFF;*OPC?\n");
        ASSERT_EQ(setup.Line(), "1");
    }
    constexpr auto kReading = 20ms;  // NPLC 1 at 50 Hz, no autozero
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server_->port()));
    const auto start = Clock::now();
    for (auto& c : clients) c->Send("READ?\n");
    int answered = 0;
    for (auto& c : clients) answered += IsReading(c->Line(10s)) ? 1 : 0;
    const auto took = Clock::now() - start;
    EXPECT_EQ(answered, kClients);
    // One at a time takes at least all of their integration times together.
    EXPECT_GE(took, kClients * kReading * 0.95);
}

}  // namespace
