/*
 * Holds the four output ranges in a fixed table. FindRange searches that table by either name and
 * returns a pointer into it, and NominalVolts turns a code into its nominal voltage.
 */
#include "calibration/Ranges.h"

#include "calibration/Counts.h"

namespace calibration {

const std::array<OutputRange, 4> kOutputRanges = {{
    {"±10V", "pm10", true, 20},
    {"0-10V", "0-10", false, 10},
    {"±5V", "pm5", true, 10},
    {"0-5V", "0-5", false, 5},
}};

const OutputRange* FindRange(std::string_view name) {
    for (const OutputRange& range : kOutputRanges)
        if (name == range.caption || name == range.ascii) return &range;
    return nullptr;
}

double NominalVolts(const OutputRange& range, double code) {
    return range.MinVolts() + code * range.spanVolts / kLastCode;
}

}  // namespace calibration
