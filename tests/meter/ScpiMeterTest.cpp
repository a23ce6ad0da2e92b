// The SCPI layer over a scripted link: the family row *IDN? picks and the commands it
// sends, replies told apart and shown in printable form, the error queue, and recovery
// after a timeout.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FakeTransport.h"
#include "meter/Meter.h"

namespace {

using meter::MeterError;
using metertest::FakeTransport;
using metertest::Script;
using Kind = MeterError::Kind;

// The scripted link is opened under the name "fake:1", which every message checked by ExpectError
// must contain. The tests read the Script back after opening, through sent, errors and recoveries.
std::unique_ptr<meter::Meter> OpenScripted(Script& s, const meter::Options& o = {}) {
    return meter::OpenOn(std::make_unique<FakeTransport>(s), "fake:1", o);
}

// It matches whole commands only, so "SYST:REM" is not found inside a longer command.
bool Sent(const Script& s, const std::string& command) {
    return std::find(s.sent.begin(), s.sent.end(), command) != s.sent.end();
}

// Runs `f`, which must throw a MeterError of `kind` whose message names the meter and
// `command`.
template <typename F>
void ExpectError(F f, Kind kind, const std::string& command) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        const std::string what = e.what();
        // The meter is named as "meter fake:1" in every message. An empty command matches any
        // message, so passing "" checks only the kind and the meter name.
        EXPECT_NE(what.find("meter fake:1"), std::string::npos) << what;
        EXPECT_NE(what.find(command), std::string::npos) << what;
    }
}

// The key list names every row once, in table order, each key finding its own row; the
// generic and the manual row are among them.
TEST(Family, KeysNameEveryRowInTableOrder) {
    const std::string keys = meter::FamilyKeys();
    std::vector<std::string> listed;
    // The condition uses <= and the search is capped at keys.size(), so the last key is taken too.
    // For "a, b": the comma is at 1, "a" is pushed and at becomes 3; no comma is found after it,
    // so comma becomes 4, "b" is pushed and at becomes 6, which ends the loop.
    for (size_t at = 0; at <= keys.size();) {
        const size_t comma = std::min(keys.find(", ", at), keys.size());
        listed.push_back(keys.substr(at, comma - at));
        at = comma + 2;
    }
    const auto rows = meter::Families();
    ASSERT_EQ(listed.size(), rows.size()) << keys;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(listed[i], rows[i].key);
        // FindFamily returns a pointer into the Families() table, so each key is checked by
        // address against its own row.
        EXPECT_EQ(meter::FindFamily(listed[i]), &rows[i]) << listed[i];
    }
    EXPECT_EQ(listed.front(), "34401a");
    // "scpi" and "manual" find the generic and manual rows, and an unknown key gives nullptr
    // rather than a throw.
    EXPECT_EQ(meter::FindFamily("scpi"), &meter::GenericFamily());
    EXPECT_EQ(meter::FindFamily("manual"), &meter::ManualFamily());
    EXPECT_EQ(meter::FindFamily("praxen-sim")->maker, "PRAXEN");
    EXPECT_EQ(meter::FindFamily("hp-3458a"), nullptr);
}

