#pragma once
// The calibration table file: 65,536 lines of "$", four upper-case hex digits, CR LF.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/Counts.h"

namespace calibration {

inline constexpr int32_t kCalTableLines = kMaxCount + 1;  // entries 0 to 0xFFFF
inline constexpr int32_t kCalLineBytes = 7;
inline constexpr int32_t kCalTableBytes = kCalTableLines * kCalLineBytes;  // 458,752

// Entry i of the table from Low to High: L + (H - L) * i / 65535 rounded to nearest.
// The exact value is never a tie (65535 is odd), so integer arithmetic is exact.
int32_t CalTableEntry(int32_t low, int32_t high, int32_t i);

// Fills the whole table text in place. Low and High lie within 0..0xFFFF.
void FillCalTable(int32_t low, int32_t high, std::span<char, kCalTableBytes> out);

// The table text of given entries (a table read back from a board, for a backup).
void FormatCalTable(std::span<const uint16_t, kCalTableLines> entries,
                    std::span<char, kCalTableBytes> out);
std::string FormatCalTable(std::span<const uint16_t, kCalTableLines> entries);

// Reads a table text back: exactly 65,536 well-formed lines ("$", four upper-case hex
// digits, CR LF; nothing before, between or after), or nothing.
std::optional<std::vector<uint16_t>> ParseCalTable(std::string_view text);

}  // namespace calibration
