// The meter layer against praxen-sim serve-meter, over TCP and over a pseudo-terminal
// (socat in between, for the serial path): identify, configure, read, switch, and every
// fault. Each case has its own bench and server (a free port), ended with the case.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "SimControl.h"
#include "SimMeterProcess.h"
#include "SimTestSupport.h"
#include "device/Karvolt.h"
#include "meter/Meter.h"

namespace {

using meter::MeterError;
using praxensim::MeterFault;
using Kind = MeterError::Kind;
using namespace std::chrono_literals;

// Visa: through our stand-in VISA library (VisaStandIn.cpp) on the meter's socket.
// Prologix: the meter behind the simulated GPIB adapter, on its TCP port and on a
// pseudo-terminal (socat in between, as for Serial).
// VisaGpib: GPIB0::22::INSTR through the stand-in VISA library, which reaches the bus
// through the simulated adapter.
// Gpib: gpib:0:22 through our stand-in linux-gpib library, on the same bus.
enum class Link { Tcp, Serial, Visa, PrologixTcp, PrologixSerial, VisaGpib, Gpib };

constexpr int kGpibAddress = 22;

constexpr double kRounding10V = 20e-6;  // the 10 V range's 10 uV steps, and then some
constexpr uint32_t kSlot = 0;

class SimMeter : public ::testing::TestWithParam<Link> {
  protected:
    void SetUp() override {
        bench_ = dir_.path() + "/bench";
        praxensim::FreshBench(bench_);
        // DACSetBoardRange and DACDirect return 0 on success; a fatal failure here ends SetUp, and
        // the test body is then not run.
        ASSERT_EQ(DACSetBoardRange(kSlot, 1), 0u);  // +/-10 V
        // The idle limit keeps the server up for the whole case; StopsByItselfWhenIdle shows that
        // the server exits on its own once its idle seconds pass.
        std::vector<std::string> options{"--time-scale", "50", "--idle-seconds", "120"};
        // The Prologix links put the simulated adapter in front of the meter, with the meter at
        // kGpibAddress.
        if (Prologix()) options.insert(options.end(), {"--prologix", std::to_string(kGpibAddress)});
        server_ = std::make_unique<metertest::SimMeterServer>(PRAXEN_SIM_EXE, bench_, options);
        // Nothing unsets these variables, so they stay set for later cases in the process; each
        // case that needs one sets it again with its own server's port.
        if (GetParam() == Link::Visa || GetParam() == Link::VisaGpib)
            ::setenv("PRAXEN_VISA_LIBRARY", PRAXEN_VISA_STANDIN, 1);
        if (GetParam() == Link::Gpib) {
            ::setenv("PRAXEN_GPIB_LIBRARY", PRAXEN_GPIB_STANDIN, 1);
            ::setenv("PRAXEN_GPIB_STANDIN_ADAPTER",
                     ("127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
        }
        if (GetParam() == Link::VisaGpib)
            ::setenv("PRAXEN_VISA_STANDIN_GPIB",
                     ("127.0.0.1:" + std::to_string(server_->port())).c_str(), 1);
        // socat bridges a pseudo-terminal under the temp dir to the server's port. pty_ stays null
        // for the other links, and Resource dereferences it only for the two serial links.
        if (GetParam() == Link::Serial || GetParam() == Link::PrologixSerial)
            pty_ = std::make_unique<metertest::SocatPty>(SOCAT_EXE, dir_.path() + "/tty",
                                                         server_->port());
    }

    // These are the links whose server runs with --prologix. VisaGpib and Gpib count too, because
    // they reach the meter over the same simulated adapter.
    static bool Prologix() {
        return GetParam() == Link::PrologixTcp || GetParam() == Link::PrologixSerial ||
               GetParam() == Link::VisaGpib || GetParam() == Link::Gpib;
    }
    // A serial line's end goes with socat's connection.
    static bool OnPty() { return GetParam() == Link::Serial || GetParam() == Link::PrologixSerial; }

    std::string Resource() const {
        const std::string address = ":" + std::to_string(kGpibAddress);
        switch (GetParam()) {
            case Link::Tcp:
                return server_->Resource();
            case Link::Serial:
                return "serial:" + pty_->path();
            case Link::PrologixTcp:
                return "prologix-tcp:127.0.0.1:" + std::to_string(server_->port()) + address;
            case Link::PrologixSerial:
                return "prologix:" + pty_->path() + address;
            case Link::VisaGpib:
                return "GPIB0::" + std::to_string(kGpibAddress) + "::INSTR";
            case Link::Gpib:
                return "gpib:0" + address;
            // Visa leaves the switch and gets the raw-socket VISA resource below.
            case Link::Visa:
                break;
        }
        return "visa:TCPIP0::127.0.0.1::" + std::to_string(server_->port()) + "::SOCKET";
    }

    // Opens the meter and applies the DC volts setup that the first case checks: 10 V range, NPLC
    // 1, high impedance. The deadline bounds each reply.
    std::unique_ptr<meter::Meter> OpenMeter(std::chrono::milliseconds deadline = 2s) {
        meter::Options o;
        o.replyDeadline = deadline;
        auto m = meter::Open(meter::ParseResource(Resource()), o);
        m->ConfigureDcVolts(10, 1, true, true);
        return m;
    }

    // Drives a channel to a code and returns what a meter on it reads (noise-free bench).
    double Drive(uint32_t channel, uint16_t code) {
        // EXPECT rather than ASSERT, because ASSERT_* compiles only in functions that return void.
        EXPECT_EQ(DACDirect(kSlot, channel, code), 0u);
        return praxensim::MeterVolts(kSlot, channel).value();
    }

    // Runs `f`, which must fail with `kind` no later than `deadline` plus a margin for a
    // loaded machine.
    template <typename F>
    void ExpectErrorWithin(F f, Kind kind, std::chrono::milliseconds deadline) {
        // The clock starts before the call, so it covers the whole failed exchange.
        const auto start = std::chrono::steady_clock::now();
        try {
            f();
            ADD_FAILURE() << "no error";
        } catch (const MeterError& e) {
            EXPECT_EQ(e.kind(), kind) << e.what();
            // Every error these cases expect comes from a reading, so the message must name the
            // READ? command.
            EXPECT_NE(std::string(e.what()).find("READ?"), std::string::npos) << e.what();
        }
        // Only an upper bound is checked: the deadline plus a 2 s margin.
        EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + 2s);
    }

    // dir_ is declared first, so it is destroyed last, after pty_ and server_ have ended.
    simtest::TempDir dir_;
    std::string bench_;
    std::unique_ptr<metertest::SimMeterServer> server_;
    std::unique_ptr<metertest::SocatPty> pty_;
};

// Compares each reading with what the praxen-sim "meter 0:3" tool reports for the same channel.
// The leads are set to 3 to match.
TEST_P(SimMeter, ReadsTheOutputUnderItsLeadsAsPraxenSimMeterDoes) {
    constexpr double kNoiseSigma = 5e-6;
    praxensim::SetMeterNoise(kNoiseSigma);
    ASSERT_TRUE(praxensim::SetLeads(kSlot, 3));
    meter::Options o;
    // Opened without OpenMeter, so that identification and configuration are checked on their own.
    auto m = meter::Open(meter::ParseResource(Resource()), o);
    EXPECT_EQ(m->Identity().family->key, "praxen-sim");
    EXPECT_TRUE(m->Identity().warning.empty());
    EXPECT_NE(m->Name().find("PRAXEN SIM-DMM"), std::string::npos) << m->Name();
    const meter::Settings s = m->ConfigureDcVolts(10, 1, true, true);
    EXPECT_EQ(s.rangeVolts, 10);
    EXPECT_EQ(s.highImpedance, true);
    for (uint16_t code : {0x0400, 0x8000, 0xF000}) {
        SCOPED_TRACE(code);
        ASSERT_EQ(DACDirect(kSlot, 3, code), 0u);
        const meter::Reading r = m->Read();
        const std::string tool = metertest::RunTool(PRAXEN_SIM_EXE, bench_, {"meter", "0:3"});
        const double expected = std::stod(tool);
        // Both readings carry the noise: the meter's at NPLC 1 is the bench's sigma.
        EXPECT_NEAR(r.volts, expected, kRounding10V + 4 * std::sqrt(2.0) * kNoiseSigma) << tool;
        EXPECT_EQ(r.settings.nplc, 1);
    }
    EXPECT_NO_THROW(m->CheckErrors());
}

TEST_P(SimMeter, RoundsToSixAndAHalfDigitsAndOverloadsBeyond120Percent) {
    // With the identity calibration, the code sent is the raw code, so codeFor can work from
    // TrueErrors alone.
    ASSERT_EQ(DACSetChannelCal(kSlot, 0, ":1TO1:"), 0u);  // the code is the raw code
    const auto e = praxensim::TrueErrors(kSlot, 0).value();
    // Maps volts linearly across +/-10 V: -10 V gives rawAtMin and +10 V gives rawAtMax, so 0 V
    // lands on their rounded midpoint.
    const auto codeFor = [&](double volts) {  // +/-10 V
        return static_cast<uint16_t>(
            std::lround(e.rawAtMin + (volts + 10) / 20 * (e.rawAtMax - e.rawAtMin)));
    };
    auto m = OpenMeter();
    struct Case {
        double range, volts;
        bool overload;
    };
    // Overload starts beyond 120% of the range. On the 1 V range, 1.15 V (115%) reads and 1.25 V
    // (125%) overloads; on the 0.1 V range, 0.119 V reads and 0.125 V overloads.
    const Case cases[] = {{10, 9.87, false}, {1, 0.5, false}, {1, -1.15, false},
                          {1, 1.25, true},   {1, -1.3, true}, {0.1, 0.119, false},
                          {0.1, 0.125, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.volts << " V on the " << c.range << " V range");
        m->ConfigureDcVolts(c.range, 1, true, true);
        const double truth = Drive(0, codeFor(c.volts));
        if (c.overload) {
            ExpectErrorWithin([&] { m->Read(); }, Kind::Overload, 2s);
            continue;
        }
        // Six and a half digits means a step of range*1e-6: 10 uV on the 10 V range, 1 uV on 1 V,
        // and 0.1 uV on 0.1 V.
        const double step = c.range * 1e-6;
        const double v = m->Read().volts;
        // v/step must lie within 1e-3 of an integer.
        EXPECT_NEAR(v / step, std::round(v / step), 1e-3) << "a whole number of steps";
        EXPECT_NEAR(v, truth, step / 2 + 1e-6);  // MeterVolts itself rounds to 1 uV
    }
}

TEST_P(SimMeter, SwitchMovesTheLeadsOverTheBoard) {
    // Both channels are driven before the meter opens. Drive takes the model's value for each
    // channel, whatever channel the leads are on.
    const double at2 = Drive(2, 0x2000), at7 = Drive(7, 0xD000);
    auto m = OpenMeter();
    m->Close(meter::SwitchPoint(7));
    EXPECT_EQ(praxensim::MeterState().leadsChannel, 7u);
    EXPECT_NEAR(m->Read().volts, at7, kRounding10V);
    m->Close(meter::SwitchPoint(2));
    EXPECT_NEAR(m->Read().volts, at2, kRounding10V);
    // Point 16 is refused with SCPI error -222, and that arrives as an Instrument error.
    try {
        m->Close(meter::SwitchPoint(16));
        ADD_FAILURE() << "point 117 is beyond the board";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), Kind::Instrument) << e.what();
        EXPECT_NE(std::string(e.what()).find("-222"), std::string::npos) << e.what();
    }
    // The refused switch leaves the leads on the channel of the last accepted one.
    EXPECT_EQ(praxensim::MeterState().leadsChannel, 2u);
}

