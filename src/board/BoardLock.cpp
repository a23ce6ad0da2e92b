#include "board/BoardLock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace board {
namespace {

constexpr uint32_t kLockFileMode = 0666;  // every user may open it to learn who holds it
// The package's entry for systemd-tmpfiles; a program from the build tree has none.
constexpr char kTmpfilesEntry[] = "/usr/lib/tmpfiles.d/praxen-abscal.conf";

std::string OctalMode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The one command that makes the shared folder as it must be, an unfit one included.
std::string MakeFolderCommand() {
    struct stat info {};
    if (::stat(kTmpfilesEntry, &info) == 0)
        return "sudo systemd-tmpfiles --create praxen-abscal.conf";
    return std::string("sudo install -d -m 1777 -o root -g root ") + kSharedLockFolder;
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

std::string SharedFolderProblem(const std::string& folder) {
    struct stat info {};
    // The folder itself, never a link in its place.
    if (::lstat(folder.c_str(), &info) != 0)
        return errno == ENOENT
                   ? "does not exist"
                   : "cannot be examined (" + std::generic_category().message(errno) + ")";
    if (S_ISLNK(info.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(info.st_mode)) return "is not a folder";
    if (info.st_uid != 0) return "belongs to user " + std::to_string(info.st_uid) + ", not to root";
    if ((info.st_mode & S_ISVTX) == 0)
        return "is not sticky (mode " + OctalMode(info.st_mode) + ")";
    return {};
}

std::string BoardLock::Folder() {
    if (const char* folder = std::getenv(kLockFolderEnvironment);
        folder != nullptr && *folder != '\0')
        return folder;
    return kSharedLockFolder;
}

BoardLock BoardLock::Acquire(uint32_t slot, const std::string& programName) {
    const std::string folder = Folder();
    // Anywhere else a user could open up or remove another's lock, and two programs would
    // work on one board: there is no second choice.
    if (folder == kSharedLockFolder) {
        if (const std::string problem = SharedFolderProblem(folder); !problem.empty())
            throw BoardLockError("The board in slot " + std::to_string(slot) +
                                 " cannot be locked: the folder of the board locks, " + folder +
                                 ", " + problem + ". Run \"" + MakeFolderCommand() +
                                 "\" to make it as it must be.");
    }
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
