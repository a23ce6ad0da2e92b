// Files on Windows: every file through Win32 calls (never the C library's text mode, which
// would turn CR LF into LF), replaced with MoveFileExW, locked with LockFileEx.

#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/FilesShared.h"
#include "platform/Platform.h"
#include "platform/Win32Text.h"

namespace platform {
namespace {

constexpr DWORD kMaxWriteChunk = 1u << 30;
constexpr DWORD kMaxNoteBytes = 4096;
// The lock covers one byte past any note: Windows refuses reads of a locked range, and
// another program must read the note to say who holds the board.
constexpr DWORD kLockOffset = kMaxNoteBytes;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct HandleCloser {
    void operator()(void* handle) const {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

UniqueHandle Own(HANDLE handle) {
    return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

// The errno that the callers tell apart (EEXIST above all), from a Win32 error.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return 0;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

int LastErrno() {
    return ErrnoOf(::GetLastError());
}

// The folder of \NAME is empty (the current drive's root), not "\" as on Linux: the
// temporary file \.NAME.XXXXXXXX stays beside it instead of becoming the network path
// \\.NAME.XXXXXXXX.
std::string FolderOf(const std::string& fileName) {
    const size_t slash = detail::LastSeparator(fileName);
    if (slash == std::string::npos) return ".";
    return fileName.substr(0, slash);
}

// 0 or the errno of the failure.
int WriteAll(HANDLE file, const std::string& text) {
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, kMaxWriteChunk));
        if (!::WriteFile(file, data, chunk, &written, nullptr)) return LastErrno();
        if (written == 0) return EIO;
        data += written;
        left -= written;
    }
    return 0;
}

// A new file, never over anything that is there (a link included); nullptr and the errno.
UniqueHandle CreateNew(const std::string& path, int& error) {
    UniqueHandle file = Own(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    error = file ? 0 : LastErrno();
    return file;
}

int FlushAndClose(UniqueHandle& file) {
    const int error = ::FlushFileBuffers(file.get()) ? 0 : LastErrno();
    file.reset();
    return error;
}

// The temporary file that becomes the new file; removed again unless moved.
class TempFile {
  public:
    explicit TempFile(const std::string& fileName) {
        const std::string prefix = FolderOf(fileName) + "\\." + detail::BaseNameOf(fileName) + ".";
        for (int attempt = 0; attempt < detail::kTempNameTries; ++attempt) {
            path_ = prefix + detail::RandomSuffix(detail::kTempSuffixLength);
            file_ = CreateNew(path_, error_);
            if (file_ || error_ != EEXIST) break;
        }
        if (!file_) path_.clear();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        file_.reset();
        if (!path_.empty()) ::DeleteFileW(Wide(path_).c_str());
    }

    int CreateError() const { return file_ ? 0 : error_; }
    int Write(const std::string& text) { return WriteAll(file_.get(), text); }
    int FlushAndClose() { return platform::FlushAndClose(file_); }
    int MoveTo(const std::string& fileName) {
        // rename() refuses an existing target on Windows; this replaces it, and returns only
        // once the move is on the disk.
        if (!::MoveFileExW(Wide(path_).c_str(), Wide(fileName).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return LastErrno();
        path_.clear();
        return 0;
    }

  private:
    std::string path_;
    UniqueHandle file_;
    int error_ = 0;
};

// The current user's SID as text, for a security descriptor; empty when it cannot be had.
std::wstring UserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    const UniqueHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

// Makes `path` with an ACL for the current user alone (protected: nothing inherited from
// the temporary folder), so that no other user can read the Cal.txt written into it.
bool MakePrivateFolder(const std::string& path, int& error) {
    const std::wstring sid = UserSid();
    if (sid.empty()) {
        error = EACCES;
        return false;
    }
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        error = LastErrno();
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const bool made = ::CreateDirectoryW(Wide(path).c_str(), &attributes) != 0;
    error = made ? 0 : LastErrno();
    ::LocalFree(descriptor);
    return made;
}

// Removes what the folder holds and the folder. A link (a reparse point) is removed
// itself, never followed.
void RemoveTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            const DWORD attributes = entry.dwFileAttributes;
            if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) RemoveTree(path);
                ::RemoveDirectoryW(path.c_str());
            } else {
                ::DeleteFileW(path.c_str());
            }
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(folder.c_str());
}

// The owner's process ID from a private folder's name, PREFIX<pid>-XXXXXX.
std::optional<DWORD> OwnerOf(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 ||
        name.size() - dash - 1 != detail::kPrivateSuffixLength)
        return std::nullopt;
    DWORD pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + static_cast<DWORD>(c - '0');
    }
    return pid;
}

