/*
 * Keeps process-wide session state behind one mutex: an optional bench folder set by PointAt, and
 * a log of recorded calls. CurrentDir prefers that folder and otherwise derives one from the
 * environment. Calls hands back a copy of the log, so callers read it without holding the lock.
 */
#include "Session.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace praxensim::session {
namespace {

// Appended to the XDG state folder or to the home fallback.
constexpr const char* kBenchName = "/praxen-sim";

// Function-local statics are built on first use, so their use from other files does not depend on
// the order in which static objects are initialised.
std::mutex& Mutex() {
    static std::mutex m;
    return m;
}
std::optional<std::string>& Override() {
    static std::optional<std::string> dir;
    return dir;
}
std::vector<Call>& Log() {
    static std::vector<Call> log;
    return log;
}

std::string EnvDir() {
    const char* explicitDir = std::getenv("PRAXEN_SIM_DIR");
    // A set, non-empty PRAXEN_SIM_DIR wins on every platform.
    if (explicitDir && *explicitDir) return explicitDir;
#ifdef _WIN32
    // The user's local application data, as the program keeps its records.
    const char* local = std::getenv("LOCALAPPDATA");
    if (local == nullptr || *local == '\0')
        throw std::runtime_error("no LOCALAPPDATA folder to keep the bench in; set PRAXEN_SIM_DIR");
    return std::string(local) + "\\praxen-sim";
#else
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute XDG_STATE_HOME, one that starts with '/', is used.
    if (state && *state == '/')
        return std::string(state) + kBenchName;  // relative ones are ignored
    const char* home = std::getenv("HOME");
    std::string homeDir = home && *home ? home : "";
    if (homeDir.empty()) {
        // When HOME is unset or empty, the password database's entry for the user is used.
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
    }
    if (homeDir.empty())
        throw std::runtime_error("no home folder to keep the bench in; set PRAXEN_SIM_DIR");
    return homeDir + "/.local/state" + kBenchName;
#endif
}

}  // namespace

std::string CurrentDir() {
    {
        std::lock_guard lock(Mutex());
        if (Override()) return *Override();
    }
    // The environment lookup runs after the lock is released, and it may throw.
    return EnvDir();
}

void PointAt(const std::string& dir) {
    // An empty name is rejected before the lock is taken, and the folder already set is kept.
    if (dir.empty()) throw std::invalid_argument("the bench folder must be named");
    std::lock_guard lock(Mutex());
    Override() = dir;
}

void Record(Call call) {
    std::lock_guard lock(Mutex());
    Log().push_back(std::move(call));
}

std::vector<Call> Calls() {
    std::lock_guard lock(Mutex());
    return Log();
}

void ClearCalls() {
    std::lock_guard lock(Mutex());
    Log().clear();
}

}  // namespace praxensim::session