TEST_P(SimMeter, SettingsTheMeterRefusesAreInstrumentErrors) {
    meter::Options o;
    auto m = meter::Open(meter::ParseResource(Resource()), o);
    try {
        m->ConfigureDcVolts(10, 1000, true, true);  // the meter goes to NPLC 100
        ADD_FAILURE() << "accepted";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), Kind::Instrument) << e.what();
        EXPECT_NE(std::string(e.what()).find("Data out of range"), std::string::npos) << e.what();
    }
    // The failed configure has already drained the meter's error queue, so CheckErrors finds
    // nothing.
    EXPECT_NO_THROW(m->CheckErrors()) << "the queue was emptied";
}

TEST_P(SimMeter, SilentGarbageAndCloseEachGiveTheirOwnErrorAndTheMeterComesBack) {
    const struct {
        MeterFault fault;
        Kind kind;
    } cases[] = {{MeterFault::Silent, Kind::Timeout},
                 {MeterFault::Garbage, Kind::Garbage},
                 {MeterFault::Close, Kind::LinkLost}};
    // A short deadline keeps the Silent case quick; ExpectErrorWithin allows this deadline plus 2
    // s.
    constexpr auto kDeadline = 1000ms;
    // Driven once. The same truth is checked after each fault is turned off, which shows that the
    // one open Meter recovers.
    const double truth = Drive(0, 0x9000);
    auto m = OpenMeter(kDeadline);
    for (const auto& c : cases) {
        SCOPED_TRACE(praxensim::MeterFaultName(c.fault));
        // Each fault is turned on, a read fails with its kind, and the fault is turned off before
        // the next case begins.
        praxensim::SetMeterFault(c.fault, true);
        ExpectErrorWithin([&] { m->Read(); }, c.kind, kDeadline);
        praxensim::SetMeterFault(c.fault, false);
        // A serial line does not close; socat ends with the connection, and so does the pty.
        if (c.fault == MeterFault::Close && OnPty()) continue;
        EXPECT_NEAR(m->Read().volts, truth, kRounding10V);
    }
}

