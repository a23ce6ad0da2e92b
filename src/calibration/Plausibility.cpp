/*
 * Replaces stored end points that lie outside their plausible bands with the defaults. Each end is
 * judged on its own, so a valid low is kept even when the high is replaced.
 */
#include "calibration/Plausibility.h"

namespace calibration {
namespace {
constexpr int32_t kLowestPlausibleLow = 1;
constexpr int32_t kHighestPlausibleLow = 4095;
constexpr int32_t kLowestPlausibleHigh = 4096;
constexpr int32_t kHighestPlausibleHigh = 65534;  // 0xFFFF is erased memory
}  // namespace

int32_t PlausibleLow(int32_t low) {
    return low >= kLowestPlausibleLow && low <= kHighestPlausibleLow ? low : kDefaultLow;
}

int32_t PlausibleHigh(int32_t high) {
    return high >= kLowestPlausibleHigh && high <= kHighestPlausibleHigh ? high : kDefaultHigh;
}

}  // namespace calibration
