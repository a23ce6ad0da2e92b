#pragma once
// Where the meter is: a resource string chosen by its prefix, one row per kind in
// Resource.cpp (its name, its parameters, how it is read, written and opened).
//   tcp:HOST[:PORT]       a raw SCPI socket (port 5025 unless told; [v6 address] in brackets)
//   serial:DEVICE[:BAUD[:FRAMING][:HANDSHAKE]]
//                         a serial line, 9600 baud, 8N1, no handshake unless told; FRAMING
//                         is data bits, parity and stop bits (8N1, 7E1, 7O2, ...), HANDSHAKE
//                         dtr (DTR/DSR), rts (RTS/CTS) or xon (XON/XOFF)
//   usbtmc:/dev/usbtmcN   the kernel's USB test-and-measurement device
//   visa:RESOURCE         a resource of the installed VISA library (visa64.dll, libvisa.so),
//                         its string passed on as it stands (USB0::0x2A8D::...::INSTR,
//                         GPIB0::22::INSTR)
//   prologix:DEVICE[:BAUD]:PAD
//                         a GPIB instrument at primary address PAD (0 to 30) behind a
//                         Prologix-style adapter (also AR488) on a serial line (115200 baud
//                         unless told: a USB adapter ignores it)
//   prologix-tcp:HOST[:PORT]:PAD
//                         the same behind an adapter on the network (port 1234 unless told)
//   gpib:BOARD:PAD[:SAD]  a GPIB instrument through linux-gpib's library (libgpib.so.0),
//                         board index, primary address 0 to 30 and secondary 0 to 30
//   manual                the operator reads the meter and types each reading
// Kinds are taken in any case (TCP:, Visa:). VISA resource strings are taken beside them,
// with the same rules:
//   TCPIP[n]::HOST::PORT::SOCKET     as tcp:HOST:PORT (VISA needs the port)
//   ASRL<device>::INSTR              as serial:<device> (ASRL1 is /dev/ttyS0)
//   USB[n]::VID::PID::SERIAL[::IF]::INSTR  the USBTMC device of that vendor, product and
//                                    serial number, found in sysfs
//   GPIB[n]::PAD[::SAD]::INSTR       as visa:GPIB[n]::PAD[::SAD]::INSTR, through the VISA
//                                    library

#include <cstdint>
#include <string>
#include <string_view>

namespace meter {

inline constexpr uint16_t kDefaultTcpPort = 5025;
inline constexpr uint32_t kDefaultBaud = 9600;
inline constexpr uint16_t kDefaultPrologixPort = 1234;
inline constexpr uint32_t kDefaultPrologixBaud = 115200;
inline constexpr int kMostGpibAddress = 30;

// How a serial line is set up beyond its baud rate.
struct SerialFraming {
    int dataBits = 8;
    char parity = 'N';  // N, E or O
    int stopBits = 1;
    bool operator==(const SerialFraming&) const = default;
};
enum class Handshake { None, DtrDsr, RtsCts, XonXoff };

struct Resource {
    enum class Kind {
        Tcp,
        Serial,
        Usbtmc,
        Visa,
        Prologix,
        PrologixTcp,
        Gpib,
        Manual
    };  // Manual last: the rows follow this order
    Kind kind = Kind::Manual;
    std::string host{};  // tcp
    uint16_t port = kDefaultTcpPort;
    std::string device{};  // serial, usbtmc: a path; visa: the VISA resource string
    uint32_t baud = kDefaultBaud;
    SerialFraming framing{};
    Handshake handshake = Handshake::None;
    int gpibAddress = 0;     // prologix, prologix-tcp, gpib: the instrument's primary address
    int gpibBoard = 0;       // gpib: the board index
    int gpibSecondary = -1;  // gpib: its secondary address, -1 for none

    // The resource in its full form, e.g. "tcp:127.0.0.1:5025".
    std::string ToString() const;
};

// Throws MeterError (Usage) with a sentence saying what is wrong and what is accepted.
// `sysfs` is where a VISA USB resource's device is looked for (tests give their own).
Resource ParseResource(std::string_view text, const std::string& sysfs = "/sys");

// Every kind's form, for a message and for --help: "tcp:HOST[:PORT], serial:DEVICE[:BAUD],
// ... or manual" and the VISA forms; `Forms::Instruments` leaves out the meter read by hand.
enum class Forms { All, Instruments };
std::string ResourceForms(Forms forms = Forms::All);

}  // namespace meter
