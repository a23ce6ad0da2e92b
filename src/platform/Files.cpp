#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FilesShared.h"
#include "platform/Platform.h"

namespace platform {
namespace {

// Created exclusively, never through a link, not inherited by children; the umask applies.
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
// Some systems cap a single write below SSIZE_MAX.
constexpr size_t kMaxWriteChunk = 1u << 30;
constexpr size_t kMaxNoteBytes = 4096;

std::string FolderOf(const std::string& fileName) {
    const size_t slash = detail::LastSeparator(fileName);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return std::string(1, kPathSeparator);
    return fileName.substr(0, slash);
}

// 0 or the errno of the failure.
int WriteAll(int fd, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::min(left, kMaxWriteChunk));
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return EIO;  // no progress: the next call would fail the same way
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

int SyncAndClose(int& fd) {
    const int error = ::fsync(fd) != 0 ? errno : 0;
    const int closing = std::exchange(fd, -1);
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(closing) != 0 && errno != EINTR && error == 0) return errno;
    return error;
}

// The temporary file that becomes the new file; removed again unless renamed.
class TempFile {
  public:
    TempFile(const std::string& fileName, mode_t mode) {
        const std::string prefix =
            FolderOf(fileName) + kPathSeparator + "." + detail::BaseNameOf(fileName) + ".";
        for (int attempt = 0; attempt < detail::kTempNameTries; ++attempt) {
            path_ = prefix + detail::RandomSuffix(detail::kTempSuffixLength);
            fd_ = ::open(path_.c_str(), kNewFileFlags, mode);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) {
            error_ = errno;
            path_.clear();
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    int CreateError() const { return fd_ >= 0 ? 0 : error_; }
    int Write(const std::string& text) { return WriteAll(fd_, text); }
    int SyncAndClose() { return platform::SyncAndClose(fd_); }
    int Close() {
        const int closing = std::exchange(fd_, -1);
        return ::close(closing) != 0 && errno != EINTR ? errno : 0;
    }
    int RenameTo(const std::string& fileName) {
        if (::rename(path_.c_str(), fileName.c_str()) != 0) return errno;
        path_.clear();
        return 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
};

// Makes a rename or a new name durable; a failure here loses nothing already written.
void SyncFolder(const std::string& fileName) {
    const int fd = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Removes what the folder `dir` holds, then closes it. Never follows a link: every name is
// looked at, opened and removed relative to its folder.
void EmptyFolder(int dir) {
    DIR* stream = ::fdopendir(dir);
    if (stream == nullptr) {
        ::close(dir);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            const int child =
                ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) EmptyFolder(child);
            ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dir, name.c_str(), 0);
        }
    }
    ::closedir(stream);  // closes `dir`
}

// Opens a folder itself, never a link in its place; -1 when it cannot.
int OpenFolder(const std::string& path) {
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void RemoveTree(const std::string& path) {
    const int dir = OpenFolder(path);
    if (dir >= 0) EmptyFolder(dir);
    ::rmdir(path.c_str());
}

// The owner's process ID from a private folder's name, PREFIX<pid>-XXXXXX.
std::optional<pid_t> OwnerOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != detail::kPrivateSuffixLength)
        return std::nullopt;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc{} || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

bool Running(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Removes the folders of `prefix` in `parent` that this user's processes left when they were
// killed. One whose owner's ID now belongs to another process stays until that one ends; one
// whose owner still holds its lock (a process the ID does not show, in another PID
// namespace) stays.
void RemoveStaleFolders(const std::string& parent, const std::string& prefix) {
    DIR* stream = ::opendir(parent.c_str());
    if (stream == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(stream)) {
        const std::optional<pid_t> owner = OwnerOf(entry->d_name, prefix);
        if (!owner || *owner == ::getpid() || Running(*owner)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(stream), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        stale.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    std::string folder = parent;
    if (folder.empty() || folder.back() != kPathSeparator) folder += kPathSeparator;
    for (const std::string& name : stale) {
        const int dir = OpenFolder(folder + name);
        if (dir < 0) continue;
        struct stat info {};
        if (::fstat(dir, &info) != 0 || info.st_uid != ::geteuid() ||
            ::flock(dir, LOCK_EX | LOCK_NB) != 0) {
            ::close(dir);
            continue;
        }
        EmptyFolder(dir);
        ::rmdir((folder + name).c_str());
    }
}

}  // namespace

std::string ReadRegularFile(const std::string& path, size_t most) {
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw ReadError(path, std::generic_category().message(errno));
    const auto fail = [&](const std::string& reason) {
        ::close(fd);
        throw ReadError(path, reason);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) fail(std::generic_category().message(errno));
    if (!S_ISREG(info.st_mode)) fail("not a regular file");
    const std::string tooLarge = "larger than " + std::to_string(most) + " bytes";
    if (static_cast<uintmax_t>(info.st_size) > most) fail(tooLarge);
    // One byte more than allowed tells a file that grew since the fstat.
    std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(std::generic_category().message(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > most) fail(tooLarge);
        if (got == text.size()) text.resize(std::min(text.size() * 2, most + 1));
    }
    ::close(fd);
    text.resize(got);
    return text;
}

void WriteFileAtomically(const std::string& text, const std::string& fileName, uint32_t mode,
                         Durability durability) {
    const bool synced = durability == Durability::Synced;
    TempFile temp(fileName, static_cast<mode_t>(mode));
    if (const int error = temp.CreateError())
        throw FileError(FileError::Kind::Create, fileName, error);
    if (const int error = temp.Write(text))
        throw FileError(FileError::Kind::Write, fileName, error);
    if (const int error = synced ? temp.SyncAndClose() : temp.Close())
        throw FileError(FileError::Kind::Write, fileName, error);
    if (const int error = temp.RenameTo(fileName))
        throw FileError(FileError::Kind::Write, fileName, error);
    if (synced) SyncFolder(fileName);
}

namespace detail {

OutputKind KindOfOutput(const std::string& path, std::string& why) {
    struct stat st {};
    // A name that cannot be looked at is the atomic writer's to report.
    if (::lstat(path.c_str(), &st) != 0) return OutputKind::Absent;
    if (S_ISREG(st.st_mode)) return OutputKind::Regular;
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return OutputKind::WriteThrough;
    if (S_ISLNK(st.st_mode))
        why =
            "it is a symbolic link, which is neither followed nor replaced; name the file "
            "itself, or - for standard output";
    else if (S_ISDIR(st.st_mode))
        why = "it is a folder";
    else
        why = "it is not a regular file, a FIFO or a character device";
    return OutputKind::Refused;
}

int WriteThrough(const std::string& text, const std::string& path, std::string& why) {
    // A FIFO waits for its reader, as it would for any writer.
    int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        ::close(fd);
        why = "it changed while it was opened";
        return EINVAL;
    }
    const int error = WriteAll(fd, text);
    const int closing = ::close(fd) != 0 && errno != EINTR ? errno : 0;
    return error != 0 ? error : closing;
}

}  // namespace detail

void WriteNewFile(const std::string& text, const std::string& path) {
    int fd = ::open(path.c_str(), kNewFileFlags, 0644);
    if (fd < 0) throw FileError(FileError::Kind::Create, path, errno);
    int error = WriteAll(fd, text);
    const int closing = SyncAndClose(fd);
    if (error == 0) error = closing;
    if (error != 0) {
        ::unlink(path.c_str());
        throw FileError(FileError::Kind::Write, path, error);
    }
    SyncFolder(path);
}

bool MakeFolder(const std::string& path, uint32_t mode, int& error) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    error = errno;
    return false;
}

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& prefix) {
    RemoveStaleFolders(parent, prefix);
    std::string pattern = parent;
    if (pattern.empty() || pattern.back() != kPathSeparator) pattern += kPathSeparator;
    pattern +=
        prefix + std::to_string(::getpid()) + "-" + std::string(detail::kPrivateSuffixLength, 'X');
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw FileError(FileError::Kind::Create, pattern, errno);
    path_ = buffer.data();
    // Held until the folder is removed; the system lets go of it when the process dies.
    lock_ = OpenFolder(path_);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
}

PrivateFolder::~PrivateFolder() {
    if (!path_.empty()) RemoveTree(path_);
    if (lock_ >= 0) ::close(lock_);
}

FileLock::Result FileLock::TryLock(const std::string& path, uint32_t mode) {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    problem_.clear();
    error_ = 0;
    // Never through a link that someone placed in a shared folder, and never waiting on a
    // FIFO or a device placed there.
    constexpr int kLockFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | kLockFlags, static_cast<mode_t>(mode));
    // In a sticky shared folder the system may refuse O_CREAT on another user's file.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDWR | kLockFlags);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | kLockFlags);
    if (fd < 0) {
        error_ = errno;
        if (error_ == ELOOP)
            problem_ = path + " is a symbolic link";
        else if (error_ == EISDIR)
            problem_ = path + " is not a regular file";
        else
            problem_ = path + ": " + std::generic_category().message(error_);
        return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error_ = errno;
        problem_ = path + ": " + std::generic_category().message(error_);
    } else if (!S_ISREG(info.st_mode)) {
        problem_ = path + " is not a regular file";
    } else if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        problem_ = path + " belongs to user " + std::to_string(info.st_uid) +
                   ", neither to this user nor to root";
    }
    if (!problem_.empty()) {
        ::close(fd);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        ::close(fd);
        if (error_ == EWOULDBLOCK) return Result::HeldElsewhere;
        problem_ = path + ": " + std::generic_category().message(error_);
        return Result::Failed;
    }
    // Others must be able to open it to find out who holds it.
    ::fchmod(fd, static_cast<mode_t>(mode));
    fd_ = fd;
    return Result::Locked;
}

bool FileLock::Held() const {
    return fd_ >= 0;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(other.error_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        error_ = other.error_;
    }
    return *this;
}

bool FileLock::WriteNote(const std::string& text) const {
    if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
    if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
    return WriteAll(fd_, text) == 0;
}

std::string FileLock::ReadNote(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {};
    }
    std::string note(kMaxNoteBytes, '\0');
    const ssize_t got = ::read(fd, note.data(), note.size());
    ::close(fd);
    note.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return note;
}

}  // namespace platform
