// Randomized runs of the two text parsers against independent references: the parsers
// must never crash, and a value they give must be exactly the reference's.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>

#include "calibration/Counts.h"
#include "calibration/Millivolts.h"

namespace calibration {
namespace {

// Each fuzz test makes this many random texts. Its last check requires a minimum share of them to
// have been accepted.
constexpr int kIterations = 200000;

// Random text made of pieces that the parsers care about, so that many texts are valid.
class TextMaker {
  public:
    // Only a reference to the generator is held, so the generator must outlive the maker. Make
    // draws from its shared state, and Make needs at least one piece.
    explicit TextMaker(std::mt19937& random, std::vector<std::string> pieces)
        : random_(random), pieces_(std::move(pieces)) {}

    // Joins 0 to 12 random pieces, so the empty text comes up about once in 13 draws.
    std::string Make() {
        std::uniform_int_distribution<int> length(0, 12);
        std::uniform_int_distribution<size_t> pick(0, pieces_.size() - 1);
        std::string text;
        for (int n = length(random_); n > 0; --n) text += pieces_[pick(random_)];
        return text;
    }

  private:
    std::mt19937& random_;
    std::vector<std::string> pieces_;
};

// The reference accepts only a non-empty run of hex digits: no sign, blank or 0x prefix. It allows
// at most 0xFFFFFFFF. A value too large for unsigned long long throws out_of_range and is refused
// too. The cast to unsigned char keeps bytes above 0x7F valid for isxdigit.
std::optional<int64_t> ReferenceHex(const std::string& text) {
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    try {
        size_t used = 0;
        const unsigned long long value = std::stoull(text, &used, 16);
        if (used != text.size() || value > 0xFFFFFFFFull) return std::nullopt;
        return static_cast<int64_t>(value);
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

// The fixed seed makes every run the same. "0" is listed three times so that long runs of leading
// zeros are common.
TEST(ParserFuzz, HexCountAgreesWithTheReference) {
    std::mt19937 random(4711);
    TextMaker maker(random, {"0",
                             "0",
                             "0",
                             "1",
                             "7",
                             "8",
                             "9",
                             "a",
                             "F",
                             "f",
                             "C",
                             "G",
                             "g",
                             "x",
                             "$",
                             " ",
                             "-",
                             "+",
                             "\t",
                             "\xC3\xA9",
                             "\xEF\xBC\x91",
                             std::string(1, '\0')});
    int valid = 0;
    for (int n = 0; n < kIterations; ++n) {
        const std::string text = maker.Make();
        // Both sides must agree on accepting before the values are compared.
        const std::optional<int32_t> value = ParseHexCount(text);
        const std::optional<int64_t> reference = ReferenceHex(text);
        ASSERT_EQ(value.has_value(), reference.has_value()) << '"' << text << '"';
        if (!value) {
            ASSERT_EQ(ClassifyCountText(text), CountText::NotANumber);
            continue;
        }
        ++valid;
        // Compared as uint32_t because the parser returns int32_t. For example, "FFFFFFFF" gives
        // 4294967295 from the reference and must have the same bits from the parser.
        ASSERT_EQ(static_cast<uint32_t>(*value), static_cast<uint32_t>(*reference)) << text;
        const int32_t stored = ClampCount(*value);
        ASSERT_GE(stored, kMinCount);
        ASSERT_LE(stored, kMaxCount);
        // A text counts as InRange exactly when ClampCount leaves its value unchanged.
        ASSERT_EQ(ClassifyCountText(text) == CountText::InRange, stored == *value) << text;
    }
    EXPECT_GT(valid, kIterations / 20);  // the run did exercise the accepting path
}

TEST(ParserFuzz, MillivoltsAgreeWithTheReference) {
    std::mt19937 random(815);
    TextMaker maker(random, {"0",    "1",    "5",        "9",        "00",
                             ".",    ",",    "e",        "E",        "-",
                             "+",    " ",    "\t",       "e3",       "e-",
                             "e+40", "e-40", "e999",     "e-999",    "x",
                             "inf",  "nan",  "\xC2\xA0", "\xD9\xA3", "12345678901234567890"});
    // S stands for the separator. The pattern allows optional spaces or tabs, a sign, digits with
    // an optional separator and more digits or a separator followed by digits, and an optional
    // exponent with at least one digit.
    const std::regex number(R"(^[ \t]*[+-]?(\d+(S\d*)?|S\d+)([eE][+-]?\d+)?[ \t]*$)");
    int valid = 0;
    for (int n = 0; n < kIterations; ++n) {
        const std::string text = maker.Make();
        // Odd iterations use a comma and even ones a period, so the other character appears as a
        // stray that the grammar rejects.
        const bool comma = n % 2 != 0;
        const std::string separator = comma ? "," : ".";
        const std::optional<double> value = ParseMillivolts(text, separator);

        // The reference grammar: the separator written as S; then strtod in the C locale
        // on a copy with a '.', which the grammar has already freed of hex and inf/nan.
        std::string marked = text;
        for (char& c : marked) {
            // Only separator[0] is replaced, so this reference handles only one-byte separators.
            if (c == separator[0]) c = 'S';
        }
        if (!std::regex_match(marked, number)) {
            ASSERT_FALSE(value.has_value()) << '"' << text << "\" with " << separator;
            continue;
        }
        std::string plain = text;
        for (char& c : plain) {
            if (c == separator[0]) c = '.';
        }
        errno = 0;
        const double reference = std::strtod(plain.c_str(), nullptr);
        // Only an overflow to infinity must be refused. An ERANGE underflow falls through, so a
        // text such as "1e-999" must parse to strtod's own result.
        if (errno == ERANGE && std::isinf(reference)) {
            ASSERT_FALSE(value.has_value()) << '"' << text << '"';
            continue;
        }
        ASSERT_TRUE(value.has_value()) << '"' << text << "\" with " << separator;
        ++valid;
        ASSERT_EQ(*value, reference) << '"' << text << '"';
        // Any accepted value, however large, must leave a mid-scale point inside the count range
        // after correction.
        const int32_t point = ApplyMvCorrection(0x8000, *value, 5);
        ASSERT_GE(point, kMinCount);
        ASSERT_LE(point, kMaxCount);
    }
    EXPECT_GT(valid, kIterations / 50);
}

}  // namespace
}  // namespace calibration
