#include "calibration/Counts.h"

#include <algorithm>

namespace calibration {
namespace {
constexpr int kMinCountDigits = 4;
constexpr int kBitsPerDigit = 4;
constexpr uint64_t kMaxHexValue = 0xFFFFFFFFu;  // what 32 bits hold
constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

int32_t ClampCount(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(value, kMinCount), kMaxCount));
}

uint16_t LevelCode(int32_t level, int32_t low, int32_t high) {
    switch (level) {
        case kLevelMax:
            return static_cast<uint16_t>(high);
        case kLevelMid:
            // Both lie in 0..0xFFFF, so the sum is never negative: the mean rounds down.
            return static_cast<uint16_t>((low + high) / 2);
        default:
            return static_cast<uint16_t>(low);
    }
}

std::string FormatCount(int32_t count) {
    // A count is shown as its 32 bits, so a stray negative value still reads as hex digits.
    uint32_t bits = static_cast<uint32_t>(count);
    std::string digits;
    do {
        digits.push_back(kHexDigits[bits & 0xF]);
        bits >>= kBitsPerDigit;
    } while (bits != 0);
    if (digits.size() < kMinCountDigits) digits.resize(kMinCountDigits, '0');
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::optional<int32_t> ParseHexCount(std::string_view text) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        value = value << kBitsPerDigit | static_cast<uint64_t>(digit);
        // Checked at every digit, so any number of leading zeros is fine and nothing wraps.
        if (value > kMaxHexValue) return std::nullopt;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

CountText ClassifyCountText(std::string_view text) {
    const std::optional<int32_t> value = ParseHexCount(text);
    if (!value) return CountText::NotANumber;
    return *value < kMinCount || *value > kMaxCount ? CountText::OutOfRange : CountText::InRange;
}

}  // namespace calibration