// The maker matters as well as the model: "ACME,MODEL 2000" falls to the generic row. Only the
// generic row carries a warning, and that warning quotes the *IDN? reply; a matched row's warning
// is empty.
TEST(ScpiMeter, IdentityPicksTheFamilyRow) {
    struct Case {
        const char* idn;
        const char* key;
    };
    const Case cases[] = {
        {"HEWLETT-PACKARD,34401A,0,11-5-2", "34401a"},
        {"Agilent Technologies,34401A,0,11-5-2", "34401a"},
        {"Keysight Technologies,34465A,MY5700,A.02.14", "truevolt"},
        {"KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A20 /A02", "keithley-2000"},
        {"KEITHLEY INSTRUMENTS,MODEL DMM6500,04412345,1.7.3b", "keithley-dmm"},
        {"Rigol Technologies,DM3068,DM3O1234,01.01.00.01", "rigol-dm3000"},
        {"Siglent Technologies,SDM3065X,SDM36XXX,3.01.01.10", "siglent-sdm"},
        {"PRAXEN,SIM-DMM 34401A-style,0,1.0", "praxen-sim"},
        {"ACME,MODEL 2000,1,1", "scpi"},  // a Keithley model name from another maker
        {"Fluke,8846A,123,1.0", "scpi"},
        {"no commas at all", "scpi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.idn);
        Script s;
        s.idn = c.idn;
        const auto m = OpenScripted(s);
        EXPECT_EQ(m->Identity().idn, c.idn);
        EXPECT_EQ(m->Identity().family->key, c.key);
        if (std::string(c.key) == "scpi")
            EXPECT_NE(m->Identity().warning.find(c.idn), std::string::npos)
                << m->Identity().warning;
        else
            EXPECT_TRUE(m->Identity().warning.empty());
    }
}

// The 34401a row sends SYST:REM only when Options::serialLine is set. The MODEL 2000 row never
// sends it, even on a serial line.
TEST(ScpiMeter, ARowThatAsksForRemoteModeGetsItOnASerialLineOnly) {
    for (const bool serial : {false, true}) {
        Script s;
        s.idn = "HEWLETT-PACKARD,34401A,0,11-5-2";
        meter::Options o;
        o.serialLine = serial;
        const auto m = OpenScripted(s, o);
        EXPECT_EQ(Sent(s, "SYST:REM"), serial);
    }
    Script keithley;
    keithley.idn = "KEITHLEY INSTRUMENTS INC.,MODEL 2000,1234567,A20 /A02";
    meter::Options o;
    o.serialLine = true;
    OpenScripted(keithley, o);
    EXPECT_FALSE(Sent(keithley, "SYST:REM"));
}

// Options::model picks the row whatever *IDN? says, and leaves no warning. An unknown key is a
// Usage error that lists every key. "manual" is refused as well, because that row is for meters
// read by hand.
TEST(ScpiMeter, ModelOverrideWinsAndAnUnknownOneIsRefused) {
    Script s;
    s.idn = "Fluke,8846A,123,1.0";
    meter::Options o;
    o.model = "34401a";
    const auto m = OpenScripted(s, o);
    EXPECT_EQ(m->Identity().family->key, "34401a");
    EXPECT_TRUE(m->Identity().warning.empty());
    o.model = "hp-3458a";
    // What is wrong with the value and what is taken; the caller names its own option.
    ExpectError([&] { OpenScripted(s, o); }, Kind::Usage,
                "'hp-3458a' is no meter family (" + meter::FamilyKeys() + ")");
    o.model = "manual";
    ExpectError([&] { OpenScripted(s, o); }, Kind::Usage,
                "'manual' is the family of a meter read by hand, not of an instrument");
}

// The range chosen is the smallest that holds the asked value: 5 V gets 10 and 0.5 V gets 1 on the
// 34401a row, while the DM3068 row puts 10 V on 20. Only the presence of the listed commands is
// checked, not their order. The last command sent must query the error queue. The MODEL 2000 row
// leaves highImpedance empty.
TEST(ScpiMeter, ConfigureSendsTheRowsCommandsOnTheRangeThatHoldsTheValue) {
    struct Case {
        const char* idn;
        double askVolts;
        double rangeVolts;
        std::vector<std::string> commands;
        bool impedanceKnown;
    };
    const Case cases[] = {
        {"Agilent,34401A,0,1",
         10,
         10,
         {"CONF:VOLT:DC 10", "VOLT:DC:NPLC 1", "ZERO:AUTO ON", "INP:IMP:AUTO ON"},
         true},
        {"Agilent,34401A,0,1", 5, 10, {"CONF:VOLT:DC 10"}, true},
        {"Agilent,34401A,0,1", 0.5, 1, {"CONF:VOLT:DC 1"}, true},
        {"KEITHLEY,MODEL 2000,1,1",
         10,
         10,
         {":INIT:CONT OFF", ":FORM:ELEM READ", ":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG 10",
          ":SENS:VOLT:DC:NPLC 1", ":SYST:AZER:STAT ON"},
         false},
        {"Rigol,DM3068,1,1",
         10,
         20,
         {":FUNC:VOLT:DC", ":MEAS:VOLT:DC 2", ":MEAS:VOLT:DC:IMPE 10G"},
         true},
        {"Siglent,SDM3065X,1,1",
         2,
         2,
         {"CONF:VOLT:DC 2", "VOLT:DC:AZ ON", "VOLT:DC:IMP 10G"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.idn) + " " + std::to_string(c.askVolts));
        Script s;
        s.idn = c.idn;
        const auto m = OpenScripted(s);
        // The arguments are the volts to hold, the NPLC, autozero and high input impedance, in
        // that order.
        const meter::Settings got = m->ConfigureDcVolts(c.askVolts, 1, true, true);
        EXPECT_EQ(got.rangeVolts, c.rangeVolts);
        EXPECT_EQ(got.highImpedance.has_value(), c.impedanceKnown);
        for (const auto& command : c.commands) EXPECT_TRUE(Sent(s, command)) << command;
        EXPECT_TRUE(s.sent.back().find("ERR?") != std::string::npos) << "errors read last";
    }
}

// A run configures the meter for each phase of each channel; the meter is told only when
// the settings change.
TEST(ScpiMeter, SettingsTheMeterHoldsAreNotSentAgain) {
    struct Step {
        double volts, nplc;
        bool autozero, highImpedance;
        bool sends;
    };
    // The third step asks for 5 V with everything else as before; it still lands on the 10 V
    // range, so nothing is sent.
    const Step steps[] = {
        {10, 1, true, true, true},                                // the first
        {10, 1, true, true, false},                               // as before
        {5, 1, true, true, false},                                // the same 10 V range
        {10, 10, true, true, true},                               // another NPLC (the fit's)
        {10, 1, true, true, true},                                // back to the verify's
        {10, 1, true, true, false},  {10, 1, false, true, true},  // autozero off
        {10, 1, false, false, true},                              // the input's impedance
        {1, 1, false, false, true},                               // another range
    };
    Script s;
    s.idn = "Agilent,34401A,0,1";
    const auto m = OpenScripted(s);
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& st = steps[i];
        SCOPED_TRACE(i);
        const size_t before = s.sent.size();
        const meter::Settings got =
            m->ConfigureDcVolts(st.volts, st.nplc, st.autozero, st.highImpedance);
        // Whether anything was sent is judged by growth of the sent log alone; the returned nplc
        // and autozero must match the request either way.
        EXPECT_EQ(s.sent.size() > before, st.sends);
        EXPECT_EQ(got.nplc, st.nplc);
        EXPECT_EQ(got.autozero, st.autozero);
    }
    // A configuration that failed is made again in full.
    s.errors.push_back("-222,\"Data out of range\"");
    ExpectError([&] { m->ConfigureDcVolts(10, 2, true, true); }, Kind::Instrument, "");
    const size_t before = s.sent.size();
    m->ConfigureDcVolts(10, 2, true, true);
    EXPECT_GT(s.sent.size(), before);
}

