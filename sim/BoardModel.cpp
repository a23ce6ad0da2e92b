#include "BoardModel.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace praxensim::model {
namespace {

constexpr uint32_t kFamilyVariantsPerCount = 2;  // two product IDs share each channel count
constexpr uint32_t kFamilyCycle = 8;             // ... and the pattern repeats after eight
constexpr int kMaxChannels = 16;
constexpr int kChannelStep = 4;
constexpr int32_t kFactoryDriftCounts = 3;
constexpr uint64_t kSlotSeedBase = 0x5EED1000;

// splitmix64: a good, cheap mixer, so that neighbouring seeds and channels get
// unrelated errors.
uint64_t Mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A number in [-1, 1) from the hash.
double Unit(uint64_t h) {
    constexpr int kMantissaBits = 53;
    const double u =
        static_cast<double>(h >> (64 - kMantissaBits)) / std::ldexp(1.0, kMantissaBits);
    return 2.0 * u - 1.0;
}

uint64_t Hash(uint32_t seed, uint32_t channel, uint32_t what) {
    return Mix(Mix(Mix(seed) ^ channel) ^ what);
}

enum Draw : uint32_t {
    kDrawMin = 1,
    kDrawMax,
    kDrawFactoryLow,
    kDrawFactoryHigh,
    kDrawBowMix,
    kDrawGainDrift,
    kDrawOffsetDrift
};
constexpr double kPpm = 1e-6;

// A channel's mixing angle of bow and S-shape lies within +-60 degrees: from a pure bow
// (0) to a strong S (half a bow and 0.87 of an S), either way round.
constexpr double kMaxBowMixRadians = std::numbers::pi / 3;
constexpr double kSShapeScale = 6 * std::numbers::sqrt3;  // S(x) peaks at 1 at x = 1/2 -+ sqrt(3)/6

int32_t Drift(uint32_t seed, uint32_t channel, Draw what) {
    const uint64_t span = 2 * kFactoryDriftCounts + 1;
    return static_cast<int32_t>(Hash(seed, channel, what) % span) - kFactoryDriftCounts;
}

// Floor division for a positive divisor.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace

bool IsFamily(uint32_t productId) {
    return productId >= kFamilyFirst && productId <= kFamilyLast;
}

int ChannelCount(uint32_t productId) {
    if (!IsFamily(productId)) return 0;
    const auto k =
        static_cast<int>(((productId - kFamilyFirst) % kFamilyCycle) / kFamilyVariantsPerCount);
    return kMaxChannels - kChannelStep * k;
}

uint32_t SeedForSlot(uint32_t slot) {
    return static_cast<uint32_t>(Mix(kSlotSeedBase + slot)) | 1u;
}

Errors ChannelErrors(uint32_t seed, uint32_t channel) {
    const double angle = kMaxBowMixRadians * Unit(Hash(seed, channel, kDrawBowMix));
    return {kNominalRawAtMin + kMaxErrorCounts * Unit(Hash(seed, channel, kDrawMin)),
            kNominalRawAtMax + kMaxErrorCounts * Unit(Hash(seed, channel, kDrawMax)),
            std::cos(angle), std::sin(angle)};
}

double BowShape(const Errors& errors, double x) {
    const double a = errors.bowWeight;
    const double b = errors.sWeight * kSShapeScale;
    // a P + b S around the middle, u = x - 1/2: (1/4 - u^2)(4a - 2bu).
    const auto mix = [a, b](double u) { return (0.25 - u * u) * (4 * a - 2 * b * u); };
    // Its extrema lie where 6b u^2 - 8a u - b/2 = 0: u = (2a +- sqrt(4a^2 + 3b^2/4)) / 3b. The
    // roots multiply to -1/12, which gives the smaller one without cancellation (and u = 0
    // for a pure bow). At the ends of the span the mix is 0.
    const double q = 2 * a + std::copysign(std::sqrt(4 * a * a + 0.75 * b * b), a);
    double largest = std::fabs(mix(-b / (4 * q)));
    if (b != 0) {
        const double u = q / (3 * b);
        if (std::fabs(u) <= 0.5) largest = std::max(largest, std::fabs(mix(u)));
    }
    return mix(x - 0.5) / largest;
}

uint16_t LinearEntry(int32_t low, int32_t high, uint32_t i) {
    constexpr int64_t kSteps = kMaxCode;
    const int64_t num = static_cast<int64_t>(high - low) * i;
    return static_cast<uint16_t>(low + FloorDiv(2 * num + kSteps, 2 * kSteps));
}

std::vector<uint16_t> LinearTable(int32_t low, int32_t high) {
    std::vector<uint16_t> table(kEntriesPerChannel);
    for (uint32_t i = 0; i < kEntriesPerChannel; ++i) table[i] = LinearEntry(low, high, i);
    return table;
}

std::vector<uint16_t> IdentityTable() {
    return LinearTable(0, kMaxCode);
}

EndPoints FactoryEndPoints(uint32_t seed, uint32_t channel) {
    const Errors e = ChannelErrors(seed, channel);
    return {static_cast<int32_t>(std::lround(e.rawAtMin)) + Drift(seed, channel, kDrawFactoryLow),
            static_cast<int32_t>(std::lround(e.rawAtMax)) + Drift(seed, channel, kDrawFactoryHigh)};
}

DriftRates ChannelDrift(uint32_t seed, uint32_t channel, double ppmPerYear) {
    const auto sign = [&](Draw what) { return Unit(Hash(seed, channel, what)) < 0 ? -1.0 : 1.0; };
    return {sign(kDrawGainDrift) * ppmPerYear, sign(kDrawOffsetDrift) * ppmPerYear};
}

double Drifted(double volts, const DriftRates& rates, double years, int fullScaleVolts) {
    return volts * (1 + rates.gainPpmPerYear * kPpm * years) +
           rates.offsetPpmPerYear * kPpm * years * fullScaleVolts;
}

double Volts(const Errors& errors, const Output& output, uint16_t raw) {
    const double span = errors.rawAtMax - errors.rawAtMin;
    const double bowed = raw + output.bowCounts * BowShape(errors, (raw - errors.rawAtMin) / span);
    const double fs = output.fullScaleVolts;
    const double vMin = output.bipolar ? -fs : 0.0;
    const double vMax = fs;
    return vMin + (bowed - errors.rawAtMin) * (vMax - vMin) / span;
}

double Lagged(double volts, double fromVolts, double elapsedMs, double lagMs) {
    if (lagMs <= 0 || elapsedMs < 0) return volts;
    return volts + (fromVolts - volts) * std::exp(-elapsedMs / lagMs);
}

}  // namespace praxensim::model
