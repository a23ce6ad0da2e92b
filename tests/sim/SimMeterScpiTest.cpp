// The simulated meter's SCPI as a client sees it, without a socket: how a program message
// splits into units (the root rule, quotes), and conversations with each family it passes
// for: the common commands, the status byte and event register, compound messages whose
// commands keep their own errors, the setting queries and the trigger model.

#include <gtest/gtest.h>

#include <regex>

#include "Personality.h"
#include "ScpiMessage.h"
#include "SimMeter.h"
#include "SimTestSupport.h"

namespace {

using praxensim::meter::Answer;
using praxensim::meter::MessageUnit;

// Builds the text each split case is compared against. Path nodes are joined by ':', a query gets
// '?', and each parameter goes in angle brackets, so an empty one shows as "<>". A flagged unit
// ends in " !syntax", and units are separated by " | ". For example, "VOLT:RANG 1;*CLS" comes out
// as "VOLT:RANG <1> | *CLS".
std::string Describe(const std::vector<MessageUnit>& units) {
    std::string s;
    for (const MessageUnit& u : units) {
        if (!s.empty()) s += " | ";
        for (size_t i = 0; i < u.path.size(); ++i) s += (i ? ":" : "") + u.path[i];
        if (u.query) s += "?";
        for (const std::string& p : u.params) s += " <" + p + ">";
        if (u.syntaxError) s += " !syntax";
    }
    return s;
}

// These cases show the root rule. A unit after ';' with no leading ':' takes the previous header's
// path minus its last node, so "volt:dc:rang 10;nplc 1" gives VOLT:DC:NPLC. A common command such
// as *CLS leaves that path alone, so NPLC after it still gets VOLT. Headers come out upper-cased
// while parameters keep their case and quotes. A ';' inside quotes does not split, and empty units
// and a trailing CR vanish. An open quote or an empty parameter sets the syntax flag but still
// lists what was parsed.
TEST(ScpiMessage, SplitsUnitsAndAppliesTheRootRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"CONF:VOLT:DC 0.1;:VOLT:DC:NPLC 100", "CONF:VOLT:DC <0.1> | VOLT:DC:NPLC <100>"},
        {"volt:dc:rang 10;nplc 1", "VOLT:DC:RANG <10> | VOLT:DC:NPLC <1>"},
        {"VOLT:RANG 1;*CLS;NPLC 1", "VOLT:RANG <1> | *CLS | VOLT:NPLC <1>"},
        {"*IDN?;*OPC?", "*IDN? | *OPC?"},
        {":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG 1",
         "SENS:FUNC <'VOLT:DC'> | SENS:VOLT:DC:RANG <1>"},
        {"FUNC \"A;B\" ; READ?", "FUNC <\"A;B\"> | READ?"},
        {"CONF:VOLT:DC 10 , 1e-5", "CONF:VOLT:DC <10> <1e-5>"},
        {"  ;;:SYST:ERR?\r", "SYST:ERR?"},
        {"FUNC 'VOLT", "FUNC <'VOLT> !syntax"},
        {"CONF:VOLT:DC 10,,1", "CONF:VOLT:DC <10> <> <1> !syntax"},
    };
    // The streamed line names which case failed.
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(Describe(praxensim::meter::ParseMessage(line)), expected) << line;
}

// The pattern's square brackets mark optional nodes. Each node matches the upper-case short form
// or the whole long form in any case, so NPLCY, being part of the long form, is neither. A query
// matches only a pattern ending in '?', and a command never matches one.
TEST(ScpiMessage, HeadersMatchTheLongAndTheShortForm) {
    const struct {
        const char* line;
        const char* pattern;
        bool names;
    } cases[] = {
        {"SENS:VOLT:DC:NPLC 1", "[SENSe:]VOLTage[:DC]:NPLCycles", true},
        {"VOLTAGE:NPLCYCLES 1", "[SENSe:]VOLTage[:DC]:NPLCycles", true},
        {"VOLT:NPLCY 1", "[SENSe:]VOLTage[:DC]:NPLCycles", false},
        {"VOLT:DC:NPLC? MIN", "[SENSe:]VOLTage[:DC]:NPLCycles", false},
        {"VOLT:DC:NPLC? MIN", "[SENSe:]VOLTage[:DC]:NPLCycles?", true},
        {"*idn?", "*IDN?", true},
        {"*IDN", "*IDN?", false},
    };
    for (const auto& c : cases) {
        const auto units = praxensim::meter::ParseMessage(c.line);
        // Stops the case before units[0] is read from an empty result.
        ASSERT_EQ(units.size(), 1u);
        EXPECT_EQ(praxensim::meter::Names(units[0], c.pattern), c.names) << c.line;
    }
}

