#pragma once
// A real PostgreSQL server of the test's own: initdb into a temporary folder, started with
// pg_ctl on a Unix socket in that folder (no TCP), stopped and removed at the end. The
// superuser "praxen" logs in with a password that only PGPASSFILE holds. initdb refuses to
// run as root: as root the server runs as the "postgres" user (Debian's package makes it),
// else as "nobody".

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pgtest {

inline constexpr char kUser[] = "praxen";
inline constexpr char kDatabase[] = "praxen";
inline constexpr char kPassword[] = "bench-secret-7";

// The newest Debian cluster binaries, or $PRAXEN_PG_BINDIR.
inline std::string BinDir() {
    if (const char* dir = std::getenv("PRAXEN_PG_BINDIR")) return dir;
    std::string best;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored))
        if (std::filesystem::exists(e.path() / "bin/initdb") && e.path().string() > best)
            best = e.path().string();
    if (best.empty()) throw std::runtime_error("no PostgreSQL under /usr/lib/postgresql");
    return best + "/bin";
}

class PgServer {
  public:
    // `durable`: the server syncs its writes as a lab's would (benchmarks); tests leave it off.
    explicit PgServer(bool durable = false) : bin_(BinDir()), durable_(durable) {
        char pattern[] = "/tmp/praxen-pg-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        if (::geteuid() == 0) {
            const passwd* pw = ::getpwnam("postgres");
            if (pw == nullptr) pw = ::getpwnam("nobody");
            if (pw == nullptr) throw std::runtime_error("no user to run the server as");
            uid_ = pw->pw_uid;
            gid_ = pw->pw_gid;
            if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown failed");
        }
        WriteFile(dir_ + "/pwfile", kPassword, true);
        // The client's password file, the client's own (libpq ignores one others can read).
        passFile_ = dir_ + "/pgpass";
        WriteFile(passFile_, std::string("*:*:*:") + kUser + ":" + kPassword + "\n", false);
        Run({bin_ + "/initdb", "-D", dir_ + "/data", "-U", kUser, "--pwfile=" + dir_ + "/pwfile",
             "--auth=scram-sha-256", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
            true);
        Start();
        Run({bin_ + "/createdb", "-h", dir_, "-U", kUser, kDatabase}, false);
    }
    ~PgServer() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    void Start() {
        Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w", "-o",
             "-k " + dir_ + " -c listen_addresses=''" + (durable_ ? "" : " -c fsync=off"), "start"},
            true);
        running_ = true;
    }
    // Fast: open connections are ended at once, as when a server goes away.
    void Stop() {
        if (!running_) return;
        Run({bin_ + "/pg_ctl", "-D", dir_ + "/data", "-w", "-m", "fast", "stop"}, true);
        running_ = false;
    }

    // A database of its own for a test.
    void CreateDatabase(const std::string& name) {
        Run({bin_ + "/createdb", "-h", dir_, "-U", kUser, name}, false);
    }
    // No password in it: libpq takes the password from PGPASSFILE.
    std::string Uri(const std::string& database = kDatabase) const {
        return std::string("postgresql://") + kUser + "@/" + database + "?host=" + dir_;
    }
    std::string SocketDir() const { return dir_; }
    std::string PassFile() const { return passFile_; }

  private:
    void WriteFile(const std::string& path, const std::string& text, bool server) const {
        {
            std::ofstream out(path);
            out << text;
            if (!out) throw std::runtime_error("cannot write " + path);
        }
        ::chmod(path.c_str(), 0600);
        if (server && uid_ != 0 && ::chown(path.c_str(), uid_, gid_) != 0)
            throw std::runtime_error("chown failed");
    }

    // A server tool, as the server's user when `server`; throws when it fails.
    void Run(std::vector<std::string> argv, bool server) const {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        if (pid == 0) {
            const int log =
                ::open((dir_ + "/tools.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
            ::dup2(log, STDOUT_FILENO);
            ::dup2(log, STDERR_FILENO);
            if (server && uid_ != 0) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                    ::_exit(126);
            }
            ::setenv("PGPASSFILE", passFile_.c_str(), 1);
            ::setenv("LC_ALL", "C.UTF-8", 1);
            if (::chdir(dir_.c_str()) != 0) ::_exit(126);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::ifstream log(dir_ + "/tools.log");
            const std::string text((std::istreambuf_iterator<char>(log)), {});
            throw std::runtime_error(argv[0] + " failed:\n" + text);
        }
    }

    std::string bin_;
    bool durable_ = false;
    std::string dir_;
    std::string passFile_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool running_ = false;
};

}  // namespace pgtest
