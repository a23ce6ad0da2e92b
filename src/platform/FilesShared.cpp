// The parts of Files.h that are the same on every system: the errors' messages and the
// names of temporary files.

#include "platform/FilesShared.h"

#include <random>
#include <string_view>
#include <system_error>

#include "platform/Files.h"

namespace platform {
namespace {

constexpr std::string_view kTempSuffixChars = "abcdefghijklmnopqrstuvwxyz0123456789";

#ifdef _WIN32
constexpr char kPathSeparators[] = "\\/";
#else
constexpr char kPathSeparators[] = "/";
#endif

std::string KindText(FileError::Kind kind) {
    return kind == FileError::Kind::Create ? "Cannot create file " : "Cannot write file ";
}

}  // namespace

namespace detail {

std::string RandomSuffix(size_t length) {
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, kTempSuffixChars.size() - 1);
    std::string suffix(length, ' ');
    for (char& c : suffix) c = kTempSuffixChars[pick(generator)];
    return suffix;
}

size_t LastSeparator(const std::string& path) {
    return path.find_last_of(kPathSeparators);
}

std::string BaseNameOf(const std::string& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace detail

FileError::FileError(Kind kind, const std::string& fileName, int error)
    : std::runtime_error(KindText(kind) + fileName + ": " + std::generic_category().message(error)),
      kind_(kind),
      errno_(error) {}

ReadError::ReadError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("Cannot read file " + fileName + ": " + reason), reason_(reason) {}

}  // namespace platform