// A step of a conversation: what is sent, and what comes back as a regular expression
// (none: no reply). "<R>" in it stands for one reading.
struct Step {
    const char* send;
    // Null means the step must give Answer::Kind::None. Otherwise the regex must match the whole
    // reply without its line ending.
    const char* reply;
};

class Conversation : public ::testing::Test {
  protected:
    // Runs before each test, on the folder dir_ made when the fixture was built.
    void SetUp() override { praxensim::FreshBench(dir_.path()); }

    // Each call builds a new SimMeter, so error queue, registers and settings start fresh per Run
    // but carry over from step to step within it.
    void Run(std::string_view personality, std::initializer_list<Step> steps) {
        const auto* p = praxensim::meter::FindPersonality(personality);
        ASSERT_NE(p, nullptr) << personality;
        praxensim::meter::SimMeter meter(1e6, *p);
        const std::regex reading("<R>");
        for (const Step& s : steps) {
            // Any failure in the step then reports the personality and the message sent.
            SCOPED_TRACE(std::string(personality) + ": " + s.send);
            const Answer a = meter.Execute(s.send);
            if (!s.reply) {
                EXPECT_EQ(a.kind, Answer::Kind::None) << a.text;
                continue;
            }
            // ASSERT leaves Run, so later steps, which depend on this one's state, are skipped.
            ASSERT_EQ(a.kind, Answer::Kind::Reply);
            ASSERT_TRUE(a.text.ends_with('\n'));
            // Each <R> becomes a reading's shape: sign, one digit, '.', nine digits, 'E', sign,
            // two exponent digits, as in +1.234567890E-01.
            const std::string pattern =
                std::regex_replace(s.reply, reading, "[-+][0-9]\\.[0-9]{9}E[-+][0-9]{2}");
            // SCPI replies end with LF, the 3458A's with CR LF.
            const size_t end = a.text.ends_with("\r\n") ? 2 : 1;
            // regex_match has to cover the whole text, which is why the expected replies escape
            // '+' and '.'.
            EXPECT_TRUE(
                std::regex_match(a.text.substr(0, a.text.size() - end), std::regex(pattern)))
                << a.text;
        }
    }
    simtest::TempDir dir_;
};

// The regex for the reply +0,"No error", with '+' escaped.
constexpr const char* kNoError = "\\+0,\"No error\"";

// The status byte traces as follows. After FROB, 100 = 4 (error queue) + 32 (event summary, since
// *ESE 48 enables the command-error bit) + 64 (master summary). A second *STB? in the same message
// adds 16, giving 116, because the first reply is still waiting. *SRE 96 reads back as 32. After
// *ESE 256, "fast" and no parameter, *ESR? is 48 = 16 execution + 32 command. *TRG with the
// immediate source is ignored.
TEST_F(Conversation, CommonCommandsStatusByteAndEventRegister) {
    Run("34401a",
        {
            {"*IDN?;*OPC?", "HEWLETT-PACKARD,34401A,0,11-5-2;1"},
            {"*ESR?", "128"},  // power on
            {"*ESR?", "0"},    // read and cleared
            {"*TST?", "\\+0"},
            {"*ESE 48;*SRE 96;*ESE?;*SRE?", "48;32"},  // bit 6 of *SRE is ignored
            {"*STB?", "0"},
            {"FROB", nullptr},
            {"*STB?", "100"},            // error queue, event summary, master summary
            {"*STB?;*STB?", "100;116"},  // a reply waiting: message available
            {"*ESR?", "32"},             // a command error
            {"SYST:ERR?", "-113,\"Undefined header\""},
            {"*STB?", "0"},
            {"*ESE 256", nullptr},
            {"*ESE fast", nullptr},
            {"*ESE", nullptr},
            {"*ESR?", "48"},  // execution and command errors
            {"SYST:ERR?;:SYST:ERR?", "-222,\"Data out of range\";-104,\"Data type error\""},
            {"SYST:ERR?;:SYST:ERR?", "-109,\"Missing parameter\";\\+0,\"No error\""},
            {"*OPC;*ESR?", "1"},
            {"*WAI;*CLS;*ESR?;*ESE?", "0;48"},  // *CLS keeps the enable masks
            {"*RST;*ESE?", "48"},
            {"*TRG", nullptr},
            {"SYST:ERR?", "-211,\"Trigger ignored\""},
        });
}

