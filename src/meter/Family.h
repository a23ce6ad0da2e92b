#pragma once
// Meter families as data: the SCPI command set of each family, its DC voltage ranges and,
// where its public data sheet gives them, the DC accuracy per range for each interval since
// the meter's calibration, with the conditions it holds for. *IDN? picks the row; a meter
// that matches none gets the generic 34401A-style row.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace meter {

// Published accuracy: +/-(ppm of reading + ppm of range).
struct Accuracy {
    double ppmOfReading = 0;
    double ppmOfRange = 0;
};

struct Range {
    double volts = 0;                    // full scale of the range as the meter names it
    std::string_view token{};            // what {range} becomes in the commands
    std::optional<Accuracy> accuracy{};  // 1 year; unknown unless the data sheet gives it
    std::optional<Accuracy> accuracy90Days{};
    std::optional<Accuracy> accuracy24Hours{};
    std::optional<Accuracy> accuracy2Years{};
    // Added per degree outside the temperature band; none: outside it nothing is stated.
    std::optional<Accuracy> perDegree{};
};

// One step of the reading, as a fraction of the range, from an integration time up.
struct ResolutionStep {
    double minNplc = 0;
    double ofRange = 0;
};

// What a data sheet's accuracy holds for.
struct AccuracyConditions {
    double referenceC = 23;   // the temperature band: reference +/- half-width
    double bandC = 5;         // for 90 days and 1 year
    double band24HoursC = 1;  // for 24 hours
    double leastC = 0;        // the temperature coefficient holds from here ...
    double mostC = 55;        // ... to here
    bool simulated = false;   // a simulation: no error beyond its noise and resolution
    // The figures hold only this many hours after the meter's auto-calibration; none: no
    // such condition.
    std::optional<double> acalHours{};
    // Added to every figure, as the data sheet says, where a reading is taken without the
    // meter's own null (we never use it).
    double ppmOfRangeWithoutNull = 0;
    // The temperature band is about the meter's calibration temperature (assumed to be
    // the reference) rather than a fixed one.
    bool bandAboutCalibration = false;
    std::string_view heldFor{};                  // the settings the figures are for, in words
    std::string_view source = "the data sheet";  // whose figures they are, for messages
};

// Every command may hold {range}, {nplc} or {point}; an empty command is one the family
// lacks (an impedance it cannot switch, a setup it needs none of).
struct Family {
    std::string_view key{};    // names the row in place of the one *IDN? picks
    std::string_view title{};  // for reports
    // Matching *IDN? "MAKER,MODEL,SERIAL,FIRMWARE": MODEL starts with one of `models` and,
    // when `maker` is given, MAKER contains it (both ignoring case).
    std::string_view maker{};
    std::span<const std::string_view> models{};
    std::span<const Range> ranges{};
    std::span<const std::string_view> setup{};  // sent once, after *IDN?
    // Sent once after the set-up when the meter is on a serial line, where it stays under
    // front-panel control until told otherwise ("SYST:REM"); empty where none is needed.
    std::string_view remoteOnSerial{};
    std::string_view configure{};  // DC volts on a fixed range
    std::string_view nplc{};
    std::string_view autozeroOn{}, autozeroOff{};
    std::string_view impedanceHigh{}, impedanceLow{};
    std::string_view read{};   // trigger one reading and return it
    std::string_view error{};  // one entry of the error queue: "CODE,"TEXT""
    std::string_view close{};  // close a switch point
    // Asks for the identity (and names it in messages), and a query that is answered at
    // once, to find the end of what came late after a timeout: its reply, empty for the
    // identity itself.
    std::string_view identify = "*IDN?";
    std::string_view sync = "*OPC?";
    std::string_view syncReply = "1";
    // The meter's own auto-calibration of DC volts and how long it may take.
    std::string_view autoCalibrate{};
    int autoCalibrateSeconds = 0;
    double accuracyMinNplc = 0;  // the accuracy holds at this NPLC and above
    AccuracyConditions conditions{};
    std::span<const ResolutionStep> resolution{};  // empty: not stated
};

// True when the row can close a scanner's switch point, which --switch needs.
inline bool HasSwitch(const Family& family) {
    return !family.close.empty();
}

// Every row, the generic and the manual one last.
std::span<const Family> Families();
// The keys of every row in table order, for a message: "34401a, truevolt, ..., manual".
std::string FamilyKeys();
// The 34401A-style SCPI that most 6 1/2-digit bench meters accept.
const Family& GenericFamily();
// For a meter read by the operator: no commands.
const Family& ManualFamily();
// The row of a key; nullptr for none.
const Family* FindFamily(std::string_view key);
// The row for an *IDN? reply; nullptr when none matches.
const Family* MatchIdentity(std::string_view idn);

// The smallest range of the family that holds `volts`; nullptr when none does.
const Range* RangeFor(const Family& family, double volts);
// The published 1-year accuracy at a range and NPLC, if the row knows it.
std::optional<Accuracy> AccuracyAt(const Family& family, double rangeVolts, double nplc);

// What a measurement was made under, for choosing the data sheet's figure.
struct MeasuringConditions {
    double rangeVolts = 10;
    double nplc = 10;
    std::optional<double> temperatureC;                 // nothing: not given, the band is assumed
    std::optional<int> daysSinceCalibration;            // nothing: not given, 1 year is taken
    std::optional<double> hoursSinceAutoCalibration{};  // nothing: none known to have run
    // Only when the calibration's time was given, not its date alone: the 24-hour figure
    // needs it.
    std::optional<double> hoursSinceCalibration{};
};

// The accuracy that applies, or why none is stated, with the words a report gives it.
struct ChosenAccuracy {
    std::optional<Accuracy> accuracy;
    std::string interval;    // "24 hours", "90 days", "1 year", "2 years", "simulated"
    std::string conditions;  // what was assumed or added, in words
    std::string notStated;   // why nothing is stated (accuracy empty)
};
ChosenAccuracy ChooseAccuracy(const Family& family, const MeasuringConditions& at);

// A meter's own figures, from its calibration certificate (the laboratory's register), for
// one range: per interval since the calibration, with their temperature band. Whatever they
// leave out (the band, the coefficient) the row gives; an interval they leave out is not
// taken from the row.
struct CertifiedAccuracy {
    double rangeVolts = 10;
    std::optional<Accuracy> hours24{}, days90{}, year1{}, years2{};
    std::optional<Accuracy> perDegree{};  // outside the band
    std::optional<double> referenceC{}, bandC{}, band24HoursC{};
    std::string source;  // "the meter register (ref-3458, certificate C-1)"
};
// The certified figures in place of the row's, chosen by the same rules; on another range
// than theirs, the row's figures, saying so.
ChosenAccuracy ChooseAccuracy(const Family& family, const MeasuringConditions& at,
                              const CertifiedAccuracy& own);

// One step of the reading, in volts, at a range and NPLC; nothing when the row does not say.
std::optional<double> ResolutionVolts(const Family& family, double rangeVolts, double nplc);

}  // namespace meter
