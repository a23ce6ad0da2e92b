/*
 * Implements Meter for a meter read by hand: the constructor picks the prompt and input streams
 * and the family, either the manual one or the one that options.model names. ConfigureDcVolts
 * prints the settings to make and waits for Enter. Read prompts, labelled by the text Expect
 * stored, until the typed line is a number within the range's overrange or "OL". Read requires
 * ConfigureDcVolts first, since it checks against the stored settings.
 */
#include "meter/ManualMeter.h"

#include <cmath>
#include <iostream>
#include <string>

#include "meter/Number.h"

namespace meter::detail {
namespace {

using Kind = MeterError::Kind;

// Strips blanks and tabs at both ends and a trailing '\r', which a line typed with a CRLF end
// keeps after getline.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

class ManualMeter final : public Meter {
  public:
    explicit ManualMeter(const Options& options)
        : in_(options.in ? *options.in : std::cin), out_(options.out ? *options.out : std::cout) {
        where_ = "manual";
        identity_.idn = "manual";
        identity_.family = &ManualFamily();
        if (options.model) {
            identity_.family = FindFamily(*options.model);
            if (!identity_.family)
                throw MeterError(Kind::Usage, "meter manual: '" + *options.model +
                                                  "' is no meter family (" + FamilyKeys() + ")");
        }
    }

    Settings ConfigureDcVolts(double rangeVolts, double nplc, bool autozero,
                              bool highImpedance) override {
        const Range* range = RangeFor(*identity_.family, rangeVolts);
        // !(nplc > 0) also rejects NaN, which nplc <= 0 would let through.
        if (!range || !(nplc > 0))
            throw MeterError(Kind::Usage, "meter manual, configure: no such range or NPLC");
        settings_ = Settings{range->volts, nplc, autozero, highImpedance};
        out_ << "Set the meter to DC volts, the " << range->volts << " V range, " << nplc
             << " NPLC (or its slowest reading rate), autozero " << (autozero ? "on" : "off")
             << ", input impedance " << (highImpedance ? "high (10 GOhm)" : "10 MOhm")
             << ", then press Enter." << std::endl;
        // Only waits for Enter; what was typed is ignored, and ended input throws LinkLost.
        Line();
        return *settings_;
    }

    void Expect(const std::string& what) override { expected_ = what; }

    Reading Read() override {
        if (!settings_) throw MeterError(Kind::Usage, "meter manual: not configured");
        for (;;) {
            out_ << (expected_.empty() ? "" : expected_ + ": ")
                 << "meter reading in volts (OL for an overload): " << std::flush;
            const std::string line = Line();
            std::string_view text = Trim(line);
            // Only "OL" or "ol" counts as an overload; "Ol" goes on to parsing, fails and is asked
            // again.
            if (text == "OL" || text == "ol")
                throw MeterError(Kind::Overload, "meter manual: the operator read an overload");
            // "9.99 V" becomes "9.99 ", then "9.99" after the second Trim.
            if (text.ends_with('V') || text.ends_with('v'))
                text = Trim(text.substr(0, text.size() - 1));
            const auto v = ParseNumber(text);
            // On the 10 V range, any value with magnitude up to 12 is accepted; 12.5 or unparsable
            // text prints a hint and prompts again.
            if (v && std::fabs(*v) <= settings_->rangeVolts * kOverRange)
                return Reading{*v, *settings_};
            out_ << "\"" << line << "\" is not a reading on the " << settings_->rangeVolts
                 << " V range; type it like 9.99987 or -0.000123" << std::endl;
        }
    }

    void Close(int) override {
        throw MeterError(Kind::Usage, "meter manual: there is no switch; move the leads instead");
    }

    // A hand-read meter has no error queue to query.
    void CheckErrors() override {}

  private:
    static constexpr double kOverRange = 1.2;  // what a meter shows before it overloads

    std::string Line() {
        std::string line;
        // getline fails at end of input, for example when piped input runs out.
        if (!std::getline(in_, line))
            throw MeterError(Kind::LinkLost, "meter manual: the operator's input ended");
        return line;
    }

    std::istream& in_;
    std::ostream& out_;
    std::optional<Settings> settings_;
    std::string expected_;  // what the next reading is of, for the prompt
};

}  // namespace

std::unique_ptr<Meter> OpenManual(const Options& options) {
    return std::make_unique<ManualMeter>(options);
}

}  // namespace meter::detail