// Within a compound, a rejected command leaves the rest standing. NPLC 1000 fails with -222, yet
// RANG 1 still takes effect and NPLC stays at 100. FROB queues -113, and *OPC? still answers.
// Errors come out in the order the commands ran. The message starting "*IDN? 1" gives no reply
// because its only query fails with -108. The open quote yields the single error -102.
TEST_F(Conversation, EachCommandOfACompoundKeepsItsOwnError) {
    Run("34401a", {
                      {"CONF:VOLT:DC 0.1;:VOLT:DC:NPLC 100", nullptr},
                      {"CONF?;:VOLT:DC:NPLC?",
                       "\"VOLT \\+1\\.000000E-01,\\+3\\.000000E-08\";\\+1\\.000000E\\+02"},
                      {"SYST:ERR?", kNoError},
                      {"VOLT:DC:NPLC 1000;RANG 1;:FROB;*OPC?", "1"},
                      {"VOLT:DC:RANG?;NPLC?", "\\+1\\.000000E\\+00;\\+1\\.000000E\\+02"},
                      {"SYST:ERR?;:SYST:ERR?;:SYST:ERR?",
                       "-222,\"Data out of range\";-113,\"Undefined header\";\\+0,\"No error\""},
                      {"*IDN? 1;VOLT:DC:NPLC;:ZERO:AUTO maybe;:VOLT:DC:NPLC fast", nullptr},
                      {"SYST:ERR?;:SYST:ERR?;:SYST:ERR?;:SYST:ERR?",
                       "-108,\"Parameter not allowed\";-109,\"Missing parameter\";"
                       "-224,\"Illegal parameter value\";-104,\"Data type error\""},
                      {"FUNC 'VOLT;DC", nullptr},
                      {"SYST:ERR?", "-102,\"Syntax error\""},
                  });
}

TEST_F(Conversation, SettingsReadBackAndTheTriggerModel) {
    // The sim personality shows the trigger model. *RST gives function VOLT, range 10, NPLC 10,
    // autozero on and automatic impedance off. NPLC 0.5 and RANG 2 read back as 1 and 10. FETC?
    // before any INIT gives no reply and -230. The earlier FETC? and READ? under the BUS source
    // each queue a -214, so two are read. CONF puts the source back to IMM with a count of 1.
    Run("sim",
        {
            {"*IDN?", "PRAXEN,SIM-DMM 34401A-style,0,1.0"},
            {"*RST;FUNC?;:VOLT:DC:RANG?;NPLC?;:ZERO:AUTO?;:INP:IMP:AUTO?",
             "\"VOLT\";\\+1\\.000000E\\+01;\\+1\\.000000E\\+01;1;0"},
            {"VOLT:DC:NPLC 0.5;NPLC?;RANG 2;RANG?", "\\+1\\.000000E\\+00;\\+1\\.000000E\\+01"},
            {"VOLT:DC:RANG? MAX;NPLC? MIN", "\\+1\\.000000E\\+03;\\+2\\.000000E-02"},
            {"ZERO:AUTO OFF;AUTO?;:INP:IMP:AUTO ON;AUTO?", "0;1"},
            {"TRIG:SOUR?;COUN?;:SAMP:COUN?;:SYST:VERS?", "IMM;\\+1;\\+1;1994\\.0"},
            {"FETC?", nullptr},
            {"SYST:ERR?", "-230,\"Data stale\""},
            {"SAMP:COUN 3;:INIT;:FETC?", "<R>,<R>,<R>"},
            {"FETC?", "<R>,<R>,<R>"},  // the memory stays until the next INIT
            {"READ?", "<R>,<R>,<R>"},
            {"SAMP:COUN 1;:TRIG:SOUR BUS;COUN 2;:INIT;:FETC?", nullptr},
            {"*TRG;*TRG;:FETC?;:TRIG:SOUR?", "<R>,<R>;BUS"},
            {"READ?", nullptr},
            {"SYST:ERR?;:SYST:ERR?", "-214,\"Trigger deadlock\";-214,\"Trigger deadlock\""},
            {"CONF:VOLT:DC 1;:TRIG:SOUR?;COUN?;:MEAS? 100", "IMM;\\+1;<R>"},
            {"SAMP:COUN 0", nullptr},
            {"SYST:ERR?", "-222,\"Data out of range\""},
            {"SYST:REM;:SYST:LOC;:SYST:ERR?", kNoError},
        });
}

