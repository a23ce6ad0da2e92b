// The simulated meter in the 3458A's own language: commands separated by ';', a header and
// its parameters after a blank, separated by commas, any case. Not SCPI: no '*' commands,
// no paths, no error queue but an error register whose lowest bit ERRSTR? names.
//   ID?                   HP3458A
//   PRESET [NORM|FAST|DIG], RESET   the settings back (10 V, NPLC 10, autozero, TRIG AUTO)
//   END [OFF|ON|ALWAYS]   taken (every reply ends with CR LF)
//   DCV [RANGE[,RES]], RANGE R, NPLC N (0.0001 to 1000), AZERO ON|OFF|ONCE, FIXEDZ ON|OFF
//   NDIG 3..8, MATH OFF, ARANGE OFF, OFORMAT ASCII, MEM OFF, NRDGS 1, TARM AUTO|HOLD|SGL
//   TRIG AUTO|HOLD|EXT|SYN|LINE, TRIG SGL   one reading, after its integration time
//   ACAL [DCV|AC|OHMS|ALL]                 busy for 120 s (divided by the time scale)
//   ERRSTR? ("0,"NO ERROR"" or the lowest error bit and its text), ERR? (the register)
//   STB?                                   the status byte
// A reading is 8 1/2 digits of its range at NPLC 100 (7 1/2 at 10, 6 1/2 at 1), 1E+38
// beyond 120 % of the range.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "SimMeter.h"

