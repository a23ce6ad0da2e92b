/*
 * Turns a meter resource string into a Resource, writes a Resource back in full, and opens its
 * transport. ParseResource first tries the text as a VISA resource string (ParseVisa), which maps
 * TCPIP sockets, ASRL lines, USB instruments and GPIB onto kinds of its own. Otherwise it
 * lowercases the prefix before the first ':' and looks it up in kKinds, whose row supplies the
 * parser for the rest. Resource::ToString and OpenTransport index the same table by Kind, so its
 * rows must stay in enum order, which a static_assert checks. Every malformed input ends in Bad,
 * which throws a Usage MeterError listing the accepted forms.
 */
#include "meter/Resource.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter {
namespace {

using Kind = Resource::Kind;

// The only baud rates a serial or Prologix line takes; BaudSupported checks membership, so a rate
// such as 14400 is refused.
constexpr std::array<uint32_t, 9> kBauds = {1200,  2400,  4800,   9600,  19200,
                                            38400, 57600, 115200, 230400};

// Quotes the whole input and appends every accepted form, so a parse failure anywhere never
// returns to its caller.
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
    // The digit check comes first because from_chars alone would accept a leading '-' for a signed
    // T. from_chars still catches a value too large for T: for uint32_t, "99999999999" gives
    // result_out_of_range and false. The ptr test makes sure nothing is left over.
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

// Allows ':' so a bracketed IPv6 address passes. Refuses an empty host, a blank or control byte,
// DEL, '/' and either bracket.
bool HostOk(std::string_view host) {
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == '/' || c == '[' || c == ']' || c == 0x7F;
    });
}

