#include "ProductId.h"

namespace calibration {
namespace {
constexpr int32_t kMostDacs = 16;
constexpr int32_t kDacsPerStep = 4;
constexpr uint32_t kIdsPerCycle = 8;  // the pattern 16, 16, 12, 12, 8, 8, 4, 4 repeats
constexpr uint32_t kIdsPerStep = 2;
}  // namespace

bool IsCompatibleProductId(uint32_t productId) {
    // Unsigned wrap-around sends IDs below the first one far above the range.
    return productId - kFirstProductId <= kLastProductId - kFirstProductId;
}

int32_t DacCountForProductId(uint32_t productId) {
    if (!IsCompatibleProductId(productId)) return 0;
    const uint32_t step = (productId - kFirstProductId) % kIdsPerCycle / kIdsPerStep;
    return kMostDacs - kDacsPerStep * static_cast<int32_t>(step);
}

}  // namespace calibration
