// Resource strings and reply numbers: tables of what is taken and what is refused; replies
// made printable.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "meter/MeterError.h"
#include "meter/Number.h"
#include "meter/Printable.h"
#include "meter/Resource.h"

namespace {

using meter::MeterError;
using meter::ParseResource;
using meter::Resource;
using Kind = Resource::Kind;

// Each case gives a string, the kind it must parse to, and the full form ToString must give back
// with every default filled in. From the table, a missing TCP port becomes 5025, a missing serial
// baud 9600, a missing adapter baud 115200 and a missing adapter TCP port 1234. Kinds are taken in
// any case and written lowercase. A bare GPIB...INSTR string becomes the visa kind, while
// gpib:BOARD:PAD becomes the gpib kind.
TEST(Resource, GoodStringsAndTheirFullForm) {
    struct Case {
        const char* text;
        Kind kind;
        const char* full;
    };
    // The by-path serial device holds colons of its own, yet only the last field is read as the
    // baud (19200), so the device keeps every colon before it.
    const Case cases[] = {
        {"tcp:192.168.1.20", Kind::Tcp, "tcp:192.168.1.20:5025"},
        {"tcp:dmm.lab:5024", Kind::Tcp, "tcp:dmm.lab:5024"},
        {"tcp:[fe80::1]", Kind::Tcp, "tcp:[fe80::1]:5025"},
        {"tcp:[::1]:65535", Kind::Tcp, "tcp:[::1]:65535"},
        {"serial:/dev/ttyUSB0", Kind::Serial, "serial:/dev/ttyUSB0:9600"},
        {"serial:/dev/ttyS1:115200", Kind::Serial, "serial:/dev/ttyS1:115200"},
        {"serial:/dev/serial/by-path/pci-0000:00:14.0-port0:19200", Kind::Serial,
         "serial:/dev/serial/by-path/pci-0000:00:14.0-port0:19200"},
        {"usbtmc:/dev/usbtmc0", Kind::Usbtmc, "usbtmc:/dev/usbtmc0"},
        {"visa:USB0::0x2A8D::0x0101::MY1::INSTR", Kind::Visa,
         "visa:USB0::0x2A8D::0x0101::MY1::INSTR"},
        {"visa:GPIB0::22::INSTR", Kind::Visa, "visa:GPIB0::22::INSTR"},
        {"manual", Kind::Manual, "manual"},
        // Kinds in any case.
        {"TCP:10.0.0.1", Kind::Tcp, "tcp:10.0.0.1:5025"},
        {"VISA:GPIB0::22::INSTR", Kind::Visa, "visa:GPIB0::22::INSTR"},
        {"Manual", Kind::Manual, "manual"},
        // A GPIB string as it stands goes to the VISA library.
        {"GPIB0::22::INSTR", Kind::Visa, "visa:GPIB0::22::INSTR"},
        {"GPIB::3::7::INSTR", Kind::Visa, "visa:GPIB::3::7::INSTR"},
        {"gpib:0:22", Kind::Gpib, "gpib:0:22"},
        {"GPIB:1:3:5", Kind::Gpib, "gpib:1:3:5"},
        // Behind a Prologix-style adapter.
        {"prologix:/dev/ttyUSB0:22", Kind::Prologix, "prologix:/dev/ttyUSB0:115200:22"},
        {"prologix:/dev/ttyACM0:9600:0", Kind::Prologix, "prologix:/dev/ttyACM0:9600:0"},
        {"prologix-tcp:10.0.0.9:5", Kind::PrologixTcp, "prologix-tcp:10.0.0.9:1234:5"},
        {"Prologix-TCP:gpib.lab:1235:30", Kind::PrologixTcp, "prologix-tcp:gpib.lab:1235:30"},
        {"prologix-tcp:[fe80::1]:22", Kind::PrologixTcp, "prologix-tcp:[fe80::1]:1234:22"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Resource r = ParseResource(c.text);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.ToString(), c.full);
        // Parsing the full form again must give the same full form, so ToString's output is a
        // fixed point of ParseResource; a change to either side that breaks this round trip fails
        // here.
        EXPECT_EQ(ParseResource(r.ToString()).ToString(), c.full);
    }
    // The Resource fields are checked directly as well, so a right full form cannot hide a wrong
    // port, baud, device, host or gpibAddress.
    EXPECT_EQ(ParseResource("tcp:10.0.0.5:5024").port, 5024);
    EXPECT_EQ(ParseResource("serial:/dev/ttyUSB0:57600").baud, 57600u);
    EXPECT_EQ(ParseResource("serial:/dev/ttyUSB0:57600").device, "/dev/ttyUSB0");
    EXPECT_EQ(ParseResource("prologix-tcp:gpib.lab:1235:30").gpibAddress, 30);
    EXPECT_EQ(ParseResource("prologix-tcp:gpib.lab:1235:30").host, "gpib.lab");
    EXPECT_EQ(ParseResource("prologix:/dev/ttyUSB0:22").device, "/dev/ttyUSB0");
}

// Each refusal says what is wrong in words of its own.
TEST(Resource, RefusalsSayWhatIsWrong) {
    // Each pair is a refused string and a phrase its message must contain, matched as a substring,
    // so rewording a message must keep that phrase. An adapter address of 31 is outside 0 to 30.
    // Board 16, a fourth field and a signed "+1" are all refused with the gpib form. A VISA string
    // behind tcp: or gpib: is told to go after 'visa:'.
    const std::pair<const char*, const char*> cases[] = {
        {"prologix:/dev/ttyUSB0", "GPIB address (0 to 30) comes last"},
        {"prologix:/dev/ttyUSB0:31", "GPIB address (0 to 30) comes last"},
        {"prologix:ttyUSB0:22", "a path like /dev/ttyUSB0"},
        {"prologix-tcp:host", "GPIB address (0 to 30) comes last"},
        {"prologix-tcp:host:1234:", "GPIB address (0 to 30) comes last"},
        {"prologix-tcp::22", "no host name"},
        {"TCPIP0::host::SOCKET", "TCPIP::HOST::PORT::SOCKET"},
        {"GPIB0::31::INSTR", "GPIB[n]::PAD[::SAD]::INSTR"},
        {"GPIB0::22::SOCKET", "GPIB[n]::PAD[::SAD]::INSTR"},
        {"GPIB0::22::3::4::INSTR", "GPIB[n]::PAD[::SAD]::INSTR"},
        {"tcp:GPIB0::22::INSTR", "after 'visa:'"},
        {"gpib:GPIB0::22::INSTR", "after 'visa:'"},
        {"gpib:22", "gpib:BOARD:PAD[:SAD]"},
        {"gpib:0:31", "gpib:BOARD:PAD[:SAD]"},
        {"gpib:16:1", "gpib:BOARD:PAD[:SAD]"},
        {"gpib:0:1:2:3", "gpib:BOARD:PAD[:SAD]"},
        {"gpib:0:+1", "gpib:BOARD:PAD[:SAD]"},
    };
    for (const auto& [text, why] : cases) {
        SCOPED_TRACE(text);
        try {
            ParseResource(text);
            // Reaching this line means a string that must be refused was taken; the failure is
            // recorded and the loop goes on to the next case.
            ADD_FAILURE() << "accepted";
        } catch (const MeterError& e) {
            // Every refusal must be a Usage error, not another kind.
            EXPECT_EQ(e.kind(), MeterError::Kind::Usage);
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
}

// Framing is data bits, parity letter and stop bits; an empty {} must equal what the parser gives
// when none is written. In the full form the default 8N1 is written only when a handshake follows
// it, and "none" is dropped, so "…:4800:8N1:none" comes back as "…:4800". A handshake alone gets
// baud 9600 put before it, and parity "o" is written as "O".
TEST(Resource, SerialLineSettings) {
    struct Case {
        const char* text;
        uint32_t baud;
        meter::SerialFraming framing;
        meter::Handshake handshake;
        const char* full;
    };
    using meter::Handshake;
    const Case cases[] = {
        {"serial:/dev/ttyUSB0:9600:7E1",
         9600,
         {7, 'E', 1},
         Handshake::None,
         "serial:/dev/ttyUSB0:9600:7E1"},
        {"serial:/dev/ttyUSB0:9600:8N2:dtr",
         9600,
         {8, 'N', 2},
         Handshake::DtrDsr,
         "serial:/dev/ttyUSB0:9600:8N2:dtr"},
        {"serial:/dev/ttyUSB0:19200:rts",
         19200,
         {},
         Handshake::RtsCts,
         "serial:/dev/ttyUSB0:19200:8N1:rts"},
        {"serial:/dev/ttyUSB0:xon",
         9600,
         {},
         Handshake::XonXoff,
         "serial:/dev/ttyUSB0:9600:8N1:xon"},
        {"serial:/dev/ttyUSB0:7o1",
         9600,
         {7, 'O', 1},
         Handshake::None,
         "serial:/dev/ttyUSB0:9600:7O1"},
        {"serial:/dev/serial/by-path/pci-0:1:1.0:4800:8N1:none",
         4800,
         {},
         Handshake::None,
         "serial:/dev/serial/by-path/pci-0:1:1.0:4800"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Resource r = ParseResource(c.text);
        EXPECT_EQ(r.baud, c.baud);
        EXPECT_EQ(r.framing, c.framing);
        EXPECT_EQ(r.handshake, c.handshake);
        EXPECT_EQ(r.ToString(), c.full);
        EXPECT_EQ(ParseResource(r.ToString()).ToString(), c.full);
    }
    // Refused: 9 data bits, parity X, 3 stop bits, "dsr" as a handshake name, and a handshake
    // written before the baud, so the fields are read in their order.
    for (const char* bad : {"serial:/dev/ttyUSB0:9600:9N1", "serial:/dev/ttyUSB0:9600:8X1",
                            "serial:/dev/ttyUSB0:9600:8N3", "serial:/dev/ttyUSB0:9600:dsr",
                            "serial:/dev/ttyUSB0:dtr:9600"})
        EXPECT_THROW(ParseResource(bad), MeterError) << bad;
}

// A fake sysfs tree is built under the test's temp dir, and its root is passed as ParseResource's
// second argument so that USB strings are looked up there.
TEST(Resource, VisaStringsAreTakenWithTheSameRules) {
    // A sysfs of one USBTMC meter: usbmisc/usbtmc3/device -> the interface of a USB device.
    const std::filesystem::path sys = std::filesystem::path(::testing::TempDir()) / "visa-sysfs";
    // Clearing first removes what an earlier run left, so that create_directory_symlink does not
    // fail on a link that is already there.
    std::filesystem::remove_all(sys);
    const std::filesystem::path usb = sys / "devices/usb1/1-2";
    std::filesystem::create_directories(usb / "1-2:1.0");
    std::filesystem::create_directories(sys / "class/usbmisc/usbtmc3");
    // The class entry's device link points at the interface 1-2:1.0, while idVendor, idProduct and
    // serial sit in its parent 1-2, so the lookup has to read them one level above the interface.
    std::filesystem::create_directory_symlink(usb / "1-2:1.0",
                                              sys / "class/usbmisc/usbtmc3/device");
    // Each file ends in a newline, as sysfs files do, so the reader must drop it before the serial
    // can match MY12345678.
    for (const auto& [file, text] :
         {std::pair{"idVendor", "0957\n"}, {"idProduct", "0607\n"}, {"serial", "MY12345678\n"}})
        std::ofstream(usb / file) << text;
    // TCPIP and SOCKET are taken in lowercase too. ASRL1 maps to /dev/ttyS0, one below its number.
    // The decimal 2391 and 1543 equal 0x0957 and 0x0607 and find the same usbtmc3, and a trailing
    // interface number 0 is allowed.
    const std::pair<const char*, const char*> good[] = {
        {"TCPIP0::192.168.1.50::5025::SOCKET", "tcp:192.168.1.50:5025"},
        {"tcpip1::[fe80::1]::5024::socket", "tcp:[fe80::1]:5024"},
        {"ASRL/dev/ttyUSB0::INSTR", "serial:/dev/ttyUSB0:9600"},
        {"ASRL1::INSTR", "serial:/dev/ttyS0:9600"},
        {"USB0::0x0957::0x0607::MY12345678::INSTR", "usbtmc:/dev/usbtmc3"},
        {"USB::2391::1543::MY12345678::0::INSTR", "usbtmc:/dev/usbtmc3"},
    };
    for (const auto& [text, full] : good)
        EXPECT_EQ(ParseResource(text, sys.string()).ToString(), full) << text;
    // Refused: INSTR for a TCPIP socket, port 70000 above 65535, SOCKET for ASRL, an ASRL name
    // that is no path, a serial that no device has, a USB string short of fields, and a TCPIP
    // string with no port.
    for (const char* bad :
         {"TCPIP0::192.168.1.50::INSTR", "TCPIP0::host::70000::SOCKET", "ASRL/dev/ttyUSB0::SOCKET",
          "ASRLttyUSB0::INSTR", "USB0::0x0957::0x0607::OTHER::INSTR", "USB0::0x0957::INSTR",
          "TCPIP::dmm.lab::SOCKET"}) {
        try {
            ParseResource(bad, sys.string());
            ADD_FAILURE() << bad << " accepted";
        } catch (const MeterError& e) {
            EXPECT_EQ(e.kind(), MeterError::Kind::Usage) << bad;
        }
    }
    std::filesystem::remove_all(sys);
}

// Every malformed string must be a Usage error whose message carries the list of forms, checked by
// its first entry. A port must be plain digits from 1 to 65535, so 0, 65536, "+80", " 80" and
// "0x50" fail. A baud of 9601 fails although 9600 is taken. A leading space is refused rather than
// trimmed.
TEST(Resource, BadStringsAreUsageErrorsThatSayWhy) {
    const char* cases[] = {
        "",
        "manual:",
        "tcp:",
        "tcp::5025",
        "tcp:host:",
        "tcp:host:0",
        "tcp:host:65536",
        "tcp:host:+80",
        "tcp:host: 80",
        "tcp:host:0x50",
        "tcp:ho st",
        "tcp:[::1",
        "tcp:[::1]5025",
        "serial:",
        "visa:",
        "visa:GPIB0:: 22::INSTR",
        "serial:ttyUSB0",
        "serial:/dev/ttyUSB0:9601",
        "serial:/dev/ttyUSB0:",
        "serial:/dev/ttyUSB0:fast",
        "usbtmc:",
        "usbtmc:usbtmc0",
        " tcp:host",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        try {
            ParseResource(text);
            ADD_FAILURE() << "accepted";
        } catch (const MeterError& e) {
            EXPECT_EQ(e.kind(), MeterError::Kind::Usage);
            EXPECT_NE(std::string(e.what()).find("tcp:HOST[:PORT]"), std::string::npos) << e.what();
        }
    }
}

// The forms text is compared whole; other tests search messages for its first entry, so changing
// its start breaks them too.
TEST(Resource, TheFormsNameEveryKind) {
    EXPECT_EQ(meter::ResourceForms(),
              "tcp:HOST[:PORT], serial:DEVICE[:BAUD[:FRAMING][:HANDSHAKE]], usbtmc:/dev/usbtmcN, "
              "visa:RESOURCE, prologix:DEVICE[:BAUD]:PAD, prologix-tcp:HOST[:PORT]:PAD, "
              "gpib:BOARD:PAD[:SAD] or manual "
              "(or a VISA resource: TCPIP::HOST::PORT::SOCKET, ASRL<device>::INSTR, "
              "USB::VID::PID::SERIAL::INSTR, GPIB::PAD[::SAD]::INSTR)");
    // "manual:x" gets a message of its own rather than the general list of forms.
    try {
        ParseResource("manual:x");
        ADD_FAILURE() << "accepted";
    } catch (const MeterError& e) {
        EXPECT_NE(std::string(e.what()).find("nothing follows 'manual'"), std::string::npos)
            << e.what();
    }
}

// Trailing and leading dots, an explicit exponent sign and 9.9E37 all parse; telling an overload
// from a reading happens elsewhere.
TEST(Number, TakesPlainDecimalNumbersOnly) {
    const std::pair<const char*, double> good[] = {
        {"+9.99987000E+00", 9.99987}, {"-1.2E-3", -0.0012}, {"0", 0.0}, {"12.", 12.0}, {".5", 0.5},
        {"+9.9E37", 9.9e37},          {"1e+2", 100.0},
    };
    for (const auto& [text, value] : good) {
        SCOPED_TRACE(text);
        // ASSERT ends the test here, so the dereference on the next line never runs on an empty
        // result.
        ASSERT_TRUE(meter::ParseNumber(text));
        EXPECT_DOUBLE_EQ(*meter::ParseNumber(text), value);
    }
    // Refused: any space, a thousands or decimal comma, hex floats, inf and nan, 1E999 (beyond a
    // double), unit suffixes, underscores and doubled signs.
    const char* bad[] = {"",      "+",   "-",     ".",     "1e",    "1e+",     " 1",
                         "1 ",    "1,5", "1.2.3", "++1",   "0x1p3", "inf",     "nan",
                         "1E999", "9 V", "1_0",   "1e5.5", "--1",   "+1.0VDC", "1,000"};
    for (const char* text : bad) EXPECT_FALSE(meter::ParseNumber(text)) << text;
}

// Bytes from space to tilde pass unchanged; every other byte, UTF-8 included, becomes \x and two
// lowercase hex digits. The backslash itself becomes \x5c, so "C:\x1b" in the input comes out as
// "C:\x5cx1b" and cannot read as an escape.
TEST(Printable, OnlyPrintableAsciiPassesAsItIs) {
    using namespace std::string_literals;
    // The s suffix keeps the embedded NUL in a five-byte std::string; as a const char* the text
    // would end at "AB".
    const std::pair<std::string, const char*> cases[] = {
        {"PRAXEN,SIM-DMM 34401A-style,0,1.0", "PRAXEN,SIM-DMM 34401A-style,0,1.0"},
        {"", ""},
        {" ~", " ~"},
        {"\x1b[31mRED\x1b[0m", "\\x1b[31mRED\\x1b[0m"},
        {"AB\0CD"s, "AB\\x00CD"},
        {"\t\r\n\x7f", "\\x09\\x0d\\x0a\\x7f"},
        {"\xc2\xb1V", "\\xc2\\xb1V"},  // UTF-8 too: byte by byte
        {"C:\\x1b", "C:\\x5cx1b"},     // a backslash cannot pose as an escape
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(meter::Printable(bytes), text) << text;
}

}  // namespace