// Sets host and, when one is written, port. Without a port, r.port keeps whatever it held, so
// callers set their default first. "[fe80::1]:5025" gives host "fe80::1" and port 5025.
// Unbracketed text splits at its first ':', so "fe80::1" gives host "fe80" and port ":1", which
// ParseDigits refuses.
void ParseTcp(std::string_view text, std::string_view rest, Resource& r) {
    std::string_view host = rest, port;
    if (rest.starts_with('[')) {  // [v6 address][:PORT]
        // Only the first ']' counts: in "[a]b" the text after it is "b", which fails the ':' test
        // below.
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
    // Refuses an empty host, as in "tcp:" or "tcp:[]:80".
    if (!HostOk(host)) Bad(text, "no host name or address");
    r.host = std::string(host);
    if (!port.empty()) {
        uint32_t p = 0;
        // Refuses port 0 and anything above 65535. ParseDigits already fails on numbers too large
        // for uint32_t.
        if (!ParseDigits(port, p) || p == 0 || p > 0xFFFF)
            Bad(text, "the port must be a number from 1 to 65535");
        r.port = static_cast<uint16_t>(p);
    }
}

// Always writes the port. A host containing ':' is taken as IPv6 and bracketed, so "fe80::1" on
// 5025 becomes "[fe80::1]:5025", which ParseTcp reads back to the same fields.
std::string TcpAddress(const Resource& r) {
    const bool v6 = r.host.find(':') != std::string::npos;
    return (v6 ? "[" + r.host + "]" : r.host) + ":" + std::to_string(r.port);
}

#ifdef _WIN32
// A COM port by its name (COM3) or in the device namespace (\\.\COM12).
void ParseDevicePath(std::string_view text, std::string_view device, Resource& r) {
    std::string_view name = device;
    // Strips the device-namespace prefix only for the check; r.device keeps the text as written.
    if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
    uint32_t number = 0;
    // Takes "COM" or "com" followed by a positive decimal number; "Com3" and "COM0" are refused.
    if (name.size() < 4 || (name.substr(0, 3) != "COM" && name.substr(0, 3) != "com") ||
        !ParseDigits(name.substr(3), number) || number == 0)
        Bad(text, "the device must be a COM port like COM3");
    r.device = std::string(device);
}
#else
// Any absolute path of at least two characters passes; whether the path exists is not checked
// here.
void ParseDevicePath(std::string_view text, std::string_view device, Resource& r) {
    if (!device.starts_with('/') || device.size() < 2)
        Bad(text, "the device must be a path like /dev/ttyUSB0");
    r.device = std::string(device);
}
#endif

struct NamedHandshake {
    Handshake handshake;
    std::string_view name;
};
// Serves lookups in both directions, by name when parsing and by value when writing back. Names
// match case-sensitively, so "RTS" is no handshake.
constexpr NamedHandshake kHandshakes[] = {{Handshake::None, "none"},
                                          {Handshake::DtrDsr, "dtr"},
                                          {Handshake::RtsCts, "rts"},
                                          {Handshake::XonXoff, "xon"}};

std::optional<Handshake> HandshakeNamed(std::string_view s) {
    for (const NamedHandshake& h : kHandshakes)
        if (s == h.name) return h.handshake;
    return std::nullopt;
}

// "8N1", "7E2": data bits 5 to 8, parity N, E or O, stop bits 1 or 2.
std::optional<SerialFraming> FramingNamed(std::string_view s) {
    if (s.size() != 3 || s[0] < '5' || s[0] > '8' || (s[2] != '1' && s[2] != '2'))
        return std::nullopt;
    // Clearing bit 0x20 maps 'n', 'e' and 'o' to their capitals, so "7e2" gives {7, 'E', 2}. Any
    // other character fails the test below.
    const char parity = static_cast<char>(s[1] & ~0x20);  // either case
    if (parity != 'N' && parity != 'E' && parity != 'O') return std::nullopt;
    return SerialFraming{s[0] - '0', parity, s[2] - '0'};
}

// Traces "/dev/ttyUSB0:19200:7E1:rts": "rts" is the handshake and is dropped, "7E1" is the framing
// and is dropped, and "19200" is the baud, leaving "/dev/ttyUSB0". Fields not given keep their
// current values in r.
void ParseSerial(std::string_view text, std::string_view rest, Resource& r) {
    // Read from the end: [:HANDSHAKE], then [:FRAMING], then [:BAUD]. A path with a colon of
    // its own (/dev/serial/by-path/...) names its baud rate, so that the last colon before
    // the options is read as the baud rate's.
    std::string_view device = rest;
    // Yields an empty view once no ':' remains. Neither name lookup matches an empty view, so the
    // optional steps are skipped.
    auto last = [&] {
        const size_t colon = device.rfind(':');
        return colon == std::string_view::npos ? std::string_view{} : device.substr(colon + 1);
    };
    auto drop = [&] { device = device.substr(0, device.rfind(':')); };
    if (const auto h = HandshakeNamed(last())) {
        r.handshake = *h;
        drop();
    }
    if (const auto f = FramingNamed(last())) {
        r.framing = *f;
        drop();
    }
    // Any colon still left must introduce a supported baud rate, so "/dev/ttyS0:abc" is refused
    // rather than taken as part of the path.
    if (device.rfind(':') != std::string_view::npos) {
        uint32_t baud = 0;
        if (!ParseDigits(last(), baud) || !BaudSupported(baud))
            Bad(text,
                "the line's settings are [:BAUD[:FRAMING][:HANDSHAKE]]: a baud rate from 1200 "
                "to 230400, framing like 8N1 or 7E1, handshake dtr, rts or xon");
        r.baud = baud;
        drop();
    }
    // Catches options written out of order. In "/dev/x:rts:9600", 9600 is read as the baud, and
    // then "rts" is still found at the end.
    if (HandshakeNamed(last()) || FramingNamed(last()))
        Bad(text, "the line's settings come in the order BAUD, FRAMING, HANDSHAKE");
    ParseDevicePath(text, device, r);
}

// The baud is always written. The framing is written whenever it or the handshake differs from the
// default, so a handshake always follows a framing field: 9600, 8N1 and rts give
// "/dev/ttyS0:9600:8N1:rts".
std::string SerialAddress(const Resource& r) {
    std::string address = r.device + ":" + std::to_string(r.baud);
    if (r.framing != SerialFraming{} || r.handshake != Handshake::None)
        address += ":" + std::to_string(r.framing.dataBits) + r.framing.parity +
                   std::to_string(r.framing.stopBits);
    if (r.handshake != Handshake::None)
        for (const NamedHandshake& h : kHandshakes)
            if (h.handshake == r.handshake) address += ":" + std::string(h.name);
    return address;
}

void ParseUsbtmc(std::string_view text, std::string_view rest, Resource& r) {
    ParseDevicePath(text, rest, r);
}

std::string DevicePath(const Resource& r) {
    return r.device;
}

// Anything the VISA library may take: printable, no blank.
void ParseVisaResource(std::string_view text, std::string_view rest, Resource& r) {
    if (rest.empty() || std::any_of(rest.begin(), rest.end(),
                                    [](unsigned char c) { return c <= ' ' || c >= 0x7F; }))
        Bad(text, "a VISA resource string follows 'visa:', like USB0::0x2A8D::0x0101::MY1::INSTR");
    r.device = std::string(rest);
}

// The instrument's primary address after the last ':'; what comes before it in `before`.
int ParseGpibAddress(std::string_view text, std::string_view rest, std::string_view& before) {
    // Splitting at the last ':' lets the device or host keep colons of its own.
    // "/dev/ttyUSB0:9600:22" gives address 22 and leaves "/dev/ttyUSB0:9600".
    const size_t colon = rest.rfind(':');
    uint32_t address = 0;
    if (colon == std::string_view::npos || !ParseDigits(rest.substr(colon + 1), address) ||
        address > static_cast<uint32_t>(kMostGpibAddress))
        Bad(text, "the instrument's GPIB address (0 to 30) comes last, after a ':'");
    before = rest.substr(0, colon);
    return static_cast<int>(address);
}

void ParsePrologix(std::string_view text, std::string_view rest, Resource& r) {
    std::string_view line;
    r.gpibAddress = ParseGpibAddress(text, rest, line);
    // Setting the Prologix default before ParseSerial means a line without a baud gets 115200
    // instead of the Resource default of 9600.
    r.baud = kDefaultPrologixBaud;
    ParseSerial(text, line, r);
}

// Appends the address after the full serial form, in the order ParsePrologix reads it back; the
// framing may appear too.
std::string PrologixAddress(const Resource& r) {
    return SerialAddress(r) + ":" + std::to_string(r.gpibAddress);
}

void ParsePrologixTcp(std::string_view text, std::string_view rest, Resource& r) {
    std::string_view host;
    r.gpibAddress = ParseGpibAddress(text, rest, host);
    // As with the baud above, the adapter's port is the default that ParseTcp keeps when no port
    // is written.
    r.port = kDefaultPrologixPort;
    ParseTcp(text, host, r);
}

std::string PrologixTcpAddress(const Resource& r) {
    return TcpAddress(r) + ":" + std::to_string(r.gpibAddress);
}

// BOARD:PAD[:SAD], each a number; addresses 0 to 30.
void ParseGpib(std::string_view text, std::string_view rest, Resource& r) {
    constexpr uint32_t kMostBoard = 15;
    std::vector<uint32_t> numbers;
    bool digits = true;
    for (size_t start = 0;;) {
        // Clamping npos to the end makes the last field run to the end of the string, so the loop
        // pushes it and then breaks.
        const size_t colon = std::min(rest.find(':', start), rest.size());
        uint32_t n = 0;
        // After the first non-digit field, parsing is skipped but a 0 is still pushed, so the
        // field count check below still applies.
        digits = digits && ParseDigits(rest.substr(start, colon - start), n);
        numbers.push_back(n);
        if (colon == rest.size()) break;
        start = colon + 1;
    }
    const auto address = [](uint32_t n) { return n <= static_cast<uint32_t>(kMostGpibAddress); };
    if (!digits || numbers.size() < 2 || numbers.size() > 3 || numbers[0] > kMostBoard ||
        !address(numbers[1]) || (numbers.size() == 3 && !address(numbers[2])))
        Bad(text, "a GPIB instrument is gpib:BOARD:PAD[:SAD], board 0 to 15, addresses 0 to 30");
    r.gpibBoard = static_cast<int>(numbers[0]);
    r.gpibAddress = static_cast<int>(numbers[1]);
    r.gpibSecondary = numbers.size() == 3 ? static_cast<int>(numbers[2]) : -1;
}

// Writes the secondary only when it is 0 or more, the inverse of the -1 that ParseGpib sets.
std::string GpibAddress(const Resource& r) {
    return std::to_string(r.gpibBoard) + ":" + std::to_string(r.gpibAddress) +
           (r.gpibSecondary >= 0 ? ":" + std::to_string(r.gpibSecondary) : "");
}

// One row per kind, in the order of Resource::Kind: the name before the ':', what may follow
// it, how that is read and written back in full, and how the kind's transport is opened. A
// kind without `parameters` is its name alone and has no transport.
struct KindRow {
    // The defaults let the Manual row give just its kind and name; a null parse, address and open
    // mark it as a name alone.
    Kind kind = Kind::Manual;
    std::string_view name{};
    std::string_view parameters{};  // as the usage shows them
    void (*parse)(std::string_view text, std::string_view rest, Resource& r) = nullptr;
    std::string (*address)(const Resource& r) = nullptr;
    // Only the tcp and both Prologix rows use the deadline; the others ignore it.
    std::unique_ptr<Transport> (*open)(const Resource& r, Clock::time_point deadline) = nullptr;
};

// Row i must hold Kind i, because RowOf indexes this table directly by the enum value.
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
     .parameters = "DEVICE[:BAUD[:FRAMING][:HANDSHAKE]]",
     .parse = ParseSerial,
     .address = SerialAddress,
     .open = [](const Resource& r, Clock::time_point) { return detail::OpenSerial(r); }},
    {.kind = Kind::Usbtmc,
     .name = "usbtmc",
     .parameters = "/dev/usbtmcN",
     .parse = ParseUsbtmc,
     .address = DevicePath,
     .open = [](const Resource& r, Clock::time_point) { return detail::OpenUsbtmc(r.device); }},
    {.kind = Kind::Visa,
     .name = "visa",
     .parameters = "RESOURCE",
     .parse = ParseVisaResource,
     .address = DevicePath,
     .open = [](const Resource& r, Clock::time_point) { return detail::OpenVisa(r.device); }},
    {.kind = Kind::Prologix,
     .name = "prologix",
     .parameters = "DEVICE[:BAUD]:PAD",
     .parse = ParsePrologix,
     .address = PrologixAddress,
     .open = [](const Resource& r,
                Clock::time_point deadline) { return detail::OpenPrologix(r, deadline); }},
    {.kind = Kind::PrologixTcp,
     .name = "prologix-tcp",
     .parameters = "HOST[:PORT]:PAD",
     .parse = ParsePrologixTcp,
     .address = PrologixTcpAddress,
     .open = [](const Resource& r,
                Clock::time_point deadline) { return detail::OpenPrologix(r, deadline); }},
    {.kind = Kind::Gpib,
     .name = "gpib",
     .parameters = "BOARD:PAD[:SAD]",
     .parse = ParseGpib,
     .address = GpibAddress,
     .open = [](const Resource& r, Clock::time_point) { return detail::OpenGpib(r); }},
    {.kind = Kind::Manual, .name = "manual"},
};

