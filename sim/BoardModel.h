#pragma once
// The physics of a simulated board: per-channel errors derived from the board's seed, the
// factory calibration, and the voltage a raw DAC code produces. Pure arithmetic.

#include <cstdint>
#include <vector>

namespace praxensim::model {

// The product-ID family and its channel counts (IsFamily, ChannelCount) are the
// simulated board's own copy, on purpose apart from the program's board layer
// (src/board/Protocol.h), so that the two check each other.
inline constexpr uint32_t kSlots = 32;
inline constexpr uint32_t kChannelsInMemory = 16;
inline constexpr uint32_t kEntriesPerChannel = 65536;
inline constexpr uint32_t kMaxCode = 0xFFFF;
inline constexpr uint32_t kFamilyFirst = 0x8070;
inline constexpr uint32_t kFamilyLast = 0x807F;

// Where the raw codes of the true minimum and maximum output sit on a typical board, and
// how far a channel may stray from them.
inline constexpr double kNominalRawAtMin = 0x0248;
inline constexpr double kNominalRawAtMax = 0xFE31;
inline constexpr double kMaxErrorCounts = 150.0;

bool IsFamily(uint32_t productId);
// 16, 12, 8 or 4 for the family, 0 for any other product.
int ChannelCount(uint32_t productId);

// The seed a board gets when none is asked for: derived from its slot, never 0.
uint32_t SeedForSlot(uint32_t slot);

// A channel's fixed errors: the raw codes of its true minimum and maximum output, and the
// shape of its nonlinearity, a mix of a symmetric bow P(x) = 4x(1-x) and an S-shape
// S(x) = 6 sqrt(3) x(1-x)(1-2x) (each peaks at magnitude 1), x running from 0 at rawAtMin
// to 1 at rawAtMax. A channel's mix is cos and sin of an angle within +-60 degrees.
struct Errors {
    double rawAtMin = 0;
    double rawAtMax = 0;
    double bowWeight = 1;
    double sWeight = 0;
};
Errors ChannelErrors(uint32_t seed, uint32_t channel);

// (bowWeight P(x) + sWeight S(x)) / N, N being the largest magnitude of the sum over
// 0 <= x <= 1: 0 at both ends, and its largest magnitude is exactly 1, +1 when bowWeight
// is positive. Not both weights 0.
double BowShape(const Errors& errors, double x);

// Entry i of a straight table from `low` (entry 0) to `high` (entry 0xFFFF), rounded to
// the nearest count (never a tie, 65535 being odd).
uint16_t LinearEntry(int32_t low, int32_t high, uint32_t i);
std::vector<uint16_t> LinearTable(int32_t low, int32_t high);
std::vector<uint16_t> IdentityTable();

// The factory calibration's end points: the true ones rounded, off by a few counts as a
// calibration done some time ago would be.
struct EndPoints {
    int32_t low = 0;
    int32_t high = 0;
};
EndPoints FactoryEndPoints(uint32_t seed, uint32_t channel);

struct Output {
    int fullScaleVolts = 10;
    bool bipolar = false;
    double bowCounts = 0;  // nonlinearity: bowCounts BowShape(x) added to the raw code
};
double Volts(const Errors& errors, const Output& output, uint16_t raw);

// How a channel ages: its gain (ppm of the output per year) and its offset (ppm of full
// scale per year) move by the bench's drift, each in a direction of its own from the
// board's seed and the channel.
struct DriftRates {
    double gainPpmPerYear = 0;
    double offsetPpmPerYear = 0;
};
DriftRates ChannelDrift(uint32_t seed, uint32_t channel, double ppmPerYear);
// `volts` after `years` of that drift.
double Drifted(double volts, const DriftRates& rates, double years, int fullScaleVolts);

// What an input that follows an output with time constant `lagMs` sees `elapsedMs` after
// the output moved from `fromVolts` to `volts`.
double Lagged(double volts, double fromVolts, double elapsedMs, double lagMs);

}  // namespace praxensim::model
