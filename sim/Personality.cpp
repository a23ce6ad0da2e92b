/*
 * Holds the fixed meter families as static data: range and NPLC lists, a command table every SCPI
 * family shares, each family's own rows, and one Personality row per key that points into these.
 * The lookups only read this constexpr data, so the spans and pointers they return stay valid for
 * the whole run. Row 0 is the default, and keys are found in any case.
 */
#include "Personality.h"

#include <string>

namespace praxensim::meter {
namespace {

// Full-scale ranges in volts, ascending as Personality::ranges requires. Both sets end at 1000 V
// instead of continuing their pattern.
constexpr double kDecadeRanges[] = {0.1, 1, 10, 100, 1000};
constexpr double kTwoDecadeRanges[] = {0.2, 2, 20, 200, 1000};
// These are discrete NPLC steps: the 34401A-style families leave nplcContinuous false.
constexpr double k34401aNplc[] = {0.02, 0.2, 1, 10, 100};
// Each two-value list is used only by a family with nplcContinuous true, so its two values are the
// lowest and highest NPLC, and any value between them is taken.
constexpr double kKeithley2000Nplc[] = {0.01, 10};
constexpr double kKeithley2002Nplc[] = {0.01, 50};
constexpr double kKeithleyDmmNplc[] = {0.0005, 15};
// The Rigol and Siglent lists are discrete steps, since those rows keep nplcContinuous false.
constexpr double kRigolNplc[] = {0.006, 0.02, 0.06, 0.2, 1, 2, 10, 100};
constexpr double kSiglentNplc[] = {0.005, 0.05, 0.5, 1, 10, 100};
constexpr double k3458aNplc[] = {0.0001, 1000};

// What every family here shares: reading, the trigger model, the error queue, the
// scanner on the leads' board, remote and local. A family's own rows come first.
constexpr Command kShared[] = {
    {"READ?", Op::Read},
    {"INITiate[:IMMediate]", Op::Initiate},
    {"FETCh?", Op::Fetch},
    {"ABORt", Op::Abort},
    {"TRIGger:SOURce", Op::TriggerSource, Params::One},
    {"TRIGger:SOURce?", Op::TriggerSourceQuery},
    {"TRIGger:COUNt", Op::TriggerCount, Params::One},
    {"TRIGger:COUNt?", Op::TriggerCountQuery},
    {"SAMPle:COUNt", Op::SampleCount, Params::One},
    {"SAMPle:COUNt?", Op::SampleCountQuery},
    {"SYSTem:ERRor[:NEXT]?", Op::ErrorNext},
    {"SYSTem:VERSion?", Op::Version},
    {"SYSTem:REMote", Op::Remote},
    {"SYSTem:LOCal", Op::Local},
    {"ROUTe:CLOSe", Op::Close, Params::One},
    {"CONFigure?", Op::ConfigureQuery},
    {"CONFigure[:VOLTage][:DC]", Op::Configure, Params::Any},
    {"MEASure[:VOLTage][:DC]?", Op::Measure, Params::Any},
    {"[SENSe:]FUNCtion[:ON]?", Op::FunctionQuery},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]", Op::Range, Params::One},
    {"[SENSe:]VOLTage[:DC]:RANGe[:UPPer]?", Op::RangeQuery, Params::Optional},
    {"[SENSe:]VOLTage[:DC]:NPLCycles", Op::Nplc, Params::One},
    {"[SENSe:]VOLTage[:DC]:NPLCycles?", Op::NplcQuery, Params::Optional},
};

// 34401A, the Truevolt series and the simulated meter's own identity.
constexpr Command k34401aCommands[] = {
    {"[SENSe:]FUNCtion[:ON]", Op::Function, Params::One},
    {"[SENSe:]ZERO:AUTO", Op::Autozero, Params::One},
    {"[SENSe:]ZERO:AUTO?", Op::AutozeroQuery},
    {"INPut:IMPedance:AUTO", Op::Impedance, Params::One},
    {"INPut:IMPedance:AUTO?", Op::ImpedanceQuery},
    {"[SENSe:]VOLTage[:DC]:RANGe:AUTO", Op::RangeAuto, Params::One},
    {"[SENSe:]VOLTage[:DC]:RANGe:AUTO?", Op::RangeAutoQuery},
    {"[SENSe:]VOLTage[:DC]:RESolution", Op::Accepted, Params::One},
    {"[SENSe:]VOLTage[:DC]:RESolution?", Op::ResolutionQuery},
    {"DISPlay[:STATe]", Op::Accepted, Params::One},
    {"DISPlay:TEXT[:DATA]", Op::Accepted, Params::One},
    {"DISPlay:TEXT:CLEar", Op::Accepted},
};

// Model 2000: autozero is a system setting; the input impedance is fixed.
constexpr Command kKeithley2000Commands[] = {
    {"[SENSe:]FUNCtion[:ON]", Op::Function, Params::One},
    {"SYSTem:AZERo[:STATe]", Op::Autozero, Params::One},
    {"SYSTem:AZERo[:STATe]?", Op::AutozeroQuery},
    {"INITiate:CONTinuous", Op::Accepted, Params::One},
    {"FORMat:ELEMents", Op::Accepted, Params::Any},
};

// DMM6500 and DMM7510 in their SCPI command set.
constexpr Command kKeithleyDmmCommands[] = {
    {"[SENSe:]FUNCtion[:ON]", Op::Function, Params::One},
    {"[SENSe:]VOLTage[:DC]:AZERo[:STATe]", Op::Autozero, Params::One},
    {"[SENSe:]VOLTage[:DC]:AZERo[:STATe]?", Op::AutozeroQuery},
    {"[SENSe:]VOLTage[:DC]:INPutimpedance", Op::Impedance, Params::One},
    {"[SENSe:]VOLTage[:DC]:INPutimpedance?", Op::ImpedanceQuery},
};

// DM3058 and DM3068: the function and the range set through MEASure, ranges by number.
constexpr Command kRigolCommands[] = {
    {"FUNCtion:VOLTage:DC", Op::Function},
    {"MEASure:VOLTage:DC", Op::Range, Params::One},
    {"MEASure:VOLTage:DC?", Op::RangeQuery},
    {"MEASure:AZ", Op::Autozero, Params::One},
    {"MEASure:AZ?", Op::AutozeroQuery},
    {"MEASure:VOLTage:DC:IMPEdance", Op::Impedance, Params::One},
    {"MEASure:VOLTage:DC:IMPEdance?", Op::ImpedanceQuery},
};

// SDM3045X, SDM3055 and SDM3065X.
constexpr Command kSiglentCommands[] = {
    {"[SENSe:]FUNCtion[:ON]", Op::Function, Params::One},
    {"[SENSe:]VOLTage[:DC]:AZ[:STATe]", Op::Autozero, Params::One},
    {"[SENSe:]VOLTage[:DC]:AZ[:STATe]?", Op::AutozeroQuery},
    {"[SENSe:]VOLTage[:DC]:IMPedance", Op::Impedance, Params::One},
    {"[SENSe:]VOLTage[:DC]:IMPedance?", Op::ImpedanceQuery},
};

// Row order matters. Index 0 is what DefaultPersonality returns, and PersonalityKeys lists the
// keys in this order. Every key is written in lower case because FindPersonality lowers only its
// argument. Fields left out keep Personality's defaults: SCPI, a scanner, discrete NPLC, ranges by
// value, and no impedance words, so impedance is switched ON/OFF. Several families share one
// command table and differ only in identity, ranges and NPLC. The 3458a row sets no commands, so
// its span of SCPI rows is empty.
constexpr Personality kPersonalities[] = {
    {.key = "sim",
     .identity = "PRAXEN,SIM-DMM 34401A-style,0,1.0",
     .commands = k34401aCommands,
     .ranges = kDecadeRanges,
     .nplcSteps = k34401aNplc,
     .functionName = "\"VOLT\""},
    // sigrok's scpi-dmm driver knows the 34401A by exactly this maker's name.
    // The 34401A has no scanner: ROUT:CLOS is -113 there.
    {.key = "34401a",
     .identity = "HEWLETT-PACKARD,34401A,0,11-5-2",
     .commands = k34401aCommands,
     .ranges = kDecadeRanges,
     .nplcSteps = k34401aNplc,
     .functionName = "\"VOLT\"",
     .scanner = false},
    {.key = "truevolt",
     .identity = "Keysight Technologies,34465A,MY00000001,A.03.01-03.15-03.01-00.52-03-02",
     .commands = k34401aCommands,
     .ranges = kDecadeRanges,
     .nplcSteps = k34401aNplc,
     .functionName = "\"VOLT\""},
    {.key = "keithley-2000",
     .identity = "KEITHLEY INSTRUMENTS INC.,MODEL 2000,0000001,A20  /A02",
     .commands = kKeithley2000Commands,
     .ranges = kDecadeRanges,
     .nplcSteps = kKeithley2000Nplc,
     .nplcContinuous = true,
     .functionName = "\"VOLT:DC\""},
    {.key = "keithley-2002",
     .identity = "KEITHLEY INSTRUMENTS INC.,MODEL 2002,0000002,A01  /A01",
     .commands = kKeithley2000Commands,
     .ranges = kTwoDecadeRanges,
     .nplcSteps = kKeithley2002Nplc,
     .nplcContinuous = true,
     .functionName = "\"VOLT:DC\""},
    {.key = "34470a",
     .identity = "Keysight Technologies,34470A,MY00000002,A.02.14-02.40-02.14-00.49-01-01",
     .commands = k34401aCommands,
     .ranges = kDecadeRanges,
     .nplcSteps = k34401aNplc,
     .functionName = "\"VOLT\""},
    {.key = "keithley-dmm",
     .identity = "KEITHLEY INSTRUMENTS,MODEL DMM6500,00000001,1.7.12b",
     .commands = kKeithleyDmmCommands,
     .ranges = kDecadeRanges,
     .nplcSteps = kKeithleyDmmNplc,
     .nplcContinuous = true,
     .functionName = "\"VOLT:DC\"",
     .impedanceHigh = "AUTO",
     .impedanceLow = "MOHM10"},
    {.key = "rigol-dm3000",
     .identity = "Rigol Technologies,DM3068,DM3O000000001,01.01.00.02.02.00",
     .commands = kRigolCommands,
     .ranges = kTwoDecadeRanges,
     .rangeByIndex = true,
     .nplcSteps = kRigolNplc,
     .functionName = "DCV",
     .impedanceHigh = "10G",
     .impedanceLow = "10M"},
    {.key = "siglent-sdm",
     .identity = "Siglent Technologies,SDM3065X,SDM36000000001,1.01.01.25",
     .commands = kSiglentCommands,
     .ranges = kTwoDecadeRanges,
     .nplcSteps = kSiglentNplc,
     .functionName = "\"VOLT\"",
     .impedanceHigh = "10G",
     .impedanceLow = "10M"},
    // Its commands are its own language's (SimMeter3458.cpp), not rows of this table.
    {.key = "3458a",
     .language = Language::Hp3458,
     .identity = "HP3458A",
     .ranges = kDecadeRanges,
     .nplcSteps = k3458aNplc,
     .nplcContinuous = true,
     .scanner = false},
};

}  // namespace

