#pragma once
// The output ranges a board can be calibrated in, and the nominal voltage of a code.

#include <array>
#include <cstdint>
#include <string_view>

namespace calibration {

struct OutputRange {
    const char* caption;  // "±10V" (UTF-8)
    const char* ascii;    // "pm10": the same without the plus-minus sign
    bool bipolar;
    int32_t spanVolts;  // 20, 10, 10, 5

    double MinVolts() const { return bipolar ? -spanVolts / 2.0 : 0.0; }
    double MaxVolts() const { return bipolar ? spanVolts / 2.0 : static_cast<double>(spanVolts); }
    // The meter's range that holds every output of this range: its largest magnitude.
    double MeterRangeVolts() const { return MaxVolts() > -MinVolts() ? MaxVolts() : -MinVolts(); }
};

// ±10V, 0-10V, ±5V, 0-5V.
extern const std::array<OutputRange, 4> kOutputRanges;

// The range with this caption or ASCII name; nullptr for none.
const OutputRange* FindRange(std::string_view name);

// A code's nominal output: Vmin + code * span / 65535 (code 0 the minimum, 65535 the maximum).
double NominalVolts(const OutputRange& range, double code);

}  // namespace calibration
