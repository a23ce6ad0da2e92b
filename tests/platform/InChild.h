#pragma once
// Work run in a child process of the test, for what a process does once (fontconfig reads
// its configuration once) or must not do in the test's own (change its user, hang).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace platformtest {

struct ChildOptions {
    unsigned alarmSeconds = 0;  // killed after this long (0: never)
    bool asNobody = false;      // as user nobody when the test runs as root
};

// What `work` returned, written back through a pipe; "hung" when the alarm killed it,
// "child failed" when it ended otherwise.
inline std::string RunInChild(const std::function<std::string()>& work, ChildOptions options = {}) {
    constexpr uid_t kNobody = 65534;
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (options.alarmSeconds > 0) ::alarm(options.alarmSeconds);
        if (options.asNobody && ::geteuid() == 0 &&
            (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(1);
        const std::string out = work();
        [[maybe_unused]] const ssize_t n = ::write(fds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

}  // namespace platformtest
