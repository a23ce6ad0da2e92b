#pragma once
// One program per board: an exclusive lock on a board's slot, held from the moment the
// board is chosen until the process ends (a crash releases it too). The holder notes its
// process ID and program name in the lock file, so that a second program can say who
// has the board.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Files.h"

namespace board {

// The folder that every user's programs share for the board locks. The package has the
// system make it at boot (systemd-tmpfiles): root's and sticky, so that no user can remove,
// replace or open up another's lock, with a lock file of root's for every slot. On Windows
// it is %ProgramData%\praxen-abscal\locks, which the installer makes with an ACL to the
// same effect (every user may create files in it, none may delete another's).
#ifdef _WIN32
std::string SharedLockFolder();
#else
inline constexpr char kSharedLockFolder[] = "/run/lock/praxen-abscal";
inline std::string SharedLockFolder() {
    return kSharedLockFolder;
}
#endif
// A folder of locks in place of the shared one, taken as it is: for tests and for separate
// simulated benches.
inline constexpr char kLockFolderEnvironment[] = "PRAXEN_LOCK_DIR";

// What makes `folder` unfit to hold every user's board locks, in words that follow its name
// ("does not exist", "belongs to user 1000, not to root", "is not sticky (mode 0755)");
// empty when it is a folder of root's with the sticky bit.
std::string SharedFolderProblem(const std::string& folder);

// The board is held by another program, or its lock could not be taken at all.
class BoardLockError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BoardLock {
  public:
    // The folder of the lock files: $PRAXEN_LOCK_DIR if set, else SharedLockFolder().
    static std::string Folder();

    // Takes the lock of `slot` for `programName`. Throws BoardLockError: "The board in slot
    // 0 is in use by praxen-abscal, process 4711." when another process holds it; when the
    // shared folder is unfit, a text that names it, what is wrong with it and the command
    // that makes it right; when the lock file is refused, a text that names it and why.
    static BoardLock Acquire(uint32_t slot, const std::string& programName);

    const std::string& Path() const { return path_; }

  private:
    BoardLock(platform::FileLock lock, std::string path)
        : lock_(std::move(lock)), path_(std::move(path)) {}
    platform::FileLock lock_;
    std::string path_;
};

}  // namespace board
