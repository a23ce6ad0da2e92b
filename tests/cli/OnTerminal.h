#pragma once
// praxen-cal on a pseudo-terminal, for runs whose leads are moved by hand: every "Move the
// meter's leads to slot S, channel C, and press Enter" is answered by the test's own hand
// (it moves the simulated leads) and a line end. Its output (both streams) is kept.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "CalProcess.h"

namespace caltest {

using MoveLeads = std::function<void(uint32_t slot, uint32_t channel)>;

inline Result RunCalOnTerminal(const std::string& exe, std::vector<std::string> args,
                               const Sandbox& box, const MoveLeads& move,
                               std::chrono::milliseconds deadline) {
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::vector<std::string> env = box.Env();
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const std::regex prompt(
        "Move the meter's leads to slot ([0-9]+), channel ([0-9]+), and press Enter");
    std::string output;
    size_t answered = 0;  // the output up to here holds no prompt not yet answered
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (std::chrono::steady_clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(terminal);
            throw std::runtime_error("praxen-cal did not end in time: " + output);
        }
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::read(terminal, chunk, sizeof chunk);
        if (n <= 0) break;  // EIO: the child is gone
        output.append(chunk, static_cast<size_t>(n));
        std::smatch m;
        const std::string rest = output.substr(answered);
        if (std::regex_search(rest, m, prompt)) {
            answered += static_cast<size_t>(m.position(0) + m.length(0));
            move(static_cast<uint32_t>(std::stoul(m[1])), static_cast<uint32_t>(std::stoul(m[2])));
            const char enter = '\r';
            if (::write(terminal, &enter, 1) != 1) break;
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

}  // namespace caltest
