// Plausibility of stored end points.
#include <gtest/gtest.h>

#include "Plausibility.h"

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

}  // namespace
}  // namespace calibration
