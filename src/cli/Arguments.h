#pragma once
// The strict readers of praxen-cal's argument values. Each throws UsageError with a
// sentence that names the option and what it accepts.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/Ranges.h"

namespace cli {

// A bad command line: exit status 2, before the board is touched.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "0-15", "2,5", "0-3,8": channels 0..15 in rising order, each once.
std::vector<uint32_t> ParseChannels(std::string_view text);
// A slot 0..31.
uint32_t ParseSlot(std::string_view text);
// "±10V", "0-10V", "±5V", "0-5V" or "pm10", "0-10", "pm5", "0-5".
const calibration::OutputRange& ParseRange(std::string_view text);
// Every whole percentage once: more points would only lengthen a run without telling more.
inline constexpr size_t kMostTestPoints = 101;
// "1,10,50,90,99": percentages of the code range, 0 to 100, at most kMostTestPoints of them.
std::vector<double> ParseTestPoints(std::string_view text);
// A decimal number within [low, high] ("1", "0.5"; no sign, blank, hex or exponent).
double ParseNumber(std::string_view option, std::string_view text, double low, double high);
// A whole decimal number within [low, high].
uint32_t ParseWhole(std::string_view option, std::string_view text, uint32_t low, uint32_t high);

}  // namespace cli