// Checks at compile time that each row sits at its Kind's index and that the table has one row per
// enumerator up to Manual.
constexpr bool InKindOrder() {
    for (size_t i = 0; i < std::size(kKinds); ++i)
        if (static_cast<size_t>(kKinds[i].kind) != i) return false;
    return std::size(kKinds) == static_cast<size_t>(Kind::Manual) + 1;
}
static_assert(InKindOrder(), "one row per Resource::Kind, in its order");

// Correct only because of the static_assert above; a Kind outside the enum would read past the
// table.
const KindRow& RowOf(Kind kind) {
    return kKinds[static_cast<size_t>(kind)];
}

// Changes only ASCII letters, so the result is the same in every locale.
std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The fields between "::", an IPv6 address in brackets kept whole.
std::vector<std::string_view> SplitVisa(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    bool bracket = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '[') bracket = true;
        if (s[i] == ']') bracket = false;
        if (!bracket && s.compare(i, 2, "::") == 0) {
            parts.push_back(s.substr(start, i - start));
            start = i + 2;
            ++i;
        }
    }
    parts.push_back(s.substr(start));
    return parts;
}

// The board number after a VISA interface name ("TCPIP0"): digits or nothing.
bool BoardNumberOk(std::string_view interfaceName, std::string_view prefix) {
    uint32_t board = 0;
    // "TCPIP0" with prefix "TCPIP" leaves "0", which passes, as does nothing at all; "TCPIPX"
    // fails. Callers test the prefix with starts_with first.
    const std::string_view rest = interfaceName.substr(prefix.size());
    return rest.empty() || ParseDigits(rest, board);
}

