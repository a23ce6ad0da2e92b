#pragma once
// The limits of every bench value, in one place: praxen-sim's argument parser, the
// control interface and the bench loader all check against these, so that a value the
// tool refuses is also damage when it is found in bench.conf.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "BoardModel.h"

namespace praxensim::limits {

inline constexpr int kFullScaleHigh = 10;  // the board's jumper: 10 V or 5 V
inline constexpr int kFullScaleLow = 5;
inline constexpr size_t kMaxNameBytes = 255;  // fits the program's 256-byte name buffer
inline constexpr double kMaxNoiseSigmaVolts = 1.0;
inline constexpr double kMaxBowCounts = 10000.0;
inline constexpr double kMaxDriftPpmPerYear = 100000.0;
inline constexpr uint32_t kMaxUploadMs = 60000;
inline constexpr double kMaxMeterOffsetVolts = 100.0;
inline constexpr double kMaxMeterLagMs = 600000.0;  // ten minutes
// The board's settle pause after a calibration call; the bench can only shorten it.
inline constexpr uint32_t kBoardSettleMs = 1000;

inline bool SlotOk(uint32_t slot) {
    return slot < model::kSlots;
}
inline bool ChannelOk(uint32_t channel) {
    return channel < model::kChannelsInMemory;
}
inline bool FullScaleOk(int volts) {
    return volts == kFullScaleHigh || volts == kFullScaleLow;
}
// A USB product ID is 16 bits: praxen-sim takes no other. The control interface takes any
// 32-bit one, as the device library's query can return, so that tests can try the program
// on an ID beyond 16 bits; the bench keeps it.
inline constexpr uint32_t kMaxProductId = 0xFFFF;
inline bool ProductIdOk(uint32_t productId) {
    return productId <= kMaxProductId;
}
// 0 stands for "derive it from the slot" in requests, never in a stored board.
inline bool SeedOk(uint32_t seed) {
    return seed != 0;
}
// A stored name: not empty, at most 255 bytes, no control characters.
inline bool NameOk(std::string_view name) {
    constexpr unsigned char kFirstPrintable = 0x20;
    constexpr unsigned char kDelete = 0x7F;
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    for (unsigned char c : name)
        if (c < kFirstPrintable || c == kDelete) return false;
    return true;
}
inline bool NoiseOk(double sigmaVolts) {
    return sigmaVolts >= 0 && sigmaVolts <= kMaxNoiseSigmaVolts;  // false for NaN
}
inline bool BowOk(double counts) {
    return std::fabs(counts) <= kMaxBowCounts;
}
inline bool DriftOk(double ppmPerYear) {
    return std::fabs(ppmPerYear) <= kMaxDriftPpmPerYear;  // false for NaN
}
inline bool UploadMsOk(uint32_t ms) {
    return ms <= kMaxUploadMs;
}
inline bool SettleMsOk(uint32_t ms) {
    return ms <= kBoardSettleMs;
}
inline bool MeterOffsetOk(double volts) {
    return std::fabs(volts) <= kMaxMeterOffsetVolts;  // false for NaN
}
// The meter's lag, a time constant: more than 0, at most ten minutes.
inline bool MeterLagOk(double ms) {
    return ms > 0 && ms <= kMaxMeterLagMs;  // false for NaN
}

}  // namespace praxensim::limits
