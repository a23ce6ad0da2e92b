#pragma once
// Whether the readings of one point were taken while the output still moved: a meter that
// lags the output, or a settling time too short for it, puts a trend into readings that
// should differ by noise alone, and their mean is then of no output at all.

#include <optional>
#include <vector>

namespace calibration {

// How sure the trend must be before it is taken for drift: Student's t of the readings'
// slope beyond its one-sided 99.5 % point (two-sided 1 %). A point often stops at four
// readings, where a stricter point lets a drift of twice the target through; a false alarm
// costs a second look at one point, and only five in a row fail it.
inline constexpr double kDriftConfidence = 0.995;
// The least readings that leave a scatter about a line to judge a trend by.
inline constexpr int kLeastDriftReadings = 3;

// The drift of readings taken one after another at one code: the change of their
// least-squares line from the first reading to the last (volts, with its sign), when it is
// more than `targetVolts` and stands clear of their scatter about that line; nothing when
// the readings differ by noise only, or are too few to tell.
std::optional<double> SettlingDrift(const std::vector<double>& volts, double targetVolts);

}  // namespace calibration