// Refused: 2000 V beyond every range, an NPLC of 0 or below, Read before any configuration, and
// Close(0). The sent log stays unchanged, so these checks happen before any command, including the
// error query.
TEST(ScpiMeter, BadSettingsAreRefusedBeforeAnythingIsSent) {
    Script s;
    const auto m = OpenScripted(s);
    const size_t before = s.sent.size();
    ExpectError([&] { m->ConfigureDcVolts(2000, 1, true, true); }, Kind::Usage, "configure");
    ExpectError([&] { m->ConfigureDcVolts(10, 0, true, true); }, Kind::Usage, "configure");
    ExpectError([&] { m->ConfigureDcVolts(10, -1, true, true); }, Kind::Usage, "configure");
    ExpectError([&] { m->Read(); }, Kind::Usage, "READ?");
    ExpectError([&] { m->Close(0); }, Kind::Usage, "close");
    EXPECT_EQ(s.sent.size(), before);
}

// Either sign of 9.9E37 and 1E+38 are overloads. A unit suffix, an empty reply, junk or two values
// are Garbage. A good reading carries the settings in force with it.
TEST(ScpiMeter, RepliesAreToldApart) {
    struct Case {
        const char* reply;
        std::optional<Kind> error;
        double volts;
    };
    const Case cases[] = {
        {"+9.99987000E+00", std::nullopt, 9.99987},
        {"-1.0E-05", std::nullopt, -1e-5},
        {"+9.90000000E+37", Kind::Overload, 0},
        {"-9.9E37", Kind::Overload, 0},
        {"+1.0E+00 VDC", Kind::Garbage, 0},
        {"", Kind::Garbage, 0},
        {"\x15#?@!JUNK", Kind::Garbage, 0},
        {"+1.0E+00,+2.0E+00", Kind::Garbage, 0},
        // SCPI's "not a number" is no overload; the 3458A's overload is 1E+38.
        {"+9.91E+37", Kind::Garbage, 0},
        {"-9.910000E37", Kind::Garbage, 0},
        {"+1.000000000E+38", Kind::Overload, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        Script s;
        s.replies["READ?"] = c.reply;
        const auto m = OpenScripted(s);
        // A meter must be configured first, since Read before ConfigureDcVolts is a Usage error.
        m->ConfigureDcVolts(10, 1, false, true);
        if (c.error) {
            ExpectError([&] { m->Read(); }, *c.error, "READ?");
        } else {
            const meter::Reading r = m->Read();
            EXPECT_DOUBLE_EQ(r.volts, c.volts);
            EXPECT_EQ(r.settings.rangeVolts, 10);
            EXPECT_EQ(r.settings.autozero, false);
        }
    }
}

// Whatever a meter sends reaches the identity and the messages only as printable text: no
// escape sequence for the terminal, no NUL to cut a message short.
TEST(ScpiMeter, RepliesAreKeptAndToldInPrintableForm) {
    using namespace std::string_literals;
    Script s;
    // The s suffix keeps the NUL byte in the scripted identity.
    s.idn = "EVIL\x1b]0;owned\x07,34401A\0,0,1"s;
    const auto m = OpenScripted(s);
    EXPECT_EQ(m->Identity().idn, "EVIL\\x1b]0;owned\\x07,34401A\\x00,0,1");
    // The row is picked from the bytes as received; only the stored and shown text is escaped.
    EXPECT_EQ(m->Identity().family->key, std::string("34401a"));  // picked as it came
    // Name gives the resource, then the first two *IDN? fields joined by a space, both in
    // printable form.
    EXPECT_EQ(m->Name(), "fake:1 (EVIL\\x1b]0;owned\\x07 34401A\\x00)");

    // It returns the message of the MeterError thrown, or "no error" when f returns.
    const auto whatOf = [](auto f) -> std::string {
        try {
            f();
        } catch (const MeterError& e) {
            return e.what();
        }
        return "no error";
    };
    s.errors = {"-113,\"\x1b[2J\0\""s};
    std::string what = whatOf([&] { m->CheckErrors(); });
    EXPECT_NE(what.find("-113,\"\\x1b[2J\\x00\""), std::string::npos) << what;
    // A queue entry that does not have the form of an error entry is reported as such, quoted in
    // printable form.
    s.errors = {"\x1b[2J"};
    what = whatOf([&] { m->CheckErrors(); });
    EXPECT_NE(what.find("the reply \"\\x1b[2J\" is no error entry"), std::string::npos) << what;
    s.replies["READ?"] = "+1.0\0\x1b[2J"s;
    m->ConfigureDcVolts(10, 1, false, true);
    what = whatOf([&] { m->Read(); });
    EXPECT_NE(what.find("the reply \"+1.0\\x00\\x1b[2J\" is not a reading"), std::string::npos)
        << what;
    // As a last check, every character of the identity and of the last message lies from space to
    // tilde.
    for (const std::string& text : {m->Identity().idn, what})
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
            return c >= ' ' && c <= '~';
        })) << text;
}

