#include "Resource.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "MeterError.h"

namespace meter {
namespace {

constexpr std::array<uint32_t, 9> kBauds = {1200,  2400,  4800,   9600,  19200,
                                            38400, 57600, 115200, 230400};
constexpr const char* kAccepted =
    "; a meter is tcp:HOST[:PORT], serial:DEVICE[:BAUD], usbtmc:/dev/usbtmcN or manual";

bool BaudSupported(uint32_t baud) {
    return std::find(kBauds.begin(), kBauds.end(), baud) != kBauds.end();
}

[[noreturn]] void Bad(std::string_view text, const std::string& why) {
    throw MeterError(MeterError::Kind::Usage,
                     "bad meter '" + std::string(text) + "': " + why + kAccepted);
}

// Digits only: no sign, no blank, no base prefix.
template <typename T>
bool ParseDigits(std::string_view s, T& out) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

bool HostOk(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == '/' || c == '[' || c == ']' || c == 0x7F;
    });
}

Resource ParseTcp(std::string_view text, std::string_view rest) {
    Resource r;
    r.kind = Resource::Kind::Tcp;
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {  // [v6 address][:PORT]
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) Bad(text, "the address lacks its ']'");
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(':')) Bad(text, "a port follows ']' after a ':'");
            port = after.substr(1);
            if (port.empty()) Bad(text, "the port is missing after ':'");
        }
    } else if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (port.empty()) Bad(text, "the port is missing after ':'");
    }
    if (!HostOk(host)) Bad(text, "no host name or address");
    r.host = std::string(host);
    if (!port.empty()) {
        uint32_t p = 0;
        if (!ParseDigits(port, p) || p == 0 || p > 0xFFFF)
            Bad(text, "the port must be a number from 1 to 65535");
        r.port = static_cast<uint16_t>(p);
    }
    return r;
}

Resource ParseDevice(std::string_view text, std::string_view rest, Resource::Kind kind) {
    Resource r;
    r.kind = kind;
    std::string_view device = rest;
    if (kind == Resource::Kind::Serial) {
        // A trailing ":DIGITS" is the baud rate; a path with a colon of its own
        // (/dev/serial/by-path/...) names its baud rate, so the last one is read as it.
        if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
            uint32_t baud = 0;
            if (!ParseDigits(rest.substr(colon + 1), baud) || !BaudSupported(baud))
                Bad(text, "the baud rate must be one of 1200 to 230400");
            r.baud = baud;
            device = rest.substr(0, colon);
        }
    }
    if (!device.starts_with('/') || device.size() < 2)
        Bad(text, "the device must be a path like /dev/ttyUSB0");
    r.device = std::string(device);
    return r;
}

}  // namespace

Resource ParseResource(std::string_view text) {
    if (text == "manual") return Resource{};
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) Bad(text, "no kind of connection before ':'");
    const std::string_view kind = text.substr(0, colon), rest = text.substr(colon + 1);
    if (kind == "tcp") return ParseTcp(text, rest);
    if (kind == "serial") return ParseDevice(text, rest, Resource::Kind::Serial);
    if (kind == "usbtmc") return ParseDevice(text, rest, Resource::Kind::Usbtmc);
    Bad(text, "unknown kind '" + std::string(kind) + "'");
}

std::string Resource::ToString() const {
    switch (kind) {
        case Kind::Tcp: {
            const bool v6 = host.find(':') != std::string::npos;
            return "tcp:" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
        }
        case Kind::Serial:
            return "serial:" + device + ":" + std::to_string(baud);
        case Kind::Usbtmc:
            return "usbtmc:" + device;
        case Kind::Manual:
            return "manual";
    }
    return "?";
}

}  // namespace meter
