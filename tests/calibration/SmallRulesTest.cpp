// Product IDs, plausibility of stored end points, and the message font size.
#include <gtest/gtest.h>

#include "FontSize.h"
#include "Plausibility.h"
#include "ProductId.h"

namespace calibration {
namespace {

TEST(ProductId, DacCountsAndCompatibility) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x8070, 16},    {0x8071, 16},
        {0x8072, 12},    {0x8073, 12},
        {0x8074, 8},     {0x8075, 8},
        {0x8076, 4},     {0x8077, 4},
        {0x8078, 16},    {0x8079, 16},
        {0x807A, 12},    {0x807B, 12},
        {0x807C, 8},     {0x807D, 8},
        {0x807E, 4},     {0x807F, 4},
        {0x806F, 0},     {0x8080, 0},
        {0, 0},          {0x18070, 0},
        {0xFFFFFFFF, 0}, {0x80000000u + 0x8070, 0},
    };
    for (const auto& [id, count] : cases) {
        EXPECT_EQ(DacCountForProductId(id), count) << std::hex << id;
        EXPECT_EQ(IsCompatibleProductId(id), count != 0) << std::hex << id;
    }
}

TEST(Plausibility, EndPointsKeptOrDefaulted) {
    const std::pair<int32_t, int32_t> lows[] = {
        {0, 584}, {1, 1}, {584, 584}, {4095, 4095}, {4096, 584}, {65534, 584}, {65535, 584}};
    for (const auto& [read, kept] : lows) EXPECT_EQ(PlausibleLow(read), kept) << read;
    const std::pair<int32_t, int32_t> highs[] = {{0, 65073},     {4095, 65073},  {4096, 4096},
                                                 {65073, 65073}, {65534, 65534}, {65535, 65073}};
    for (const auto& [read, kept] : highs) EXPECT_EQ(PlausibleHigh(read), kept) << read;
}

TEST(FontSize, ThreeQuartersOfTheHeightHalvesToEven) {
    const std::pair<int32_t, int32_t> cases[] = {
        {-11, 8},  {-12, 9},  {-13, 10},
        {-14, 10}, {-15, 11}, {-16, 12},
        {-18, 14}, {16, -12}, {0, 0},
        {-2, 2},   {2, -2},   {-6, 4},
        {6, -4},   {-10, 8},  {-2147483647 - 1, 1610612736},  // no overflow at the extreme
    };
    for (const auto& [height, size] : cases) EXPECT_EQ(MessageFontSize(height), size) << height;
}

}  // namespace
}  // namespace calibration
