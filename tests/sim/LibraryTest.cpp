// The seven library functions and the control interface, on a fresh bench per case.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>
#include <set>
#include <thread>

#include "SimControl.h"
#include "SimTestSupport.h"
#include "device/Karvolt.h"

namespace {

using namespace simtest;
using praxensim::Fault;

// The vendor request code that reads calibration memory. The refusal test shows that request 0xB4
// is turned down.
constexpr uint8_t kReadCal = 0xB5;
// -3 converted to unsigned, that is 0xFFFFFFFD. ResolveDeviceIndex takes it to find the single
// board of the family, and the call log records it in that form.
constexpr uint32_t kResolve = static_cast<uint32_t>(-3);
constexpr uint32_t kChannels = 16;
// Passed to DACSetChannelCal in place of a file path to load the identity table into a channel.
constexpr const char* kIdentity = ":1TO1:";

// A value per channel and entry that no two places share within a channel, and that
// differs between channels at the same entry.
uint16_t Pattern(uint32_t channel, uint32_t entry) {
    // Entry times 7 plus channel times 4099 plus 1, cut to 16 bits. For example, channel 3 gives
    // 12298 at entry 0 and 12305 at entry 1. Because 7 is odd, all 65536 entries of a channel
    // differ. Because 4099 is odd and channels differ by less than 16, two channels at the same
    // entry differ too.
    return static_cast<uint16_t>(entry * 7u + channel * 4099u + 1u);
}

// The voltage at a raw code by the channel's true end points, `added` counts (a bow)
// moving the raw code.
double Expected(const praxensim::ChannelErrors& e, bool bipolar, int fs, double raw,
                double added = 0) {
    const double vMin = bipolar ? -fs : 0;
    // A straight line through (rawAtMin, vMin) and (rawAtMax, fs). For example, bipolar 10 V with
    // ends 500 and 65000: raw 32750 gives -10 + 32250 × 20 / 64500 = 0 V.
    return vMin + (raw + added - e.rawAtMin) * (fs - vMin) / (e.rawAtMax - e.rawAtMin);
}

// The raw code at x over a channel's span, from 0 (true minimum) to 1 (true maximum).
double RawAt(const praxensim::ChannelErrors& e, double x) {
    // Linear in x, so x = 0.5 gives the raw code halfway between the true ends.
    return e.rawAtMin + x * (e.rawAtMax - e.rawAtMin);
}

// A channel's bow before its scaling, at x over the span.
double RawBow(const praxensim::ChannelErrors& e, double x) {
    // A quadratic term that is zero at both ends and equals bowWeight at x = 0.5, plus a cubic S
    // term that is zero at 0, 0.5 and 1. The factor 6√3 makes the S term's largest magnitude equal
    // sWeight, reached at x = 0.5 ± √3/6.
    return e.bowWeight * 4 * x * (1 - x) +
           e.sWeight * 6 * std::sqrt(3.0) * x * (1 - x) * (1 - 2 * x);
}

// A channel's bow scaled to `counts` at its largest, the largest found by a fine scan
// (the board works it out in closed form). Also where that largest departure lies.
struct Bow {
    // Held by reference, so the errors passed in must outlive the Bow.
    const praxensim::ChannelErrors& e;
    double counts;
    // peakValue starts at zero, so the first sample with any departure replaces it. It keeps its
    // sign.
    double peakX = 0, peakValue = 0;
    Bow(const praxensim::ChannelErrors& errors, double bowCounts) : e(errors), counts(bowCounts) {
        constexpr int kSteps = 100000;
        for (int i = 0; i <= kSteps; ++i) {
            const double x = double(i) / kSteps;
            // Scans x in steps of 1e-5. A strict greater-than keeps the first of several samples
            // of equal magnitude.
            if (std::fabs(RawBow(e, x)) > std::fabs(peakValue)) peakX = x, peakValue = RawBow(e, x);
        }
    }
    // Maps raw onto x over the true span and scales so the largest magnitude is |counts|. At peakX
    // it returns counts times the sign of peakValue.
    double At(double raw) const {
        return counts * RawBow(e, (raw - e.rawAtMin) / (e.rawAtMax - e.rawAtMin)) /
               std::fabs(peakValue);
    }
};

uint32_t Upload(uint32_t device, uint32_t channel, const std::string& path) {
    return DACSetChannelCal(device, channel, path.c_str());
}

class Library : public BenchTest {
  protected:
    // Writes the table as text into the test's folder and returns the path. The default name means
    // repeated calls overwrite one file.
    std::string TableFile(const std::vector<uint16_t>& table, const std::string& name = "Cal.txt") {
        const std::string path = FilePath(name);
        WriteFile(path, TableText(table));
        return path;
    }
};

// --- calibration memory -----------------------------------------------------------

TEST_F(Library, ReadsOneWordAtChannelAndEntry) {
    // Every channel gets a distinct pattern first, so a read from the wrong channel or entry
    // returns a wrong word.
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        std::vector<uint16_t> t(kEntries);
        for (uint32_t e = 0; e < kEntries; ++e) t[e] = Pattern(ch, e);
        ASSERT_TRUE(praxensim::StoreTable(0, ch, t));
    }
    struct Case {
        uint16_t index;  // the channel
        uint16_t value;  // the entry
    };
    // The cases cover the first and last entry and the first and last channel.
    for (const Case c :
         {Case{3, 0}, Case{3, 0xFFFF}, Case{0, 0}, Case{15, 0xFFFF}, Case{7, 0x1234}}) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        // Asks for one 16-bit word. The call reports through the same pointer how many bytes it
        // read.
        uint32_t size = 2;
        uint16_t word = 0;
        EXPECT_EQ(GenericVendorRead(0, kReadCal, c.value, c.index, &size, &word), 0u);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(word, Pattern(c.index, c.value));
    }
}

