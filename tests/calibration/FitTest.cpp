// The arithmetic of the automatic calibration: the line fit, counts, test-point codes, the
// table from fractional end points and the table from a nonlinearity map.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "calibration/CalTable.h"
#include "calibration/Fit.h"
#include "calibration/Ranges.h"

namespace calibration {
namespace {

TEST(FitLine, RecoversTheLineAndItsEndPoints) {
    struct Case {
        double slope, offset;
        std::vector<double> codes;
    } cases[] = {
        {20.0 / 65000, -10.2, {0x0248, 6554, 58982, 0xFE31}},  // a +/-10 V channel, gain error
        {10.0 / 65535, 0.0031, {100, 65000}},                  // two points are enough
        {5.0 / 64000, -0.02, {0x0248, 30000, 0xFE31}},
    };
    for (const Case& c : cases) {
        std::vector<double> volts;
        for (double code : c.codes) volts.push_back(c.slope * code + c.offset);
        const auto line = FitLine(c.codes, volts);
        ASSERT_TRUE(line);
        EXPECT_NEAR(line->slope, c.slope, 1e-15);
        EXPECT_NEAR(line->offset, c.offset, 1e-10);
        EXPECT_NEAR(line->CodeFor(c.offset), 0.0, 1e-6);
        EXPECT_NEAR(line->CodeFor(c.slope * 12345.25 + c.offset), 12345.25, 1e-6);
    }
}

TEST(FitLine, LeastSquaresAveragesScatter) {
    // Symmetric scatter of +/-e about v = x: the fit is the line itself.
    const std::vector<double> codes{0, 0, 100, 100};
    const std::vector<double> volts{-0.5, 0.5, 100.5, 99.5};
    const auto line = FitLine(codes, volts);
    ASSERT_TRUE(line);
    EXPECT_DOUBLE_EQ(line->slope, 1.0);
    EXPECT_DOUBLE_EQ(line->offset, 0.0);
}

TEST(FitLine, RefusesWhatHasNoLine) {
    const std::vector<double> one{5}, same{7, 7, 7}, two{1, 2}, flat{3, 3}, three{1, 2, 3};
    EXPECT_FALSE(FitLine(one, one));
    EXPECT_FALSE(FitLine(same, three));  // one code only
    EXPECT_FALSE(FitLine(two, flat));    // no slope
    EXPECT_FALSE(FitLine(two, three));   // sizes differ
}

TEST(Counts, ErrorsAndTestPoints) {
    EXPECT_DOUBLE_EQ(ErrorCounts(*FindRange("pm10"), 20.0 / 65535), 1.0);
    EXPECT_DOUBLE_EQ(ErrorCounts(*FindRange("0-5"), -2.5), -32767.5);
    EXPECT_DOUBLE_EQ(ErrorCounts(*FindRange("±5V"), 0.001), 6.5535);
    const std::pair<double, uint16_t> points[] = {
        {0, 0}, {1, 655}, {10, 6554}, {50, 32768}, {90, 58982}, {99, 64880}, {100, 65535}};
    for (const auto& [percent, code] : points) EXPECT_EQ(CodeAtPercent(percent), code) << percent;
}

// With whole end points the table is the desktop program's, byte for byte.
TEST(FractionalTable, WholeEndPointsGiveTheProgramsTable) {
    const std::pair<int32_t, int32_t> ends[] = {{0x0248, 0xFE31}, {0, 0xFFFF},      {0xFFFF, 0},
                                                {0x1234, 0x1234}, {0x00A0, 0xFF7C}, {7, 8}};
    for (const auto& [low, high] : ends) {
        std::string expected(kCalTableBytes, '\0');
        FillCalTable(low, high, std::span<char, kCalTableBytes>(expected.data(), kCalTableBytes));
        const std::vector<uint16_t> table = FractionalTable(low, high);
        const std::string text =
            FormatCalTable(std::span<const uint16_t, kCalTableLines>(table.data(), table.size()));
        EXPECT_TRUE(text == expected) << low << " " << high;
    }
}

TEST(FractionalTable, FractionalEndPointsRoundEachEntry) {
    struct Case {
        double low, high;
        int32_t i;
        int32_t entry;
    } cases[] = {
        {583.4, 65073.6, 0, 583},       {583.6, 65073.6, 0, 584},
        {583.4, 65073.6, 65535, 65074}, {583.4, 65073.4, 65535, 65073},
        {100.25, 100.75, 32767, 100},   {100.25, 100.75, 32768, 101},   // mid-line
        {-3.2, 65540.0, 0, 0},          {-3.2, 65540.0, 65535, 65535},  // kept in range
    };
    for (const Case& c : cases)
        EXPECT_EQ(FractionalTableEntry(c.low, c.high, c.i), c.entry)
            << c.low << " " << c.high << " " << c.i;
    const std::vector<uint16_t> table = FractionalTable(583.4, 65073.6);
    for (int32_t i : {1, 1000, 32767, 65534})
        EXPECT_LE(std::fabs(table[static_cast<size_t>(i)] - (583.4 + 64490.2 * i / 65535.0)), 0.5);
}

// A DAC whose output bows by `bow` raw codes between its end points: where raw code `raw`
// puts it, as a nominal code.
struct BowedDac {
    double rawAtMin, rawAtMax, bow;
    double Nominal(double raw) const {
        const double x = (raw - rawAtMin) / (rawAtMax - rawAtMin);
        return (raw + bow * 4 * x * (1 - x) - rawAtMin) * 65535 / (rawAtMax - rawAtMin);
    }
    std::vector<MapPoint> Measure(int count) const {
        std::vector<MapPoint> points;
        for (uint16_t raw : SpreadCodes(rawAtMin, rawAtMax, count))
            points.push_back({static_cast<double>(raw), Nominal(raw)});
        return points;
    }
    double WorstError(const std::vector<uint16_t>& table) const {
        double worst = 0;
        for (size_t i = 0; i < table.size(); i += 7)
            worst = std::max(worst, std::fabs(Nominal(table[i]) - static_cast<double>(i)));
        return worst;
    }
};

TEST(Map, TakesOutTheBowThatTheStraightLineLeaves) {
    const double rawCount = 65535 / (0xFE31 - 0x0248 + 0.0);  // a raw code in nominal counts
    for (double bow : {3.0, -2.0}) {
        const BowedDac dac{0x0248 + 0.3, 0xFE31 - 0.4, bow};
        const std::vector<MapPoint> points = dac.Measure(17);
        ASSERT_FALSE(FirstNotRising(points));
        // The straight line is off by the whole bow at mid-scale; the map by its rounding.
        EXPECT_GT(dac.WorstError(FractionalTable(dac.rawAtMin, dac.rawAtMax)),
                  std::fabs(bow) * rawCount - 0.5);
        EXPECT_LE(dac.WorstError(MapTable(points)), 0.5 * rawCount + 0.02) << bow;
        // The map leans against the bow: its departure is the bow's, with the other sign.
        EXPECT_NEAR(LargestDeparture(points, dac.rawAtMin, dac.rawAtMax), -bow, 0.01);
        const std::vector<double> departures = Departures(points, dac.rawAtMin, dac.rawAtMax);
        EXPECT_NEAR(departures[8], -bow, 0.01);
        EXPECT_NEAR(departures.front(), 0, 0.3);  // the end codes' rounding, no bow
    }
}

TEST(Map, StraightPointsGiveTheStraightTable) {
    const double low = 583.4, high = 65073.6;
    std::vector<MapPoint> points;
    for (uint16_t raw : SpreadCodes(low, high, 9))
        points.push_back({static_cast<double>(raw), (raw - low) * 65535 / (high - low)});
    EXPECT_TRUE(MapTable(points) == FractionalTable(low, high));
    EXPECT_NEAR(LargestDeparture(points, low, high), 0, 1e-9);
}

TEST(Map, EndsAreContinuedAndKeptWithinTheCodes) {
    // The end segments carry the map past the points; the table keeps within 0..0xFFFF.
    const std::vector<MapPoint> points{{100, 200}, {1000, 1100}, {64000, 64000}, {64010, 64100}};
    EXPECT_DOUBLE_EQ(MapRaw(points, 0), -100);
    EXPECT_DOUBLE_EQ(MapRaw(points, 650), 550);
    EXPECT_DOUBLE_EQ(MapRaw(points, 65535), 64010 + 0.1 * 1435);
    const std::vector<uint16_t> table = MapTable(points);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[650], 550);
    EXPECT_EQ(table[65535], 64154);  // 64153.5 rounded
    // The far end of the last segment departs most from the straight line 0..65535.
    EXPECT_DOUBLE_EQ(LargestDeparture(points, 0, 65535), 64153.5 - 65535);
    const std::vector<uint16_t> wide = MapTable(std::vector<MapPoint>{{10, 100}, {65500, 65400}});
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[65535], 65535);
}

TEST(Map, FirstPointThatDoesNotRise) {
    const std::pair<std::vector<MapPoint>, std::optional<size_t>> cases[] = {
        {{{0, 0}, {10, 10}, {20, 30}}, std::nullopt},
        {{{0, 0}, {10, 10}, {20, 10}, {30, 5}}, 2},  // flat, then falling
        {{{0, 50}, {10, 40}}, 1},
    };
    for (const auto& [points, first] : cases) EXPECT_EQ(FirstNotRising(points), first);
}

TEST(Map, SpreadCodesRunFromEndToEnd) {
    EXPECT_EQ(SpreadCodes(583.6, 65073.4, 2), (std::vector<uint16_t>{584, 65073}));
    EXPECT_EQ(SpreadCodes(0, 65535, 5), (std::vector<uint16_t>{0, 16384, 32768, 49151, 65535}));
}

}  // namespace
}  // namespace calibration