bool Running(DWORD pid) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's
    DWORD code = 0;
    return ::GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
}

// A handle that keeps the folder from being deleted or renamed while it is open.
HANDLE HoldFolder(const std::string& path) {
    const HANDLE folder = ::CreateFileW(
        Wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return folder == INVALID_HANDLE_VALUE ? nullptr : folder;
}

// Removes the folders of `prefix` in `parent` that killed processes left. A folder whose
// owner lives is held open by it and cannot go; one that another user owns is not ours to
// enter (its ACL says so).
void RemoveStaleFolders(const std::string& parent, const std::string& prefix) {
    std::wstring folder = Wide(parent);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    WIN32_FIND_DATAW entry{};
    const HANDLE search = ::FindFirstFileW((folder + L"\\" + Wide(prefix) + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> stale;
    do {
        const std::optional<DWORD> owner = OwnerOf(Narrow(entry.cFileName), prefix);
        if (!owner || *owner == ::GetCurrentProcessId() || Running(*owner)) continue;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            continue;
        stale.push_back(folder + L"\\" + entry.cFileName);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    for (const std::wstring& path : stale) RemoveTree(path);
}

void ReadFailure(const std::string& path, DWORD error) {
    throw ReadError(path, std::generic_category().message(ErrnoOf(error)));
}

}  // namespace

std::string ReadRegularFile(const std::string& path, size_t most) {
    // A pipe, a console or a device (\\.\COM1, NUL) is no disk file: refused, never waited on.
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw ReadError(path, "not a regular file");
    const UniqueHandle file =
        Own(::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) ReadFailure(path, ::GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        throw ReadError(path, "not a regular file");
    const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const std::string tooLarge = "larger than " + std::to_string(most) + " bytes";
    if (size > most) throw ReadError(path, tooLarge);
    // One byte more than allowed tells a file that grew since.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - got, kMaxWriteChunk));
        if (!::ReadFile(file.get(), text.data() + got, chunk, &n, nullptr))
            ReadFailure(path, ::GetLastError());
        if (n == 0) break;
        got += n;
        if (got > most) throw ReadError(path, tooLarge);
        if (got == text.size()) text.resize(std::min(text.size() * 2, most + 1));
    }
    text.resize(got);
    return text;
}

void WriteFileAtomically(const std::string& text, const std::string& fileName, uint32_t,
                         Durability) {
    // No file modes on NTFS: the new file takes the folder's inherited ACL.
    TempFile temp(fileName);
    if (const int error = temp.CreateError())
        throw FileError(FileError::Kind::Create, fileName, error);
    if (const int error = temp.Write(text))
        throw FileError(FileError::Kind::Write, fileName, error);
    if (const int error = temp.FlushAndClose())
        throw FileError(FileError::Kind::Write, fileName, error);
    if (const int error = temp.MoveTo(fileName))
        throw FileError(FileError::Kind::Write, fileName, error);
}

namespace detail {

OutputKind KindOfOutput(const std::string& path, std::string& why) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return OutputKind::Absent;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        why =
            "it is a link, which is neither followed nor replaced; name the file itself, or - "
            "for standard output";
        return OutputKind::Refused;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        why = "it is a folder";
        return OutputKind::Refused;
    }
    return OutputKind::Regular;
}

int WriteThrough(const std::string& text, const std::string& path, std::string&) {
    UniqueHandle file = Own(::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastErrno();
    return WriteAll(file.get(), text);
}

}  // namespace detail

void WriteNewFile(const std::string& text, const std::string& path) {
    int error = 0;
    UniqueHandle file = CreateNew(path, error);
    if (!file) throw FileError(FileError::Kind::Create, path, error);
    error = WriteAll(file.get(), text);
    const int flushing = FlushAndClose(file);
    if (error == 0) error = flushing;
    if (error != 0) {
        ::DeleteFileW(Wide(path).c_str());
        throw FileError(FileError::Kind::Write, path, error);
    }
}

bool MakeFolder(const std::string& path, uint32_t, int& error) {
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr)) return true;
    error = LastErrno();
    return false;
}

