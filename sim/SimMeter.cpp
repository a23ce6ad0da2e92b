/*
 * Simulates a SCPI voltmeter answering one text line at a time from the bench's current output
 * voltage. Execute splits a line into message units, reads the bench once through ReadMeterInput,
 * and passes each unit to Run. Run either hands common (*XXX) commands to RunCommon or finds the
 * header in the personality's table, then the shared one, and dispatches to RunOp. Replies are
 * joined with ';', and the meter faults Garbage, Silent, Split and Slow are applied to the joined
 * answer. The members settings_, memory_ (the readings), readyAt_/busyUntil_ (integration timing),
 * errors_ and the status registers carry state from one line to the next. Personalities whose
 * language is Language::Hp3458 go to Execute3458 instead.
 */
#include "SimMeter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "Limits.h"

namespace praxensim::meter {
namespace {

// Readings beyond 1.2 times the range are overloads; on the 10 V range, 12.5 V reports the
// overload value and 11.9 V reports the reading.
constexpr double kOverRange = 1.2;
constexpr double kOverloadValue = 9.9e37;
constexpr double kDigitsOfRange = 1e-6;  // 6 1/2 digits: 10 uV on the 10 V range
// Sets integration time as NPLC / 50 s, so NPLC 10 integrates for 0.2 s before autozero and time
// scaling.
constexpr double kMainsHz = 50.0;
// Caps the error queue; PushError overwrites the last entry once this many are queued.
constexpr size_t kMaxErrors = 20;
// Upper bound for the count lambda in RunOp; MAX selects it, and MIN selects 1.
constexpr unsigned kMaxCount = 50000;  // readings per trigger, triggers per INIT
// Op::Close maps point 101 + n to channel n, so "(@105)" moves the leads to channel 4 of their
// current slot.
constexpr uint32_t kFirstPoint = 101;  // a scanner on the leads' board: point 101 + channel
// Replaces the text of any reading reply while the Garbage fault is on.
constexpr const char* kGarbage = "\x15#?@!JUNK\xfe";
constexpr const char* kScpiVersion = "1994.0";
constexpr const char* kSelfTestPassed = "+0";
// StatusByte and *SRE use this mask so that bit 6 can neither be enabled nor trigger the master
// summary.
constexpr uint8_t kServiceRequestBitsMask = 0xBF;  // every bit but the summary itself
// Upper limit for *ESE, *SRE and *PSC values after rounding.
constexpr int kMaxByte = 255;

// The resolution a 34401A-style meter gives at an NPLC, as a fraction of the range.
struct ResolutionStep {
    double nplc, ofRange;
};
// Resolution keeps the last step whose NPLC does not exceed the setting, so NPLC 5 gives 3e-6 of
// range and NPLC 0.01 falls back to the first step.
constexpr std::array<ResolutionStep, 5> kResolutions = {
    {{0.02, 1e-4}, {0.2, 1e-5}, {1, 3e-6}, {10, 1e-6}, {100, 3e-7}}};

// The IEEE 488.2 common commands: whether each is a command, a query, or both.
struct CommonCommand {
    std::string_view name;
    bool command, query;
};
// RunCommon checks the form a unit was sent in (command or query) against these flags; "*ESR"
// without '?' is rejected with -113.
constexpr std::array<CommonCommand, 12> kCommonCommands = {{{"*CLS", true, false},
                                                            {"*PSC", true, true},
                                                            {"*ESE", true, true},
                                                            {"*ESR", false, true},
                                                            {"*IDN", false, true},
                                                            {"*OPC", true, true},
                                                            {"*RST", true, false},
                                                            {"*SRE", true, true},
                                                            {"*STB", false, true},
                                                            {"*TST", false, true},
                                                            {"*TRG", true, false},
                                                            {"*WAI", true, false}}};

// The hundreds digit of each code picks the event-status bit that PushError sets; for example -222
// counts as an execution error.
enum ErrorCode {
    kSyntaxError = -102,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kTriggerIgnored = -211,
    kTriggerDeadlock = -214,
    kOutOfRange = -222,
    kTooMuchData = -223,
    kIllegalValue = -224,
    kDataStale = -230,
};

// Any code outside the switch gets the generic text "Error".
const char* ErrorText(int code) {
    switch (code) {
        case kSyntaxError:
            return "Syntax error";
        case kDataTypeError:
            return "Data type error";
        case kParameterNotAllowed:
            return "Parameter not allowed";
        case kMissingParameter:
            return "Missing parameter";
        case kUndefinedHeader:
            return "Undefined header";
        case kTriggerIgnored:
            return "Trigger ignored";
        case kTriggerDeadlock:
            return "Trigger deadlock";
        case kOutOfRange:
            return "Data out of range";
        case kIllegalValue:
            return "Illegal parameter value";
        case kTooMuchData:
            return "Too much data";
        case kDataStale:
            return "Data stale";
        default:
            return "Error";
    }
}

// Strips a leading '+' first because from_chars rejects it, then requires the whole rest to parse.
// Empty text, a lone "+", trailing junk, infinities and NaN all give nothing.
std::optional<double> Number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

// Compares case-insensitively; note that "ONCE" is taken as off.
std::optional<bool> Switch(std::string_view s) {
    const std::string u = Upper(s);
    if (u == "ON" || u == "1") return true;
    if (u == "OFF" || u == "0" || u == "ONCE") return false;
    return std::nullopt;
}

// Uses a fixed seven-significant-digit format; 10 becomes "+1.000000E+01".
std::string Scientific(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.6E", v);
    return buf;
}

bool Has(const MeterInput& in, MeterFault f) {
    return std::find(in.setup.faults.begin(), in.setup.faults.end(), f) != in.setup.faults.end();
}

std::string Join(const std::vector<std::string>& readings) {
    std::string s;
    for (const std::string& r : readings) s += (s.empty() ? "" : ",") + r;
    return s;
}

}  // namespace

// Reports an input line too long to take as error -223.
void SimMeter::InputOverflow() {
    PushError(kTooMuchData, ErrorText(kTooMuchData));
}

// The family is -code/100, so -109 sets the command-error bit and -230 the execution-error bit,
// while codes outside -100..-499 set no bit. Once 20 errors are queued, the last entry becomes
// -350 and newer errors are dropped, which keeps the queue at 20.
void SimMeter::PushError(int code, std::string_view text) {
    const int family = -code / 100;  // -1xx command, -2xx execution, -3xx device, -4xx query
    constexpr std::array<uint8_t, 5> kBits = {0, kCommandError, kExecutionError, kDeviceError,
                                              kQueryError};
    if (family > 0 && family < static_cast<int>(kBits.size())) eventStatus_ |= kBits[family];
    if (errors_.size() >= kMaxErrors) {
        errors_.back() = "-350,\"Queue overflow\"";
        return;
    }
    errors_.push_back(std::to_string(code) + ",\"" + std::string(text) + "\"");
}

// Autozero doubles the time and timeScale_ divides it. At NPLC 10 with autozero on and a scale of
// 1, that is 10/50*2 = 0.4 s per reading.
Clock::duration SimMeter::IntegrationTime() const {
    const double seconds = settings_.nplc / kMainsHz * (settings_.autozero ? 2 : 1) / timeScale_;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Converts the table fraction to volts: NPLC 10 on the 10 V range gives 1e-6 * 10 = 10 uV.
double SimMeter::Resolution() const {
    double ofRange = kResolutions.front().ofRange;
    for (const ResolutionStep& s : kResolutions)
        if (settings_.nplc >= s.nplc) ofRange = s.ofRange;
    return ofRange * settings_.rangeVolts;
}

// Noise shrinks with integration: sigma is divided by sqrt(nplc), so NPLC 100 cuts it by ten. The
// Wrong offset is added before the overload test, so a large offset can itself overload. In-range
// values are rounded to the range times DigitsOfRange; on the 10 V range with 1e-6 that is a 10 uV
// grid.
std::string SimMeter::Reading(const MeterInput& in) const {
    double v = in.volts + Noise(in.noiseSigmaVolts / std::sqrt(settings_.nplc));
    if (Has(in, MeterFault::Wrong)) v += in.setup.wrongOffsetVolts;
    if (std::fabs(v) > kOverRange * settings_.rangeVolts)
        v = personality_.language == Language::Hp3458 ? 1e38 : kOverloadValue;
    else {
        const double resolution = settings_.rangeVolts * DigitsOfRange();
        v = std::round(v / resolution) * resolution;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.9E", v);
    return buf;
}

// For Hp3458 personalities, picks the last step whose NPLC threshold is reached, so NPLC 10 gives
// 1e-8 of range. The 1e-9 slack lets a value parsed just under a threshold still count.
double SimMeter::DigitsOfRange() const {
    if (personality_.language != Language::Hp3458) return kDigitsOfRange;
    constexpr double kSteps[] = {1e-6, 1e-7, 1e-8, 1e-9};  // below NPLC 1, 1, 10, 100
    constexpr double kNplcOf[] = {0, 1, 10, 100};
    double digits = kSteps[0];
    for (size_t i = 0; i < std::size(kSteps); ++i)
        if (settings_.nplc >= kNplcOf[i] * (1 - 1e-9)) digits = kSteps[i];
    return digits;
}

// Empty, DEF and AUTO choose the first range of 10 V or more, which the personality's ranges must
// contain; AUTO does not set autorange. MIN and MAX take the ends of the list. A plain number
// picks the first range that holds it, so with ranges 1 and 10, 3 gives 10 and 11 gives false. The
// caller then reports -222, and the setting is left unchanged.
bool SimMeter::SetRange(std::string_view param) {
    const auto ranges = personality_.ranges;
    const std::string u = Upper(param);
    if (param.empty() || u == "DEF" || u == "AUTO") {
        settings_.rangeVolts =
            *std::find_if(ranges.begin(), ranges.end(), [](double r) { return r >= 10; });
        return true;
    }
    if (u == "MIN" || u == "MAX") {
        settings_.rangeVolts = u == "MIN" ? ranges.front() : ranges.back();
        return true;
    }
    const auto v = Number(param);
    if (!v) return false;
    if (personality_.rangeByIndex) {
        if (*v != std::floor(*v) || *v < 0 || *v >= static_cast<double>(ranges.size()))
            return false;
        settings_.rangeVolts = ranges[static_cast<size_t>(*v)];
        return true;
    }
    // The smallest range that holds the value, as these meters take it; none beyond.
    for (double r : ranges)
        if (std::fabs(*v) <= r * (1 + 1e-9)) {
            settings_.rangeVolts = r;
            return true;
        }
    return false;
}

// Unlike SetRange, this pushes its own errors (-104 for a non-number, -222 for zero, negative or
// above the top step). DEF is 10, or the top step if that is lower. On a stepped personality a
// value rounds up to the next step, so with steps 1 and 10, 3 becomes 10; a value below the first
// step becomes the first step.
bool SimMeter::SetNplc(std::string_view param) {
    const auto steps = personality_.nplcSteps;
    const std::string u = Upper(param);
    if (u == "MIN" || u == "MAX" || u == "DEF") {
        settings_.nplc = u == "MIN"   ? steps.front()
                         : u == "MAX" ? steps.back()
                                      : std::min(10.0, steps.back());
        return true;
    }
    const auto v = Number(param);
    if (!v) {
        PushError(kDataTypeError, ErrorText(kDataTypeError));
        return false;
    }
    const double slack = 1 + 1e-9;
    if (*v <= 0 || *v > steps.back() * slack) {
        PushError(kOutOfRange, ErrorText(kOutOfRange));
        return false;
    }
    if (personality_.nplcContinuous) {
        settings_.nplc = std::max(*v, steps.front());
        return true;
    }
    // A value between steps goes up to the next.
    settings_.nplc =
        *std::find_if(steps.begin(), steps.end(), [&](double s) { return *v <= s * slack; });
    return true;
}

// Set when an earlier unit of the same message has already produced a reply.
uint8_t SimMeter::StatusByte(bool replyPending) const {
    uint8_t stb = 0;
    if (!errors_.empty()) stb |= kErrorAvailable;
    if (replyPending) stb |= kMessageAvailable;
    if (eventStatus_ & eventEnable_) stb |= kEventSummary;
    // The master-summary bit follows only enabled bits, with bit 6 masked out.
    if (stb & serviceEnable_ & kServiceRequestBitsMask) stb |= kMasterSummary;
    return stb;
}

// All readings are computed now from the same input, but readyAt_ moves to the latest of readyAt_,
// busyUntil_ and now, plus one integration per reading. Five readings at 0.2 s are therefore ready
// 1 s later. busyUntil_ chains successive takes, so triggers queue back to back.
void SimMeter::Take(const MeterInput& in, unsigned count) {
    for (unsigned i = 0; i < count; ++i) memory_.push_back(Reading(in));
    const Clock::time_point now = Clock::now();
    readyAt_ = std::max({readyAt_, busyUntil_, now}) + count * IntegrationTime();
    busyUntil_ = readyAt_;
}

// The reply's delay is the wait until readyAt_, which includes any integration still pending from
// earlier takes through busyUntil_.
SimMeter::Unit SimMeter::Readings(const MeterInput& in, unsigned count) {
    memory_.clear();
    const Clock::time_point now = Clock::now();
    readyAt_ = now;
    Take(in, count);
    Unit u;
    u.reply = true;
    u.text = Join(memory_);
    u.delay = readyAt_ - now;
    u.reading = true;
    return u;
}

// Delays of all units add up. The Close fault discards even replies already built. Under Silent
// every unit still runs and changes state; only the answer is dropped.
Answer SimMeter::Execute(std::string_view line) {
    if (personality_.language == Language::Hp3458) return Execute3458(line);
    const std::vector<MessageUnit> units = ParseMessage(line);
    if (units.empty()) return {};
    // The bench is read afresh for every message: leads and faults may change any time.
    const MeterInput in = ReadMeterInput();
    std::string text;
    bool replied = false;
    Clock::duration delay{};
    for (const MessageUnit& unit : units) {
        Unit r = Run(unit, in, replied);
        if (r.close) return Answer{Answer::Kind::CloseLink, {}, {}, false};
        delay += r.delay;
        if (!r.reply) continue;
        // A reading's reply carries the faults of a reading.
        if (r.reading && Has(in, MeterFault::Garbage)) r.text = kGarbage;
        text += (replied ? ";" : "") + r.text;
        replied = true;
    }
    if (!replied || Has(in, MeterFault::Silent)) return {};
    Answer a{Answer::Kind::Reply, text + "\n", delay, Has(in, MeterFault::Split)};
    if (Has(in, MeterFault::Slow)) a.delay += kSlowDelay;
    return a;
}

// Errors make the unit produce nothing, and the message's later units still run.
SimMeter::Unit SimMeter::Run(const MessageUnit& u, const MeterInput& in, bool replyPending) {
    if (u.syntaxError) {
        PushError(kSyntaxError, ErrorText(kSyntaxError));
        return {};
    }
    if (u.common) return RunCommon(u, replyPending);
    const Command* command = nullptr;
    // The personality's table is searched first, so its entries take precedence over shared ones
    // with the same pattern.
    for (const auto& table : {personality_.commands, SharedCommands()}) {
        for (const Command& c : table)
            if (Names(u, c.pattern)) {
                command = &c;
                break;
            }
        if (command) break;
    }
    if (!command) {
        PushError(kUndefinedHeader, ErrorText(kUndefinedHeader));
        return {};
    }
    const size_t n = u.params.size();
    const bool tooMany =
        (command->params == Params::None && n > 0) ||
        ((command->params == Params::One || command->params == Params::Optional) && n > 1);
    if (tooMany) {
        PushError(kParameterNotAllowed, ErrorText(kParameterNotAllowed));
        return {};
    }
    if (command->params == Params::One && n == 0) {
        PushError(kMissingParameter, ErrorText(kMissingParameter));
        return {};
    }
    // The connection drops only at a reading command, and only after its parameters have passed
    // the checks.
    if (Has(in, MeterFault::Close) &&
        (command->op == Op::Read || command->op == Op::Fetch || command->op == Op::Measure)) {
        Unit closed;
        closed.close = true;
        return closed;
    }
    return RunOp(command->op, u, in);
}

// A unit is rejected with -113 if the name is unknown or is sent in a form the table does not
// allow.
SimMeter::Unit SimMeter::RunCommon(const MessageUnit& u, bool replyPending) {
    auto reply = [](std::string text) {
        Unit r;
        r.reply = true;
        r.text = std::move(text);
        return r;
    };
    const std::string& name = u.path.front();
    const auto known = std::find_if(kCommonCommands.begin(), kCommonCommands.end(),
                                    [&](const CommonCommand& c) { return c.name == name; });
    if (known == kCommonCommands.end() || !(u.query ? known->query : known->command)) {
        PushError(kUndefinedHeader, ErrorText(kUndefinedHeader));
        return {};
    }
    const bool takesValue = !u.query && (name == "*ESE" || name == "*SRE" || name == "*PSC");
    if (!takesValue && !u.params.empty()) {
        PushError(kParameterNotAllowed, ErrorText(kParameterNotAllowed));
        return {};
    }
    if (takesValue) {
        if (u.params.size() != 1) {
            const int code = u.params.empty() ? kMissingParameter : kParameterNotAllowed;
            PushError(code, ErrorText(code));
            return {};
        }
        const auto v = Number(u.params[0]);
        if (!v) {
            PushError(kDataTypeError, ErrorText(kDataTypeError));
            return {};
        }
        // Rounds before the range check, so 32.4 gives 32 and 255.6 gives 256, which fails with
        // -222.
        const long rounded = std::lround(*v);
        if (rounded < 0 || rounded > kMaxByte) {
            PushError(kOutOfRange, ErrorText(kOutOfRange));
            return {};
        }
        // Bit 6 of the service request enable is the summary itself: IEEE 488.2 ignores it.
        if (name == "*PSC")
            powerOnClear_ = rounded != 0;
        else if (name == "*ESE")
            eventEnable_ = static_cast<uint8_t>(rounded);
        else
            serviceEnable_ = static_cast<uint8_t>(rounded) & kServiceRequestBitsMask;
        return {};
    }
    if (u.query) {
        if (name == "*IDN") return reply(std::string(personality_.identity));
        if (name == "*OPC") return reply("1");
        if (name == "*TST") return reply(kSelfTestPassed);
        if (name == "*ESE") return reply(std::to_string(eventEnable_));
        if (name == "*SRE") return reply(std::to_string(serviceEnable_));
        if (name == "*PSC") return reply(powerOnClear_ ? "1" : "0");
        if (name == "*STB") return reply(std::to_string(StatusByte(replyPending)));
        const uint8_t esr = eventStatus_;  // *ESR? reads and clears
        eventStatus_ = 0;
        return reply(std::to_string(esr));
    }
    if (name == "*CLS") {
        errors_.clear();
        eventStatus_ = 0;
    } else if (name == "*RST") {
        // Leaves the error queue, status registers and enables as they are; only settings, memory
        // and armed triggers reset.
        settings_ = Settings{};
        memory_.clear();
        triggersAwaited_ = 0;
    } else if (name == "*OPC") {
        // Every operation here is complete when the next command runs.
        eventStatus_ |= kOperationComplete;
    } else if (name == "*TRG") {
        // A trigger counts only when the bus trigger is selected and INIT has armed triggers. It
        // reads the bench afresh rather than reusing the message's input.
        if (settings_.trigger == Trigger::Bus && triggersAwaited_ > 0) {
            Take(ReadMeterInput(), settings_.sampleCount);
            --triggersAwaited_;
        } else {
            PushError(kTriggerIgnored, ErrorText(kTriggerIgnored));
        }
    }
    return {};  // *WAI: nothing is pending when the next command runs
}

// Each branch either changes settings_ and returns an empty unit, returns a reply, or pushes an
// error through fail.
SimMeter::Unit SimMeter::RunOp(Op op, const MessageUnit& u, const MeterInput& in) {
    auto reply = [](std::string text) {
        Unit r;
        r.reply = true;
        r.text = std::move(text);
        return r;
    };
    auto fail = [&](int code) {
        PushError(code, ErrorText(code));
        return Unit{};
    };
    const std::string param = u.params.empty() ? std::string() : u.params[0];
    // Accepts 1 to 50000 and rounds, so 2.6 gives 3; MIN and MAX give the ends of that range.
    auto count = [&](unsigned& target) {
        const std::string p = Upper(param);
        if (p == "MIN" || p == "MAX") {
            target = p == "MIN" ? 1 : kMaxCount;
            return Unit{};
        }
        const auto v = Number(param);
        if (!v) return fail(kDataTypeError);
        if (*v < 1 || *v > kMaxCount) return fail(kOutOfRange);
        target = static_cast<unsigned>(std::lround(*v));
        return Unit{};
    };
    // With no parameter, replies with the current value; MIN and MAX reply with the list's ends;
    // anything else gives -224.
    auto minMax = [&](double value, std::span<const double> steps) {
        const std::string p = Upper(param);
        if (p.empty()) return reply(Scientific(value));
        if (p == "MIN") return reply(Scientific(steps.front()));
        if (p == "MAX") return reply(Scientific(steps.back()));
        return fail(kIllegalValue);
    };
    switch (op) {
        case Op::Configure:
        case Op::Measure: {
            // A second parameter is accepted but not used.
            if (u.params.size() > 2) return fail(kParameterNotAllowed);
            if (!SetRange(param)) return fail(kOutOfRange);
            // CONFigure and MEASure leave a trigger model that takes one reading at once.
            settings_.trigger = Trigger::Immediate;
            settings_.triggerCount = settings_.sampleCount = 1;
            return op == Op::Measure ? Readings(in, 1) : Unit{};
        }
        case Op::ConfigureQuery:
            return reply("\"VOLT " + Scientific(settings_.rangeVolts) + "," +
                         Scientific(Resolution()) + "\"");
        case Op::Read:
            // With the bus trigger selected nothing could start the reading, so READ? fails with
            // -214.
            if (settings_.trigger == Trigger::Bus) return fail(kTriggerDeadlock);
            // Reads sampleCount times triggerCount values; 5 samples and 2 triggers give 10
            // readings.
            return Readings(in, settings_.sampleCount * settings_.triggerCount);
        case Op::Initiate:
            memory_.clear();
            readyAt_ = Clock::now();
            // Immediate and External both take every reading at INIT; Bus only arms triggerCount
            // triggers, each of which takes sampleCount readings.
            if (settings_.trigger == Trigger::Bus)
                triggersAwaited_ = settings_.triggerCount;
            else  // an external trigger comes as soon as the meter waits for one
                Take(in, settings_.sampleCount * settings_.triggerCount);
            return {};
        case Op::Fetch: {
            // Fails with -214 while triggers are still awaited and -230 before anything has been
            // taken. Otherwise FETC? may be repeated, because memory_ is not cleared.
            if (triggersAwaited_ > 0) return fail(kTriggerDeadlock);
            if (memory_.empty()) return fail(kDataStale);
            Unit r = reply(Join(memory_));
            r.delay = std::max(readyAt_ - Clock::now(), Clock::duration{});  // still integrating
            r.reading = true;
            return r;
        }
        case Op::Abort:
            // The readings already taken stay in memory.
            triggersAwaited_ = 0;
            return {};
        case Op::Function: {
            if (u.params.empty()) return {};  // the header names DC volts
            // Accepts the function name quoted or bare, in any case.
            const std::string name = Upper(Unquoted(param).value_or(param));
            if (name != "VOLT" && name != "VOLT:DC" && name != "VOLTAGE" && name != "VOLTAGE:DC")
                return fail(kIllegalValue);  // this meter measures DC volts only
            return {};
        }
        case Op::FunctionQuery:
            return reply(std::string(personality_.functionName));
        case Op::Range:
            if (!SetRange(param)) return fail(kOutOfRange);
            return {};
        case Op::RangeQuery:
            // The reply is the position of the current range in the personality's list.
            if (personality_.rangeByIndex) {
                const auto r = personality_.ranges;
                return reply(std::to_string(std::find(r.begin(), r.end(), settings_.rangeVolts) -
                                            r.begin()));
            }
            return minMax(settings_.rangeVolts, personality_.ranges);
        case Op::Nplc:
            // Errors are already queued inside SetNplc, so its result is not needed here.
            SetNplc(param);
            return {};
        case Op::NplcQuery:
            return minMax(settings_.nplc, personality_.nplcSteps);
        case Op::Autozero:
        case Op::Impedance: {
            std::optional<bool> on;
            // Personalities that give impedance words accept only those words; the others take
            // ON/OFF/1/0.
            if (op == Op::Impedance && !personality_.impedanceHigh.empty()) {
                const std::string p = Upper(param);
                if (p == Upper(personality_.impedanceHigh)) on = true;
                if (p == Upper(personality_.impedanceLow)) on = false;
            } else {
                on = Switch(param);
            }
            if (!on) return fail(kIllegalValue);
            (op == Op::Autozero ? settings_.autozero : settings_.highImpedance) = *on;
            return {};
        }
        case Op::AutozeroQuery:
            return reply(settings_.autozero ? "1" : "0");
        case Op::ImpedanceQuery:
            if (!personality_.impedanceHigh.empty())
                return reply(std::string(settings_.highImpedance ? personality_.impedanceHigh
                                                                 : personality_.impedanceLow));
            return reply(settings_.highImpedance ? "1" : "0");
        case Op::TriggerSource: {
            const std::string p = Upper(param);
            if (p == "IMM" || p == "IMMEDIATE")
                settings_.trigger = Trigger::Immediate;
            else if (p == "BUS")
                settings_.trigger = Trigger::Bus;
            else if (p == "EXT" || p == "EXTERNAL")
                settings_.trigger = Trigger::External;
            else
                return fail(kIllegalValue);
            return {};
        }
        case Op::TriggerSourceQuery:
            return reply(settings_.trigger == Trigger::Immediate ? "IMM"
                         : settings_.trigger == Trigger::Bus     ? "BUS"
                                                                 : "EXT");
        case Op::TriggerCount:
            return count(settings_.triggerCount);
        case Op::TriggerCountQuery:
            return reply("+" + std::to_string(settings_.triggerCount));
        case Op::SampleCount:
            return count(settings_.sampleCount);
        case Op::SampleCountQuery:
            return reply("+" + std::to_string(settings_.sampleCount));
        case Op::Close: {
            // Accepts only a framed point: "(@101)" selects channel 0, while "(@117)" fails
            // ChannelOk and gives -222. The leads move on the bench itself, but later units of the
            // same message still use the input read before the move.
            if (!personality_.scanner) return fail(kUndefinedHeader);
            // (@NNN): one point of a scanner on the leads' board.
            uint32_t point = 0;
            const std::string_view p = param;
            const bool framed = p.starts_with("(@") && p.ends_with(')');
            const std::string_view digits = framed ? p.substr(2, p.size() - 3) : p;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), point);
            if (!framed || r.ec != std::errc{} || r.ptr != digits.data() + digits.size() ||
                point < kFirstPoint || !limits::ChannelOk(point - kFirstPoint))
                return fail(kOutOfRange);
            SetLeads(in.setup.leadsSlot, point - kFirstPoint);
            return {};
        }
        case Op::ErrorNext: {
            // Errors come out oldest first; an empty queue answers +0.
            if (errors_.empty()) return reply("+0,\"No error\"");
            Unit r = reply(errors_.front());
            errors_.pop_front();
            return r;
        }
        case Op::Version:
            return reply(kScpiVersion);
        case Op::Remote:
        case Op::Local:
            // Only records the mode; no other command checks remote_ here.
            remote_ = op == Op::Remote;
            return {};
        case Op::Accepted:
            return {};
        // Only records the flag; rangeVolts stays as it was.
        case Op::RangeAuto: {
            const auto on = Switch(param);
            if (!on) return fail(kIllegalValue);
            settings_.autorange = *on;
            return {};
        }
        case Op::RangeAutoQuery:
            return reply(settings_.autorange ? "1" : "0");
        case Op::ResolutionQuery:
            return reply(Scientific(Resolution()));
    }
    return {};
}

}  // namespace praxensim::meter
