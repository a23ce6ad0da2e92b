// Loaded with LD_PRELOAD into praxen-cal by the durability tests. It notes every fsync and
// rename in the order the program makes them (PRAXEN_SHIM_LOG names the file), and kills
// the process at a journal write on request (PRAXEN_SHIM_KILL="after N": once the Nth
// journal has been renamed into place; "during N": halfway through writing the Nth), as
// a power cut or kill -9 would. Only the calls are wrapped; each goes on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kJournalName[] = "journal.json";

template <typename Fn>
Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The path that a descriptor is open on; empty when it cannot be told.
void PathOf(int fd, char* path, size_t size) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

void Note(const char* what, const char* a, const char* b) {
    const char* log = std::getenv("PRAXEN_SHIM_LOG");
    if (log == nullptr) return;
    char line[8192];
    const int n = std::snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b[0] ? " " : "", b);
    if (n <= 0) return;
    const int fd = static_cast<int>(syscall(SYS_open, log, O_WRONLY | O_APPEND | O_CREAT, 0600));
    if (fd < 0) return;
    if (syscall(SYS_write, fd, line, static_cast<size_t>(n)) < 0) {
    }
    syscall(SYS_close, fd);
}

bool IsJournal(const char* path) {
    const char* base = std::strrchr(path, '/');
    return std::strstr(base != nullptr ? base : path, kJournalName) != nullptr;
}

// The kill asked for: "after N" or "during N"; false when none.
bool KillAsked(const char* when, long& n) {
    const char* kill = std::getenv("PRAXEN_SHIM_KILL");
    if (kill == nullptr) return false;
    const size_t length = std::strlen(when);
    if (std::strncmp(kill, when, length) != 0 || kill[length] != ' ') return false;
    n = std::strtol(kill + length + 1, nullptr, 10);
    return n > 0;
}

long journalRenames = 0;
long journalWrites = 0;

}  // namespace

extern "C" {

int fsync(int fd) {
    char path[4096];
    PathOf(fd, path, sizeof path);
    const int result = Next<int (*)(int)>("fsync")(fd);
    Note("fsync", path, "");
    return result;
}

int fdatasync(int fd) {
    char path[4096];
    PathOf(fd, path, sizeof path);
    const int result = Next<int (*)(int)>("fdatasync")(fd);
    Note("fsync", path, "");
    return result;
}

int rename(const char* from, const char* to) {
    const int result = Next<int (*)(const char*, const char*)>("rename")(from, to);
    Note("rename", from, to);
    if (result == 0 && IsJournal(to)) {
        ++journalRenames;
        long n = 0;
        if (KillAsked("after", n) && journalRenames == n) raise(SIGKILL);
    }
    return result;
}

ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write next = Next<Write>("write");
    long n = 0;
    if (fd > STDERR_FILENO && size > 1 && KillAsked("during", n)) {
        char path[4096];
        PathOf(fd, path, sizeof path);
        if (IsJournal(path) && ++journalWrites == n) {
            next(fd, data, size / 2);
            raise(SIGKILL);
        }
    }
    return next(fd, data, size);
}

}  // extern "C"
