#pragma once
// praxen-cal as a child process for tests and benchmarks: on a private bench, lock folder
// and state folder, its output (both streams) in a file, every wait with a deadline, and
// the child killed when its owner goes.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace caltest {

using namespace std::chrono_literals;

// A private folder with bench/, lock/ and state/, removed at the end.
struct Sandbox {
    Sandbox() {
        char pattern[] = "/tmp/praxen-cal-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::filesystem::create_directories(dir + "/lock");
    }
    ~Sandbox() { std::filesystem::remove_all(dir); }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    std::string Bench() const { return dir + "/bench"; }
    std::string State() const { return state.empty() ? dir + "/state" : state; }
    // The lab profile and meter register go in Config() + "/praxen-abscal".
    std::string Config() const { return dir + "/config"; }
    std::vector<std::string> Env() const {
        std::vector<std::string> env{
            "PRAXEN_SIM_DIR=" + Bench(), "PRAXEN_LOCK_DIR=" + dir + "/lock",
            "XDG_STATE_HOME=" + State(), "XDG_CONFIG_HOME=" + Config(), "LC_ALL=C.UTF-8"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        return env;
    }
    std::string dir;
    std::string state;                  // another state folder than dir/state, when set
    std::vector<std::string> extraEnv;  // "NAME=value" for the child
};

class CalProcess {
  public:
    // With `toPipe`, both streams go to a pipe whose reading end the test holds (ClosePipe).
    CalProcess(const std::string& exe, std::vector<std::string> args, const Sandbox& box,
               bool toPipe = false)
        : output_(box.dir + "/out-" + std::to_string(++counter_) + ".txt") {
        int pipeFds[2] = {-1, -1};
        if (toPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        args.insert(args.begin(), exe);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::vector<std::string> env = box.Env();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out =
                toPipe ? pipeFds[1] : ::open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::dup2(in, STDIN_FILENO);
            for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (toPipe) {
            ::close(pipeFds[1]);
            pipe_ = pipeFds[0];
        }
        if (pid_ < 0) throw std::runtime_error("fork failed");
    }
    // What a closed terminal or a `| tee` that was stopped leaves the tool with.
    void ClosePipe() {
        if (pipe_ >= 0) ::close(pipe_);
        pipe_ = -1;
    }
    ~CalProcess() {
        ClosePipe();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CalProcess(const CalProcess&) = delete;
    CalProcess& operator=(const CalProcess&) = delete;

    void Signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Stops the process (SIGSTOP) and returns once it is stopped; false if it ended instead.
    bool Hold() {
        if (pid_ <= 0) return false;
        ::kill(pid_, SIGSTOP);
        int status = 0;
        while (::waitpid(pid_, &status, WUNTRACED) != pid_) {
            if (errno != EINTR) return false;
        }
        if (WIFSTOPPED(status)) return true;
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    // The exit status (128 + signal for a signal); throws past the deadline.
    int Wait(std::chrono::milliseconds deadline) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (pid_ > 0) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until)
                throw std::runtime_error("praxen-cal did not end in time: " + Output());
            std::this_thread::sleep_for(2ms);
        }
        return status_;
    }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    static inline int counter_ = 0;
    std::string output_;
    int pipe_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
};

struct Result {
    int status = -1;
    std::string output;
};

inline Result RunCal(const std::string& exe, std::vector<std::string> args, const Sandbox& box,
                     std::chrono::milliseconds deadline = 60s) {
    CalProcess p(exe, std::move(args), box);
    const int status = p.Wait(deadline);
    return {status, p.Output()};
}

// The newest run folder.
inline std::string LatestRunFolder(const Sandbox& box) {
    std::string latest;
    for (const auto& e : std::filesystem::directory_iterator(box.State() + "/praxen-abscal/runs"))
        if (e.path().string() > latest) latest = e.path().string();
    return latest;
}

// The newest run folder's RUN.json.
inline std::string LatestRun(const Sandbox& box) {
    std::ifstream in(LatestRunFolder(box) + "/RUN.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A tool's standard output, run by the shell; status -1 when it could not run.
inline std::pair<int, std::string> Capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace caltest
