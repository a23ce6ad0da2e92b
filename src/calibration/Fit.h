#pragma once
// The arithmetic of an automatic calibration: a straight line through measured points,
// the end points it gives, errors in counts, and the table from fractional end points.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "CalTable.h"
#include "Ranges.h"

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

// A test point given as a percentage of the code range: round(percent * 65535 / 100).
uint16_t CodeAtPercent(double percent);

// Entry i of the table from fractional end points: low + (high - low) * i / 65535, rounded
// to the nearest code and kept within 0..0xFFFF. With whole end points it is exactly
// CalTableEntry.
int32_t FractionalTableEntry(double low, double high, int32_t i);
std::vector<uint16_t> FractionalTable(double low, double high);

}  // namespace calibration
