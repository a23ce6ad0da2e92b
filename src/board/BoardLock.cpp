#include "BoardLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace board {
namespace {

constexpr char kFolderEnvironment[] = "PRAXEN_LOCK_DIR";
constexpr char kSharedFolder[] = "/run/lock/praxen-abscal";
constexpr uint32_t kSharedFolderMode = 01777;
constexpr uint32_t kLockFileMode = 0666;  // every user may open it to learn who holds it

bool UsableFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(path.c_str(), W_OK | X_OK) == 0;
}

bool SharedFolderReady() {
    if (UsableFolder(kSharedFolder)) return true;
    int error = 0;
    if (!platform::MakeFolder(kSharedFolder, kSharedFolderMode, error)) return false;
    // The umask took bits away; every user must be able to add a lock file.
    ::chmod(kSharedFolder, kSharedFolderMode);
    return UsableFolder(kSharedFolder);
}

std::string HolderText(const std::string& note) {
    std::istringstream in(note);
    long pid = 0;
    std::string name;
    // The note is anyone's text: a name that would reach the terminal as control bytes is
    // not repeated.
    const auto plain = [](unsigned char c) { return c > ' ' && c < 0x7F; };
    if (in >> pid >> name && pid > 0 && std::all_of(name.begin(), name.end(), plain))
        return name + ", process " + std::to_string(pid);
    return "another program";
}

}  // namespace

std::string BoardLock::Folder() {
    if (const char* folder = std::getenv(kFolderEnvironment); folder != nullptr && *folder != '\0')
        return folder;
    if (SharedFolderReady()) return kSharedFolder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && *runtime != '\0')
        return runtime;
    return {};
}

BoardLock BoardLock::Acquire(uint32_t slot, const std::string& programName) {
    const std::string folder = Folder();
    if (folder.empty())
        throw BoardLockError("The board in slot " + std::to_string(slot) +
                             " cannot be locked: there is no folder for lock files (set " +
                             kFolderEnvironment + ").");
    const std::string path = folder + "/board-" + std::to_string(slot) + ".lock";
    platform::FileLock lock;
    switch (lock.TryLock(path, kLockFileMode)) {
        case platform::FileLock::Result::Locked:
            lock.WriteNote(std::to_string(::getpid()) + " " + programName + "\n");
            return BoardLock(std::move(lock), path);
        case platform::FileLock::Result::HeldElsewhere:
            throw BoardLockError("The board in slot " + std::to_string(slot) + " is in use by " +
                                 HolderText(platform::FileLock::ReadNote(path)) + ".");
        case platform::FileLock::Result::Failed:
            break;
    }
    throw BoardLockError("The board in slot " + std::to_string(slot) + " cannot be locked (" +
                         lock.Problem() + ").");
}

}  // namespace board
