#include "meter/Resource.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter {
namespace {

using Kind = Resource::Kind;

constexpr std::array<uint32_t, 9> kBauds = {1200,  2400,  4800,   9600,  19200,
                                            38400, 57600, 115200, 230400};

[[noreturn]] void Bad(std::string_view text, const std::string& why) {
    throw MeterError(MeterError::Kind::Usage, "bad meter '" + std::string(text) + "': " + why +
                                                  "; a meter is " + ResourceForms());
}

bool BaudSupported(uint32_t baud) {
    return std::find(kBauds.begin(), kBauds.end(), baud) != kBauds.end();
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

void ParseTcp(std::string_view text, std::string_view rest, Resource& r) {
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
}

std::string TcpAddress(const Resource& r) {
    const bool v6 = r.host.find(':') != std::string::npos;
    return (v6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port);
}

void ParseDevicePath(std::string_view text, std::string_view device, Resource& r) {
    if (!device.starts_with('/') || device.size() < 2)
        Bad(text, "the device must be a path like /dev/ttyUSB0");
    r.device = std::string(device);
}

void ParseSerial(std::string_view text, std::string_view rest, Resource& r) {
    // A trailing ":DIGITS" is the baud rate; a path with a colon of its own
    // (/dev/serial/by-path/...) names its baud rate, so the last one is read as it.
    std::string_view device = rest;
    if (const size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        uint32_t baud = 0;
        if (!ParseDigits(rest.substr(colon + 1), baud) || !BaudSupported(baud))
            Bad(text, "the baud rate must be one of 1200 to 230400");
        r.baud = baud;
        device = rest.substr(0, colon);
    }
    ParseDevicePath(text, device, r);
}

std::string SerialAddress(const Resource& r) {
    return r.device + ":" + std::to_string(r.baud);
}

void ParseUsbtmc(std::string_view text, std::string_view rest, Resource& r) {
    ParseDevicePath(text, rest, r);
}

std::string DevicePath(const Resource& r) {
    return r.device;
}

// One row per kind, in the order of Resource::Kind: the name before the ':', what may follow
// it, how that is read and written back in full, and how the kind's transport is opened. A
// kind without `parameters` is its name alone and has no transport.
struct KindRow {
    Kind kind = Kind::Manual;
    std::string_view name{};
    std::string_view parameters{};  // as the usage shows them
    void (*parse)(std::string_view text, std::string_view rest, Resource& r) = nullptr;
    std::string (*address)(const Resource& r) = nullptr;
    std::unique_ptr<Transport> (*open)(const Resource& r, Clock::time_point deadline) = nullptr;
};

constexpr KindRow kKinds[] = {
    {.kind = Kind::Tcp,
     .name = "tcp",
     .parameters = "HOST[:PORT]",
     .parse = ParseTcp,
     .address = TcpAddress,
     .open = [](const Resource& r,
                Clock::time_point deadline) { return detail::OpenTcp(r.host, r.port, deadline); }},
    {.kind = Kind::Serial,
     .name = "serial",
     .parameters = "DEVICE[:BAUD]",
     .parse = ParseSerial,
     .address = SerialAddress,
     .open = [](const Resource& r,
                Clock::time_point) { return detail::OpenSerial(r.device, r.baud); }},
    {.kind = Kind::Usbtmc,
     .name = "usbtmc",
     .parameters = "/dev/usbtmcN",
     .parse = ParseUsbtmc,
     .address = DevicePath,
     .open = [](const Resource& r, Clock::time_point) { return detail::OpenUsbtmc(r.device); }},
    {.kind = Kind::Manual, .name = "manual"},
};

constexpr bool InKindOrder() {
    for (size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<size_t>(kKinds[i].kind) != i) return false;
    return std::size(kKinds) == static_cast<size_t>(Kind::Manual) + 1;
}
static_assert(InKindOrder(), "one row per Resource::Kind, in its order");

const KindRow& RowOf(Kind kind) {
    return kKinds[static_cast<size_t>(kind)];
}

}  // namespace

std::string ResourceForms() {
    std::string forms;
    for (size_t i = 0; i < std::size(kKinds); ++i) {
        const KindRow& k = kKinds[i];
        if (i > 0) forms += i + 1 < std::size(kKinds) ? ", " : " or ";
        forms +=
            std::string(k.name) + (k.parameters.empty() ? "" : ":") + std::string(k.parameters);
    }
    return forms;
}

Resource ParseResource(std::string_view text) {
    const size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    const auto row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindRow& k) { return k.name == name; });
    if (row != std::end(kKinds) && row->parse == nullptr) {
        if (colon != std::string_view::npos)
            Bad(text, "nothing follows '" + std::string(name) + "'");
        return Resource{.kind = row->kind};
    }
    if (colon == std::string_view::npos) Bad(text, "no kind of connection before ':'");
    if (row == std::end(kKinds)) Bad(text, "unknown kind '" + std::string(name) + "'");
    Resource r{.kind = row->kind};
    row->parse(text, text.substr(colon + 1), r);
    return r;
}

std::string Resource::ToString() const {
    const KindRow& row = RowOf(kind);
    return std::string(row.name) + (row.address ? ":" + row.address(*this) : "");
}

std::unique_ptr<Transport> OpenTransport(const Resource& resource, Clock::time_point deadline) {
    const KindRow& row = RowOf(resource.kind);
    if (row.open == nullptr)
        throw MeterError(MeterError::Kind::Usage,
                         "a " + std::string(row.name) + " meter has no transport");
    return row.open(resource, deadline);
}

}  // namespace meter
