/*
 * Line fitting, table building and the piecewise-linear map share one scale: a code's fraction of
 * 65535 along the range. FitLine turns measured volts into a line, while FractionalTable and
 * MapTable each fill every table line, rounding to nearest and clamping to 0..0xFFFF.
 */
#include "calibration/Fit.h"

#include <algorithm>
#include <cmath>

#include "calibration/Counts.h"

namespace calibration {
namespace {
constexpr double kPercent = 100.0;
}  // namespace

std::optional<Line> FitLine(std::span<const double> codes, std::span<const double> volts) {
    if (codes.size() != volts.size() || codes.size() < 2) return std::nullopt;
    // Centred sums: the codes run to 65535, so raw sums of squares would lose digits.
    const auto n = static_cast<double>(codes.size());
    double meanCode = 0;
    double meanVolts = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        meanCode += codes[i] / n;
        meanVolts += volts[i] / n;
    }
    double sxx = 0;
    double sxy = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        sxx += (codes[i] - meanCode) * (codes[i] - meanCode);
        sxy += (codes[i] - meanCode) * (volts[i] - meanVolts);
    }
    // sxx is zero when every code is the same, and a zero slope has no CodeFor.
    if (sxx <= 0 || sxy == 0 || !std::isfinite(sxy)) return std::nullopt;
    const double slope = sxy / sxx;
    return Line{slope, meanVolts - slope * meanCode};
}

double ErrorCounts(const OutputRange& range, double errorVolts) {
    // Example: on a 10 V span, 1 mV is 0.001 * 65535 / 10, about 6.55 counts.
    return errorVolts * kLastCode / range.spanVolts;
}

bool FollowsCodes(double nominalDifference, double measuredDifference) {
    // Example: nominal 1000 and measured 1050 follow (50 <= 100); measured -1000 does not, since
    // the difference keeps its sign.
    return std::fabs(measuredDifference - nominalDifference) <=
           kFollowTolerance * std::fabs(nominalDifference);
}

uint16_t CodeAtPercent(double percent) {
    // 50 % is exactly 32767.5, which nearbyint in the default round-to-even mode makes 32768.
    return static_cast<uint16_t>(
        std::clamp(std::nearbyint(percent * kLastCode / kPercent), 0.0, kLastCode));
}

int32_t FractionalTableEntry(double low, double high, int32_t i) {
    // For whole end points (high - low) * i is exact and its quotient by the odd 65535 is
    // never within a rounding error of a half: the same entry as the integer rule.
    const double v = low + (high - low) * i / kLastCode;
    return static_cast<int32_t>(std::clamp(std::nearbyint(v), 0.0, kLastCode));
}

std::vector<uint16_t> FractionalTable(double low, double high) {
    std::vector<uint16_t> table(kCalTableLines);
    for (int32_t i = 0; i < kCalTableLines; ++i)
        table[static_cast<size_t>(i)] = static_cast<uint16_t>(FractionalTableEntry(low, high, i));
    return table;
}

double NominalCodeFor(const OutputRange& range, double volts) {
    return (volts - range.MinVolts()) * kLastCode / range.spanVolts;
}

std::vector<uint16_t> SpreadCodes(double low, double high, int count) {
    std::vector<uint16_t> codes;
    for (int k = 0; k < count; ++k) {
        // A count of 1 gives `low` alone; otherwise the codes step by (high - low) / (count - 1),
        // so 3 codes from 0 to 10 are 0, 5 and 10; a count of 0 or less gives none.
        const double at = count == 1 ? low : low + (high - low) * k / (count - 1);
        codes.push_back(static_cast<uint16_t>(std::clamp(std::nearbyint(at), 0.0, kLastCode)));
    }
    return codes;
}

std::optional<size_t> FirstNotRising(std::span<const MapPoint> points) {
    for (size_t i = 1; i < points.size(); ++i)
        if (!(points[i].nominal > points[i - 1].nominal)) return i;
    return std::nullopt;
}

double MapRaw(std::span<const MapPoint> points, double nominal) {
    // The segment that holds `nominal`, or the end segment beyond which it lies.
    const auto above = std::upper_bound(points.begin() + 1, points.end() - 1, nominal,
                                        [](double n, const MapPoint& p) { return n < p.nominal; });
    const MapPoint& a = *(above - 1);
    const MapPoint& b = *above;
    // Example: points (100, 0) and (65600, 65535) map nominal 32767.5 to 100 + 65500 / 2 = 32850.
    return a.raw + (b.raw - a.raw) * (nominal - a.nominal) / (b.nominal - a.nominal);
}

std::vector<double> Departures(std::span<const MapPoint> points, double low, double high) {
    std::vector<double> departures;
    for (const MapPoint& p : points)
        departures.push_back(p.raw - (low + (high - low) * p.nominal / kLastCode));
    return departures;
}

double LargestDeparture(std::span<const MapPoint> points, double low, double high) {
    std::vector<double> all = Departures(points, low, high);
    // Entries 0 and 65535 may lie outside the points, where extrapolation moves furthest from the
    // line.
    all.push_back(MapRaw(points, 0) - low);
    all.push_back(MapRaw(points, kLastCode) - high);
    return *std::max_element(all.begin(), all.end(),
                             [](double a, double b) { return std::fabs(a) < std::fabs(b); });
}

std::vector<uint16_t> MapTable(std::span<const MapPoint> points) {
    std::vector<uint16_t> table(kCalTableLines);
    for (int32_t i = 0; i < kCalTableLines; ++i)
        table[static_cast<size_t>(i)] =
            static_cast<uint16_t>(std::clamp(std::nearbyint(MapRaw(points, i)), 0.0, kLastCode));
    return table;
}

}  // namespace calibration
