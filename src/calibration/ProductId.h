#pragma once
// The board family and its channel counts.

#include <cstdint>

namespace calibration {

inline constexpr uint32_t kFirstProductId = 0x8070;
inline constexpr uint32_t kLastProductId = 0x807F;

// True for product IDs 0x8070 to 0x807F, compared as 32-bit unsigned numbers.
bool IsCompatibleProductId(uint32_t productId);

// 16, 12, 8 or 4 for a compatible product ID, 0 for any other.
int32_t DacCountForProductId(uint32_t productId);

}  // namespace calibration