TEST_F(Library, ReadsBytesLittleEndianAcrossChannelsAndStopsAtTheEnd) {
    // Channel 4 is stored next to channel 3, so a read that runs off the end of channel 3 is seen
    // to continue into channel 4. Channel 15 is the last one in memory.
    for (uint32_t ch : {3u, 4u, 15u}) {
        std::vector<uint16_t> t(kEntries);
        for (uint32_t e = 0; e < kEntries; ++e) t[e] = Pattern(ch, e);
        ASSERT_TRUE(praxensim::StoreTable(0, ch, t));
    }
    // Low byte first, the order the read delivers.
    auto bytesOf = [](std::initializer_list<uint16_t> words) {
        std::vector<unsigned char> b;
        for (uint16_t w : words) {
            b.push_back(static_cast<unsigned char>(w & 0xFF));
            b.push_back(static_cast<unsigned char>(w >> 8));
        }
        return b;
    };
    struct Case {
        uint16_t index, value;
        uint32_t asked;
        std::vector<unsigned char> expected;  // what is read, and so the size reported
    };
    // The first case starts two entries before the end of channel 3 and runs into entry 0 of
    // channel 4, so memory behaves as one flat run of channels. The second asks for an odd 3 bytes
    // and gets only the low byte of the second word. The third asks for 8 bytes at the very last
    // entry and gets 2. The fourth asks for none and gets none.
    const Case cases[] = {
        {3, 0xFFFE, 6, bytesOf({Pattern(3, 0xFFFE), Pattern(3, 0xFFFF), Pattern(4, 0)})},
        {3, 0x10, 3,
         [&] {
             auto b = bytesOf({Pattern(3, 0x10), Pattern(3, 0x11)});
             // Drops the high byte of the second word, leaving the 3 bytes asked for.
             b.pop_back();
             return b;
         }()},
        {15, 0xFFFF, 8, bytesOf({Pattern(15, 0xFFFF)})},  // the memory ends there
        {3, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "index " << c.index << " value " << c.value << " size " << c.asked);
        std::array<unsigned char, 16> buf;
        // 16 bytes cover the largest request of 8. The 0xAA fill shows which bytes the read did
        // not touch.
        buf.fill(0xAA);
        uint32_t size = c.asked;
        EXPECT_EQ(GenericVendorRead(0, kReadCal, c.value, c.index, &size, buf.data()), 0u);
        // The size is checked first, so the comparison below never runs past the expected bytes.
        ASSERT_EQ(size, c.expected.size());
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), buf.begin()));
        EXPECT_TRUE(std::all_of(buf.begin() + c.expected.size(), buf.end(), [](unsigned char b) {
            return b == 0xAA;
        })) << "wrote past what it read";
    }
}

TEST_F(Library, RefusedReadsLeaveBufferAndSizeAlone) {
    struct Case {
        const char* what;
        uint32_t device;
        uint8_t request;
        uint16_t index;
        bool sizePointer, dataPointer;
    };
    // Each case fails for one reason. Index 16 is one past channel 15 and 0xFFFF is the largest
    // index. Slot 5 is empty on the fresh bench, and 0xFFFFFFFF names no slot.
    const Case cases[] = {
        {"another request", 0, 0xB4, 0, true, true},
        {"index past the memory", 0, kReadCal, 16, true, true},
        {"highest index", 0, kReadCal, 0xFFFF, true, true},
        {"no size", 0, kReadCal, 0, false, true},
        {"no buffer", 0, kReadCal, 0, true, false},
        {"empty slot", 5, kReadCal, 0, true, true},
        {"no such slot", 0xFFFFFFFF, kReadCal, 0, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sentinels. The checks after the call show that a refused read writes neither the size
        // nor the buffer.
        uint32_t size = 2;
        uint16_t word = 0x5A5A;
        EXPECT_NE(
            GenericVendorRead(c.device, c.request, 0, c.index, c.sizePointer ? &size : nullptr,
                              c.dataPointer ? &word : nullptr),
            0u);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(word, 0x5A5A);
    }
}

TEST_F(Library, NewBoardHoldsAPlausibleFactoryCalibrationNearItsTrueEnds) {
    std::set<long> lows, highs;
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        SCOPED_TRACE(ch);
        const auto e = praxensim::TrueErrors(0, ch).value();
        // The true ends of each channel lie within 150 raw counts of fixed nominal codes.
        EXPECT_LE(std::fabs(e.rawAtMin - 0x0248), 150.0);
        EXPECT_LE(std::fabs(e.rawAtMax - 0xFE31), 150.0);
        const auto t = praxensim::StoredTable(0, ch).value();
        // What the program reads as the current end points passes its plausibility rules.
        EXPECT_GE(t.front(), 1);
        EXPECT_LE(t.front(), 4095);
        EXPECT_GE(t.back(), 4096);
        EXPECT_LE(t.back(), 65534);
        // The stored ends come within 4 counts of the true ones.
        EXPECT_LE(std::fabs(t.front() - e.rawAtMin), 4.0);
        EXPECT_LE(std::fabs(t.back() - e.rawAtMax), 4.0);
        // A straight line between its end points.
        for (uint32_t i : {1u, 0x4000u, 0x8000u, 0xFFFEu}) {
            // The point i/65535 of the way along the straight line between the stored ends. Being
            // within half a count means each entry is that line rounded.
            const double line = t.front() + (t.back() - t.front()) * (i / 65535.0);
            EXPECT_LE(std::fabs(t[i] - line), 0.5) << "entry " << i;
        }
        // Rounded ends are collected so that at least 12 of the 16 channels can be shown to have
        // distinct ends.
        lows.insert(std::lround(e.rawAtMin));
        highs.insert(std::lround(e.rawAtMax));
    }
    EXPECT_GE(lows.size(), 12u) << "channels should have errors of their own";
    EXPECT_GE(highs.size(), 12u);
}

