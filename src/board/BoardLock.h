#pragma once
// One program per board: an exclusive lock on a board's slot, held from the moment the
// board is chosen until the process ends (a crash releases it too). The holder notes its
// process ID and program name in the lock file, so that a second program can say who
// has the board.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Files.h"

namespace board {

// The board is held by another program, or its lock could not be taken at all.
class BoardLockError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BoardLock {
  public:
    // The folder of the lock files: $PRAXEN_LOCK_DIR if set; else /run/lock/praxen-abscal
    // (made mode 1777, so that every user shares it) when it can be used; else
    // $XDG_RUNTIME_DIR. Empty when there is none.
    static std::string Folder();

    // Takes the lock of `slot` for `programName`. Throws BoardLockError: "The board in slot
    // 0 is in use by praxen-abscal, process 4711." when another process holds it.
    static BoardLock Acquire(uint32_t slot, const std::string& programName);

    const std::string& Path() const { return path_; }

  private:
    BoardLock(platform::FileLock lock, std::string path)
        : lock_(std::move(lock)), path_(std::move(path)) {}
    platform::FileLock lock_;
    std::string path_;
};

}  // namespace board
