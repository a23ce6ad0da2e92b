#pragma once
// Raw 16-bit DAC counts: clamping, the level codes, and the strict hex text of a count edit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace calibration {

inline constexpr int32_t kMinCount = 0;
// The last code, 0xFFFF: a range's maximum and the last entry of a calibration table.
inline constexpr int32_t kMaxCount = 0xFFFF;
// The last code in the arithmetic of volts and fits: a code's nominal output is
// Vmin + code * span / kLastCode, and one count is span / kLastCode.
inline constexpr double kLastCode = kMaxCount;

// Raised to at least 0, then lowered to at most 0xFFFF.
int32_t ClampCount(int64_t value);

// Level index: the position in the Level group.
enum LevelIndex : int32_t { kLevelMax = 0, kLevelMid = 1, kLevelMin = 2 };

// The raw code a level sends: High at Max, the mean rounded down at Mid, Low at Min.
// Low and High lie within 0 to 0xFFFF.
uint16_t LevelCode(int32_t level, int32_t low, int32_t high);

// A count as upper-case hex of at least four digits ("0248", "FE31", "12345").
std::string FormatCount(int32_t count);

// The text of a count edit: one or more hex digits and nothing else (no blank, sign,
// "0x" or "$"); a value needing more than 32 bits is not a number; the 32 bits are
// read as a signed integer, so 80000000 to FFFFFFFF are negative.
std::optional<int32_t> ParseHexCount(std::string_view text);

enum class CountText { NotANumber, OutOfRange, InRange };
CountText ClassifyCountText(std::string_view text);

}  // namespace calibration
