/*
 * Turns a calibration file into a table of 65,536 16-bit values. Read loads at most one byte
 * beyond the fixed size, and Parse then checks the exact length and each line's shape. Any
 * deviation gives Malformed, and an open or read failure gives Unreadable.
 */
#include "CalFile.h"

#include <cerrno>

#include "PosixIo.h"
#include "UniqueFd.h"

namespace praxensim::calfile {
namespace {

constexpr int kHexDigits = 4;
constexpr int kBitsPerDigit = 4;

std::optional<uint16_t> HexDigit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint16_t>(c - '0');
    constexpr uint16_t kTen = 10;
    if (c >= 'A' && c <= 'F') return static_cast<uint16_t>(c - 'A' + kTen);
    return std::nullopt;  // lower case is not the format
}

}  // namespace

std::optional<std::vector<uint16_t>> Parse(std::string_view text) {
    if (text.size() != kFileBytes) return std::nullopt;
    std::vector<uint16_t> table(kLines);
    for (uint32_t line = 0; line < kLines; ++line) {
        const std::string_view l = text.substr(static_cast<size_t>(line) * kLineBytes, kLineBytes);
        if (l[0] != '$' || l[5] != '\r' || l[6] != '\n') return std::nullopt;
        uint16_t value = 0;
        for (int d = 1; d <= kHexDigits; ++d) {
            const auto digit = HexDigit(l[d]);
            if (!digit) return std::nullopt;
            // Digits accumulate most significant first: "$01A3" gives ((0*16+1)*16+10)*16+3 = 419.
            value = static_cast<uint16_t>((value << kBitsPerDigit) | *digit);
        }
        table[line] = value;
    }
    return table;
}

ReadResult Read(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | io::kNoInherit));
    if (!fd) return {{}, ReadError::Unreadable};
    // One byte more than a table holds, so that an over-long file is seen as such.
    std::string text(kFileBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        // A read interrupted by a signal is retried rather than reported as Unreadable.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {{}, ReadError::Unreadable};
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    auto table = Parse(text);
    if (!table) return {{}, ReadError::Malformed};
    return {std::move(*table), ReadError::None};
}

}  // namespace praxensim::calfile