// Returns the first line, or an empty string when the file cannot be opened. An empty ID then
// fails the hex parse in FindUsbtmc, and that entry is skipped.
std::string ReadSysfs(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The USBTMC device whose USB device has this vendor, product and serial number.
std::string FindUsbtmc(std::string_view text, const std::string& sysfs, uint32_t vendor,
                       uint32_t product, std::string_view serial) {
    std::error_code ec;
    const std::filesystem::path root = sysfs + "/class/usbmisc";
    // If the folder cannot be listed, ec turns this into an empty loop, and the search ends in Bad
    // below. Otherwise the first matching entry wins.
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("usbtmc")) continue;
        // <class>/usbtmcN/device is the interface; its parent folder is the USB device.
        const std::filesystem::path usb =
            std::filesystem::canonical(entry.path() / "device", ec).parent_path();
        if (ec) continue;
        uint32_t v = 0, p = 0;
        const std::string vid = ReadSysfs((usb / "idVendor").string());
        const std::string pid = ReadSysfs((usb / "idProduct").string());
        // The ID files are read as bare hex without a "0x" prefix; an entry whose IDs do not parse
        // is skipped rather than reported.
        if (std::from_chars(vid.data(), vid.data() + vid.size(), v, 16).ec != std::errc{} ||
            std::from_chars(pid.data(), pid.data() + pid.size(), p, 16).ec != std::errc{})
            continue;
        if (v == vendor && p == product && ReadSysfs((usb / "serial").string()) == serial)
            return "/dev/" + name;
    }
    Bad(text, "no USBTMC device of that vendor, product and serial number is connected");
}