// Both queued errors appear in one Instrument error naming SYST:ERR?. The queue is then empty, so
// the next check passes; a garbled entry is Garbage.
TEST(ScpiMeter, EveryQueuedErrorIsReportedAndTheQueueEmptied) {
    Script s;
    const auto m = OpenScripted(s);
    s.errors = {"-222,\"Data out of range\"", "-113,\"Undefined header\""};
    try {
        m->ConfigureDcVolts(10, 1, true, true);
        ADD_FAILURE() << "no error";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), Kind::Instrument);
        const std::string what = e.what();
        EXPECT_NE(what.find("-222,\"Data out of range\""), std::string::npos) << what;
        EXPECT_NE(what.find("-113,\"Undefined header\""), std::string::npos) << what;
        EXPECT_NE(what.find("SYST:ERR?"), std::string::npos) << what;
    }
    EXPECT_TRUE(s.errors.empty());
    EXPECT_NO_THROW(m->CheckErrors());
    s.errors = {"garbled"};
    ExpectError([&] { m->CheckErrors(); }, Kind::Garbage, "SYST:ERR?");
}

// The first Read times out, and no recovery happens yet. The next Read recovers first, sending
// *OPC?, and drops the late +1 V so that it gets the new 2 V reply. A third Read recovers no more.
TEST(ScpiMeter, AfterATimeoutTheLinkIsRecoveredAndTheLateAnswerDropped) {
    Script s;
    s.replies["READ?"] = "+1.00000000E+00";
    const auto m = OpenScripted(s);
    m->ConfigureDcVolts(10, 1, true, true);
    s.timeoutsToGive = 1;
    ExpectError([&] { m->Read(); }, Kind::Timeout, "READ?");
    EXPECT_EQ(s.recoveries, 0);
    s.replies["READ?"] = "+2.00000000E+00";
    EXPECT_EQ(m->Read().volts, 2.0) << "the late +1 V must not be taken for this reading";
    EXPECT_EQ(s.recoveries, 1);
    EXPECT_TRUE(Sent(s, "*OPC?"));
    EXPECT_EQ(m->Read().volts, 2.0);
    EXPECT_EQ(s.recoveries, 1) << "recovered once, not on every call";
}