TEST_F(Conversation, EachFamilyTakesItsOwnCommandsAndNoOther) {
    // The Keithley 2000 takes :SYST:AZER and a quoted FUNC. 'RES' is refused with -224, and
    // ZERO:AUTO, which it lacks, gives -113 in that order.
    Run("keithley-2000",
        {
            {":SENS:FUNC 'VOLT:DC';:SENS:VOLT:DC:RANG 1;:SENS:VOLT:DC:RANG?",
             "\\+1\\.000000E\\+00"},
            {":SYST:AZER:STAT OFF;:SYST:AZER:STAT?;:FUNC?", "0;\"VOLT:DC\""},
            {":SENS:VOLT:DC:NPLC 0.5;NPLC?", "\\+5\\.000000E-01"},
            {":INIT:CONT OFF;:FORM:ELEM READ;:READ?", "<R>"},
            {":SENS:FUNC 'RES';:ZERO:AUTO ON", nullptr},
            {":SYST:ERR?;:SYST:ERR?", "-224,\"Illegal parameter value\";-113,\"Undefined header\""},
        });
    // The double-quoted function is taken, and input values are named like MOHM10, so 1G is
    // refused with -224.
    Run("keithley-dmm",
        {
            {":SENS:FUNC \"VOLT:DC\";:SENS:VOLT:RANG 100;:SENS:VOLT:RANG?", "\\+1\\.000000E\\+02"},
            {":SENS:VOLT:INP MOHM10;:SENS:VOLT:INP?;:SENS:VOLT:AZER?", "MOHM10;1"},
            {":SENS:VOLT:INP 1G", nullptr},
            {":SYST:ERR?", "-224,\"Illegal parameter value\""},
        });
    // The reply "1" for the range query is the bare number in this family's form, not the SCPI
    // exponent form. A range of 5 is out of range.
    Run("rigol-dm3000",
        {
            {"*IDN?", "Rigol Technologies,DM3068,.*"},
            {":FUNC:VOLT:DC;:MEAS:VOLT:DC 1;:MEAS:VOLT:DC?;:FUNC?", "1;DCV"},
            {":MEAS:AZ OFF;:MEAS:AZ?;:MEAS:VOLT:DC:IMPE 10G;:MEAS:VOLT:DC:IMPE?", "0;10G"},
            {":MEAS:VOLT:DC 5;:SYST:ERR?", "-222,\"Data out of range\""},
        });
    // NPLC 0.3 reads back as 0.5. ZERO:AUTO, which the 34401A style takes, is an undefined header
    // here.
    Run("siglent-sdm",
        {
            {"CONF:VOLT:DC 0.2;:VOLT:DC:AZ OFF;AZ?;IMP 10G;IMP?;RANG?", "0;10G;\\+2\\.000000E-01"},
            {"VOLT:DC:NPLC 0.3;NPLC?", "\\+5\\.000000E-01"},
            {"ZERO:AUTO OFF;:SYST:ERR?", "-113,\"Undefined header\""},
        });
    // The Truevolt accepts ZERO:AUTO and reads it back.
    Run("truevolt", {{"*IDN?", "Keysight Technologies,34465A,.*"}, {"ZERO:AUTO OFF;AUTO?", "0"}});
}

// What the 34401A takes beyond the meter layer's commands, and the scanner it lacks.
TEST_F(Conversation, The34401aTakesItsOwnSettingsAndHasNoScanner) {
    // Auto range is off by default. At range 10 and NPLC 10, the resolution query gives 1e-5. The
    // display and *PSC commands are accepted with no error, while ROUT:CLOS gives -113 on this
    // personality and none on sim.
    Run("34401a",
        {
            {"VOLT:DC:RANG:AUTO?;:VOLT:DC:RANG:AUTO ON;AUTO?", "0;1"},
            {"CONF:VOLT:DC 10;:VOLT:DC:NPLC 10;:VOLT:RES?", "\\+1\\.000000E-05"},
            {"VOLT:DC:RES 1E-5;:DISP:TEXT 'CAL';:DISP:TEXT:CLE;:DISP ON;*PSC 0;*PSC?", "0"},
            {"SYST:ERR?", kNoError},
            {"ROUT:CLOS (@101)", nullptr},
            {"SYST:ERR?", "-113,\"Undefined header\""},
        });
    Run("sim", {{"ROUT:CLOS (@101);:SYST:ERR?", kNoError}});
}

// The 3458A's own language: ID?, its settings, TRIG SGL and its error register.
TEST_F(Conversation, The3458aSpeaksItsOwnLanguage) {
    // *IDN? gives no reply and queues error 16, which ERRSTR? reads once before reporting 0. TRIG
    // SGL answers with a reading ending in CR LF, which Run strips. ERR? reads 96, then 0, so
    // reading it clears the register. NPLC without a parameter then gives 128.
    Run("3458a", {
                     {"ID?", "HP3458A"},
                     {"*IDN?", nullptr},  // no IEEE 488.2 there
                     {"ERRSTR?", "16,\"UNDEFINED COMMAND\""},
                     {"ERRSTR?", "0,\"NO ERROR\""},
                     {"PRESET NORM;END ALWAYS;TRIG HOLD;NDIG 8", nullptr},
                     {"dcv 10;nplc 100;azero on;fixedz off;TRIG SGL", "<R>"},
                     {"DCV 2000;NPLC 2000;AZERO MAYBE;NDIG 9", nullptr},
                     {"ERR?", "96"},  // out of range (64), an unknown parameter (32)
                     {"ERR?;NPLC;ERRSTR?", "0;128,\"REQUIRED PARAMETER MISSING\""},
                     {"ACAL DCV;ERRSTR?", "0,\"NO ERROR\""},
                     {"TRIG SGL;ID?", "<R>;HP3458A"},
                 });
}

}  // namespace
