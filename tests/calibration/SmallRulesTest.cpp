// Plausibility of stored end points; the output ranges.
#include <gtest/gtest.h>

#include "calibration/Plausibility.h"
#include "calibration/Ranges.h"

namespace calibration {
namespace {

TEST(Plausibility, EndPointsKeptOrDefaulted) {
    const std::pair<int32_t, int32_t> lows[] = {
        {0, 584}, {1, 1}, {584, 584}, {4095, 4095}, {4096, 584}, {65534, 584}, {65535, 584}};
    for (const auto& [read, kept] : lows) EXPECT_EQ(PlausibleLow(read), kept) << read;
    const std::pair<int32_t, int32_t> highs[] = {{0, 65073},     {4095, 65073},  {4096, 4096},
                                                 {65073, 65073}, {65534, 65534}, {65535, 65073}};
    for (const auto& [read, kept] : highs) EXPECT_EQ(PlausibleHigh(read), kept) << read;
}

TEST(Ranges, EndsAndTheMetersRange) {
    struct Case {
        const char* caption;
        const char* ascii;
        double min, max, meter;
    };
    const Case cases[] = {
        {"±10V", "pm10", -10, 10, 10},
        {"0-10V", "0-10", 0, 10, 10},
        {"±5V", "pm5", -5, 5, 5},
        {"0-5V", "0-5", 0, 5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const OutputRange* range = FindRange(c.caption);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(FindRange(c.ascii), range);
        EXPECT_EQ(range->MinVolts(), c.min);
        EXPECT_EQ(range->MaxVolts(), c.max);
        EXPECT_EQ(range->MeterRangeVolts(), c.meter);
        EXPECT_EQ(NominalVolts(*range, 0), c.min);
        EXPECT_EQ(NominalVolts(*range, 65535), c.max);
    }
    EXPECT_EQ(FindRange("10V"), nullptr);
}

}  // namespace
}  // namespace calibration
