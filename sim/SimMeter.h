#pragma once
// The simulated SCPI meter as an instrument: it takes one program message (a line) at a
// time and says what goes back on the link, and when. Its reading is the voltage of the
// simulated board's output under its leads (read afresh from the bench for every message,
// faults included), with the bench's noise falling with the square root of NPLC (the
// bench's sigma is what NPLC 1 sees), rounded to 6 1/2 digits of the range, and 9.9E37
// beyond 120 % of the range. It speaks the IEEE 488.2 common commands with a status byte
// and an event status register, compound messages, and the command set of the family it
// passes for (`Personality`).

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "Personality.h"
#include "ScpiMessage.h"
#include "SimControl.h"

namespace praxensim::meter {

using Clock = std::chrono::steady_clock;

// What the link does with a message's outcome.
struct Answer {
    enum class Kind { None, Reply, CloseLink };
    Kind kind = Kind::None;
    std::string text;         // the reply, its line end included
    Clock::duration delay{};  // how long after the message it goes out
    bool split = false;       // in two segments
};

inline constexpr auto kSlowDelay = std::chrono::seconds(3);

class SimMeter {
  public:
    // `timeScale` divides the integration time (tests run faster than a bench).
    explicit SimMeter(double timeScale, const Personality& personality = DefaultPersonality())
        : timeScale_(timeScale), personality_(personality) {}
    Answer Execute(std::string_view line);
    // A program message longer than the input buffer: dropped, with -223 in the queue.
    void InputOverflow();

    // The standard event status register's bits (IEEE 488.2).
    static constexpr uint8_t kOperationComplete = 0x01, kQueryError = 0x04, kDeviceError = 0x08,
                             kExecutionError = 0x10, kCommandError = 0x20, kPowerOn = 0x80;
    // The status byte's: the error queue not empty, a message available, an event summary,
    // the master summary.
    static constexpr uint8_t kErrorAvailable = 0x04, kMessageAvailable = 0x10, kEventSummary = 0x20,
                             kMasterSummary = 0x40;

  private:
    enum class Trigger { Immediate, Bus, External };
    struct Settings {
        double rangeVolts = 10;
        double nplc = 10;
        bool autozero = true;
        bool highImpedance = false;
        bool autorange = false;  // taken and answered; readings stay on the set range
        Trigger trigger = Trigger::Immediate;
        unsigned triggerCount = 1;
        unsigned sampleCount = 1;
    };
    // One unit's outcome: its reply (without separator) if a query, and how long it takes.
    struct Unit {
        bool reply = false;
        std::string text;
        Clock::duration delay{};
        bool reading = false;  // readings: the `garbage` fault replaces them
        bool close = false;    // the link closes (the `close` fault at a reading)
    };
    // The 3458A's own language (SimMeter3458.cpp).
    Answer Execute3458(std::string_view line);
    Unit Run3458(std::string_view header, const std::vector<std::string>& params,
                 const MeterInput& in);
    void PushError3458(unsigned bit);
    Unit Run(const MessageUnit& u, const MeterInput& in, bool replyPending);
    Unit RunCommon(const MessageUnit& u, bool replyPending);
    Unit RunOp(Op op, const MessageUnit& u, const MeterInput& in);
    std::string Reading(const MeterInput& in) const;
    // A reading's text: 6 1/2 digits of the range, or 8 1/2 at NPLC 100 in the 3458A.
    double DigitsOfRange() const;
    Unit Readings(const MeterInput& in, unsigned count);
    void Take(const MeterInput& in, unsigned count);
    Clock::duration IntegrationTime() const;
    double Resolution() const;
    void PushError(int code, std::string_view text);
    bool SetRange(std::string_view param);
    bool SetNplc(std::string_view param);
    uint8_t StatusByte(bool replyPending) const;

    double timeScale_;
    const Personality& personality_;
    Settings settings_;
    std::deque<std::string> errors_;
    uint8_t eventStatus_ = kPowerOn;
    uint8_t eventEnable_ = 0;
    uint8_t serviceEnable_ = 0;
    bool remote_ = false;
    bool powerOnClear_ = true;
    // The trigger model: readings taken since INIT, ready at `readyAt`; triggers still
    // awaited on the bus.
    std::vector<std::string> memory_;
    Clock::time_point readyAt_{};
    // One instrument takes one reading at a time, whichever connection asked for it.
    Clock::time_point busyUntil_{};
    unsigned errorRegister3458_ = 0;  // its error bits, ERRSTR? and ERR? read them
    unsigned triggersAwaited_ = 0;
};

}  // namespace praxensim::meter
