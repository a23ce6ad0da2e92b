#pragma once
// The simulated SCPI meter as an instrument: it takes one command line at a time and says
// what goes back on the link, and when. Its reading is the voltage of the simulated
// board's output under its leads (read afresh from the bench for every command, faults
// included), with the bench's noise falling with the square root of NPLC (the bench's
// sigma is what NPLC 1 sees), rounded to 6 1/2 digits of the range, and 9.9E37 beyond
// 120 % of the range. It speaks the 34401A-style commands of the meter layer's generic
// row, keeping its own copy of them so that the two check each other.

#include <chrono>
#include <deque>
#include <string>
#include <string_view>

#include "SimControl.h"

namespace praxensim::meter {

using Clock = std::chrono::steady_clock;

// What the link does with a command's outcome.
struct Answer {
    enum class Kind { None, Reply, CloseLink };
    Kind kind = Kind::None;
    std::string text;         // the reply, its line end included
    Clock::duration delay{};  // how long after the command it goes out
    bool split = false;       // in two segments
};

inline constexpr auto kSlowDelay = std::chrono::seconds(3);

class SimMeter {
  public:
    // `timeScale` divides the integration time (tests run faster than a bench).
    explicit SimMeter(double timeScale) : timeScale_(timeScale) {}
    Answer Execute(std::string_view line);

    static constexpr const char* kIdentity = "PRAXEN,SIM-DMM 34401A-style,0,1.0";

  private:
    struct Settings {
        double rangeVolts = 10;
        double nplc = 10;
        bool autozero = true;
        bool highImpedance = false;
    };
    Answer Run(std::string_view header, std::string_view params, const MeterInput& in);
    std::string Reading(const MeterInput& in) const;
    Clock::duration IntegrationTime() const;
    void PushError(std::string entry);
    bool SetRange(std::string_view param);

    double timeScale_;
    Settings settings_;
    std::deque<std::string> errors_;
};

}  // namespace praxensim::meter