TEST_P(SimMeter, SplitRepliesReadWhole) {
    const double truth = Drive(0, 0x7000);
    praxensim::SetMeterFault(MeterFault::Split, true);
    auto m = OpenMeter();  // *IDN? and the error queue come split too
    EXPECT_EQ(m->Identity().family->key, "praxen-sim");
    // Three reads in a row, each of which must come back whole despite the split replies.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(m->Read().volts, truth, kRounding10V);
}

TEST_P(SimMeter, SlowTimesOutAndTheLateAnswerIsNotTheNextReading) {
    constexpr auto kDeadline = 1500ms;  // below the 3 s it is late by
    const double before = Drive(0, 0x3000);
    auto m = OpenMeter(kDeadline);
    EXPECT_NEAR(m->Read().volts, before, kRounding10V);
    praxensim::SetMeterFault(MeterFault::Slow, true);
    // The read under Slow must time out within kDeadline plus the margin.
    ExpectErrorWithin([&] { m->Read(); }, Kind::Timeout, kDeadline);
    praxensim::SetMeterFault(MeterFault::Slow, false);
    // A new code is driven, so a late reply carrying the old value would not match.
    const double after = Drive(0, 0xC000);
    EXPECT_NEAR(m->Read().volts, after, kRounding10V);
    // A second read checks that no stale reply is still queued behind the first.
    EXPECT_NEAR(m->Read().volts, after, kRounding10V);
}

