#pragma once
// Reading a calibration table file: exactly 65,536 lines of "$", four upper-case hex
// digits, CR LF (458,752 bytes). Anything else is refused whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace praxensim::calfile {

inline constexpr uint32_t kLineBytes = 7;
inline constexpr uint32_t kLines = 65536;
inline constexpr uint32_t kFileBytes = kLineBytes * kLines;

std::optional<std::vector<uint16_t>> Parse(std::string_view text);

enum class ReadError { None, Unreadable, Malformed };
struct ReadResult {
    std::vector<uint16_t> table;
    ReadError error = ReadError::None;
};
// Reads and parses the whole file before returning.
ReadResult Read(const std::string& path);

}  // namespace praxensim::calfile
