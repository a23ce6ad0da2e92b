#pragma once
// The POSIX file calls the bench uses, on Windows too: there, every file is opened binary
// (the C library's text mode would turn CR LF into LF and change a table), a file is
// replaced with MoveFileExA (rename() refuses an existing target), and a lock is LockFileEx.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

namespace praxensim::io {

#ifdef _WIN32
// Not inherited by children, and binary.
inline constexpr int kNoInherit = O_NOINHERIT | O_BINARY;
inline constexpr int kNoFollow = 0;  // a reparse point is not followed by _open's callers here
#else
inline constexpr int kNoInherit = O_CLOEXEC;
inline constexpr int kNoFollow = O_NOFOLLOW;
#endif

// A path for std::filesystem from the program's UTF-8 (the C library's own narrow
// conversion on Windows takes bytes for Latin-1).
inline std::filesystem::path FsPath(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A new, unique file from a name ending in XXXXXX; -1 and errno as it failed.
inline int MakeTemp(std::string& pattern) {
    const int fd = ::mkstemp(pattern.data());
#ifdef _WIN32
    if (fd >= 0) ::_setmode(fd, O_BINARY);
#endif
    return fd;
}

inline int SetMode(int fd, mode_t mode) {
#ifdef _WIN32
    (void)fd;
    (void)mode;  // no file modes on NTFS: the folder's ACL applies
    return 0;
#else
    return ::fchmod(fd, mode);
#endif
}

inline int Sync(int fd) {
#ifdef _WIN32
    return ::_commit(fd);
#else
    return ::fsync(fd);
#endif
}

// Replaces `to` by `from`, an existing `to` included; 0 or -1 with errno.
inline int Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    if (::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    errno = EACCES;
    return -1;
#else
    return ::rename(from.c_str(), to.c_str());
#endif
}

// Waits for an exclusive lock on the whole of an open file; 0 or -1 with errno.
inline int LockExclusive(int fd) {
#ifdef _WIN32
    OVERLAPPED at{};
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return 0;
    errno = EACCES;
    return -1;
#else
    return ::flock(fd, LOCK_EX);
#endif
}

// Reads at an offset without moving a shared position; the count, or -1 with errno.
inline long ReadAt(int fd, void* data, size_t size, int64_t offset) {
#ifdef _WIN32
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (::ReadFile(file, data, static_cast<DWORD>(size), &got, &at)) return static_cast<long>(got);
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
#else
    return ::pread(fd, data, size, static_cast<off_t>(offset));
#endif
}

}  // namespace praxensim::io