PrivateFolder::PrivateFolder(const std::string& parent, const std::string& prefix) {
    RemoveStaleFolders(parent, prefix);
    std::string base = parent;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    base += "\\" + prefix + std::to_string(::GetCurrentProcessId()) + "-";
    int error = 0;
    for (int attempt = 0; attempt < detail::kTempNameTries; ++attempt) {
        const std::string path = base + detail::RandomSuffix(detail::kPrivateSuffixLength);
        if (MakePrivateFolder(path, error)) {
            path_ = path;
            break;
        }
        if (error != EEXIST) break;
    }
    if (path_.empty())
        throw FileError(FileError::Kind::Create,
                        base + std::string(detail::kPrivateSuffixLength, 'X'), error);
    lock_ = HoldFolder(path_);
}

PrivateFolder::~PrivateFolder() {
    if (lock_ != nullptr) ::CloseHandle(lock_);
    if (!path_.empty()) RemoveTree(Wide(path_));
}

FileLock::Result FileLock::TryLock(const std::string& path, uint32_t) {
    if (handle_ != nullptr) ::CloseHandle(std::exchange(handle_, nullptr));
    problem_.clear();
    error_ = 0;
    const std::wstring name = Wide(path);
    // No FILE_SHARE_DELETE: a held lock file cannot be deleted or replaced. The reparse-point
    // flag opens a link itself, which is then refused, never what it points to.
    constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                OPEN_ALWAYS, kFlags, nullptr);
    // Another user's lock file in the shared folder may be read, not written: a read handle
    // takes the lock all the same.
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED)
        file = ::CreateFileW(name.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags,
                             nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        error_ = ErrnoOf(error);
        problem_ = path + ": " + std::system_category().message(static_cast<int>(error));
        return Result::Failed;
    }
    UniqueHandle owned(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        error_ = LastErrno();
        problem_ = path + ": " + std::generic_category().message(error_);
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem_ = path + " is a symbolic link";
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
               ::GetFileType(file) != FILE_TYPE_DISK) {
        problem_ = path + " is not a regular file";
    }
    if (!problem_.empty()) return Result::Failed;
    OVERLAPPED at{};
    at.Offset = kLockOffset;
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
            return Result::HeldElsewhere;
        error_ = ErrnoOf(error);
        problem_ = path + ": " + std::system_category().message(static_cast<int>(error));
        return Result::Failed;
    }
    handle_ = owned.release();
    return Result::Locked;
}

bool FileLock::Held() const {
    return handle_ != nullptr;
}

FileLock::~FileLock() {
    // Closing the handle releases the lock; so does the end of the process.
    if (handle_ != nullptr) ::CloseHandle(handle_);
}

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(other.error_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) ::CloseHandle(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = other.error_;
    }
    return *this;
}

bool FileLock::WriteNote(const std::string& text) const {
    if (handle_ == nullptr || text.size() > kMaxNoteBytes) return false;
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(handle_, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_))
        return false;
    return WriteAll(handle_, text) == 0;
}

std::string FileLock::ReadNote(const std::string& path) {
    const UniqueHandle file =
        Own(::CreateFileW(Wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file || ::GetFileType(file.get()) != FILE_TYPE_DISK) return {};
    std::string note(kMaxNoteBytes, '\0');
    DWORD got = 0;
    if (!::ReadFile(file.get(), note.data(), kMaxNoteBytes, &got, nullptr)) got = 0;
    note.resize(got);
    return note;
}

}  // namespace platform
