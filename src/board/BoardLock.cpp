#include "board/BoardLock.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/Win32Text.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <system_error>

namespace board {
namespace {

constexpr uint32_t kLockFileMode = 0666;  // every user may open it to learn who holds it

#ifdef _WIN32
// The ACL that the installer gives the folder (installer.nsi does the same): SYSTEM and the
// administrators in full; users may list it and add files, and read every file in it; a
// file's creator has it in full. Nobody else may delete a file, nor the folder's entries.
constexpr char kLockFolderAcl[] =
    "/inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
    "*S-1-5-32-545:(RD,WD,X,RA,REA,RC,S) *S-1-5-32-545:(OI)(IO)(R) *S-1-3-0:(OI)(IO)F";

// Run as an administrator; the installer does the same.
std::string MakeFolderCommand() {
    const std::string folder = SharedLockFolder();
    return "mkdir \"" + folder + "\" && icacls \"" + folder + "\" " + kLockFolderAcl;
}

uint32_t ProcessId() {
    return ::GetCurrentProcessId();
}
#else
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

uint32_t ProcessId() {
    return static_cast<uint32_t>(::getpid());
}
#endif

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

#ifdef _WIN32
std::string SharedLockFolder() {
    const char* data = std::getenv("ProgramData");
    return std::string(data != nullptr && *data != '\0' ? data : "C:\\ProgramData") +
           "\\praxen-abscal\\locks";
}

std::string SharedFolderProblem(const std::string& folder) {
    // The ACL is the installer's; what can be seen here is that the folder is one.
    const DWORD attributes = ::GetFileAttributesW(platform::Wide(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                   ? "does not exist"
                   : "cannot be examined (error " + std::to_string(error) + ")";
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return "is not a folder";
    return {};
}
#else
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
#endif

std::string BoardLock::Folder() {
    if (const char* folder = std::getenv(kLockFolderEnvironment);
        folder != nullptr && *folder != '\0')
        return folder;
    return SharedLockFolder();
}

BoardLock BoardLock::Acquire(uint32_t slot, const std::string& programName) {
    const std::string folder = Folder();
    // Anywhere else a user could open up or remove another's lock, and two programs would
    // work on one board: there is no second choice.
    if (folder == SharedLockFolder()) {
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
            lock.WriteNote(std::to_string(ProcessId()) + " " + programName + "\n");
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