// "0x0957" is read as hex, giving 2391; "2391" is read as decimal, giving the same. Empty digits,
// leftover characters or a value above 0xFFFF are refused.
uint32_t VisaNumber(std::string_view text, std::string_view s) {
    uint32_t n = 0;
    const bool hex = s.starts_with("0x") || s.starts_with("0X");
    const std::string_view digits = hex ? s.substr(2) : s;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n, hex ? 16 : 10);
    if (digits.empty() || r.ec != std::errc{} || r.ptr != digits.data() + digits.size() ||
        n > 0xFFFF)
        Bad(text, "a USB vendor or product ID is a number such as 0x0957");
    return n;
}

// A VISA resource string, or nothing when `text` is none.
std::optional<Resource> ParseVisa(std::string_view text, const std::string& sysfs) {
    // "tcp:[fe80::1]" is ours: a VISA string has no ':' before its first "::", and no
    // kind of ours but the VISA interface GPIB names it ("prologix-tcp::22").
    const size_t first = text.find("::");
    const std::string interfaceName = Upper(text.substr(0, first));
    // The text is ours when it has no "::", has a ':' before the first "::", or starts with one of
    // our kind names. "GPIB" is exempt from the kind-name test, so "GPIB::22::INSTR" is still
    // taken as VISA.
    if (first == std::string_view::npos ||
        text.substr(0, first).find(':') != std::string_view::npos ||
        (interfaceName != "GPIB" &&
         std::any_of(std::begin(kKinds), std::end(kKinds),
                     [&](const KindRow& k) { return Upper(k.name) == interfaceName; })))
        return std::nullopt;
    const std::vector<std::string_view> parts = SplitVisa(text);
    const std::string name = Upper(parts.front());
    const std::string kind = Upper(parts.back());
    // Rejoins host and port as "HOST:PORT" for ParseTcp. A bracketed IPv6 host keeps its brackets
    // from SplitVisa, so "[fe80::1]:5025" parses as intended.
    if (name.starts_with("TCPIP") && BoardNumberOk(name, "TCPIP")) {
        if (kind != "SOCKET" || parts.size() < 3 || parts.size() > 4)
            Bad(text,
                "only raw sockets are taken (TCPIP::HOST::PORT::SOCKET), not VXI-11 "
                "or HiSLIP");
        // VISA itself takes no socket without its port.
        if (parts.size() == 3) Bad(text, "a VISA socket names its port: TCPIP::HOST::PORT::SOCKET");
        Resource r{.kind = Kind::Tcp};
        ParseTcp(text, std::string(parts[1]) + ":" + std::string(parts[2]), r);
        return r;
    }
    if (name.starts_with("ASRL")) {
        if (kind != "INSTR" || parts.size() != 2) Bad(text, "a serial line is ASRL<device>::INSTR");
        const std::string_view device = parts.front().substr(4);
        Resource r{.kind = Kind::Serial};
        uint32_t port = 0;
        // "ASRL1::INSTR" becomes COM1 on Windows and /dev/ttyS0 elsewhere. Other text, such as
        // "ASRL/dev/ttyUSB0::INSTR", goes to ParseDevicePath, and so does "0", which it refuses.
        // The line keeps 9600 baud, 8N1.
        if (ParseDigits(device, port) && port >= 1)
#ifdef _WIN32
            r.device = "COM" + std::to_string(port);
#else
            r.device = "/dev/ttyS" + std::to_string(port - 1);
#endif
        else
            ParseDevicePath(text, device, r);
        return r;
    }
    if (name.starts_with("USB") && BoardNumberOk(name, "USB")) {
        if (kind != "INSTR" || parts.size() < 5 || parts.size() > 6)
            Bad(text, "a USB meter is USB::VID::PID::SERIAL[::INTERFACE]::INSTR");
        Resource r{.kind = Kind::Usbtmc};
        // The serial number is compared with its case kept; the optional interface field is
        // checked only for the count.
        r.device = FindUsbtmc(text, sysfs, VisaNumber(text, parts[1]), VisaNumber(text, parts[2]),
                              parts[3]);
        return r;
    }
    // Only checks the addresses. The Resource stores the whole original text as a Visa kind, so it
    // is written back as "visa:GPIB0::22::INSTR" and opened through the VISA library.
    if (name.starts_with("GPIB") && BoardNumberOk(name, "GPIB")) {
        // Through the VISA library, which reaches the bus.
        uint32_t address = 0;
        const auto addressOk = [&](std::string_view s) {
            return ParseDigits(s, address) && address <= static_cast<uint32_t>(kMostGpibAddress);
        };
        if (kind != "INSTR" || parts.size() < 3 || parts.size() > 4 || !addressOk(parts[1]) ||
            (parts.size() == 4 && !addressOk(parts[2])))
            Bad(text, "a GPIB instrument is GPIB[n]::PAD[::SAD]::INSTR, addresses 0 to 30");
        Resource r{.kind = Kind::Visa};
        ParseVisaResource(text, text, r);
        return r;
    }
    Bad(text, "unknown VISA interface '" + std::string(parts.front()) + "'");
}

}  // namespace