TEST_F(Library, ErrorsFollowTheSeed) {
    // Slots 1 and 2 share seed 77 and slot 3 has 78. Checking channels 0 and 9 shows that the seed
    // alone fixes the true errors and the stored table, whatever the slot.
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8070, "", 10, 77));
    ASSERT_TRUE(praxensim::AddBoard(2, 0x8070, "", 10, 77));
    ASSERT_TRUE(praxensim::AddBoard(3, 0x8070, "", 10, 78));
    for (uint32_t ch : {0u, 9u}) {
        const auto a = praxensim::TrueErrors(1, ch).value();
        const auto b = praxensim::TrueErrors(2, ch).value();
        const auto c = praxensim::TrueErrors(3, ch).value();
        EXPECT_EQ(a.rawAtMin, b.rawAtMin);
        EXPECT_EQ(a.rawAtMax, b.rawAtMax);
        EXPECT_EQ(a.bowWeight, b.bowWeight);
        EXPECT_EQ(a.sWeight, b.sWeight);
        EXPECT_NE(a.rawAtMin, c.rawAtMin);
        EXPECT_NE(a.sWeight, c.sWeight);
        EXPECT_EQ(praxensim::StoredTable(1, ch), praxensim::StoredTable(2, ch));
    }
}

// --- DACSetChannelCal ---------------------------------------------------------------

TEST_F(Library, IdentityNameMakesTheTableTheIdentity) {
    EXPECT_EQ(DACSetChannelCal(0, 3, kIdentity), 0u);
    EXPECT_EQ(praxensim::StoredTable(0, 3), IdentityTable());
    EXPECT_NE(praxensim::StoredTable(0, 4), IdentityTable()) << "only the channel named";
    // With the identity table, a code passes to the raw output unchanged.
    EXPECT_EQ(DACDirect(0, 3, 0x1234), 0u);
    EXPECT_EQ(praxensim::RawOutput(0, 3), 0x1234);
}

TEST_F(Library, GoodTableIsStoredAndOutputsFollowIt) {
    // As the checks below show, the falling table maps each code c to raw 0xFFFF - c.
    const std::string path = TableFile(FallingTable());
    ASSERT_EQ(Upload(0, 5, path), 0u);
    // Read whole during the call: replacing the file afterwards changes nothing stored.
    WriteFile(path, TableText(IdentityTable()));
    EXPECT_EQ(praxensim::StoredTable(0, 5), FallingTable());

    const auto e = praxensim::TrueErrors(0, 5).value();
    // Both ends, one past zero, and the midpoint.
    for (uint16_t code : {0x0000, 0x0001, 0x8000, 0xFFFF}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(DACDirect(0, 5, code), 0u);
        const uint16_t raw = static_cast<uint16_t>(0xFFFF - code);
        EXPECT_EQ(praxensim::RawOutput(0, 5), raw);
        // Board 0 of the fresh bench is checked as unipolar with 10 V full scale. The meter
        // follows the true end points, not the table.
        EXPECT_NEAR(praxensim::MeterVolts(0, 5).value(), Expected(e, false, 10, raw), 1e-6);
    }
}

TEST_F(Library, BadTablesAreRefusedAndTheOldOneStays) {
    const std::string good = TableText(FallingTable());
    // Each line is 7 bytes: '$', four hex digits, CR, LF. An offset of 7 × n + k therefore picks
    // byte k of line n: 0 is the dollar sign, 1 to 4 are the digits, 5 is CR and 6 is LF.
    auto edited = [&](size_t at, char c) {
        std::string t = good;
        t[at] = c;
        return t;
    };
    struct Case {
        const char* what;
        std::string content;
    };
    // Each case breaks exactly one rule of the format. The line count must be exactly kEntries,
    // the hex must be upper case, and every line must end in CR LF, the last one included.
    const Case cases[] = {
        {"65,535 lines", good.substr(0, good.size() - kLineBytes)},
        {"65,537 lines", good + "$0000\r\n"},
        {"lower-case hex", edited(7 * 100 + 1, 'f')},
        {"a non-hex digit", edited(7 * 200 + 4, 'G')},
        {"no dollar sign", edited(7 * 300, '#')},
        {"LF for CR", edited(7 * 400 + 5, '\n')},
        {"CR for LF", edited(7 * 400 + 6, '\r')},
        {"missing CR on the last line", good.substr(0, good.size() - 2) + "\n"},
        {"an extra byte", good + "\n"},
        {"a NUL at the end instead of LF", edited(good.size() - 1, '\0')},
        {"empty", ""},
    };
    // A good table goes in first, so each refused upload can be shown to leave it in place.
    ASSERT_EQ(Upload(0, 2, TableFile(FallingTable(), "good.txt")), 0u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = FilePath("bad.txt");
        WriteFile(path, c.content);
        EXPECT_NE(Upload(0, 2, path), 0u);
        EXPECT_EQ(praxensim::StoredTable(0, 2), FallingTable());
    }
    // A file that does not exist, and the path FilePath builds from an empty name.
    for (const std::string& unreadable : {FilePath("missing.txt"), FilePath("")}) {
        SCOPED_TRACE(unreadable);
        EXPECT_NE(Upload(0, 2, unreadable), 0u);
        EXPECT_EQ(praxensim::StoredTable(0, 2), FallingTable());
    }
}

TEST_F(Library, UploadTakesTheBenchTime) {
    constexpr uint32_t kMs = 200;
    // The upload is made to last at least the set time. steady_clock keeps the measurement free of
    // wall-clock changes.
    praxensim::SetUploadMs(kMs);
    const std::string path = TableFile(FallingTable());
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Upload(0, 0, path), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kMs));
}

// --- outputs --------------------------------------------------------------------------

