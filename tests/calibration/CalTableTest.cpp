/*
 * Checks the calibration table code. FillCalTable writes a straight line from low to high as text,
 * one line per entry, each line a '$', four upper-case hex digits and CR LF. CalTableEntry
 * computes one entry, and FormatCalTable and ParseCalTable convert between entry vectors and that
 * text. The fill is compared byte for byte with a floating-point reference at chosen and random
 * end points. Further cases pin known entries, the framing, flat and identity tables, round trips,
 * and how strictly parsing rejects damaged text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "calibration/CalTable.h"

namespace calibration {
namespace {

// The string starts as all NUL bytes, so any byte FillCalTable leaves unwritten shows up as a
// difference from the reference.
std::string Fill(int32_t low, int32_t high) {
    std::string table(kCalTableBytes, '\0');
    FillCalTable(low, high, std::span<char, kCalTableBytes>(table.data(), kCalTableBytes));
    return table;
}

// The table computed the way the original floating-point steps do it, line by line.
std::string FloatingPointTable(int32_t low, int32_t high) {
    std::string table;
    table.reserve(kCalTableBytes);
    const int32_t d = high - low;
    for (int32_t i = 0; i < kCalTableLines; ++i) {
        const double t = i / 65535.0;
        // The product is taken in long double and then narrowed to double before rounding, and the
        // fill has to reproduce exactly this rounding to match.
        const auto v = static_cast<double>(static_cast<long double>(d) * t + low);
        char line[kCalLineBytes + 1];
        std::snprintf(line, sizeof line, "$%04X\r\n", static_cast<unsigned>(std::nearbyint(v)));
        table.append(line, kCalLineBytes);
    }
    return table;
}

int32_t EntryOf(const std::string& table, int32_t i) {
    return std::stoi(table.substr(static_cast<size_t>(i) * kCalLineBytes + 1, 4), nullptr, 16);
}

// The fill against the reference, byte for byte.
void ExpectSameAsFloatingPoint(int32_t low, int32_t high) {
    const std::string reference = FloatingPointTable(low, high);
    const std::string table = Fill(low, high);
    ASSERT_EQ(table.size(), reference.size());
    if (table == reference) return;
    // Dividing the first differing byte's offset by the line size names a single line, instead of
    // printing both tables.
    const auto at =
        std::mismatch(table.begin(), table.end(), reference.begin()).first - table.begin();
    ADD_FAILURE() << "L=" << low << " H=" << high << ": first difference in line "
                  << at / kCalLineBytes;
}

TEST(CalTable, MatchesTheFloatingPointStepsAtTheEdges) {
    // The pairs cover full, empty, rising and falling spans, equal ends, spans of one or two
    // counts, both ends of the scale and the middle.
    const std::pair<int32_t, int32_t> pairs[] = {
        {0, 0xFFFF},      {0xFFFF, 0},      {0, 0},           {0xFFFF, 0xFFFF}, {0x0248, 0xFE31},
        {0xFE31, 0x0248}, {100, 101},       {101, 100},       {0x1000, 0x1000}, {0, 1},
        {1, 0},           {0, 2},           {0x7FFF, 0x8000}, {0xFFFE, 0xFFFF}, {0, 0xFFFE},
        {1, 0xFFFF},      {0x8000, 0xFFFF}, {0xFFFF, 0x8000}, {0x0001, 0x0FFF}, {0x7FFF, 0},
    };
    for (const auto& [low, high] : pairs) ExpectSameAsFloatingPoint(low, high);
}

TEST(CalTable, MatchesTheFloatingPointStepsForRandomEndPoints) {
    // The fixed seed gives the same pairs on every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int32_t> count(0, 0xFFFF);
    std::uniform_int_distribution<int32_t> small(0, 64);
    for (int n = 0; n < 100; ++n) {
        const int32_t low = count(random);
        // Every third pair lies close together, where long flat runs meet their steps.
        const int32_t high = n % 3 == 0 ? std::min(0xFFFF, low + small(random)) : count(random);
        ExpectSameAsFloatingPoint(low, high);
    }
}

TEST(CalTable, AnyEntriesFormatAndReadBack) {
    // A backup holds whatever the board stored, not only straight lines.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    std::vector<uint16_t> entries(kCalTableLines);
    for (uint16_t& entry : entries) entry = static_cast<uint16_t>(word(random));
    // Pinning the two ends puts 0 and 0xFFFF into the round trip whatever the generator draws.
    entries.front() = 0;
    entries.back() = 0xFFFF;
    const std::string text =
        FormatCalTable(std::span<const uint16_t, kCalTableLines>(entries.data(), entries.size()));
    EXPECT_EQ(ParseCalTable(text), entries);
    // The reverse direction: text from the fill parses and then formats back to identical bytes.
    const std::vector<uint16_t> line = *ParseCalTable(Fill(0x0248, 0xFE31));
    EXPECT_EQ(FormatCalTable(std::span<const uint16_t, kCalTableLines>(line.data(), line.size())),
              Fill(0x0248, 0xFE31));
}

TEST(CalTable, KnownLines) {
    struct Case {
        int32_t low, high, line, entry;
    };
    const Case cases[] = {
        {0, 0xFFFF, 0, 0},
        {0, 0xFFFF, 12345, 12345},
        {0, 0xFFFF, 65535, 0xFFFF},
        {0x0248, 0xFE31, 0, 0x0248},
        {0x0248, 0xFE31, 1, 0x0249},
        {0x0248, 0xFE31, 2, 0x024A},
        {0x0248, 0xFE31, 32767, 0x803C},
        {0x0248, 0xFE31, 32768, 0x803D},
        {0x0248, 0xFE31, 65534, 0xFE30},
        {0x0248, 0xFE31, 65535, 0xFE31},
        {0xFFFF, 0, 1, 0xFFFE},
        {0xFFFF, 0, 32767, 0x8000},
        {0xFFFF, 0, 32768, 0x7FFF},
        {0xFFFF, 0, 65535, 0},
        {0x1000, 0x1000, 40000, 0x1000},
        {100, 101, 32767, 100},
        {100, 101, 32768, 101},
    };
    // No case uses -1, so the first case always fills, and later cases with the same end points
    // reuse the table.
    std::pair<int32_t, int32_t> filled{-1, -1};
    std::string table;
    for (const Case& c : cases) {
        if (filled != std::pair{c.low, c.high}) {
            table = Fill(c.low, c.high);
            filled = {c.low, c.high};
        }
        EXPECT_EQ(EntryOf(table, c.line), c.entry) << c.low << ".." << c.high << " @" << c.line;
        // The single-entry function must agree with the fill at the same line.
        EXPECT_EQ(CalTableEntry(c.low, c.high, c.line), c.entry);
    }
}

TEST(CalTable, FramingOfEveryLine) {
    const std::string table = Fill(0x0248, 0xFE31);
    // 65536 lines of 7 bytes each.
    ASSERT_EQ(table.size(), 458752u);
    for (int32_t i = 0; i < kCalTableLines; ++i) {
        const char* line = table.data() + static_cast<size_t>(i) * kCalLineBytes;
        ASSERT_EQ(line[0], '$') << i;
        ASSERT_EQ(line[5], '\r') << i;
        ASSERT_EQ(line[6], '\n') << i;
    }
    EXPECT_EQ(table.substr(table.size() - 2), "\r\n");
}

TEST(CalTable, FlatTableHasOneLineRepeated) {
    const std::string table = Fill(0x1000, 0x1000);
    for (int32_t i = 0; i < kCalTableLines; ++i) {
        ASSERT_EQ(table.compare(static_cast<size_t>(i) * kCalLineBytes, kCalLineBytes, "$1000\r\n"),
                  0)
            << i;
    }
}

TEST(CalTable, IdentityRunsFromFirstToLastCount) {
    const std::string table = Fill(0, 0xFFFF);
    EXPECT_EQ(table.substr(0, 7), "$0000\r\n");
    EXPECT_EQ(table.substr(7 * 0xABCD, 7), "$ABCD\r\n");
    EXPECT_EQ(table.substr(table.size() - 7), "$FFFF\r\n");
}

TEST(CalTable, ParseReadsBackWhatFillWrote) {
    for (const auto& [low, high] :
         {std::pair{0x0248, 0xFE31}, std::pair{0xFFFF, 0}, std::pair{0x1234, 0x1234}}) {
        const auto entries = ParseCalTable(Fill(low, high));
        ASSERT_TRUE(entries.has_value());
        ASSERT_EQ(entries->size(), static_cast<size_t>(kCalTableLines));
        for (int32_t i = 0; i < kCalTableLines; ++i) {
            ASSERT_EQ((*entries)[static_cast<size_t>(i)], CalTableEntry(low, high, i)) << i;
        }
    }
}

TEST(CalTable, ParseRejectsAnythingButExactlyTheFormat) {
    const std::string good = Fill(0, 0xFFFF);
    // The offset of the final line's '$'.
    const size_t lastLine = good.size() - kCalLineBytes;
    struct Damage {
        const char* what;
        size_t offset;
        char byte;
    };
    // Each case changes one byte of a valid table. Lower-case hex is refused here, although
    // ParseHexCount accepts it.
    const Damage damages[] = {
        {"no $ on the first line", 0, '#'},
        {"no $ on the last line", lastLine, ' '},
        {"lower-case digit", 7 * 0xABCD + 1, 'a'},
        {"letter beyond F", 7 * 0xABCD + 4, 'G'},
        {"blank for a digit", 7 * 10 + 2, ' '},
        {"a sign for a digit", 7 * 10 + 1, '-'},
        {"LF for CR", 5, '\n'},
        {"CR for LF at the very end", good.size() - 1, '\r'},
        {"NUL byte", 7 * 300 + 3, '\0'},
        {"high-bit byte", 7 * 300 + 3, static_cast<char>(0xB0)},
    };
    for (const Damage& d : damages) {
        std::string bad = good;
        bad[d.offset] = d.byte;
        EXPECT_FALSE(ParseCalTable(bad).has_value()) << d.what;
    }
    // Empty text, a missing byte, a missing line and an extra line are all refused, so the length
    // must be exact.
    EXPECT_FALSE(ParseCalTable("").has_value());
    EXPECT_FALSE(ParseCalTable(std::string_view(good).substr(0, good.size() - 1)).has_value());
    EXPECT_FALSE(ParseCalTable(std::string_view(good).substr(0, lastLine)).has_value());
    EXPECT_FALSE(ParseCalTable(good + "$0000\r\n").has_value());
    // A line shifted by one byte keeps the size but breaks the framing.
    std::string shifted = good;
    shifted.erase(7 * 5, 1);
    shifted.push_back('\n');
    EXPECT_FALSE(ParseCalTable(shifted).has_value());
}

}  // namespace
}  // namespace calibration
