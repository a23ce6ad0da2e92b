#pragma once
// The board's protocol: every fixed number that the device library's seven functions take
// or give, in one place.

#include <cstdint>

namespace board {

inline constexpr uint32_t kSlots = 32;        // device indexes 0..31
inline constexpr uint32_t kMaxChannels = 16;  // every board has memory and outputs for 16
inline constexpr uint32_t kResolveSelector = static_cast<uint32_t>(-3);

// The product-ID family and its channel counts.
inline constexpr uint32_t kFirstProductId = 0x8070;
inline constexpr uint32_t kLastProductId = 0x807F;
// True for product IDs 0x8070 to 0x807F, compared as 32-bit unsigned numbers.
bool IsCompatibleProductId(uint32_t productId);
// 16, 12, 8 or 4 for a compatible product ID, 0 for any other.
int32_t DacCountForProductId(uint32_t productId);

// A board name is at most this long, terminating zero included.
inline constexpr uint32_t kNameBufferSize = 256;

// Ranges: the board knows only bipolar and unipolar, and a 0 V output's raw code in each.
inline constexpr uint32_t kRangeUnipolar = 0;
inline constexpr uint32_t kRangeBipolar = 1;
inline constexpr uint16_t kBipolarZeroCode = 0x8000;
inline constexpr uint16_t kUnipolarZeroCode = 0;

// Calibration memory: one table of 65,536 little-endian words per channel, read with the
// vendor request 0xB5 at a word address whose low half travels as the request's value and
// whose high half (the channel) as its index.
inline constexpr uint8_t kReadCalRequest = 0xB5;
inline constexpr uint32_t kEntriesPerChannel = 65536;
inline constexpr uint32_t kBytesPerEntry = 2;
inline constexpr uint32_t kLastEntry = kEntriesPerChannel - 1;

struct VendorAddress {
    uint16_t value = 0;
    uint16_t index = 0;
};
// (channel * 65536 + entry) * 2, wrapping in 32 bits as the board's address space does.
uint32_t CalByteAddress(uint32_t channel, uint32_t entry);
// The request's value and index for a byte address: the word address's low and high half.
VendorAddress CalVendorAddress(uint32_t byteAddress);

// The calibration "file name" that replaces a channel's table by the identity.
inline constexpr char kIdentityCal[] = ":1TO1:";
// After every calibration call the board needs this long before anything else is done.
inline constexpr uint32_t kSettleMs = 1000;

}  // namespace board