TEST_P(SimMeter, WrongReadsOffByTheOffset) {
    const double truth = Drive(0, 0x6000);
    praxensim::SetMeterFault(MeterFault::Wrong, true, 0.05);
    auto m = OpenMeter();
    EXPECT_NEAR(m->Read().volts, truth + 0.05, kRounding10V);
    // The fault is set again without being turned off; the same open meter must show the new
    // offset at once.
    praxensim::SetMeterFault(MeterFault::Wrong, true, -0.002);
    EXPECT_NEAR(m->Read().volts, truth - 0.002, kRounding10V);
}

// Each TEST_P runs once per link. The lambda's names become test name suffixes, as in
// Links/SimMeter.SplitRepliesReadWhole/Gpib.
INSTANTIATE_TEST_SUITE_P(Links, SimMeter,
                         ::testing::Values(Link::Tcp, Link::Serial, Link::Visa, Link::PrologixTcp,
                                           Link::PrologixSerial, Link::VisaGpib, Link::Gpib),
                         [](const auto& info) {
                             // Gpib leaves the switch and falls through to the final return.
                             switch (info.param) {
                                 case Link::Tcp:
                                     return "Tcp";
                                 case Link::Serial:
                                     return "Serial";
                                 case Link::Visa:
                                     return "Visa";
                                 case Link::PrologixTcp:
                                     return "PrologixTcp";
                                 case Link::PrologixSerial:
                                     return "PrologixSerial";
                                 case Link::VisaGpib:
                                     return "VisaGpib";
                                 case Link::Gpib:
                                     break;
                             }
                             return "Gpib";
                         });