std::string ResourceForms(Forms which) {
    // With Forms::Instruments the Manual row is left out. Any row without parameters is written as
    // its name alone, with no ':'.
    std::vector<const KindRow*> rows;
    for (const KindRow& k : kKinds)
        if (which == Forms::All || k.kind != Kind::Manual) rows.push_back(&k);
    std::string forms;
    for (size_t i = 0; i < rows.size(); ++i) {
        const KindRow& k = *rows[i];
        // Joins with ", " except before the last form, which gets " or ", as in "a, b or c".
        if (i > 0) forms += i + 1 < rows.size() ? ", " : " or ";
        forms +=
            std::string(k.name) + (k.parameters.empty() ? "" : ":") + std::string(k.parameters);
    }
    return forms +
           " (or a VISA resource: TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR, "
           "USB::VID::PID::SERIAL::INSTR, GPIB::PAD[::SAD]::INSTR)";
}

Resource ParseResource(std::string_view text, const std::string& sysfs) {
    // VISA strings are tried first, so "TCPIP0::..." never reaches the kind table.
    if (std::optional<Resource> visa = ParseVisa(text, sysfs)) return *visa;
    const size_t colon = text.find(':');
    // Kinds in any case, as VISA strings are.
    std::string name(text.substr(0, colon));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                  [&](const KindRow& k) { return k.name == name; });
    // Only Manual has no parser: "manual" and "MANUAL" are taken, but "manual:x" is refused.
    if (row != std::end(kKinds) && row->parse == nullptr) {
        if (colon != std::string_view::npos)
            Bad(text, "nothing follows '" + std::string(name) + "'");
        return Resource{.kind = row->kind};
    }
    // Also reached by a bare unknown word such as "localhost".
    if (colon == std::string_view::npos) Bad(text, "no kind of connection before ':'");
    const std::string_view rest = text.substr(colon + 1);
    // Refuses text such as "serial:ASRL1::INSTR" unless the kind is visa. A bracketed IPv6 host
    // ("tcp:[fe80::1]") starts with '[' and is exempt.
    const bool visaAfter = rest.find("::") != std::string_view::npos && !rest.starts_with('[');
    if (visaAfter && (row == std::end(kKinds) || row->kind != Kind::Visa))
        Bad(text, "a VISA resource string (" + std::string(rest) +
                      ") is given as it stands or after 'visa:'");
    if (row == std::end(kKinds)) Bad(text, "unknown kind '" + std::string(name) + "'");
    Resource r{.kind = row->kind};
    // The parser leaves any field the text omits at its default, such as port 5025 or 9600 baud.
    row->parse(text, rest, r);
    return r;
}

// Manual has no address and gives "manual". The others give their full form with defaults filled
// in, so "tcp:host" comes back as "tcp:host:5025".
std::string Resource::ToString() const {
    const KindRow& row = RowOf(kind);
    return std::string(row.name) + (row.address ? ":" + row.address(*this) : "");
}

std::unique_ptr<Transport> OpenTransport(const Resource& resource, Clock::time_point deadline) {
    const KindRow& row = RowOf(resource.kind);
    // The Manual row has no open; Open in ScpiMeter.cpp handles Manual before calling here.
    if (row.open == nullptr)
        throw MeterError(MeterError::Kind::Usage,
                         "a " + std::string(row.name) + " meter has no transport");
    return row.open(resource, deadline);
}

}  // namespace meter
