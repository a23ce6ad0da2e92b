/*
 * Holds a constant table of meter rows and the rules for reading figures from it. Each row carries
 * the row's command strings, its DC ranges in ascending order, its accuracy figures and
 * conditions, and its resolution steps. Rows are found by key or by an identity reply, and
 * pointers into the table stay valid for the whole program. ChooseAccuracy checks a measurement's
 * conditions in a fixed order: known range, simulation, NPLC, auto-calibration age, calibration
 * age, then temperature, null and settings. It returns the first reason no figure holds, or the
 * adjusted figure with its words. The certificate overload puts the certificate's figures into a
 * one-range copy of the row and runs the same checks.
 */
#include "meter/Family.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

namespace meter {
namespace {

using namespace std::string_view_literals;

// Relative tolerance for comparing range voltages, so a value a few parts in 1e10 off a range
// still selects it. For example, 10.000000005 V still fits the 10 V range, because 10 × (1 + 1e-9)
// = 10.00000001.
constexpr double kRangeSlack = 1e-9;

// Builds an Accuracy as (ppm of reading, ppm of range). For example, Ppm(35, 5) on the 10 V range
// at a 5 V reading gives 35e-6 × 5 + 5e-6 × 10 = 175 µV + 50 µV = 225 µV.
constexpr Accuracy Ppm(double reading, double range) {
    return {.ppmOfReading = reading, .ppmOfRange = range};
}

// 34401A data sheet, DC volts, 6 1/2 digits (NPLC 10 or 100), after an hour's warm-up:
// 24 hours at 23 C +/- 1 C, 90 days and 1 year at 23 C +/- 5 C; per degree outside that
// band (0 C to 18 C, 28 C to 55 C) the temperature coefficient.
constexpr Range k34401aRanges[] = {
    {.volts = 0.1,
     .token = "0.1",
     .accuracy = Ppm(50, 35),
     .accuracy90Days = Ppm(40, 35),
     .accuracy24Hours = Ppm(30, 30),
     .perDegree = Ppm(5, 5)},
    {.volts = 1,
     .token = "1",
     .accuracy = Ppm(40, 7),
     .accuracy90Days = Ppm(30, 7),
     .accuracy24Hours = Ppm(20, 6),
     .perDegree = Ppm(5, 1)},
    {.volts = 10,
     .token = "10",
     .accuracy = Ppm(35, 5),
     .accuracy90Days = Ppm(20, 5),
     .accuracy24Hours = Ppm(15, 4),
     .perDegree = Ppm(5, 1)},
    {.volts = 100,
     .token = "100",
     .accuracy = Ppm(45, 6),
     .accuracy90Days = Ppm(35, 6),
     .accuracy24Hours = Ppm(20, 6),
     .perDegree = Ppm(5, 1)},
    {.volts = 1000,
     .token = "1000",
     .accuracy = Ppm(45, 10),
     .accuracy90Days = Ppm(35, 10),
     .accuracy24Hours = Ppm(20, 6),
     .perDegree = Ppm(5, 1)},
};
// Becomes the row's accuracyMinNplc, so AccuracyAt and ChooseAccuracy give no figure for this row
// below NPLC 10.
constexpr double k34401aAccuracyNplc = 10;
// Its resolution by integration time.
constexpr ResolutionStep k34401aResolution[] = {
    {.minNplc = 0.02, .ofRange = 1e-4}, {.minNplc = 0.2, .ofRange = 1e-5},
    {.minNplc = 1, .ofRange = 3e-6},    {.minNplc = 10, .ofRange = 1e-6},
    {.minNplc = 100, .ofRange = 3e-7},
};
// The simulated meter rounds every reading to 6 1/2 digits of its range, at any NPLC.
constexpr ResolutionStep kSimResolution[] = {{.minNplc = 0, .ofRange = 1e-6}};
// It knows no error beyond its noise and its resolution.
constexpr Range kSimRanges[] = {
    {.volts = 0.1, .token = "0.1", .accuracy = Ppm(0, 0)},
    {.volts = 1, .token = "1", .accuracy = Ppm(0, 0)},
    {.volts = 10, .token = "10", .accuracy = Ppm(0, 0)},
    {.volts = 100, .token = "100", .accuracy = Ppm(0, 0)},
    {.volts = 1000, .token = "1000", .accuracy = Ppm(0, 0)},
};
// 3458A data sheet, DC volts, 10 V range, for PRESET and NPLC 100 on a fixed range, within
// 24 hours and 1 C of its last ACAL, at its calibration temperature +/- 5 C (1 C for 24
// hours); without its MATH NULL 0.15 ppm of range more. The other ranges' figures are not
// stated here.
constexpr Range k3458aRanges[] = {
    {.volts = 0.1, .token = "0.1"},
    {.volts = 1, .token = "1"},
    {.volts = 10,
     .token = "10",
     .accuracy = Ppm(8, 0.05),
     .accuracy90Days = Ppm(4.1, 0.05),
     .accuracy24Hours = Ppm(0.5, 0.05),
     .accuracy2Years = Ppm(14, 0.05)},
    {.volts = 100, .token = "100"},
    {.volts = 1000, .token = "1000"},
};
// Below NPLC 100, ChooseAccuracy states no figure for the 3458a.
constexpr double k3458aAccuracyNplc = 100;
// Becomes conditions.acalHours. ChooseAccuracy then requires hoursSinceAutoCalibration to be given
// and between 0 and 24, and otherwise states no figure.
constexpr double k3458aAcalHours = 24;
// Added to the ppm of range of every figure chosen for this row. For example, the 10 V 1-year
// range term of 0.05 ppm becomes 0.20 ppm.
constexpr double k3458aWithoutNullPpm = 0.15;
constexpr int k3458aAcalSeconds = 180;  // ACAL DCV takes about two minutes
// 8 1/2 digits at NPLC 100.
constexpr ResolutionStep k3458aResolution[] = {{.minNplc = 100, .ofRange = 1e-9}};
// hoursSinceCalibration at or below this value qualifies for the 24-hour figure.
constexpr double kHoursOf24Hours = 24;
// Calibration ages up to 90 days take the 90-day figure where the range has one. Ages up to 365
// days take the 1-year figure. Ages from 366 to 730 days take the 2-year figure only when the
// range has one; otherwise no figure is stated.
constexpr int kDaysOf90Days = 90;
constexpr int kDaysOfYear = 365;
constexpr int kDaysOfTwoYears = 730;

// The same ranges with the accuracy left unknown: rows whose data sheet figures we have
// not checked say so rather than guess.
constexpr Range kDecadeRanges[] = {
    {.volts = 0.1, .token = "0.1"}, {.volts = 1, .token = "1"},       {.volts = 10, .token = "10"},
    {.volts = 100, .token = "100"}, {.volts = 1000, .token = "1000"},
};
// Meters of 2 x 10^n ranges.
constexpr Range kTwoDecadeRanges[] = {
    {.volts = 0.2, .token = "0.2"}, {.volts = 2, .token = "2"},       {.volts = 20, .token = "20"},
    {.volts = 200, .token = "200"}, {.volts = 1000, .token = "1000"},
};
// Rigol's DM3000 names its ranges by number.
constexpr Range kRigolRanges[] = {
    {.volts = 0.2, .token = "0"}, {.volts = 2, .token = "1"},    {.volts = 20, .token = "2"},
    {.volts = 200, .token = "3"}, {.volts = 1000, .token = "4"},
};

// Only clears the status registers; the other commands come from the row's fields.
constexpr std::string_view kScpiSetup[] = {"*CLS"sv};
// Also turns off continuous initiation, so each read query triggers a single reading, and asks for
// the reading element alone in the reply.
constexpr std::string_view kKeithley2000Setup[] = {"*CLS"sv, ":INIT:CONT OFF"sv,
                                                   ":FORM:ELEM READ"sv};
constexpr std::string_view kKeithleyDmmSetup[] = {"*CLS"sv};
// Also selects the DC volts function before any range is configured.
constexpr std::string_view kRigolSetup[] = {"*CLS"sv, ":FUNC:VOLT:DC"sv};

// The 3458A's own language: PRESET and END ALWAYS (CR LF and EOI after every reading),
// readings on request only, 8 digits.
constexpr std::string_view k3458aSetup[] = {"PRESET NORM"sv, "END ALWAYS"sv, "TRIG HOLD"sv,
                                            "NDIG 8"sv};
// MatchIdentity skips empty model strings, so a row whose only model is empty can be reached
// through FindFamily alone.
constexpr std::string_view kNoModels[] = {""sv};  // chosen only by key, never by *IDN?
constexpr std::string_view k34401aModels[] = {"34401A"sv};
constexpr std::string_view kTruevoltModels[] = {"34460A"sv, "34461A"sv, "34465A"sv};
constexpr std::string_view k34470aModels[] = {"34470A"sv};
constexpr std::string_view kKeithley2002Models[] = {"MODEL 2002"sv};
constexpr std::string_view kSimModels[] = {"SIM-DMM"sv};
// The 3458a row asks with "ID?", so MatchIdentity compares this model only against replies that
// contain no comma.
constexpr std::string_view k3458aModels[] = {"HP3458A"sv};
constexpr std::string_view kKeithley2000Models[] = {"MODEL 2000"sv};
constexpr std::string_view kKeithleyDmmModels[] = {"MODEL DMM6500"sv, "MODEL DMM7510"sv};
constexpr std::string_view kRigolModels[] = {"DM3058"sv, "DM3068"sv};
constexpr std::string_view kSiglentModels[] = {"SDM3045X"sv, "SDM3055"sv, "SDM3065X"sv};

// A row that speaks the 34401A-style command set: its commands filled in.
constexpr Family Scpi(Family row) {
    // Overwrites whatever the passed row had in these fields, so a row built through Scpi gets its
    // setup and commands from here alone. Its key, models, ranges, identify, sync, remoteOnSerial,
    // accuracy and resolution fields pass through unchanged.
    row.setup = kScpiSetup;
    row.configure = "CONF:VOLT:DC {range}";
    row.nplc = "VOLT:DC:NPLC {nplc}";
    row.autozeroOn = "ZERO:AUTO ON";
    row.autozeroOff = "ZERO:AUTO OFF";
    row.impedanceHigh = "INP:IMP:AUTO ON";
    row.impedanceLow = "INP:IMP:AUTO OFF";
    row.read = "READ?";
    row.error = "SYST:ERR?";
    // Because close is set here, HasSwitch is true for every row built through Scpi.
    row.close = "ROUT:CLOS (@{point})";
    return row;
}

// The rows that no *IDN? picks: the stand-in for a meter no row matches, and the operator.
constexpr std::string_view kGenericKey = "scpi";
constexpr std::string_view kManualKey = "manual";

// In the order a list of the keys shows them: the meters by name, then the generic and
// the manual row.
constexpr Family kFamilies[] = {
    Scpi({.key = "34401a",
          .title = "34401A",
          .models = k34401aModels,
          .ranges = k34401aRanges,
          .remoteOnSerial = "SYST:REM",
          .accuracyMinNplc = k34401aAccuracyNplc,
          .resolution = k34401aResolution}),
    // Not SCPI: ID? answers "HP3458A", ERRSTR? the error register, TRIG SGL one reading.
    {.key = "3458a",
     .title = "3458A",
     .models = k3458aModels,
     .ranges = k3458aRanges,
     .setup = k3458aSetup,
     .configure = "DCV {range}",
     .nplc = "NPLC {nplc}",
     .autozeroOn = "AZERO ON",
     .autozeroOff = "AZERO OFF",
     .impedanceHigh = "FIXEDZ OFF",
     .impedanceLow = "FIXEDZ ON",
     .read = "TRIG SGL",
     .error = "ERRSTR?",
     .identify = "ID?",
     .sync = "ID?",
     .syncReply = "",
     .autoCalibrate = "ACAL DCV",
     .autoCalibrateSeconds = k3458aAcalSeconds,
     .accuracyMinNplc = k3458aAccuracyNplc,
     .conditions = {.acalHours = k3458aAcalHours,
                    .ppmOfRangeWithoutNull = k3458aWithoutNullPpm,
                    .bandAboutCalibration = true,
                    .heldFor = "for PRESET, NPLC 100 and a fixed range"},
     .resolution = k3458aResolution},
    // 7 1/2 digits, the Truevolt command set.
    Scpi({.key = "34470a",
          .title = "Keysight 34470A (7½ digits)",
          .models = k34470aModels,
          .ranges = kDecadeRanges}),
    Scpi({.key = "truevolt",
          .title = "Keysight Truevolt 3446xA",
          .models = kTruevoltModels,
          .ranges = kDecadeRanges}),
    {.key = "keithley-2000",
     .title = "Keithley 2000",
     .maker = "KEITHLEY",
     .models = kKeithley2000Models,
     .ranges = kDecadeRanges,
     .setup = kKeithley2000Setup,
     .configure = ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG {range}",
     .nplc = ":SENS:VOLT:DC:NPLC {nplc}",
     .autozeroOn = ":SYST:AZER:STAT ON",
     .autozeroOff = ":SYST:AZER:STAT OFF",
     // The input impedance is fixed: over 10 GOhm to 10 V, 10 MOhm above.
     .read = ":READ?",
     .error = ":SYST:ERR?",
     .close = ":ROUT:CLOS (@{point})"},
    // 8 1/2 digits, the Model 2000's SCPI.
    {.key = "keithley-2002",
     .title = "Keithley 2002 (8½ digits)",
     .maker = "KEITHLEY",
     .models = kKeithley2002Models,
     .ranges = kTwoDecadeRanges,
     .setup = kKeithley2000Setup,
     .configure = ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG {range}",
     .nplc = ":SENS:VOLT:DC:NPLC {nplc}",
     .autozeroOn = ":SYST:AZER:STAT ON",
     .autozeroOff = ":SYST:AZER:STAT OFF",
     .read = ":READ?",
     .error = ":SYST:ERR?",
     .close = ":ROUT:CLOS (@{point})"},
    {.key = "keithley-dmm",
     .title = "Keithley DMM6500/DMM7510",
     .maker = "KEITHLEY",
     .models = kKeithleyDmmModels,
     .ranges = kDecadeRanges,
     .setup = kKeithleyDmmSetup,
     .configure = ":SENS:FUNC \"VOLT:DC\";:SENS:VOLT:RANG {range}",
     .nplc = ":SENS:VOLT:NPLC {nplc}",
     .autozeroOn = ":SENS:VOLT:AZER ON",
     .autozeroOff = ":SENS:VOLT:AZER OFF",
     .impedanceHigh = ":SENS:VOLT:INP AUTO",
     .impedanceLow = ":SENS:VOLT:INP MOHM10",
     .read = ":READ?",
     .error = ":SYST:ERR?",
     .close = ":ROUT:CLOS (@{point})"},
    {.key = "rigol-dm3000",
     .title = "Rigol DM3058/DM3068",
     .maker = "RIGOL",
     .models = kRigolModels,
     .ranges = kRigolRanges,
     .setup = kRigolSetup,
     .configure = ":MEAS:VOLT:DC {range}",
     .nplc = ":SENS:VOLT:DC:NPLC {nplc}",
     .autozeroOn = ":MEAS:AZ ON",
     .autozeroOff = ":MEAS:AZ OFF",
     .impedanceHigh = ":MEAS:VOLT:DC:IMPE 10G",
     .impedanceLow = ":MEAS:VOLT:DC:IMPE 10M",
     .read = ":READ?",
     .error = ":SYST:ERR?"},
    {.key = "siglent-sdm",
     .title = "Siglent SDM3045X/SDM3055/SDM3065X",
     .maker = "SIGLENT",
     .models = kSiglentModels,
     .ranges = kTwoDecadeRanges,
     .setup = kScpiSetup,
     .configure = "CONF:VOLT:DC {range}",
     .nplc = "VOLT:DC:NPLC {nplc}",
     .autozeroOn = "VOLT:DC:AZ ON",
     .autozeroOff = "VOLT:DC:AZ OFF",
     .impedanceHigh = "VOLT:DC:IMP 10G",
     .impedanceLow = "VOLT:DC:IMP 10M",
     .read = "READ?",
     .error = "SYST:ERR?",
     .close = "ROUT:CLOS (@{point})"},
    Scpi({.key = "praxen-sim",
          .title = "simulated meter (34401A-style)",
          .maker = "PRAXEN",
          .models = kSimModels,
          .ranges = kSimRanges,
          .conditions = {.simulated = true},
          .resolution = kSimResolution}),
    Scpi({.key = kGenericKey,
          .title = "generic SCPI meter (34401A-style)",
          .models = kNoModels,
          .ranges = kDecadeRanges}),
    // No commands: the operator sets the meter and types each reading.
    {.key = kManualKey,
     .title = "meter read by the operator",
     .models = kNoModels,
     .ranges = kDecadeRanges},
};

// Compares keys exactly and is evaluated at compile time for the assertion below.
constexpr bool HasRow(std::string_view key) {
    for (const Family& f : kFamilies)
        if (f.key == key) return true;
    return false;
}
// An exact key match is also a case-insensitive match, so FindFamily finds both rows, and
// GenericFamily and ManualFamily never dereference nullptr.
static_assert(HasRow(kGenericKey) && HasRow(kManualKey));

// Compares character by character after toupper, going through unsigned char so that bytes above
// 127 stay in toupper's range. An empty prefix always matches. For example, "hp3458a" starts with
// "HP3458A".
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

// Tries the part at every offset where it still fits. An empty part therefore matches any string,
// including an empty one, and a part longer than s never matches. For example, "Keithley
// Instruments Inc." contains "KEITHLEY".
bool ContainsNoCase(std::string_view s, std::string_view part) {
    for (size_t i = 0; i + part.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), part)) return true;
    return false;
}

