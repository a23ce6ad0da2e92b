#pragma once
// What the board's stored end points may be before they are trusted as a start.

#include <cstdint>

namespace calibration {

inline constexpr uint16_t kDefaultLow = 584;     // 0x0248
inline constexpr uint16_t kDefaultHigh = 65073;  // 0xFE31

// Low stays when 1..4095, else 584. High stays when 4096..65534, else 65073.
int32_t PlausibleLow(int32_t low);
int32_t PlausibleHigh(int32_t high);

}  // namespace calibration