TEST_F(Library, OutputsSpanTheRangeBetweenTheTrueEnds) {
    struct Case {
        bool bipolar;
        int fullScale;
    };
    // All four combinations of range and full scale.
    for (const Case c : {Case{true, 10}, Case{false, 10}, Case{true, 5}, Case{false, 5}}) {
        SCOPED_TRACE(testing::Message() << (c.bipolar ? "bipolar " : "unipolar ") << c.fullScale);
        // FreshBench then EmptyBench clears slot 0, so it can be added again with this case's full
        // scale. AddBoard refuses a slot that is taken.
        praxensim::FreshBench(BenchPath());
        praxensim::EmptyBench();
        ASSERT_TRUE(praxensim::AddBoard(0, 0x8070, "", c.fullScale));
        ASSERT_EQ(DACSetBoardRange(0, c.bipolar ? 1 : 0), 0u);
        EXPECT_EQ(praxensim::Boards().at(0).bipolar, c.bipolar);
        const uint32_t ch = 6;
        // The identity table makes the code written the raw code.
        ASSERT_EQ(DACSetChannelCal(0, ch, kIdentity), 0u);
        const auto e = praxensim::TrueErrors(0, ch).value();
        // One count in volts. For example, a bipolar 10 V span of 64500 counts gives 20 / 64500 ≈
        // 0.31 mV.
        const double lsb = (c.bipolar ? 2.0 : 1.0) * c.fullScale / (e.rawAtMax - e.rawAtMin);
        const double vMin = c.bipolar ? -c.fullScale : 0.0;
        struct Point {
            double raw, volts;
        };
        for (const Point p : {Point{e.rawAtMin, vMin}, Point{e.rawAtMax, double(c.fullScale)},
                              Point{(e.rawAtMin + e.rawAtMax) / 2, (vMin + c.fullScale) / 2}}) {
            // The true ends are fractional, so rounding to a code can miss by up to half a count.
            // Hence the half-LSB tolerance.
            const auto code = static_cast<uint16_t>(std::lround(p.raw));
            ASSERT_EQ(DACDirect(0, ch, code), 0u);
            EXPECT_NEAR(praxensim::MeterVolts(0, ch).value(), p.volts, 0.5 * lsb + 1e-6)
                << "raw " << code;
        }
    }
}

// The bow is each channel's own shape, zero at its true end points, and its largest
// departure from the straight line is the setting, sign and all.
TEST_F(Library, BowDepartsByTheSettingAtMostAndNotAtTheEnds) {
    // Bipolar, so one count is 20 V over the span.
    ASSERT_EQ(DACSetBoardRange(0, 1), 0u);
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        ASSERT_EQ(DACSetChannelCal(0, ch, kIdentity), 0u);
        const auto e = praxensim::TrueErrors(0, ch).value();
        const double lsb = 20.0 / (e.rawAtMax - e.rawAtMin);
        // Zero, a fractional positive and a negative setting. Each is checked against the test's
        // own Bow model.
        for (const double counts : {0.0, 2.5, -7.0}) {
            SCOPED_TRACE(testing::Message() << "channel " << ch << ", bow " << counts);
            praxensim::SetBowCounts(counts);
            const Bow bow(e, counts);
            const auto departure = [&](double raw) {  // in counts, as the meter shows it
                const auto code = static_cast<uint16_t>(std::lround(raw));
                EXPECT_EQ(DACDirect(0, ch, code), 0u);
                const double volts = praxensim::MeterVolts(0, ch).value();
                EXPECT_NEAR(volts, Expected(e, true, 10, code, bow.At(code)), 1e-6) << code;
                // The reading is checked against the model with the bow, then returned as its
                // departure in counts from the straight line.
                return (volts - Expected(e, true, 10, code)) / lsb;
            };
            // ceil and floor keep the codes inside the true span, where the bow is near zero.
            EXPECT_NEAR(departure(std::ceil(e.rawAtMin)), 0, 0.01);
            EXPECT_NEAR(departure(std::floor(e.rawAtMax)), 0, 0.01);
            // At the scanned peak the departure equals the setting, sign included.
            EXPECT_NEAR(departure(RawAt(e, bow.peakX)), counts, 0.01);
            constexpr int kScan = 32;
            // 31 interior points. None may depart by more than the setting plus a small margin.
            for (int i = 1; i < kScan; ++i)
                EXPECT_LE(std::fabs(departure(RawAt(e, double(i) / kScan))),
                          std::fabs(counts) + 0.005);
        }
    }
}

// From a pure bow to a strong S: the channels of one board do not share a shape.
TEST_F(Library, ChannelsBowInShapesOfTheirOwn) {
    constexpr double kBow = 4;
    praxensim::SetBowCounts(kBow);
    bool crossesTheLine = false;  // an S: above the line on one half, below on the other
    // Starting at -kBow and +kBow, so any channel's value moves them.
    double leanMost = -kBow, leanLeast = kBow;  // how much more it departs on the lower half
    for (uint32_t ch = 0; ch < kChannels; ++ch) {
        ASSERT_EQ(DACSetChannelCal(0, ch, kIdentity), 0u);
        const auto e = praxensim::TrueErrors(0, ch).value();
        const auto departure = [&](double x) {  // in counts, at x = 0 .. 1 over the span
            const auto code = static_cast<uint16_t>(std::lround(RawAt(e, x)));
            EXPECT_EQ(DACDirect(0, ch, code), 0u);
            const double lsb = 10.0 / (e.rawAtMax - e.rawAtMin);
            return (praxensim::MeterVolts(0, ch).value() - Expected(e, false, 10, code)) / lsb;
        };
        // low - high isolates the S part. The bow term is the same at 0.25 and 0.75, while the S
        // term flips sign. For example, the bow term is 0.75 × bowWeight at both points, while the
        // S term is about ±0.97 × sWeight.
        const double low = departure(0.25), high = departure(0.75);
        crossesTheLine = crossesTheLine || low * high < 0;
        leanMost = std::max(leanMost, low - high);
        leanLeast = std::min(leanLeast, low - high);
    }
    EXPECT_TRUE(crossesTheLine);
    // One channel's S part must lift the lower half by more than half the setting, and another's
    // must lower it by as much.
    EXPECT_GT(leanMost, 0.5 * kBow) << "some channels lean one way";
    EXPECT_LT(leanLeast, -0.5 * kBow) << "others the other";
}