// Strips only spaces; tabs, CR and LF stay in place.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// The span covers the static table, so it never dangles.
std::span<const Family> Families() {
    return kFamilies;
}

// Joins the keys with ", " and no leading separator, so the result reads "34401a, 3458a, 34470a,
// …, scpi, manual".
std::string FamilyKeys() {
    std::string keys;
    for (const Family& f : kFamilies) keys += (keys.empty() ? "" : ", ") + std::string(f.key);
    return keys;
}

// Cannot be nullptr, as the static_assert above guarantees.
const Family& GenericFamily() {
    return *FindFamily(kGenericKey);
}

const Family& ManualFamily() {
    return *FindFamily(kManualKey);
}

// Equal lengths plus a case-insensitive prefix match amount to case-insensitive equality. For
// example, "SCPI" finds the generic row, while "scp" finds nothing.
const Family* FindFamily(std::string_view key) {
    for (const Family& f : kFamilies)
        if (f.key.size() == key.size() && StartsWithNoCase(f.key, key)) return &f;
    return nullptr;
}

// Splits the reply into maker and model fields and returns the first row in table order that fits.
// For example, "KEITHLEY INSTRUMENTS INC.,MODEL 2000,SERIAL,FW" gives the maker "KEITHLEY
// INSTRUMENTS INC." and the model "MODEL 2000", which picks keithley-2000. "HP3458A" has no comma,
// so it leaves the maker empty.
const Family* MatchIdentity(std::string_view idn) {
    const size_t comma = idn.find(',');
    // A meter older than *IDN? names its model alone ("HP3458A").
    const bool modelOnly = comma == std::string_view::npos;
    const std::string_view maker = modelOnly ? std::string_view{} : Trim(idn.substr(0, comma));
    // The model is the second field, cut at the next comma and trimmed. A reply with only one
    // comma takes everything after that comma.
    std::string_view model = modelOnly ? Trim(idn) : idn.substr(comma + 1);
    model = Trim(model.substr(0, model.find(',')));
    for (const Family& f : kFamilies) {
        // A reply with a comma is compared only against rows that ask "*IDN?". A reply without one
        // is compared only against rows that ask something else.
        if (modelOnly != (f.identify != "*IDN?")) continue;
        // Rows with no maker accept any maker field, including an empty one.
        if (!f.maker.empty() && !ContainsNoCase(maker, f.maker)) continue;
        // Matching is by prefix, so a reply model such as "34401A-X" still picks the 34401a row.
        for (std::string_view m : f.models)
            if (!m.empty() && StartsWithNoCase(model, m)) return &f;
    }
    return nullptr;
}

