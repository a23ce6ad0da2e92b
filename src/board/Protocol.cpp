#include "board/Protocol.h"

namespace board {
namespace {
constexpr int32_t kMostDacs = 16;
constexpr int32_t kDacsPerStep = 4;
constexpr uint32_t kIdsPerCycle = 8;  // the pattern 16, 16, 12, 12, 8, 8, 4, 4 repeats
constexpr uint32_t kIdsPerStep = 2;
constexpr unsigned kWordShift = 1;
constexpr unsigned kIndexShift = 17;  // the word address's high half
constexpr uint32_t kLowHalf = 0xFFFF;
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

uint32_t CalByteAddress(uint32_t channel, uint32_t entry) {
    return (channel * kEntriesPerChannel + entry) * kBytesPerEntry;
}

VendorAddress CalVendorAddress(uint32_t byteAddress) {
    const uint32_t word = byteAddress >> kWordShift;
    return {static_cast<uint16_t>(word & kLowHalf),
            static_cast<uint16_t>(byteAddress >> kIndexShift)};
}

}  // namespace board