TEST_F(Library, MeterNoiseHasTheSigmaAsked) {
    constexpr double kSigma = 0.001;
    constexpr int kReadings = 2000;
    // A mid-scale code on channel 0. Its reading before noise is switched on is the reference.
    ASSERT_EQ(DACDirect(0, 0, 0x8000), 0u);
    const double quiet = praxensim::MeterVolts(0, 0).value();
    praxensim::SetMeterNoise(kSigma);
    double sum = 0, sumSq = 0;
    for (int i = 0; i < kReadings; ++i) {
        const double d = praxensim::MeterVolts(0, 0).value() - quiet;
        sum += d;
        sumSq += d * d;
    }
    const double mean = sum / kReadings;
    // Population standard deviation from the sums.
    const double sigma = std::sqrt(sumSq / kReadings - mean * mean);
    // The mean lies within five standard errors: 5 × 0.001 / √2000 ≈ 0.11 mV.
    EXPECT_NEAR(mean, 0.0, 5 * kSigma / std::sqrt(kReadings));
    EXPECT_NEAR(sigma, kSigma, 0.15 * kSigma);
}

// A lagging meter's input follows each new code from where it stood when the board drove
// it; the output itself, and a move made while the lag is off, are where the code puts them.
TEST_F(Library, ALaggingMetersInputFollowsEachMove) {
    using praxensim::MeterFault;
    // The leads go to board 0 channel 2. ReadMeterInput reads through them, while MeterVolts reads
    // the output directly.
    ASSERT_TRUE(praxensim::SetLeads(0, 2));
    ASSERT_EQ(DACDirect(0, 2, 0x1000), 0u);
    const double low = praxensim::ReadMeterInput().volts;
    ASSERT_EQ(DACDirect(0, 2, 0xF000), 0u);
    const double high = praxensim::ReadMeterInput().volts;
    // Two reference readings taken without lag, at least 5 V apart.
    ASSERT_GT(high - low, 5.0);
    praxensim::SetMeterFault(MeterFault::Lag, true, 600000);  // ten minutes: hardly moves
    ASSERT_EQ(DACDirect(0, 2, 0x1000), 0u);
    const double first = praxensim::ReadMeterInput().volts;
    // Right after the move, the input is still at the top, within 0.1% of the swing.
    EXPECT_NEAR(first, high, 1e-3 * (high - low));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the clock counts ms
    EXPECT_LT(praxensim::ReadMeterInput().volts, first);         // on its way down
    EXPECT_NEAR(*praxensim::MeterVolts(0, 2), low, 1e-6);        // the output is there already
    // Driven back from where the input stood: still near the top.
    ASSERT_EQ(DACDirect(0, 2, 0xF000), 0u);
    // The next move starts from where the input stood, not from the output, so it begins near the
    // top again.
    EXPECT_NEAR(praxensim::ReadMeterInput().volts, high, 1e-3 * (high - low));
    // 20 ms: settled within a microvolt after half a second.
    praxensim::SetMeterFault(MeterFault::Lag, true, 20);
    ASSERT_EQ(DACDirect(0, 2, 0x1000), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NEAR(praxensim::ReadMeterInput().volts, low, 1e-6);
    praxensim::SetMeterFault(MeterFault::Lag, false);
    // A zero time constant is refused with invalid_argument.
    EXPECT_THROW(praxensim::SetMeterFault(MeterFault::Lag, true, 0), std::invalid_argument);
    ASSERT_EQ(DACDirect(0, 2, 0xF000), 0u);
    // With the lag off, the input reaches the new level at once.
    EXPECT_NEAR(praxensim::ReadMeterInput().volts, high, 1e-9);
}

TEST_F(Library, ChannelsTheBoardLacksDoNoHarm) {
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8076));  // 4 channels
    ASSERT_EQ(praxensim::Boards().at(1).channels, 4);
    ASSERT_EQ(DACSetChannelCal(1, 2, kIdentity), 0u);
    ASSERT_EQ(DACDirect(1, 2, 0x4321), 0u);
    const auto tableBefore = praxensim::StoredTable(1, 2);
    for (uint32_t ch : {4u, 15u}) {
        // Channels the board lacks accept the write, but have no raw output and no meter reading.
        EXPECT_EQ(DACDirect(1, ch, 0x1111), 0u) << ch;
        EXPECT_FALSE(praxensim::RawOutput(1, ch).has_value());
        EXPECT_FALSE(praxensim::MeterVolts(1, ch).has_value());
    }
    // Channel 16 and range 2 are refused outright. The checks after show they change nothing
    // stored.
    EXPECT_NE(DACDirect(1, 16, 0x1111), 0u);
    EXPECT_NE(DACSetChannelCal(1, 16, kIdentity), 0u);
    EXPECT_NE(DACSetBoardRange(1, 2), 0u);
    EXPECT_EQ(praxensim::RawOutput(1, 2), 0x4321);
    EXPECT_EQ(praxensim::StoredTable(1, 2), tableBefore);
    EXPECT_FALSE(praxensim::Boards().at(1).bipolar);
}

// --- finding and querying boards --------------------------------------------------------

