#pragma once
// A bench multimeter reading DC volts: opened from a resource string, identified by
// *IDN?, configured on a fixed range, read one reading at a time. Every failure is a
// MeterError whose message names the meter and the command.

#include <chrono>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "meter/Family.h"
#include "meter/MeterError.h"
#include "meter/Resource.h"
#include "meter/Transport.h"

namespace meter {

inline constexpr std::chrono::milliseconds kDefaultReplyDeadline{5000};

struct Options {
    // How long the meter may take to answer, beyond the integration time of a reading.
    std::chrono::milliseconds replyDeadline = kDefaultReplyDeadline;
    // A Family key in place of the row *IDN? picks.
    std::optional<std::string> model;
    // The meter is on a serial line (Open sets it from the resource).
    bool serialLine = false;
    // For `manual`: where the prompt goes and the typed readings come from (default:
    // standard output and input).
    std::istream* in = nullptr;
    std::ostream* out = nullptr;
};

struct Settings {
    double rangeVolts = 10;  // the meter's range (the smallest that holds what was asked)
    double nplc = 1;         // integration time in power-line cycles, as asked
    bool autozero = true;
    // High (over 10 GOhm) or 10 MOhm; unknown when the family cannot switch it.
    std::optional<bool> highImpedance;
};

struct Reading {
    double volts = 0;
    Settings settings;
};

struct Identity {
    // The *IDN? reply in printable form (Printable.h), "manual" for a meter read by hand.
    std::string idn;
    const Family* family = nullptr;
    std::string warning;  // set when no row matched and the generic row is in use
};

class Meter {
  public:
    virtual ~Meter() = default;
    Meter() = default;
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    const meter::Identity& Identity() const { return identity_; }
    // The resource and, once identified, the model: "tcp:10.0.0.5:5025 (34401A)".
    std::string Name() const;

    // DC volts on the smallest range that holds `rangeVolts`, then SYST:ERR?.
    virtual Settings ConfigureDcVolts(double rangeVolts, double nplc, bool autozero,
                                      bool highImpedance) = 0;
    virtual Reading Read() = 0;
    // What the readings from now on are of ("channel 3, code 0x8000, nominal +0.000153 V"):
    // a meter read by hand shows it in its prompt; an instrument needs it not.
    virtual void Expect(const std::string& what) { (void)what; }
    // Closes switch point `point` (ROUT:CLOS (@NNN)) and reads the error queue.
    virtual void Close(int point) = 0;
    // Throws MeterError (Instrument) naming every error the meter's queue held.
    virtual void CheckErrors() = 0;
    // The meter's own auto-calibration of DC volts (ACAL DCV), waited for, then its errors
    // read; a family without one is a Usage error. Settings are to be made afresh after it.
    virtual void AutoCalibrate();

    // The family's published 1-year accuracy at these settings; nothing when unknown.
    std::optional<meter::Accuracy> Accuracy(const Settings& settings) const;

  protected:
    std::string where_;
    meter::Identity identity_;
};

// Opens and identifies the meter a resource names.
std::unique_ptr<Meter> Open(const Resource& resource, const Options& options = {});
// The same over a transport of the caller's (tests script one).
std::unique_ptr<Meter> OpenOn(std::unique_ptr<Transport> transport, std::string where,
                              const Options& options = {});

// The switch point of a board channel: base + channel (base 101 by default).
inline constexpr int kDefaultSwitchBase = 101;
inline int SwitchPoint(int channel, int base = kDefaultSwitchBase) {
    return base + channel;
}

}  // namespace meter
