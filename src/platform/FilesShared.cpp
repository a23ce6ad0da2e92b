// The parts of Files.h that are the same on every system: the errors' messages, the
// names of temporary files and the rule for an output's name.

#include "platform/FilesShared.h"

#include <cerrno>
#include <cstdio>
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

FileError::FileError(Kind kind, const std::string& fileName, const std::string& reason)
    : std::runtime_error(KindText(kind) + fileName + ": " + reason), kind_(kind), errno_(0) {}

// The one rule for every output a command writes: only a regular file (or a new name) is
// replaced; what else stands at the name is written through or refused, never replaced.
void WriteOutputFile(const std::string& text, const std::string& path, uint32_t mode) {
    if (path == kStandardOutput) {
        errno = 0;
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                             std::fflush(stdout) == 0;
        if (!written)
            throw FileError(FileError::Kind::Write, "standard output", errno ? errno : EIO);
        return;
    }
    std::string why;
    switch (detail::KindOfOutput(path, why)) {
        case detail::OutputKind::Absent:
        case detail::OutputKind::Regular:
            WriteFileAtomically(text, path, mode);
            return;
        case detail::OutputKind::WriteThrough:
            if (const int error = detail::WriteThrough(text, path, why)) {
                if (!why.empty()) throw FileError(FileError::Kind::Write, path, why);
                throw FileError(FileError::Kind::Write, path, error);
            }
            return;
        case detail::OutputKind::Refused:
            throw FileError(FileError::Kind::Write, path, why);
    }
}

ReadError::ReadError(const std::string& fileName, const std::string& reason)
    : std::runtime_error("Cannot read file " + fileName + ": " + reason), reason_(reason) {}

}  // namespace platform