TEST_F(Library, ResolveFindsTheOnlyBoardOfTheFamily) {
    struct Board {
        uint32_t slot, productId;
        bool unplugged = false;
    };
    struct Case {
        const char* what;
        std::vector<Board> boards;
        std::optional<uint32_t> expected;  // nothing: an index that names no board
    };
    // In these cases 0x8040 is the only product id that ResolveDeviceIndex passes over. An
    // unplugged board does not count.
    const Case cases[] = {
        {"one board", {{0, 0x8070}}, 0},
        {"one board in the last slot", {{31, 0x807F}}, 31},
        {"none", {}, std::nullopt},
        {"two of the family", {{0, 0x8070}, {4, 0x8074}}, std::nullopt},
        {"one of the family and another product", {{2, 0x8040}, {7, 0x807A}}, 7},
        {"only another product", {{2, 0x8040}}, std::nullopt},
        {"the other one unplugged", {{1, 0x8070, true}, {9, 0x8072}}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty bench.
        praxensim::EmptyBench();
        for (const auto& b : c.boards) {
            ASSERT_TRUE(praxensim::AddBoard(b.slot, b.productId));
            if (b.unplugged) {
                ASSERT_TRUE(praxensim::SetFault(b.slot, Fault::Unplugged, true));
            }
        }
        const uint32_t index = ResolveDeviceIndex(kResolve);
        // A sentinel. It must survive a failed query.
        uint32_t pid = 0x12345678;
        const uint32_t query = QueryDeviceInfo(index, &pid, nullptr, nullptr, nullptr, nullptr);
        if (c.expected) {
            EXPECT_EQ(index, *c.expected);
            EXPECT_EQ(query, 0u);
        } else {
            // When no single board is found, the returned index is 32 or more.
            EXPECT_GE(index, 32u);
            EXPECT_NE(query, 0u) << "a query on the index must fail";
            EXPECT_EQ(pid, 0x12345678u);
        }
    }
}

TEST_F(Library, QueryFillsWhatItIsGivenAndNoMore) {
    // The name is 12 bytes.
    ASSERT_TRUE(praxensim::AddBoard(3, 0x807A, "Bench twelve"));
    {
        SCOPED_TRACE("all pointers nil");
        EXPECT_EQ(QueryDeviceInfo(3, nullptr, nullptr, nullptr, nullptr, nullptr), 0u);
    }
    {
        SCOPED_TRACE("a full buffer");
        // dio and counters start at 9 so the query is seen to write 0.
        uint32_t pid = 0, size = 256, dio = 9, counters = 9;
        char name[256];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(QueryDeviceInfo(3, &pid, &size, name, &dio, &counters), 0u);
        EXPECT_EQ(pid, 0x807Au);
        // The size is set to the name's length, and a NUL follows the name.
        EXPECT_EQ(std::string(name, size), "Bench twelve");
        EXPECT_EQ(name[size], '\0');
        EXPECT_EQ(dio, 0u);
        EXPECT_EQ(counters, 0u);
    }
    {
        SCOPED_TRACE("a small buffer");
        uint32_t pid = 0, size = 5;
        char name[16];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(QueryDeviceInfo(3, &pid, &size, name, nullptr, nullptr), 0u);
        EXPECT_EQ(size, 5u);
        // Size 5 copies only "Bench", with no NUL and nothing past it, and leaves the size at 5.
        EXPECT_EQ(std::string(name, sizeof name), "Benchxxxxxxxxxxx");
    }
    {
        SCOPED_TRACE("a buffer but no size: nothing may be written to it");
        uint32_t pid = 0;
        char name[16];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(QueryDeviceInfo(3, &pid, nullptr, name, nullptr, nullptr), 0u);
        EXPECT_EQ(pid, 0x807Au);
        EXPECT_EQ(std::string(name, sizeof name), std::string(16, 'x'));
    }
}

TEST_F(Library, FailedQueriesFillNothing) {
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8070));
    ASSERT_TRUE(praxensim::AddBoard(2, 0x8070));
    ASSERT_TRUE(praxensim::SetFault(1, Fault::Unplugged, true));
    ASSERT_TRUE(praxensim::SetFault(2, Fault::QueryFails, true));
    // Unplugged, failing queries, an empty slot, one past the last slot, and the largest index.
    for (uint32_t device : {1u, 2u, 5u, 32u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(device);
        uint32_t pid = 0xAAAA, size = 256;
        char name[256];
        std::memset(name, 'x', sizeof name);
        EXPECT_NE(QueryDeviceInfo(device, &pid, &size, name, nullptr, nullptr), 0u);
        EXPECT_EQ(pid, 0xAAAAu);
        EXPECT_EQ(size, 256u);
        EXPECT_EQ(name[0], 'x');
    }
}

TEST_F(Library, DeviceMaskShowsThePluggedBoards) {
    // A fresh bench has one board, in slot 0, which is bit 0.
    EXPECT_EQ(GetDevices(), 0x1u);
    ASSERT_TRUE(praxensim::AddBoard(3, 0x8070));
    ASSERT_TRUE(praxensim::AddBoard(31, 0x8040));
    // Bits 0, 3 and 31 give 1 + 8 + 0x80000000 = 0x80000009.
    EXPECT_EQ(GetDevices(), 0x80000009u);
    ASSERT_TRUE(praxensim::SetFault(3, Fault::Unplugged, true));
    EXPECT_EQ(GetDevices(), 0x80000001u);
    ASSERT_TRUE(praxensim::RemoveBoard(0));
    EXPECT_EQ(GetDevices(), 0x80000000u);
}

// --- faults -------------------------------------------------------------------------------

