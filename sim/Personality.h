#pragma once
// The meters the simulated one can pass for: per family its *IDN? reply and its command
// set as the family's programming manual gives it, as data rows. Each row is our own copy,
// apart from the meter layer's family rows, so that the two check each other.

#include <span>
#include <string>
#include <string_view>

namespace praxensim::meter {

// What a command does; the common commands ('*') are the same for every family.
enum class Op {
    Configure,       // DC volts [RANGE[,RESOLUTION]]
    ConfigureQuery,  // "VOLT +1.000000E+01,+1.000000E-05"
    Measure,         // configure and read
    Read,            // INIT and FETC?
    Initiate,
    Fetch,
    Abort,
    Function,  // select DC volts: a quoted name, or none where the header names it
    FunctionQuery,
    Range,
    RangeQuery,
    Nplc,
    NplcQuery,
    Autozero,
    AutozeroQuery,
    Impedance,  // a switch (INP:IMP:AUTO) or the family's two words
    ImpedanceQuery,
    TriggerSource,
    TriggerSourceQuery,
    TriggerCount,
    TriggerCountQuery,
    SampleCount,
    SampleCountQuery,
    Close,  // ROUT:CLOS (@NNN)
    ErrorNext,
    Version,
    Remote,
    Local,
    Accepted,  // a setting this meter takes and has no use for (INIT:CONT OFF, FORM:ELEM)
    RangeAuto,
    RangeAutoQuery,
    ResolutionQuery,  // one step of the reading at the range and NPLC, in volts
};

enum class Params { None, One, Optional, Any };

struct Command {
    std::string_view pattern;  // "[SENSe:]VOLTage[:DC]:NPLCycles", '?' for a query
    Op op;
    Params params = Params::None;
};

// The language a family speaks: SCPI, or the 3458A's own (ID?, DCV, TRIG SGL, ERRSTR?).
enum class Language { Scpi, Hp3458 };

struct Personality {
    std::string_view key{};  // serve-meter's --personality
    Language language = Language::Scpi;
    std::string_view identity{};          // the *IDN? reply
    std::span<const Command> commands{};  // its own, before SharedCommands()
    std::span<const double> ranges{};     // full scale, ascending
    bool rangeByIndex = false;            // the range named by its number, 0 the smallest
    std::span<const double> nplcSteps{};  // ascending
    bool nplcContinuous = false;          // any value from the first to the last step
    std::string_view functionName{};      // what FUNC? answers, quotes included
    // The impedance's words (high, low) where the family does not switch it ON/OFF.
    std::string_view impedanceHigh{}, impedanceLow{};
    bool scanner = true;  // ROUT:CLOS moves the leads; without one it is -113
};

// The commands every family here takes: reading, triggering, the error queue, the
// scanner, the settings of the 34401A-style set.
std::span<const Command> SharedCommands();
std::span<const Personality> Personalities();
// The row of a key; nullptr for none.
const Personality* FindPersonality(std::string_view key);
// The keys, for a message: "sim, 34401a, ...".
std::string PersonalityKeys();
// The simulated meter's own identity and the 34401A-style set: the default.
const Personality& DefaultPersonality();

}  // namespace praxensim::meter
