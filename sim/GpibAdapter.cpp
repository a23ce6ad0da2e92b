/*
 * Splits the host's byte stream into lines and turns each line into one AdapterStep. Lines
 * starting with "++" query or change the adapter's settings. Other lines are unescaped and
 * forwarded only while the selected address equals the instrument's. TakeHostLine keeps escaped
 * line ends inside a line and leaves the ESCs, which Take then removes. Settings persist in each
 * GpibAdapter between calls.
 */
#include "GpibAdapter.h"

#include <charconv>

namespace praxensim::meter {
namespace {

constexpr char kEscape = 0x1B;
constexpr int kMostAddress = 30;
constexpr int kMostReadTimeoutMs = 3000;
constexpr int kMostEos = 3;
constexpr const char* kVersion = "PRAXEN simulated GPIB adapter version 1.0";

// Accepts only a string that is wholly a decimal integer within [least, most]; "12x" fails because
// from_chars stops early, and "31" fails when most is 30.
std::optional<int> Whole(std::string_view s, int least, int most) {
    int v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size() || v < least || v > most)
        return std::nullopt;
    return v;
}

AdapterStep Reply(std::string text) {
    return {AdapterStep::Kind::Reply, std::move(text) + "\r\n"};
}

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A setting's query (no argument) or its new value within [least, most].
AdapterStep Setting(int& value, std::string_view argument, int least, int most) {
    if (argument.empty()) return Reply(std::to_string(value));
    // An argument that fails Whole leaves the value unchanged and produces no reply.
    if (const auto v = Whole(argument, least, most)) value = *v;
    return {};
}

}  // namespace

std::optional<std::string> TakeHostLine(std::string& input) {
    for (size_t i = 0; i < input.size(); ++i) {
        // An ESC-prefixed CR or LF stays inside the line rather than ending it; the ESC itself is
        // kept for Take to remove.
        if (input[i] == kEscape) {
            ++i;  // the next byte is data
            continue;
        }
        if (input[i] == '\n' || input[i] == '\r') {
            std::string line = input.substr(0, i);
            size_t end = i + 1;
            // CR LF counts as one line end; a CR at the buffer's end is taken alone, so an LF
            // arriving later ends an empty line.
            if (input[i] == '\r' && end < input.size() && input[end] == '\n') ++end;
            input.erase(0, end);
            return line;
        }
    }
    return std::nullopt;
}

AdapterStep GpibAdapter::Take(std::string_view hostLine) {
    if (hostLine.starts_with("++")) {
        const std::string_view body = Trimmed(hostLine.substr(2));
        const size_t blank = body.find(' ');
        return Command(body.substr(0, blank), blank == std::string_view::npos
                                                  ? std::string_view{}
                                                  : Trimmed(body.substr(blank + 1)));
    }
    std::string data;
    for (size_t i = 0; i < hostLine.size(); ++i) {
        // ESC drops out and the byte after it is kept literally; a trailing ESC with nothing after
        // it stays as data.
        if (hostLine[i] == kEscape && i + 1 < hostLine.size()) ++i;
        data += hostLine[i];
    }
    if (data.empty() || address_ != instrument_) return {};  // nobody listens there
    return {AdapterStep::Kind::ToInstrument, std::move(data)};
}

AdapterStep GpibAdapter::Command(std::string_view name, std::string_view argument) {
    if (name == "ver") return Reply(kVersion);
    if (name == "addr") {
        // "++addr PAD [SAD]": the secondary address is taken and not used.
        const std::string_view primary = argument.substr(0, argument.find(' '));
        return Setting(address_, primary, 0, kMostAddress);
    }
    if (name == "auto") {
        // Flags pass through Setting as 0 or 1, so any other argument leaves the flag unchanged.
        int on = autoRead_ ? 1 : 0;
        AdapterStep step = Setting(on, argument, 0, 1);
        autoRead_ = on == 1;
        return step;
    }
    if (name == "eoi") {
        int on = eoi_ ? 1 : 0;
        AdapterStep step = Setting(on, argument, 0, 1);
        eoi_ = on == 1;
        return step;
    }
    if (name == "eos") return Setting(eos_, argument, 0, kMostEos);
    if (name == "read_tmo_ms") return Setting(readTimeoutMs_, argument, 1, kMostReadTimeoutMs);
    if (name == "read") {
        if (address_ != instrument_) return {};  // no talker: the read times out
        return {AdapterStep::Kind::Read, {}};
    }
    if (name == "clr") {
        if (address_ != instrument_) return {};
        return {AdapterStep::Kind::DeviceClear, {}};
    }
    if (name == "mode") {
        // Only 1 is accepted and the local copy is discarded, so a query answers 1 and a set
        // changes nothing.
        int mode = 1;  // a controller only
        return Setting(mode, argument, 1, 1);
    }
    // Taken and of no consequence here: the bus has one instrument and no service requests.
    if (name == "ifc" || name == "eot_enable" || name == "eot_char" || name == "savecfg" ||
        name == "loc" || name == "llo" || name == "trg" || name == "rst")
        return {};
    // Any other name, including the empty one from a bare "++", gets this error line.
    return Reply("Unrecognized command");
}

}  // namespace praxensim::meter
