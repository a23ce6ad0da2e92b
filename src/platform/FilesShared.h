#pragma once
// What the files of both systems share (FilesShared.cpp): the names of the temporary files
// and of the private folders, and what each system tells of an output's name. Files.cpp and
// Files_win32.cpp only.

#include <cstddef>
#include <string>

namespace platform::detail {

inline constexpr int kTempNameTries = 100;
inline constexpr size_t kTempSuffixLength = 8;
// The XXXXXX of PREFIX<pid>-XXXXXX, as many as mkdtemp fills in.
inline constexpr size_t kPrivateSuffixLength = 6;

// `length` random lower-case letters and digits, for a name that should not be there yet.
std::string RandomSuffix(size_t length);

// The position of the last separator in `path`, npos where there is none. Windows takes
// '/' as well as '\'.
size_t LastSeparator(const std::string& path);

// What follows the last separator: the whole path where there is none.
std::string BaseNameOf(const std::string& path);

// What stands at a name that is to be written as an output (WriteOutputFile), on this
// system; `why` says it in words for one that is refused.
enum class OutputKind { Absent, Regular, WriteThrough, Refused };
OutputKind KindOfOutput(const std::string& path, std::string& why);
// Writes `text` into what stands at `path` (a FIFO, a device) without replacing it: 0 or
// the errno of the failure; `why` is set where it is refused for what it turned out to be.
int WriteThrough(const std::string& text, const std::string& path, std::string& why);

}  // namespace platform::detail