// SwitchPoint adds the channel to a base: the default gives 104 for channel 3, and the base 201
// gives 204. An error queued after Close becomes an Instrument error quoting it. The DM3068 row
// refuses Close as Usage.
TEST(ScpiMeter, SwitchPointsAreClosedAndChecked) {
    Script s;
    const auto m = OpenScripted(s);
    m->Close(meter::SwitchPoint(3));
    EXPECT_TRUE(Sent(s, "ROUT:CLOS (@104)"));
    EXPECT_EQ(meter::SwitchPoint(3, 201), 204);
    s.errors = {"-221,\"Settings conflict\""};
    ExpectError([&] { m->Close(120); }, Kind::Instrument, "Settings conflict");
    Script rigol;
    rigol.idn = "Rigol,DM3068,1,1";
    ExpectError([&] { OpenScripted(rigol)->Close(101); }, Kind::Usage, "switch");
}

// The Settings braces hold range, NPLC, autozero and high impedance. The 34401a row gives 35 ppm
// of reading and 5 ppm of range on 10 V at NPLC 10. NPLC 1 or a 20 V range gives no figure.
TEST(ScpiMeter, AccuracyOnlyWhereTheDataSheetGivesItAndAtItsNplc) {
    Script s;
    s.idn = "HEWLETT-PACKARD,34401A,0,1";
    const auto hp = OpenScripted(s);
    const auto at10 = hp->Accuracy({10, 10, true, true});
    ASSERT_TRUE(at10);
    EXPECT_EQ(at10->ppmOfReading, 35);
    EXPECT_EQ(at10->ppmOfRange, 5);
    EXPECT_FALSE(hp->Accuracy({10, 1, true, true})) << "the figure holds at 6 1/2 digits only";
    EXPECT_FALSE(hp->Accuracy({20, 10, true, true})) << "no such range";
    // The simulated meter states what it knows: no error beyond its noise and resolution.
    Script sim;
    // A Script left with its default identity gets a row whose figures are zero, not an empty
    // result.
    const auto simulated = OpenScripted(sim)->Accuracy({10, 10, true, true});
    ASSERT_TRUE(simulated);
    EXPECT_EQ(simulated->ppmOfReading, 0);
    EXPECT_EQ(simulated->ppmOfRange, 0);
    Script keithley;
    keithley.idn = "KEITHLEY INSTRUMENTS INC.,MODEL 2000,1,A";
    // The MODEL 2000 row has no figures at all, even on 10 V at NPLC 10.
    EXPECT_FALSE(OpenScripted(keithley)->Accuracy({10, 10, true, true}));
}

}  // namespace