namespace praxensim::meter {
namespace {

constexpr auto kAcalTime = std::chrono::seconds(120);
constexpr int kLeastDigits = 3;
constexpr int kMostDigits = 8;

// Its error register's bits and their words.
constexpr unsigned kSyntax = 8, kUnknownCommand = 16, kUnknownParameter = 32, kOutOfRange = 64,
                   kMissingParameter = 128;
struct ErrorBit {
    unsigned bit;
    const char* text;
};
constexpr std::array<ErrorBit, 5> kErrorBits = {
    {{kSyntax, "SYNTAX ERROR"},
     {kUnknownCommand, "UNDEFINED COMMAND"},
     {kUnknownParameter, "UNDEFINED PARAMETER"},
     {kOutOfRange, "PARAMETER OUT OF RANGE"},
     {kMissingParameter, "REQUIRED PARAMETER MISSING"}}};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Split(std::string_view s, char by) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
        if (i == s.size() || s[i] == by) {
            parts.push_back(Trim(s.substr(start, i - start)));
            start = i + 1;
        }
    return parts;
}

bool OneOf(const std::string& word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

void SimMeter::PushError3458(unsigned bit) {
    errorRegister3458_ |= bit;
}

Answer SimMeter::Execute3458(std::string_view line) {
    const MeterInput in = ReadMeterInput();
    std::string text;
    bool replied = false;
    Clock::duration delay{};
    for (std::string_view command : Split(line, ';')) {
        if (command.empty()) continue;
        const size_t blank = command.find_first_of(" \t");
        const std::string header = Upper(command.substr(0, blank));
        std::vector<std::string> params;
        if (blank != std::string_view::npos)
            for (std::string_view p : Split(command.substr(blank + 1), ','))
                params.push_back(Upper(p));
        Unit r = Run3458(header, params, in);
        if (r.close) return Answer{Answer::Kind::CloseLink, {}, {}, false};
        delay += r.delay;
        if (!r.reply) continue;
        if (r.reading && std::find(in.setup.faults.begin(), in.setup.faults.end(),
                                   MeterFault::Garbage) != in.setup.faults.end())
            r.text = "\x15#?@!JUNK\xfe";
        text += (replied ? ";" : "") + r.text;
        replied = true;
    }
    const auto has = [&](MeterFault f) {
        return std::find(in.setup.faults.begin(), in.setup.faults.end(), f) !=
               in.setup.faults.end();
    };
    if (!replied || has(MeterFault::Silent)) return {};
    // Nothing is answered while it is busy (an ACAL, a reading of another connection).
    const Clock::time_point now = Clock::now();
    if (busyUntil_ > now + delay) delay = busyUntil_ - now;
    Answer a{Answer::Kind::Reply, text + "\r\n", delay, has(MeterFault::Split)};
    if (has(MeterFault::Slow)) a.delay += kSlowDelay;
    return a;
}

SimMeter::Unit SimMeter::Run3458(std::string_view header, const std::vector<std::string>& params,
                                 const MeterInput& in) {
    auto reply = [](std::string text) {
        Unit r;
        r.reply = true;
        r.text = std::move(text);
        return r;
    };
    auto fail = [&](unsigned bit) {
        PushError3458(bit);
        return Unit{};
    };
    const std::string param = params.empty() ? std::string() : params[0];
    auto onOff = [&](bool& target, bool inverted) {
        if (param == "ON" || param == "1" || param == "ONCE")
            target = !inverted;
        else if (param == "OFF" || param == "0")
            target = inverted;
        else
            return fail(param.empty() ? kMissingParameter : kUnknownParameter);
        return Unit{};
    };
    if (header.empty() || header.front() == '*') return fail(kUnknownCommand);
    if (header == "ID?") return reply(std::string(personality_.identity));
    if (header == "PRESET" || header == "RESET") {
        if (!params.empty() && !OneOf(param, {"NORM", "FAST", "DIG"}))
            return fail(kUnknownParameter);
        settings_ = Settings{};
        return {};
    }
    if (header == "END") {
        if (!params.empty() && !OneOf(param, {"OFF", "ON", "ALWAYS", "0", "1", "2"}))
            return fail(kUnknownParameter);
        return {};
    }
    if (header == "DCV" || header == "RANGE") {
        if (header == "RANGE" && params.empty()) return fail(kMissingParameter);
        if (param == "AUTO") return {};
        if (!SetRange(param)) return fail(kOutOfRange);
        return {};
    }
    if (header == "NPLC") {
        if (params.empty()) return fail(kMissingParameter);
        const size_t before = errors_.size();
        SetNplc(param);
        if (errors_.size() != before) {  // SetNplc queues SCPI errors: this meter has none
            errors_.resize(before);
            return fail(kOutOfRange);
        }
        return {};
    }
    if (header == "AZERO") return onOff(settings_.autozero, false);
    if (header == "FIXEDZ") return onOff(settings_.highImpedance, true);
    if (header == "NDIG") {
        const int digits = param.empty() ? -1 : std::atoi(param.c_str());
        if (digits < kLeastDigits || digits > kMostDigits) return fail(kOutOfRange);
        return {};
    }
    if (header == "MATH" || header == "ARANGE" || header == "MEM") {
        if (!OneOf(param, {"OFF", "0"})) return fail(kUnknownParameter);
        return {};
    }
    if (header == "OFORMAT") {
        if (param != "ASCII") return fail(kUnknownParameter);
        return {};
    }
    if (header == "NRDGS") {
        if (param != "1") return fail(kOutOfRange);
        return {};
    }
    if (header == "TARM") {
        if (!OneOf(param, {"AUTO", "HOLD", "SGL"})) return fail(kUnknownParameter);
        return {};
    }
    if (header == "TRIG") {
        if (param == "SGL") {
            if (std::find(in.setup.faults.begin(), in.setup.faults.end(), MeterFault::Close) !=
                in.setup.faults.end()) {
                Unit closed;
                closed.close = true;
                return closed;
            }
            return Readings(in, 1);
        }
        if (!OneOf(param, {"AUTO", "HOLD", "EXT", "SYN", "LINE"})) return fail(kUnknownParameter);
        return {};
    }
    if (header == "ACAL") {
        if (!params.empty() && !OneOf(param, {"DCV", "AC", "OHMS", "ALL", "0", "1", "2", "4"}))
            return fail(kUnknownParameter);
        const Clock::time_point now = Clock::now();
        busyUntil_ =
            std::max(busyUntil_, now) + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(kAcalTime) / timeScale_);
        return {};
    }
    if (header == "ERRSTR?") {
        for (const ErrorBit& e : kErrorBits)
            if (errorRegister3458_ & e.bit) {
                errorRegister3458_ &= ~e.bit;
                return reply(std::to_string(e.bit) + ",\"" + e.text + "\"");
            }
        return reply("0,\"NO ERROR\"");
    }
    if (header == "ERR?") {
        const unsigned r = errorRegister3458_;
        errorRegister3458_ = 0;
        return reply(std::to_string(r));
    }
    if (header == "STB?") return reply(std::to_string(errorRegister3458_ != 0 ? 32 : 0));
    return fail(kUnknownCommand);
}

}  // namespace praxensim::meter
