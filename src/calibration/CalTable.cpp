#include "calibration/CalTable.h"

#include <array>
#include <cstring>

namespace calibration {
namespace {

// Entries run 0 to kMaxCount, the divisor of the interpolation; adding half of it (32767)
// rounds to nearest.
constexpr uint32_t kHalfLastEntry = kMaxCount / 2;
constexpr char kLineStart = '$';
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr int kHexDigitsPerLine = 4;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two hex digits per byte value, as the little-endian 16-bit word that stores them in order.
constexpr std::array<uint16_t, 256> MakeHexPairs() {
    std::array<uint16_t, 256> pairs{};
    for (uint32_t b = 0; b < pairs.size(); ++b) {
        pairs[b] = static_cast<uint16_t>(static_cast<uint8_t>(kHexDigits[b >> 4]) |
                                         static_cast<uint8_t>(kHexDigits[b & 0xF]) << 8);
    }
    return pairs;
}
constexpr std::array<uint16_t, 256> kHexPairs = MakeHexPairs();

// One line as the low seven bytes of a little-endian 64-bit word; the eighth byte is the
// next line's "$", so consecutive lines can be stored eight bytes at a time.
inline uint64_t LineWord(uint32_t count) {
    constexpr uint64_t kFrame = uint64_t{static_cast<uint8_t>(kLineStart)} |
                                uint64_t{static_cast<uint8_t>(kCR)} << 40 |
                                uint64_t{static_cast<uint8_t>(kLF)} << 48 |
                                uint64_t{static_cast<uint8_t>(kLineStart)} << 56;
    return kFrame | uint64_t{kHexPairs[(count >> 8) & 0xFF]} << 8 |
           uint64_t{kHexPairs[count & 0xFF]} << 24;
}

// Value of one hex digit of the table format (upper case only), or -1.
constexpr std::array<int8_t, 256> MakeDigitValues() {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int8_t v = 0; v < 16; ++v) values[static_cast<uint8_t>(kHexDigits[v])] = v;
    return values;
}
constexpr std::array<int8_t, 256> kDigitValues = MakeDigitValues();

}  // namespace

int32_t CalTableEntry(int32_t low, int32_t high, int32_t i) {
    // |H - L| * i <= 65535 * 65535, and the quotient is never a tie.
    const int64_t numerator = (int64_t{high} - low) * i;
    const int64_t magnitude = numerator < 0 ? -numerator : numerator;
    const int64_t rounded = (magnitude + kHalfLastEntry) / kMaxCount;
    return static_cast<int32_t>(low + (numerator < 0 ? -rounded : rounded));
}

void FillCalTable(int32_t low, int32_t high, std::span<char, kCalTableBytes> out) {
    const bool falling = high < low;
    const uint32_t step = static_cast<uint32_t>(falling ? low - high : high - low);
    const uint32_t base = static_cast<uint32_t>(low);
    // scaled = step * i + 32767 stays below 2^32 (65535 * 65535 + 32767), so the rounded
    // quotient is one unsigned division by a constant per line.
    uint32_t scaled = kHalfLastEntry;
    char* line = out.data();
    for (int32_t i = 0; i < kMaxCount; ++i, scaled += step, line += kCalLineBytes) {
        const uint32_t offset = scaled / static_cast<uint32_t>(kMaxCount);
        const uint64_t word = LineWord(falling ? base - offset : base + offset);
        std::memcpy(line, &word, sizeof word);
    }
    // The last line has no following line to spill into.
    const uint64_t word = LineWord(static_cast<uint32_t>(high));
    std::memcpy(line, &word, kCalLineBytes);
}

void FormatCalTable(std::span<const uint16_t, kCalTableLines> entries,
                    std::span<char, kCalTableBytes> out) {
    char* line = out.data();
    for (int32_t i = 0; i < kMaxCount; ++i, line += kCalLineBytes) {
        const uint64_t word = LineWord(entries[static_cast<size_t>(i)]);
        std::memcpy(line, &word, sizeof word);
    }
    const uint64_t word = LineWord(entries[kMaxCount]);
    std::memcpy(line, &word, kCalLineBytes);
}

std::string FormatCalTable(std::span<const uint16_t, kCalTableLines> entries) {
    std::string text(kCalTableBytes, '\0');
    FormatCalTable(entries, std::span<char, kCalTableBytes>(text.data(), text.size()));
    return text;
}

std::optional<std::vector<uint16_t>> ParseCalTable(std::string_view text) {
    if (text.size() != static_cast<size_t>(kCalTableBytes)) return std::nullopt;
    std::vector<uint16_t> entries(kCalTableLines);
    const char* line = text.data();
    for (int32_t i = 0; i < kCalTableLines; ++i, line += kCalLineBytes) {
        if (line[0] != kLineStart || line[1 + kHexDigitsPerLine] != kCR ||
            line[2 + kHexDigitsPerLine] != kLF) {
            return std::nullopt;
        }
        int32_t value = 0;
        int32_t invalid = 0;
        for (int d = 1; d <= kHexDigitsPerLine; ++d) {
            const int32_t digit = kDigitValues[static_cast<uint8_t>(line[d])];
            invalid |= digit;  // negative once any digit is not one
            value = value << 4 | (digit & 0xF);
        }
        if (invalid < 0) return std::nullopt;
        entries[static_cast<size_t>(i)] = static_cast<uint16_t>(value);
    }
    return entries;
}

}  // namespace calibration
