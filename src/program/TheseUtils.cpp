#include "TheseUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFont>
#include <QString>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "Errors.h"
#include "FontSize.h"
#include "Karvolt.h"
#include "Platform.h"
#include "Texts.h"

namespace {

// The fallback when the system gives no message font.
constexpr const char* kFallbackFace = "Tahoma";
// Pixels per inch of the point size the fallback reads back from a pixel-sized font.
constexpr int kScreenPixelsPerInch = 96;
constexpr int kPointsPerInch = 72;

// The vendor request that reads calibration memory.
constexpr uint8_t kReadCalRequest = 0xB5;
constexpr uint32_t kEntriesPerChannel = 65536;
constexpr uint32_t kBytesPerEntry = 2;
constexpr unsigned kWordAddressShift = 1;
constexpr unsigned kIndexShift = 17;  // the word address's high half
constexpr uint32_t kLowHalf = 0xFFFF;
constexpr unsigned kBitsPerByte = 8;
constexpr uint8_t kByteMask = 0xFF;

constexpr int kTempNameTries = 100;
constexpr int kTempSuffixLength = 8;
constexpr std::string_view kTempSuffixChars = "abcdefghijklmnopqrstuvwxyz0123456789";
// Created exclusively, never through a link, not inherited by children; the umask applies.
constexpr int kTempOpenFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;
// Some systems cap a single write below SSIZE_MAX.
constexpr size_t kMaxWriteChunk = 1u << 30;

[[noreturn]] void ThrowCreateError(const std::string& fileName) {
    throw toolkit::EFileError("Cannot create file " + fileName);
}

[[noreturn]] void ThrowWriteError(const std::string& fileName, int error) {
    throw toolkit::EFileError("Cannot write file " + fileName + ": " +
                              std::generic_category().message(error));
}

std::string FolderOf(const std::string& fileName) {
    const size_t slash = fileName.rfind(platform::kPathSeparator);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return std::string(1, platform::kPathSeparator);
    return fileName.substr(0, slash);
}

std::string BaseNameOf(const std::string& fileName) {
    const size_t slash = fileName.rfind(platform::kPathSeparator);
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string RandomSuffix() {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kTempSuffixChars.size() - 1);
    std::string suffix(kTempSuffixLength, ' ');
    for (char& c : suffix) c = kTempSuffixChars[pick(generator)];
    return suffix;
}

// The temporary file that becomes the new file; removed again unless Commit() is reached.
class TempFile {
  public:
    explicit TempFile(const std::string& fileName) {
        const std::string prefix =
            FolderOf(fileName) + platform::kPathSeparator + "." + BaseNameOf(fileName) + ".";
        for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
            path_ = prefix + RandomSuffix();
            fd_ = ::open(path_.c_str(), kTempOpenFlags, kNewFileMode);
            if (fd_ >= 0 || errno != EEXIST) break;
        }
        if (fd_ < 0) path_.clear();
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    bool Created() const { return fd_ >= 0; }

    // 0 or the errno of the failure.
    int WriteAll(const std::string& text) {
        const char* data = text.data();
        size_t left = text.size();
        while (left > 0) {
            const ssize_t written = ::write(fd_, data, std::min(left, kMaxWriteChunk));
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

    int SyncAndClose() {
        if (::fsync(fd_) != 0) return errno;
        const int fd = std::exchange(fd_, -1);
        // On Linux the descriptor is gone even when close reports EINTR.
        if (::close(fd) != 0 && errno != EINTR) return errno;
        return 0;
    }

    int RenameTo(const std::string& fileName) {
        if (::rename(path_.c_str(), fileName.c_str()) != 0) return errno;
        path_.clear();
        return 0;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// Makes the rename itself durable; a failure here loses nothing already written.
void SyncFolder(const std::string& fileName) {
    const int fd = ::open(FolderOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int32_t CurrentPointSizeMagnitude(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    if (font.pixelSize() > 0)
        return static_cast<int32_t>(std::lround(static_cast<double>(font.pixelSize()) *
                                                kPointsPerInch / kScreenPixelsPerInch));
    return 0;
}

}  // namespace

std::string PluralSuffix(int32_t count) {
    return calibration::PluralSuffix(count);
}

void WriteStringToFile(const std::string& text, const std::string& fileName) {
    TempFile temp(fileName);
    if (!temp.Created()) ThrowCreateError(fileName);
    if (const int error = temp.WriteAll(text)) ThrowWriteError(fileName, error);
    if (const int error = temp.SyncAndClose()) ThrowWriteError(fileName, error);
    if (const int error = temp.RenameTo(fileName)) ThrowWriteError(fileName, error);
    SyncFolder(fileName);
}

std::string GetTempDirectory() {
    std::string path = platform::TempPath();
    while (!path.empty() && path.back() == platform::kPathSeparator) path.pop_back();
    path += platform::kPathSeparator;
    return path;
}

void UseSystemMessageFont(QFont& font) {
    UseSystemMessageFont(font, platform::SystemMessageFont());
}

void UseSystemMessageFont(QFont& font, const std::optional<platform::MessageFont>& messageFont) {
    int32_t size = 0;
    if (messageFont) {
        size = calibration::MessageFontSize(messageFont->height);
        font.setFamily(QString::fromStdString(messageFont->faceName));
    } else {
        size = CurrentPointSizeMagnitude(font);
        font.setFamily(QString::fromLatin1(kFallbackFace));
    }
    // At 72 pixels per inch a size of S points is a height of -S: S pixels of character
    // height. A negative S (from a cell height) still means |S| pixels; 0 keeps the default.
    if (size != 0) font.setPixelSize(std::abs(size));
}

uint32_t ReadCalMemory(uint32_t device, uint32_t byteAddress, uint32_t* dataSize, void* data) {
    const uint32_t wordAddress = byteAddress >> kWordAddressShift;
    const auto value = static_cast<uint16_t>(wordAddress & kLowHalf);
    const auto index = static_cast<uint16_t>(byteAddress >> kIndexShift);
    return GenericVendorRead(device, kReadCalRequest, value, index, dataSize, data);
}

uint16_t ReadCalWord(uint32_t device, int32_t channel, uint16_t entry, uint16_t defaultValue) {
    uint32_t dataSize = kBytesPerEntry;
    std::array<uint8_t, kBytesPerEntry> data{static_cast<uint8_t>(defaultValue & kByteMask),
                                             static_cast<uint8_t>(defaultValue >> kBitsPerByte)};
    // Unsigned 32-bit arithmetic, wrapping as the board's address space does.
    const uint32_t byteAddress =
        (static_cast<uint32_t>(channel) * kEntriesPerChannel + entry) * kBytesPerEntry;
    const uint32_t status = ReadCalMemory(device, byteAddress, &dataSize, data.data());
    platform::SetLastError(status);
    return static_cast<uint16_t>(data[0] | (data[1] << kBitsPerByte));
}