TEST_F(Library, EachFaultBreaksItsOwnCalls) {
    const std::string good = TableFile(FallingTable());
    // kOps counts the operations and sizes the name table.
    enum Op { kQuery, kRead, kClear, kUpload, kDirect, kRange, kOps };
    const char* names[kOps] = {"query", "read", "clear", "upload", "direct", "range"};
    auto run = [&](Op op) -> uint32_t {
        uint32_t pid = 0, size = 2;
        uint16_t word = 0;
        switch (op) {
            case kQuery:
                return QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr);
            case kRead:
                // Reads entry 0 of channel 1.
                return GenericVendorRead(0, kReadCal, 0, 1, &size, &word);
            case kClear:
                return DACSetChannelCal(0, 1, kIdentity);
            case kUpload:
                return Upload(0, 2, good);
            case kDirect:
                return DACDirect(0, 1, 0x100);
            case kRange:
                return DACSetBoardRange(0, 1);
            default:
                return 0;
        }
    };
    struct Case {
        Fault fault;
        std::set<Op> failing;
    };
    // Each single fault fails only its own call. Unplugged fails all six.
    const Case cases[] = {
        {Fault::QueryFails, {kQuery}},
        {Fault::ReadFails, {kRead}},
        {Fault::ClearFails, {kClear}},
        {Fault::UploadFails, {kUpload}},
        {Fault::Unplugged, {kQuery, kRead, kClear, kUpload, kDirect, kRange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(praxensim::FaultName(c.fault));
        // A fresh bench per case, so faults and tables from the previous case do not carry over.
        praxensim::FreshBench(BenchPath());
        // Taken before the fault, to show that a failed clear or upload leaves the table.
        const auto table1 = praxensim::StoredTable(0, 1), table2 = praxensim::StoredTable(0, 2);
        ASSERT_TRUE(praxensim::SetFault(0, c.fault, true));
        for (int op = 0; op < kOps; ++op)
            EXPECT_EQ(run(Op(op)) != 0, c.failing.count(Op(op)) == 1) << names[op];
        if (c.failing.count(kClear)) {
            EXPECT_EQ(praxensim::StoredTable(0, 1), table1);
        }
        if (c.failing.count(kUpload)) {
            EXPECT_EQ(praxensim::StoredTable(0, 2), table2);
        }
        // Turning the fault off must bring every call back to success.
        ASSERT_TRUE(praxensim::SetFault(0, c.fault, false));
        for (int op = 0; op < kOps; ++op)
            EXPECT_EQ(run(Op(op)), 0u) << names[op] << " after the fault is off";
    }
}

TEST_F(Library, UnpluggedBoardsOutputsAreDead) {
    ASSERT_EQ(DACDirect(0, 0, 0xFFFF), 0u);
    // Code 0xFFFF reads above 9 V. Once unplugged, the reading is exactly 0, and the mask empties
    // because slot 0 held the only board.
    EXPECT_GT(praxensim::MeterVolts(0, 0).value(), 9.0);
    ASSERT_TRUE(praxensim::SetFault(0, Fault::Unplugged, true));
    EXPECT_EQ(praxensim::MeterVolts(0, 0).value(), 0.0);
    EXPECT_EQ(GetDevices(), 0u);
}

// --- the control interface ------------------------------------------------------------

TEST_F(Library, AddBoardRefusesAndChangesNothing) {
    struct Case {
        const char* what;
        uint32_t slot;
        std::string name;
        int fullScale;
    };
    const Case cases[] = {
        {"slot 32", 32, "", 10},
        {"slot taken", 0, "", 10},
        {"full scale 7", 4, "", 7},
        {"a line break in the name", 4, "a\nb", 10},
        {"a 256-byte name", 4, std::string(256, 'n'), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal must leave the bench as it was: one board, with slot 0's product.
        EXPECT_FALSE(praxensim::AddBoard(c.slot, 0x8074, c.name, c.fullScale));
        ASSERT_EQ(praxensim::Boards().size(), 1u);
        EXPECT_EQ(praxensim::Boards()[0].productId, 0x8070u);
    }
    // 255 bytes and full scale 5 are the accepted limits.
    EXPECT_TRUE(praxensim::AddBoard(4, 0x8074, std::string(255, 'n'), 5));
    // Removing an empty slot fails.
    EXPECT_FALSE(praxensim::RemoveBoard(5));
}

TEST_F(Library, CallLogHoldsEveryCallWithItsArguments) {
    uint32_t size = 2;
    uint16_t word = 0;
    uint32_t pid = 0;
    ResolveDeviceIndex(kResolve);
    QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr);
    DACDirect(0, 7, 0xBEEF);
    DACSetBoardRange(0, 1);
    GenericVendorRead(0, kReadCal, 0xFFFF, 3, &size, &word);
    DACSetChannelCal(0, 3, kIdentity);
    DACSetChannelCal(0, 3, "/nowhere/Cal.txt");
    GetDevices();
    const auto log = praxensim::CallLog();
    // Eight calls produce eight entries, in the order made.
    ASSERT_EQ(log.size(), 8u);
    const std::vector<uint64_t> noArgs;
    struct Expect {
        const char* function;
        std::vector<uint64_t> args;
        std::string text;
        bool ok;
    };
    const Expect expected[] = {
        {"ResolveDeviceIndex", {0xFFFFFFFD}, "", true},
        {"QueryDeviceInfo", {0, 1, 0, 0, 0, 0}, "", true},
        {"DACDirect", {0, 7, 0xBEEF}, "", true},
        {"DACSetBoardRange", {0, 1}, "", true},
        {"GenericVendorRead", {0, 0xB5, 0xFFFF, 3, 1, 1}, "", true},
        {"DACSetChannelCal", {0, 3, 1}, kIdentity, true},
        {"DACSetChannelCal", {0, 3, 1}, "/nowhere/Cal.txt", false},
        {"GetDevices", {}, "", true},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[i].function, expected[i].function);
        EXPECT_EQ(log[i].args, expected[i].args);
        EXPECT_EQ(log[i].text, expected[i].text);
        // These two return a slot or a mask rather than a status, so their results are checked
        // separately below.
        if (log[i].function != "GetDevices" && log[i].function != "ResolveDeviceIndex") {
            EXPECT_EQ(log[i].result == 0, expected[i].ok);
        }
    }
    EXPECT_EQ(log[0].result, 0u);  // the slot resolved
    // Mask 1 means slot 0 alone.
    EXPECT_EQ(log[7].result, 1u);  // the mask
    praxensim::ClearCallLog();
    EXPECT_TRUE(praxensim::CallLog().empty());
}

// --- the bench on disk -----------------------------------------------------------------

TEST_F(Library, ConcurrentCallersLoseNoUpdate) {
    // Identity tables make each raw output equal the code written.
    for (uint32_t ch = 0; ch < kChannels; ++ch) ASSERT_EQ(DACSetChannelCal(0, ch, kIdentity), 0u);
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread owns four channels; all of them rewrite the one outputs file.
            for (int r = 0; r < kRounds; ++r)
                for (uint32_t ch = t * 4u; ch < t * 4u + 4; ++ch)
                    DACDirect(0, ch, static_cast<uint16_t>(ch * 1000 + r));
        });
    }
    // Meanwhile another caller rewrites the bench state over and over.
    for (int r = 0; r < kRounds; ++r) praxensim::SetFault(0, Fault::ReadFails, r % 2 == 0);
    for (auto& th : threads) th.join();
    // Each channel must end at its last round's value, ch × 1000 + 39. For example, channel 5 ends
    // at 5039.
    for (uint32_t ch = 0; ch < kChannels; ++ch)
        EXPECT_EQ(praxensim::RawOutput(0, ch), ch * 1000 + kRounds - 1) << ch;
}

