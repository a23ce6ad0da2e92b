#include "Family.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace meter {
namespace {

using namespace std::string_view_literals;

constexpr double kRangeSlack = 1e-9;

// 34401A data sheet, 1 year, 23 C +/- 5 C, 6 1/2 digits (NPLC 10 or 100), after warm-up.
constexpr Range k34401aRanges[] = {{0.1, "0.1", Accuracy{50, 35}},
                                   {1, "1", Accuracy{40, 7}},
                                   {10, "10", Accuracy{35, 5}},
                                   {100, "100", Accuracy{45, 6}},
                                   {1000, "1000", Accuracy{45, 10}}};
constexpr double k34401aAccuracyNplc = 10;

// The same ranges with the accuracy left unknown: rows whose data sheet figures we have
// not checked say so rather than guess.
constexpr Range kDecadeRanges[] = {{0.1, "0.1", std::nullopt},
                                   {1, "1", std::nullopt},
                                   {10, "10", std::nullopt},
                                   {100, "100", std::nullopt},
                                   {1000, "1000", std::nullopt}};
// Meters of 2 x 10^n ranges.
constexpr Range kTwoDecadeRanges[] = {{0.2, "0.2", std::nullopt},
                                      {2, "2", std::nullopt},
                                      {20, "20", std::nullopt},
                                      {200, "200", std::nullopt},
                                      {1000, "1000", std::nullopt}};
// Rigol's DM3000 names its ranges by number.
constexpr Range kRigolRanges[] = {{0.2, "0", std::nullopt},
                                  {2, "1", std::nullopt},
                                  {20, "2", std::nullopt},
                                  {200, "3", std::nullopt},
                                  {1000, "4", std::nullopt}};

constexpr std::string_view kScpiSetup[] = {"*CLS"sv};
constexpr std::string_view kKeithley2000Setup[] = {"*CLS"sv, ":INIT:CONT OFF"sv,
                                                   ":FORM:ELEM READ"sv};
constexpr std::string_view kKeithleyDmmSetup[] = {"*CLS"sv};
constexpr std::string_view kRigolSetup[] = {"*CLS"sv, ":FUNC:VOLT:DC"sv};

constexpr std::string_view kNoModels[] = {""sv};  // matches only by --meter-model
constexpr std::string_view k34401aModels[] = {"34401A"sv};
constexpr std::string_view kTruevoltModels[] = {"34460A"sv, "34461A"sv, "34465A"sv, "34470A"sv};
constexpr std::string_view kSimModels[] = {"SIM-DMM"sv};
constexpr std::string_view kKeithley2000Models[] = {"MODEL 2000"sv};
constexpr std::string_view kKeithleyDmmModels[] = {"MODEL DMM6500"sv, "MODEL DMM7510"sv};
constexpr std::string_view kRigolModels[] = {"DM3058"sv, "DM3068"sv};
constexpr std::string_view kSiglentModels[] = {"SDM3045X"sv, "SDM3055"sv, "SDM3065X"sv};

// The 34401A-style command set.
constexpr Family Scpi(std::string_view key, std::string_view title, std::string_view maker,
                      std::span<const std::string_view> models, std::span<const Range> ranges,
                      double accuracyMinNplc = 0) {
    return Family{key,
                  title,
                  maker,
                  models,
                  ranges,
                  kScpiSetup,
                  "CONF:VOLT:DC {range}",
                  "VOLT:DC:NPLC {nplc}",
                  "ZERO:AUTO ON",
                  "ZERO:AUTO OFF",
                  "INP:IMP:AUTO ON",
                  "INP:IMP:AUTO OFF",
                  "READ?",
                  "SYST:ERR?",
                  "ROUT:CLOS (@{point})",
                  accuracyMinNplc};
}

constexpr Family kGeneric =
    Scpi("scpi", "generic SCPI meter (34401A-style)", "", kNoModels, kDecadeRanges);

constexpr Family kManual{"manual",
                         "meter read by the operator",
                         "",
                         kNoModels,
                         kDecadeRanges,
                         {},
                         "",
                         "",
                         "",
                         "",
                         "",
                         "",
                         "",
                         "",
                         "",
                         0};

constexpr Family kFamilies[] = {
    kGeneric,
    Scpi("34401a", "34401A", "", k34401aModels, k34401aRanges, k34401aAccuracyNplc),
    Scpi("truevolt", "Keysight Truevolt 3446xA/34470A", "", kTruevoltModels, kDecadeRanges),
    Scpi("praxen-sim", "simulated meter (34401A-style)", "PRAXEN", kSimModels, kDecadeRanges),
    Family{"keithley-2000", "Keithley 2000", "KEITHLEY", kKeithley2000Models, kDecadeRanges,
           kKeithley2000Setup, ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG {range}",
           ":SENS:VOLT:DC:NPLC {nplc}", ":SYST:AZER:STAT ON", ":SYST:AZER:STAT OFF",
           // The input impedance is fixed: over 10 GOhm to 10 V, 10 MOhm above.
           "", "", ":READ?", ":SYST:ERR?", ":ROUT:CLOS (@{point})", 0},
    Family{"keithley-dmm", "Keithley DMM6500/DMM7510", "KEITHLEY", kKeithleyDmmModels,
           kDecadeRanges, kKeithleyDmmSetup, ":SENS:FUNC \"VOLT:DC\";:SENS:VOLT:RANG {range}",
           ":SENS:VOLT:NPLC {nplc}", ":SENS:VOLT:AZER ON", ":SENS:VOLT:AZER OFF",
           ":SENS:VOLT:INP AUTO", ":SENS:VOLT:INP MOHM10", ":READ?", ":SYST:ERR?",
           ":ROUT:CLOS (@{point})", 0},
    Family{"rigol-dm3000", "Rigol DM3058/DM3068", "RIGOL", kRigolModels, kRigolRanges, kRigolSetup,
           ":MEAS:VOLT:DC {range}", ":SENS:VOLT:DC:NPLC {nplc}", ":MEAS:AZ ON", ":MEAS:AZ OFF",
           ":MEAS:VOLT:DC:IMPE 10G", ":MEAS:VOLT:DC:IMPE 10M", ":READ?", ":SYST:ERR?", "", 0},
    Family{"siglent-sdm", "Siglent SDM3045X/SDM3055/SDM3065X", "SIGLENT", kSiglentModels,
           kTwoDecadeRanges, kScpiSetup, "CONF:VOLT:DC {range}", "VOLT:DC:NPLC {nplc}",
           "VOLT:DC:AZ ON", "VOLT:DC:AZ OFF", "VOLT:DC:IMP 10G", "VOLT:DC:IMP 10M", "READ?",
           "SYST:ERR?", "ROUT:CLOS (@{point})", 0},
};

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

bool ContainsNoCase(std::string_view s, std::string_view part) {
    for (size_t i = 0; i + part.size() <= s.size(); ++i)
        if (StartsWithNoCase(s.substr(i), part)) return true;
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

std::span<const Family> Families() {
    return kFamilies;
}

const Family& GenericFamily() {
    return kFamilies[0];
}

const Family& ManualFamily() {
    return kManual;
}

const Family* FindFamily(std::string_view key) {
    if (key == kManual.key) return &kManual;
    for (const Family& f : kFamilies)
        if (f.key == key) return &f;
    return nullptr;
}

const Family* MatchIdentity(std::string_view idn) {
    const size_t comma = idn.find(',');
    if (comma == std::string_view::npos) return nullptr;
    const std::string_view maker = Trim(idn.substr(0, comma));
    std::string_view model = idn.substr(comma + 1);
    model = Trim(model.substr(0, model.find(',')));
    for (const Family& f : kFamilies) {
        if (!f.maker.empty() && !ContainsNoCase(maker, f.maker)) continue;
        for (std::string_view m : f.models)
            if (!m.empty() && StartsWithNoCase(model, m)) return &f;
    }
    return nullptr;
}

const Range* RangeFor(const Family& family, double volts) {
    for (const Range& r : family.ranges)
        if (std::fabs(volts) <= r.volts * (1 + kRangeSlack)) return &r;
    return nullptr;
}

std::optional<Accuracy> AccuracyAt(const Family& family, double rangeVolts, double nplc) {
    if (nplc < family.accuracyMinNplc) return std::nullopt;
    for (const Range& r : family.ranges)
        if (std::fabs(r.volts - rangeVolts) <= r.volts * kRangeSlack) return r.accuracy;
    return std::nullopt;
}

}  // namespace meter
