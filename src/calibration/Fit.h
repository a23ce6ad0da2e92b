#pragma once
// The arithmetic of an automatic calibration: a straight line through measured points,
// the end points it gives, errors in counts, the table from fractional end points, and the
// table from a piecewise-linear map that corrects the DAC's nonlinearity.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "calibration/CalTable.h"
#include "calibration/Ranges.h"

namespace calibration {

// volts = slope * code + offset
struct Line {
    double slope = 0;
    double offset = 0;
    // The (fractional) code at which the line reaches `volts`.
    double CodeFor(double volts) const { return (volts - offset) / slope; }
};

// The least-squares line through (codes[i], volts[i]); nothing for fewer than two
// distinct codes, sizes that differ, or a flat line.
std::optional<Line> FitLine(std::span<const double> codes, std::span<const double> volts);

// An error in volts as counts of the range: one count is span / 65535.
double ErrorCounts(const OutputRange& range, double errorVolts);

// A channel's output follows its codes when, between two codes, it moves by the nominal
// difference within this fraction of it, and in the same direction: a meter on another
// output, or none, does not.
inline constexpr double kFollowTolerance = 0.1;
bool FollowsCodes(double nominalDifference, double measuredDifference);

// A test point given as a percentage of the code range: round(percent * 65535 / 100).
uint16_t CodeAtPercent(double percent);

// Entry i of the table from fractional end points: low + (high - low) * i / 65535, rounded
// to the nearest code and kept within 0..0xFFFF. With whole end points it is exactly
// CalTableEntry.
int32_t FractionalTableEntry(double low, double high, int32_t i);
std::vector<uint16_t> FractionalTable(double low, double high);

// A measured point of a channel's transfer: the raw code driven and where its output lies
// as a fractional nominal code, (volts - minimum) * 65535 / span.
struct MapPoint {
    double raw = 0;
    double nominal = 0;
};

// The nominal code `volts` is at in the range: 0 at its minimum, 65535 at its maximum.
double NominalCodeFor(const OutputRange& range, double volts);

// `count` raw codes spread evenly from `low` to `high` (both included), rounded.
std::vector<uint16_t> SpreadCodes(double low, double high, int count);

// Points in rising raw order make a monotone map only if their nominal codes rise too: the
// index of the first point whose nominal code is not above the one before; nothing when
// every one is.
std::optional<size_t> FirstNotRising(std::span<const MapPoint> points);

// The piecewise-linear map from nominal code to raw code through monotone points (at least
// two), continued past the first and the last by their end segments.
double MapRaw(std::span<const MapPoint> points, double nominal);

// How far the map lies from the straight table from `low` to `high`, in table counts
// (raw codes): map - line at each point; and the largest in magnitude, with its sign, over
// the whole table (the map is linear between points, so that is at a point or at entry 0
// or 65535).
std::vector<double> Departures(std::span<const MapPoint> points, double low, double high);
double LargestDeparture(std::span<const MapPoint> points, double low, double high);

// The table from the map: entry i is the map at nominal code i, rounded to the nearest code
// and kept within 0..0xFFFF.
std::vector<uint16_t> MapTable(std::span<const MapPoint> points);

}  // namespace calibration
