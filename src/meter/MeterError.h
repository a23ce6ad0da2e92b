#pragma once
// The one error of the meter layer. Its kind tells the failures apart, so that a caller
// can retry a timeout, give up on a lost link and report an overload as a measurement;
// its message names the meter and the command.

#include <stdexcept>
#include <string>

namespace meter {

class MeterError : public std::runtime_error {
  public:
    enum class Kind {
        Timeout,     // no (whole) reply within the deadline
        LinkLost,    // the connection or device went away, or could not be opened
        Garbage,     // a reply that is not what the command answers
        Overload,    // the meter reads beyond its range (9.9E37)
        Instrument,  // the meter's own error queue (SYST:ERR?) holds errors
        Usage,       // a bad resource string, setting or call
    };
    MeterError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

  private:
    Kind kind_;
};

}  // namespace meter