TEST_F(Library, WritesReplaceAPlantedLinkAndLeaveNoTempFiles) {
#ifdef _WIN32
    GTEST_SKIP() << "a symbolic link needs a privilege on Windows that a user (and wine) lacks";
#endif
    namespace fs = std::filesystem;
    ASSERT_EQ(DACSetChannelCal(0, 0, kIdentity), 0u);
    ASSERT_EQ(DACDirect(0, 0, 0x1000), 0u);
    const std::string victim = FilePath("victim");
    const std::string kept(32, 'k');  // the size of an outputs file, so that it reads fine
    WriteFile(victim, kept);
    const fs::path outputs = fs::path(BenchPath()) / "board-00" / "outputs";
    ASSERT_TRUE(fs::exists(outputs)) << "the outputs live in board-00/outputs";
    // The outputs file is replaced by a symbolic link pointing at victim.
    fs::remove(outputs);
    fs::create_symlink(victim, outputs);
    ASSERT_EQ(DACDirect(0, 0, 0x2000), 0u);
    // The write left victim alone, turned outputs back into a regular file, and left no name
    // containing ".tmp" anywhere.
    EXPECT_EQ(ReadFile(victim), kept);
    EXPECT_FALSE(fs::is_symlink(outputs));
    EXPECT_EQ(praxensim::RawOutput(0, 0), 0x2000);
    for (const auto& entry : fs::recursive_directory_iterator(BenchPath()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Library, DamagedBenchFailsCleanlyUntilReset) {
    // A second board, with seed 77, full scale 5 and a name, so the conf holds every kind of line
    // the cases edit.
    ASSERT_TRUE(praxensim::AddBoard(3, 0x8074, "Bench B", 5, 77));
    const std::string conf = BenchPath() + "/bench.conf";
    const std::string good = ReadFile(conf);
    // The file must end with the "end" trailer.
    ASSERT_EQ(good.substr(good.size() - 4), "end\n") << good;
    const auto replaced = [&](const std::string& from, const std::string& to) {
        const size_t at = good.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // Replaces the first occurrence. If the text is missing, the EXPECT above flags it and the
        // good file is returned unchanged.
        return at == std::string::npos ? good
                                       : good.substr(0, at) + to + good.substr(at + from.size());
    };
    struct Case {
        const char* what;
        std::string text;
    };
    // Each case damages the file in one way. In the seed case, " 0x4d " is board 3's seed 77
    // written in hex.
    const Case cases[] = {
        {"zero bytes", ""},
        {"the header only", good.substr(0, good.find('\n') + 1)},
        {"cut at a line's end, before the trailer", good.substr(0, good.rfind("end\n"))},
        {"cut mid-line", good.substr(0, good.size() / 2)},
        {"a line that is not an entry", "praxen-sim bench 2\nboard zero\nend\n"},
        {"an earlier version", replaced("praxen-sim bench 2", "praxen-sim bench 1")},
        {"more after the end", good + "noise 0\n"},
        {"a setting given twice", replaced("bow 0\n", "bow 0\nbow 0\n")},
        {"a setting missing", replaced("bow 0\n", "")},
        {"noise beyond 1 V", replaced("noise 0", "noise 1.5")},
        {"negative noise", replaced("noise 0", "noise -0.001")},
        {"bow beyond 10000 counts", replaced("bow 0", "bow -10001")},
        {"upload time beyond 60 s", replaced("upload-ms 0", "upload-ms 60001")},
        {"full scale neither 10 nor 5", replaced("0x8074 5 ", "0x8074 7 ")},
        {"seed 0", replaced(" 0x4d ", " 0x0 ")},
        {"slot 32", replaced("board 3 ", "board 32 ")},
        {"a control character in a name", replaced("Bench B", "Bench\tB")},
        {"an empty name", replaced(" Bench B", " ")},
        {"a name beyond 255 bytes", replaced("Bench B", std::string(256, 'n'))},
        {"leads beyond channel 15", replaced("leads 0:0", "leads 0:16")},
        {"leads without a channel", replaced("leads 0:0", "leads 0")},
        {"an unknown meter fault", replaced("meter-faults -", "meter-faults slow,smoke")},
        {"a meter offset beyond 100 V", replaced("meter-offset 0", "meter-offset 150")},
        {"a meter lag beyond ten minutes", replaced("meter-lag-ms 0", "meter-lag-ms 600001")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(conf, c.text);
        // A damaged file makes every call fail. Query leaves pid alone, Boards throws
        // runtime_error, and the file stays exactly as written.
        EXPECT_EQ(GetDevices(), 0u);
        uint32_t pid = 0xAAAA;
        EXPECT_NE(QueryDeviceInfo(0, &pid, nullptr, nullptr, nullptr, nullptr), 0u);
        EXPECT_EQ(pid, 0xAAAAu);
        EXPECT_NE(DACDirect(0, 0, 0), 0u);
        EXPECT_THROW(praxensim::Boards(), std::runtime_error);
        EXPECT_EQ(ReadFile(conf), c.text) << "a damaged bench is left for the user to see";
    }
    WriteFile(conf, good);
    // Restoring the good text loads both boards again.
    EXPECT_EQ(praxensim::Boards().size(), 2u) << "the good file itself loads";
    WriteFile(conf, "");
    // After an empty conf, ResetBench brings back a default bench: one board in slot 0 (mask 1)
    // and an upload time of 150 ms.
    praxensim::ResetBench();
    EXPECT_EQ(GetDevices(), 1u);
    EXPECT_EQ(praxensim::Settings().uploadMs, 150u);
}

}  // namespace