// Every family row against the personality that imitates it: picked by *IDN?, set up
// without an error, and reading what the board's model gives.
TEST(SimMeterFamilies, EveryRowRunsAgainstItsPersonality) {
    // Each row pairs the personality given to the server with the family key expected back.
    // "34401A" against "34401a" checks that key matching ignores case.
    const std::pair<const char*, const char*> rows[] = {
        {"sim", "praxen-sim"},
        {"34401A", "34401a"},  // keys in any case
        {"truevolt", "truevolt"},
        {"keithley-2000", "keithley-2000"},
        {"keithley-2002", "keithley-2002"},
        {"34470a", "34470a"},
        {"keithley-dmm", "keithley-dmm"},
        {"rigol-dm3000", "rigol-dm3000"},
        {"siglent-sdm", "siglent-sdm"},
    };
    // One bench serves every row; the truth is taken once, before any server starts.
    simtest::TempDir dir;
    praxensim::FreshBench(dir.path());
    ASSERT_EQ(DACSetBoardRange(kSlot, 1), 0u);
    ASSERT_EQ(DACDirect(kSlot, 0, 0xC000), 0u);
    const double truth = praxensim::MeterVolts(kSlot, 0).value();
    for (const auto& [personality, key] : rows) {
        SCOPED_TRACE(personality);
        // A new server for each row, ended at the end of its loop iteration.
        metertest::SimMeterServer server(
            PRAXEN_SIM_EXE, dir.path(),
            {"--time-scale", "50", "--idle-seconds", "120", "--personality", personality});
        auto m = meter::Open(meter::ParseResource(server.Resource()), meter::Options{});
        EXPECT_EQ(m->Identity().family->key, key);
        EXPECT_TRUE(m->Identity().warning.empty()) << m->Identity().warning;
        const meter::Settings s = m->ConfigureDcVolts(10, 1, true, true);
        // At least 10 V, since a family may settle on a range of 10 V or more.
        EXPECT_GE(s.rangeVolts, 10);
        // The tolerance is two steps of the chosen range plus 1 uV. On the 10 V range that is 20
        // uV + 1 uV = 21 uV.
        EXPECT_NEAR(m->Read().volts, truth, 2 * s.rangeVolts * 1e-6 + 1e-6);
        EXPECT_NO_THROW(m->CheckErrors());
    }
}

TEST(SimMeterServer, StopsByItselfWhenIdle) {
    simtest::TempDir dir;
    praxensim::FreshBench(dir.path());
    // With one idle second, the server must exit with status 0 within the 10 s wait.
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, dir.path(), {"--idle-seconds", "1"});
    EXPECT_EQ(server.child().Wait(10s), 0);
}

TEST(SimMeterServer, RefusesAPersonalityItDoesNotHave) {
    simtest::TempDir dir;
    praxensim::FreshBench(dir.path());
    // An unknown personality must make serve-meter exit with status 2.
    metertest::Child c({PRAXEN_SIM_EXE, "serve-meter", "--port", "0", "--personality", "9999"},
                       {"PRAXEN_SIM_DIR=" + dir.path()});
    EXPECT_EQ(c.Wait(10s), 2);
}

}  // namespace