// Relies on each row listing its ranges in ascending order, and uses the magnitude of the voltage.
// For example, 1.5 V gets the 10 V range on 34401a and the 2 V range on a 2 × 10^n row. 1500 V
// gets nullptr.
const Range* RangeFor(const Family& family, double volts) {
    for (const Range& r : family.ranges)
        if (std::fabs(volts) <= r.volts * (1 + kRangeSlack)) return &r;
    return nullptr;
}

// The range must match a row range to within the slack. Even then, the result is nullopt where
// that row leaves the 1-year figure unknown. Rows that set no accuracyMinNplc have 0, so any
// non-negative NPLC passes.
std::optional<Accuracy> AccuracyAt(const Family& family, double rangeVolts, double nplc) {
    if (nplc < family.accuracyMinNplc) return std::nullopt;
    for (const Range& r : family.ranges)
        if (std::fabs(r.volts - rangeVolts) <= r.volts * kRangeSlack) return r.accuracy;
    return std::nullopt;
}

namespace {

// Uses the same match as AccuracyAt and returns the range itself, so the caller can reach all of
// its intervals.
const Range* ExactRange(const Family& family, double rangeVolts) {
    for (const Range& r : family.ranges)
        if (std::fabs(r.volts - rangeVolts) <= r.volts * kRangeSlack) return &r;
    return nullptr;
}

// %g keeps six significant digits and drops trailing zeros: 0.1 gives "0.1", 23 gives "23", and
// 1000 gives "1000".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// Every early return leaves accuracy empty and notStated filled. Only the final return sets
// accuracy.
ChosenAccuracy ChooseAccuracy(const Family& family, const MeasuringConditions& at) {
    ChosenAccuracy chosen;
    const Range* range = ExactRange(family, at.rangeVolts);
    const AccuracyConditions& c = family.conditions;
    // A range with only 24-hour or 90-day figures but no 1-year figure is also refused here. This
    // covers the 3458a's ranges other than 10 V.
    if (range == nullptr || !range->accuracy) {
        chosen.notStated = "the row of the " + std::string(family.title) +
                           " gives no accuracy for the " + Number(at.rangeVolts) + " V range";
        return chosen;
    }
    // Checked before NPLC, so the simulated row gives its zero figure at any integration time.
    if (c.simulated) {
        chosen.accuracy = range->accuracy;
        chosen.interval = "simulated";
        chosen.conditions = "a simulation: no error beyond its noise and its resolution";
        return chosen;
    }
    if (at.nplc < family.accuracyMinNplc) {
        chosen.notStated = std::string(c.source) + "'s figures hold at NPLC " +
                           Number(family.accuracyMinNplc) + " and above; NPLC " + Number(at.nplc) +
                           " was used";
        return chosen;
    }
    // Applies only to rows with acalHours. For example, with a 24-hour limit, 25 hours or no value
    // at all states no figure.
    if (c.acalHours && (!at.hoursSinceAutoCalibration || *at.hoursSinceAutoCalibration < 0 ||
                        *at.hoursSinceAutoCalibration > *c.acalHours)) {
        chosen.notStated = std::string(c.source) + "'s figures hold within " +
                           Number(*c.acalHours) + " hours of the meter's auto-calibration (" +
                           std::string(family.autoCalibrate) + "), and none is known to have run";
        return chosen;
    }
    // The interval since the meter's calibration.
    std::optional<Accuracy> figure = range->accuracy;
    // Non-empty only for rows whose band is about their calibration temperature. The certificate
    // overload clears that flag when the certificate gives a reference.
    const std::string referenceText =
        c.bandAboutCalibration
            ? " (its calibration temperature taken as " + Number(c.referenceC) + " °C)"
            : "";
    bool within24HourBand = false;
    chosen.interval = "1 year";
    // Without a calibration age, the 1-year figure is still adjusted for temperature below.
    if (!at.daysSinceCalibration) {
        chosen.conditions = "meter calibration date not given: the 1-year figure taken";
    } else if (*at.daysSinceCalibration > kDaysOfYear &&
               (!range->accuracy2Years || *at.daysSinceCalibration > kDaysOfTwoYears)) {
        // For example, 400 days with no 2-year figure states none, and 800 days states none even
        // with a 2-year figure.
        chosen.notStated = "the meter's calibration is " +
                           std::to_string(*at.daysSinceCalibration) + " days old, beyond " +
                           std::string(c.source) + "'s " +
                           (range->accuracy2Years ? "2 years" : "1 year");
        return chosen;
    } else if (*at.daysSinceCalibration > kDaysOfYear) {
        // For example, the 3458a 10 V range at 500 days takes Ppm(14, 0.05), and then gets 0.15
        // ppm of range added.
        figure = range->accuracy2Years;
        chosen.interval = "2 years";
        chosen.conditions =
            "meter calibrated " + std::to_string(*at.daysSinceCalibration) + " days before";
    } else {
        chosen.conditions =
            "meter calibrated " + std::to_string(*at.daysSinceCalibration) + " days before";
        // The 24-hour figure holds within a day of the calibration, known to the hour, and
        // within a degree of its temperature; elsewhere the next interval's figure does.
        const bool within24Hours =
            at.hoursSinceCalibration && *at.hoursSinceCalibration <= kHoursOf24Hours;
        // Uses the narrower 24-hour band, 1 °C by default: 23.8 °C qualifies, but 24.5 °C does
        // not.
        const bool nearReference =
            at.temperatureC && std::fabs(*at.temperatureC - c.referenceC) <= c.band24HoursC;
        // The 24-hour figure needs all three conditions. If any fails, the 90-day or 1-year figure
        // applies instead.
        if (range->accuracy24Hours && within24Hours && nearReference) {
            figure = range->accuracy24Hours;
            chosen.interval = "24 hours";
            chosen.conditions = "meter calibrated " + Number(*at.hoursSinceCalibration) +
                                " hours before; within " + Number(c.band24HoursC) + " °C of " +
                                Number(c.referenceC) + " °C" + referenceText;
            // Skips the temperature handling below, because the 24-hour band is already inside the
            // wider one.
            within24HourBand = true;
        } else {
            // Explains only why a range that has a 24-hour figure did not get it within a day. An
            // hour count above 24 adds no note.
            if (range->accuracy24Hours && *at.daysSinceCalibration <= 1) {
                if (!at.hoursSinceCalibration)
                    chosen.conditions +=
                        " (a date without a time: the 24-hour figure needs the calibration "
                        "within 24 hours)";
                else if (within24Hours)
                    chosen.conditions += " (the 24-hour figure holds only within " +
                                         Number(c.band24HoursC) + " °C of " + Number(c.referenceC) +
                                         " °C)";
            }
            // For example, 34401a 10 V at 60 days takes Ppm(20, 5), while at 91 days it keeps the
            // 1-year Ppm(35, 5).
            if (*at.daysSinceCalibration <= kDaysOf90Days && range->accuracy90Days) {
                figure = range->accuracy90Days;
                chosen.interval = "90 days";
            }
        }
    }
    // With the defaults of 23 °C and 5 °C, the band runs from 18 °C to 28 °C.
    const double low = c.referenceC - c.bandC;
    const double high = c.referenceC + c.bandC;
    const std::string bandText = Number(low) + " °C to " + Number(high) + " °C" + referenceText;
    if (within24HourBand) {
        // Within a degree of its calibration temperature: no coefficient to add.
    } else if (!at.temperatureC) {
        chosen.conditions += "; temperature not given: " + bandText + " assumed";
    } else if (*at.temperatureC < low || *at.temperatureC > high) {
        // For example, the 3458a row has no coefficient, so any temperature outside its band
        // states no figure.
        if (!range->perDegree) {
            chosen.notStated = "at " + Number(*at.temperatureC) + " °C, outside " +
                               std::string(c.source) + "'s " + bandText +
                               " (it states no temperature coefficient), no figure "
                               "is stated";
            return chosen;
        }
        // A coefficient is applied only between leastC and mostC, 0 °C to 55 °C by default.
        if (*at.temperatureC < c.leastC || *at.temperatureC > c.mostC) {
            chosen.notStated = "at " + Number(*at.temperatureC) + " °C, outside the " +
                               Number(c.leastC) + " °C to " + Number(c.mostC) + " °C for which " +
                               std::string(c.source) +
                               " states its temperature "
                               "coefficient, no figure is stated";
            return chosen;
        }
        // Counts degrees from the nearer band edge. For example, 34401a 10 V 1 year at 33 °C gives
        // 5 degrees, so 35 + 5 × 5 = 60 ppm of reading and 5 + 1 × 5 = 10 ppm of range.
        const double degrees =
            *at.temperatureC < low ? low - *at.temperatureC : *at.temperatureC - high;
        // figure holds a value here, because each branch that set it first checked that its source
        // interval existed.
        figure->ppmOfReading += range->perDegree->ppmOfReading * degrees;
        figure->ppmOfRange += range->perDegree->ppmOfRange * degrees;
        chosen.conditions += "; at " + Number(*at.temperatureC) + " °C, " + Number(degrees) +
                             " °C outside " + bandText + ": the temperature coefficient added";
    } else {
        chosen.conditions += "; at " + Number(*at.temperatureC) + " °C, within " + bandText;
    }
    // The value is present here, because the check at the top returns whenever acalHours is set
    // and no auto-calibration time is given.
    if (c.acalHours)
        chosen.conditions += "; auto-calibrated (" + std::string(family.autoCalibrate) + ") " +
                             Number(*at.hoursSinceAutoCalibration) + " hours before";
    // Added after the temperature coefficient, so this term is never scaled by degrees.
    if (c.ppmOfRangeWithoutNull > 0) {
        figure->ppmOfRange += c.ppmOfRangeWithoutNull;
        chosen.conditions += "; without the meter's null: " + Number(c.ppmOfRangeWithoutNull) +
                             " ppm of range added";
    }
    // Puts the settings first, ahead of everything gathered above.
    if (!c.heldFor.empty()) chosen.conditions = std::string(c.heldFor) + "; " + chosen.conditions;
    chosen.accuracy = figure;
    return chosen;
}

// Uses the certificate only for the range it covers. On any other range, it gives the row's own
// result with the reason attached, either before the conditions or after notStated.
ChosenAccuracy ChooseAccuracy(const Family& family, const MeasuringConditions& at,
                              const CertifiedAccuracy& own) {
    if (std::fabs(own.rangeVolts - at.rangeVolts) > own.rangeVolts * kRangeSlack) {
        ChosenAccuracy chosen = ChooseAccuracy(family, at);
        const std::string why = own.source + " gives figures for the " + Number(own.rangeVolts) +
                                " V range only, not the " + Number(at.rangeVolts) + " V one";
        if (chosen.accuracy)
            chosen.conditions = "the row's figures: " + why + "; " + chosen.conditions;
        else
            chosen.notStated += " (" + why + ")";
        return chosen;
    }
    // The row with the certificate's range and figures in place of its own.
    Range range;
    // Starts from the row's range, so the token and coefficient survive when the certificate lacks
    // them. If the row has no such range, the copy starts empty.
    if (const Range* row = ExactRange(family, at.rangeVolts)) range = *row;
    range.volts = own.rangeVolts;
    // Every interval is replaced, empty ones included. A certificate without a 1-year figure
    // therefore states nothing, even when it gives a 24-hour one, because the 1-year check comes
    // first.
    range.accuracy24Hours = own.hours24;
    range.accuracy90Days = own.days90;
    range.accuracy = own.year1;
    range.accuracy2Years = own.years2;
    if (own.perDegree) range.perDegree = own.perDegree;
    // certified.ranges points at the local range, so this copy is only usable within this call.
    Family certified = family;
    certified.ranges = std::span<const Range>(&range, 1);
    AccuracyConditions& c = certified.conditions;
    c.source = own.source;
    c.simulated = false;  // the laboratory states figures for it: they are taken as stated
    if (own.referenceC) {
        c.referenceC = *own.referenceC;
        c.bandAboutCalibration = false;  // the certificate states its temperature
    }
    // Unset bands keep the row's values: 5 °C and 1 °C unless the row changes them.
    if (own.bandC) c.bandC = *own.bandC;
    if (own.band24HoursC) c.band24HoursC = *own.band24HoursC;
    // The row's NPLC minimum, auto-calibration limit, null term and settings still apply. For
    // example, a 3458a certificate still needs auto-calibration within 24 hours and still gets
    // 0.15 ppm of range added.
    ChosenAccuracy chosen = ChooseAccuracy(certified, at);
    if (chosen.accuracy) chosen.conditions = own.source + "'s figures; " + chosen.conditions;
    return chosen;
}

// Relies on steps in ascending minNplc order: the last step at or below nplc wins. For example,
// 34401a at 10 V and NPLC 1 takes 3e-6 × 10 = 30 µV, and NPLC 0.01 gives nothing. The 3458a at
// NPLC 10 also gives nothing.
std::optional<double> ResolutionVolts(const Family& family, double rangeVolts, double nplc) {
    std::optional<double> step;
    for (const ResolutionStep& s : family.resolution)
        if (nplc >= s.minNplc) step = s.ofRange * rangeVolts;
    return step;
}

}  // namespace meter