// A family's own rows are searched before these, so its own row decides wherever both match. For
// example, rigol-dm3000's "MEASure:VOLTage:DC?" maps to RangeQuery ahead of the shared
// "MEASure[:VOLTage][:DC]?" Measure row.
std::span<const Command> SharedCommands() {
    return kShared;
}

// A span over every row, in table order.
std::span<const Personality> Personalities() {
    return kPersonalities;
}

// Keys in any case ("34401A").
const Personality* FindPersonality(std::string_view key) {
    // Only ASCII A to Z are lowered, byte by byte, so the result does not depend on the locale,
    // and other bytes pass unchanged.
    const auto lower = [](std::string_view s) {
        std::string out(s);
        // For example, "34401A" becomes "34401a" and "Keithley-2000" becomes "keithley-2000".
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    };
    // The argument is lowered again on each row. Only case is forgiven, so "SIM" finds "sim", but
    // "sim " with a trailing blank finds nothing.
    for (const Personality& p : kPersonalities)
        if (p.key == lower(key)) return &p;
    // No row's key matched. Callers must check for nullptr before using the result.
    return nullptr;
}

// Joins the keys with ", " in table order, for example "sim, 34401a, truevolt, ...".
std::string PersonalityKeys() {
    std::string keys;
    // The first key goes in without a separator, because keys is still empty at that point.
    for (const Personality& p : kPersonalities)
        keys += (keys.empty() ? "" : ", ") + std::string(p.key);
    return keys;
}

// The "sim" row, which ServeOptions takes by default. Moving another row to the front would change
// the default identity and command set.
const Personality& DefaultPersonality() {
    return kPersonalities[0];
}

}  // namespace praxensim::meter
