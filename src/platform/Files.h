#pragma once
// Files that the program writes: whole or not at all, never through a link someone else
// placed; a private folder of the program's own; an exclusive lock on a file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// Paths for std::filesystem from the program's UTF-8 and back: on Windows the C library's
// own narrow conversion takes each byte for a Latin-1 character.
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A file that could not be created, written or replaced. The message names the file and
// the system's reason: "Cannot create file NAME: REASON" or "Cannot write file NAME: REASON".
class FileError : public std::runtime_error {
  public:
    enum class Kind { Create, Write };
    FileError(Kind kind, const std::string& fileName, int error);
    // A file refused for what it is: "Cannot write file NAME: REASON" (Errno() is 0).
    FileError(Kind kind, const std::string& fileName, const std::string& reason);
    Kind What() const { return kind_; }
    int Errno() const { return errno_; }

  private:
    Kind kind_;
    int errno_;
};

// A file that could not be read whole: "Cannot read file NAME: REASON", where the reason is
// the system's, or that it is not a regular file, or that it holds more than the limit.
class ReadError : public std::runtime_error {
  public:
    ReadError(const std::string& fileName, const std::string& reason);
    const std::string& Reason() const { return reason_; }

  private:
    std::string reason_;
};

// The whole of the regular file `path`, at most `most` bytes. Never waits: a FIFO or a
// device at the name is refused, as is a file larger than `most`. Throws ReadError.
std::string ReadRegularFile(const std::string& path, size_t most);

// Whether a file written whole reaches the disk before it takes the name (Synced), or is
// only never seen half written (Replaced: for files made again at will, many at a time,
// where a sync each would cost more than the writing).
enum class Durability { Synced, Replaced };

// Writes `text` byte for byte to `fileName` through a new file of its own in the same
// folder (created exclusively, never through a link), checked, synced (unless Replaced)
// and then renamed over the name. On failure the old file is as it was. `mode` applies to a
// newly made file (the umask too). Throws FileError.
void WriteFileAtomically(const std::string& text, const std::string& fileName, uint32_t mode = 0666,
                         Durability durability = Durability::Synced);

// The name that stands for standard output where a command takes a file to write.
inline constexpr char kStandardOutput[] = "-";

// Writes `text` to a file that the user named as an output. "-" is standard output; a new
// name or a regular file is written as WriteFileAtomically writes it; a FIFO or a character
// device (/dev/null, a terminal) is written through as it is and never replaced; a
// symbolic link, a folder or anything else is refused with a sentence that says what it
// is. Throws FileError.
void WriteOutputFile(const std::string& text, const std::string& path, uint32_t mode = 0644);

// Creates `path` exclusively (never through a link, never over anything) and writes `text`
// into it, synced. Throws FileError; a file already there gives errno EEXIST.
void WriteNewFile(const std::string& text, const std::string& path);

// Makes a folder exclusively with `mode` (umask applied); false and errno as it failed.
bool MakeFolder(const std::string& path, uint32_t mode, int& error);

// A folder of the process's own under the temporary folder (mode 0700), named
// PREFIX<pid>-XXXXXX (the rest unique, made by the system), removed with what it holds when
// the owner goes. A killed process cannot remove its folder: the next one of the same
// prefix does, at its start, once it is sure the owner is gone (the owner holds a lock on
// its folder while it lives).
class PrivateFolder {
  public:
    // Removes the folders of `prefix` in `parent` that belong to this user and to
    // processes that no longer run, then makes its own. Throws FileError (Create) when no
    // folder can be made.
    explicit PrivateFolder(const std::string& parent, const std::string& prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
#ifdef _WIN32
    void* lock_ = nullptr;  // a handle on the folder that lets nobody delete it
#else
    int lock_ = -1;  // the folder, locked while the owner lives
#endif
};

// An exclusive advisory lock (flock; on Windows LockFileEx) on a file, held while the object lives
// and released by the system when the process ends, a crash included. The file may lie in a folder
// that every user shares: it is opened without waiting and never through a link, and taken only
// when it is a regular file of the caller's or of root's.
class FileLock {
  public:
    enum class Result { Locked, HeldElsewhere, Failed };
    // Opens (creating with `mode` where it may) and locks `path` without waiting. With
    // Locked the lock is held; HeldElsewhere: another process holds it; Failed: Problem()
    // says why, naming the file, and Error() is the errno (0 for a file refused as unsafe).
    Result TryLock(const std::string& path, uint32_t mode);
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

    bool Held() const;
    int Error() const { return error_; }
    const std::string& Problem() const { return problem_; }
    // Replaces the locked file's content (the holder's note); false when it cannot.
    bool WriteNote(const std::string& text) const;
    // The content of a lock file, as much as can be read (another holder's note); empty
    // when it is not a regular file.
    static std::string ReadNote(const std::string& path);

  private:
#ifdef _WIN32
    void* handle_ = nullptr;  // HANDLE; LockFileEx on a byte past the note
#else
    int fd_ = -1;
#endif
    int error_ = 0;
    std::string problem_;
};

}  // namespace platform
