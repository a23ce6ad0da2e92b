#include "SimMeter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Limits.h"

namespace praxensim::meter {
namespace {

constexpr double kOverRange = 1.2;
constexpr double kOverloadValue = 9.9e37;
constexpr double kDigitsOfRange = 1e-6;  // 6 1/2 digits: 10 uV on the 10 V range
constexpr double kMainsHz = 50.0;
constexpr std::array<double, 5> kRanges = {0.1, 1, 10, 100, 1000};
constexpr std::array<double, 5> kNplcSteps = {0.02, 0.2, 1, 10, 100};
constexpr size_t kMaxErrors = 20;
constexpr uint32_t kFirstPoint = 101;  // a scanner on the leads' board: point 101 + channel
constexpr const char* kGarbage = "\x15#?@!JUNK\xfe\n";

constexpr const char* kUndefinedHeader = "-113,\"Undefined header\"";
constexpr const char* kOutOfRange = "-222,\"Data out of range\"";
constexpr const char* kIllegalValue = "-224,\"Illegal parameter value\"";
constexpr const char* kMissingParameter = "-109,\"Missing parameter\"";
constexpr const char* kQueueOverflow = "-350,\"Queue overflow\"";
constexpr const char* kNoError = "+0,\"No error\"";

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct Node {
    std::string longForm, shortForm;
    bool optional = false;
};

// "[SENSe:]VOLTage[:DC]:NPLCycles" as nodes; the short form is the upper-case part.
std::vector<Node> Nodes(std::string_view pattern) {
    std::vector<Node> nodes;
    auto add = [&](std::string_view part, bool optional) {
        while (!part.empty()) {
            const size_t colon = part.find(':');
            const std::string_view name = part.substr(0, colon);
            if (!name.empty()) {
                Node n{Upper(name), {}, optional};
                for (char c : name)
                    if (!std::islower(static_cast<unsigned char>(c))) n.shortForm += c;
                nodes.push_back(n);
            }
            part = colon == std::string_view::npos ? std::string_view{} : part.substr(colon + 1);
        }
    };
    while (!pattern.empty()) {
        if (pattern.front() == '[') {
            const size_t close = pattern.find(']');
            add(pattern.substr(1, close - 1), true);
            pattern.remove_prefix(close + 1);
        } else {
            const size_t open = pattern.find('[');
            add(pattern.substr(0, open), false);
            pattern = open == std::string_view::npos ? std::string_view{} : pattern.substr(open);
        }
    }
    return nodes;
}

bool Match(const std::vector<Node>& nodes, size_t i, const std::vector<std::string>& parts,
           size_t j) {
    if (i == nodes.size()) return j == parts.size();
    const Node& n = nodes[i];
    const bool here = j < parts.size() && (parts[j] == n.longForm || parts[j] == n.shortForm) &&
                      Match(nodes, i + 1, parts, j + 1);
    return here || (n.optional && Match(nodes, i + 1, parts, j));
}

// Does the header as sent (any case, an optional leading ':') name the pattern?
bool Is(std::string_view header, std::string_view pattern) {
    const bool query = header.ends_with('?');
    if (query != pattern.ends_with('?')) return false;
    if (query) {
        header.remove_suffix(1);
        pattern.remove_suffix(1);
    }
    if (header.starts_with(':')) header.remove_prefix(1);
    std::vector<std::string> parts;
    for (;;) {
        const size_t colon = header.find(':');
        parts.push_back(Upper(header.substr(0, colon)));
        if (colon == std::string_view::npos) break;
        header.remove_prefix(colon + 1);
    }
    return Match(Nodes(pattern), 0, parts, 0);
}

std::optional<double> Number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> Switch(std::string_view s) {
    const std::string u = Upper(s);
    if (u == "ON" || u == "1") return true;
    if (u == "OFF" || u == "0" || u == "ONCE") return false;
    return std::nullopt;
}

// The smallest step at or above `v` (how the 34401A takes ranges and NPLC); none beyond.
template <size_t N>
std::optional<double> StepAtOrAbove(const std::array<double, N>& steps, std::string_view param) {
    const std::string u = Upper(param);
    if (u == "MIN") return steps.front();
    if (u == "MAX") return steps.back();
    const auto v = Number(param);
    if (!v) return std::nullopt;
    for (double step : steps)
        if (std::fabs(*v) <= step * (1 + 1e-9)) return step;
    return std::nullopt;
}

bool Has(const MeterInput& in, MeterFault f) {
    return std::find(in.setup.faults.begin(), in.setup.faults.end(), f) != in.setup.faults.end();
}

}  // namespace

void SimMeter::PushError(std::string entry) {
    if (errors_.size() >= kMaxErrors) {
        errors_.back() = kQueueOverflow;
        return;
    }
    errors_.push_back(std::move(entry));
}

Clock::duration SimMeter::IntegrationTime() const {
    const double seconds = settings_.nplc / kMainsHz * (settings_.autozero ? 2 : 1) / timeScale_;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string SimMeter::Reading(const MeterInput& in) const {
    double v = in.volts + Noise(in.noiseSigmaVolts / std::sqrt(settings_.nplc));
    if (Has(in, MeterFault::Wrong)) v += in.setup.wrongOffsetVolts;
    if (std::fabs(v) > kOverRange * settings_.rangeVolts)
        v = kOverloadValue;
    else {
        const double resolution = settings_.rangeVolts * kDigitsOfRange;
        v = std::round(v / resolution) * resolution;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.9E\n", v);
    return buf;
}

bool SimMeter::SetRange(std::string_view param) {
    const std::string u = Upper(param);
    if (param.empty() || u == "DEF" || u == "AUTO") {
        settings_.rangeVolts = 10;
        return true;
    }
    const auto range = StepAtOrAbove(kRanges, param);
    if (!range) return false;
    settings_.rangeVolts = *range;
    return true;
}

Answer SimMeter::Execute(std::string_view line) {
    line = Trim(line);
    if (line.empty()) return {};
    const size_t space = line.find_first_of(" \t");
    const std::string_view header = line.substr(0, space);
    const std::string_view params =
        space == std::string_view::npos ? std::string_view{} : Trim(line.substr(space + 1));
    // The bench is read afresh for every command: leads and faults may change any time.
    const MeterInput in = ReadMeterInput();
    Answer a = Run(header, params, in);
    if (a.kind != Answer::Kind::Reply) return a;
    if (Has(in, MeterFault::Silent)) return {};
    if (Has(in, MeterFault::Slow)) a.delay += kSlowDelay;
    a.split = Has(in, MeterFault::Split);
    return a;
}

Answer SimMeter::Run(std::string_view header, std::string_view params, const MeterInput& in) {
    auto reply = [](std::string text, Clock::duration delay = {}) {
        return Answer{Answer::Kind::Reply, std::move(text), delay, false};
    };
    auto reading = [&]() -> Answer {
        if (Has(in, MeterFault::Close)) return Answer{Answer::Kind::CloseLink, {}, {}, false};
        if (Has(in, MeterFault::Garbage)) return reply(kGarbage, IntegrationTime());
        return reply(Reading(in), IntegrationTime());
    };
    if (Is(header, "*IDN?")) return reply(std::string(kIdentity) + "\n");
    if (Is(header, "*OPC?")) return reply("1\n");
    if (Is(header, "*CLS")) {
        errors_.clear();
        return {};
    }
    if (Is(header, "*RST")) {
        settings_ = Settings{};
        return {};
    }
    if (Is(header, "SYSTem:ERRor[:NEXT]?")) {
        if (errors_.empty()) return reply(std::string(kNoError) + "\n");
        std::string e = errors_.front() + "\n";
        errors_.pop_front();
        return reply(e);
    }
    if (Is(header, "CONFigure[:VOLTage][:DC]")) {
        // CONF:VOLT:DC [RANGE[,RESOLUTION]]: the resolution is always 6 1/2 digits here.
        if (!SetRange(Trim(params.substr(0, params.find(','))))) PushError(kOutOfRange);
        return {};
    }
    if (Is(header, "MEASure[:VOLTage][:DC]?")) {
        if (!SetRange(Trim(params.substr(0, params.find(','))))) {
            PushError(kOutOfRange);
            return {};
        }
        return reading();
    }
    if (Is(header, "READ?")) return reading();
    if (Is(header, "[SENSe:]VOLTage[:DC]:RANGe")) {
        if (params.empty())
            PushError(kMissingParameter);
        else if (!SetRange(params))
            PushError(kOutOfRange);
        return {};
    }
    if (Is(header, "[SENSe:]VOLTage[:DC]:NPLCycles")) {
        const auto nplc = StepAtOrAbove(kNplcSteps, params);
        if (!nplc)
            PushError(params.empty() ? kMissingParameter : kOutOfRange);
        else
            settings_.nplc = *nplc;
        return {};
    }
    const bool autozero = Is(header, "[SENSe:]ZERO:AUTO");
    if (autozero || Is(header, "INPut:IMPedance:AUTO")) {
        const auto on = Switch(params);
        if (!on)
            PushError(kIllegalValue);
        else
            (autozero ? settings_.autozero : settings_.highImpedance) = *on;
        return {};
    }
    if (Is(header, "TRIGger:SOURce")) {
        const std::string u = Upper(params);
        if (u != "IMM" && u != "IMMEDIATE" && u != "BUS" && u != "EXT" && u != "EXTERNAL")
            PushError(kIllegalValue);
        return {};
    }
    if (Is(header, "ROUTe:CLOSe")) {
        // (@NNN): one point of a scanner on the leads' board.
        uint32_t point = 0;
        const bool framed = params.starts_with("(@") && params.ends_with(')');
        const std::string_view digits = framed ? params.substr(2, params.size() - 3) : params;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), point);
        if (!framed || r.ec != std::errc{} || r.ptr != digits.data() + digits.size() ||
            point < kFirstPoint || !limits::ChannelOk(point - kFirstPoint)) {
            PushError(kOutOfRange);
            return {};
        }
        SetLeads(in.setup.leadsSlot, point - kFirstPoint);
        return {};
    }
    PushError(kUndefinedHeader);
    return {};
}

}  // namespace praxensim::meter
