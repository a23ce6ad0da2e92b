#pragma once
// Child processes for tests and benchmarks of the meter layer: `praxen-sim serve-meter`
// on a free port of its own and a private bench, socat making a pseudo-terminal in front
// of it, and one-shot praxen-sim commands. Each child is ended when its owner is
// destroyed, and every wait has a deadline.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace metertest {

using namespace std::chrono_literals;

inline constexpr auto kStartDeadline = 10s;
inline constexpr auto kStopDeadline = 5s;

// A child process with its standard output on a pipe.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        out_ = fds[0];
        if (pid_ < 0) {
            ::close(out_);
            throw std::runtime_error("fork failed");
        }
    }
    ~Child() {
        Stop();
        ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Ends the child (SIGTERM, then SIGKILL after the deadline) and its exit status.
    int Stop() {
        if (pid_ <= 0) return status_;
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + kStopDeadline;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }

    // Waits for the child to end by itself; its exit status, or -1 past the deadline.
    int Wait(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (pid_ > 0) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            std::this_thread::sleep_for(5ms);
        }
        return status_;
    }

    // The next line of its output; throws past the deadline.
    std::string ReadLine(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        std::string line;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                throw std::runtime_error("no line from " + std::to_string(pid_) + " in time");
            char c = 0;
            const ssize_t n = ::read(out_, &c, 1);
            if (n <= 0) throw std::runtime_error("the child's output ended: " + line);
            if (c == '\n') return line;
            line += c;
        }
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
};

// praxen-sim serve-meter on a free port, on the bench in `benchDir`.
class SimMeterServer {
  public:
    SimMeterServer(const std::string& exe, const std::string& benchDir,
                   std::vector<std::string> extra = {"--time-scale", "50", "--idle-seconds", "120"})
        : child_(Args(exe, std::move(extra)), {"PRAXEN_SIM_DIR=" + benchDir}) {
        const std::string first = child_.ReadLine(kStartDeadline);
        if (!first.starts_with("port ")) throw std::runtime_error("serve-meter said: " + first);
        port_ = std::stoi(first.substr(5));
    }
    int port() const { return port_; }
    std::string Resource() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    Child& child() { return child_; }

  private:
    static std::vector<std::string> Args(const std::string& exe, std::vector<std::string> extra) {
        std::vector<std::string> a{exe, "serve-meter", "--port", "0"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    Child child_;
    int port_ = 0;
};

// socat joining a pseudo-terminal (a serial line to the meter layer) to the server.
class SocatPty {
  public:
    SocatPty(const std::string& exe, const std::string& link, int port)
        : link_(link),
          child_({exe, "PTY,link=" + link + ",rawer", "TCP:127.0.0.1:" + std::to_string(port)},
                 {}) {
        const auto until = std::chrono::steady_clock::now() + kStartDeadline;
        while (!std::filesystem::exists(link_)) {
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error("socat made no " + link_);
            std::this_thread::sleep_for(5ms);
        }
    }
    const std::string& path() const { return link_; }

  private:
    std::string link_;
    Child child_;
};

// Runs praxen-sim once on the bench and returns its first line of output.
inline std::string RunTool(const std::string& exe, const std::string& benchDir,
                           std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    Child c(std::move(args), {"PRAXEN_SIM_DIR=" + benchDir});
    std::string line = c.ReadLine(kStartDeadline);
    c.Wait(kStopDeadline);
    return line;
}

}  // namespace metertest
