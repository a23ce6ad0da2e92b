// praxen-sim as a second process on the test's bench: what one process stores the other
// sees, and bad arguments change nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "SimControl.h"
#include "SimTestSupport.h"
#include "device/Karvolt.h"
#include "device/KarvoltExtensions.h"

// Declared here so RunTool can walk the parent's environment and pick out only the sanitizer
// settings to pass on.
extern char** environ;

namespace {

using namespace simtest;
namespace fs = std::filesystem;

// exitCode stays -1 when fork or waitpid fails, or when the child ends by a signal rather than by
// exiting; out and err then stay empty, or hold whatever the files had.
struct Result {
    int exitCode = -1;
    std::string out, err;
};

// Runs praxen-sim with the environment given (only that), its output caught in files.
Result RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& scratch) {
    // Both files sit at fixed names in the scratch folder, so each call overwrites the previous
    // call's output, and the child opens them with O_TRUNC.
    const std::string outPath = scratch + "/stdout", errPath = scratch + "/stderr";
    // The same path is both argv[0] and the file execve runs.
    std::vector<std::string> argv{PRAXEN_SIM_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    // The char pointers point into the strings of argv, which stay alive in this frame until after
    // waitpid, so the child's execve sees valid memory.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    // Keep the sanitizers' settings when the tests run under them.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).find("SAN_OPTIONS=") != std::string_view::npos)
            envCopy.emplace_back(*e);
    // Pointers are taken only after every append to envCopy; an emplace_back after this could
    // reallocate and leave cenv pointing at freed strings.
    for (auto& e : envCopy) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A failed open or dup2 ends the child with 126 and a failed execve with 127; both are
        // normal exits, so the caller sees those codes rather than -1.
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(126);
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    Result r;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
    // Only a normal exit yields its status; a crash by signal maps to -1, which
    // BadArgumentsFailAndChangeNothing uses to tell a crash from a refusal.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    return r;
}

std::string Volts(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+.6f V\n", v);
    return buf;
}

// Every file of the bench with its bytes (the lock file aside).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    // Keyed by full path in a sorted map, so two snapshots compare equal only when the same files
    // hold the same bytes.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "bench.lock")
            files[e.path().string()] = ReadFile(e.path().string());
    return files;
}

// Each Tool call passes only PRAXEN_SIM_DIR and LC_ALL=C, so the child uses this test's bench and
// the C locale's '.' decimal point, not the caller's settings.
class BenchTool : public BenchTest {
  protected:
    Result Tool(const std::vector<std::string>& args) {
        return RunTool(args, {"PRAXEN_SIM_DIR=" + BenchPath(), "LC_ALL=C"}, scratch_.path());
    }

  private:
    // Kept apart from the bench folder so the stdout and stderr files never show up in Snapshot of
    // BenchPath().
    TempDir scratch_;
};

TEST_F(BenchTool, SeesWhatTheLibraryStored) {
    const std::string path = FilePath("Cal.txt");
    WriteFile(path, TableText(FallingTable()));
    // The falling table maps entry 0x0000 to 0xFFFF and 0xFFFF to 0x0000, as the tool's printout
    // below confirms.
    ASSERT_EQ(DACSetChannelCal(0, 3, path.c_str()), 0u);
    ASSERT_EQ(DACSetBoardRange(0, 1), 0u);
    ASSERT_EQ(DACDirect(0, 3, 0x0100), 0u);

    Result r = Tool({"table", "0", "3"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "slot 0 channel 3\nentry 0x0000: 0xFFFF\nentry 0xFFFF: 0x0000\nidentity: no\n");

    // Computed in this process from the same bench; the second process must print exactly this.
    const std::string expected = Volts(praxensim::MeterVolts(0, 3).value());
    // "3" and "0:3" must print the same reading, so a bare channel means slot 0.
    for (const char* where : {"0:3", "3"}) {
        r = Tool({"meter", where});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, expected) << where;
    }
    // -9.99... : the falling table sends code 0x0100 near the top of the raw scale.
    EXPECT_EQ(expected[0], '+');

    // ":1TO1:" replaces the stored table with the identity, which the tool then reports as
    // "identity: yes".
    ASSERT_EQ(DACSetChannelCal(0, 3, ":1TO1:"), 0u);
    r = Tool({"table", "0", "3"});
    EXPECT_EQ(r.out,
              "slot 0 channel 3\nentry 0x0000: 0x0000\nentry 0xFFFF: 0xFFFF\nidentity: yes\n");
}

TEST_F(BenchTool, LibrarySeesWhatTheToolChanged) {
    Result r = Tool({"add", "4", "0x8074", "--name", "Bench B", "--full-scale", "5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One bit per occupied slot: slot 0 is 0x01 and slot 4 is 0x10, so 0x11.
    EXPECT_EQ(GetDevices(), 0x11u);
    uint32_t pid = 0, size = 256;
    char name[256];
    // size goes in as the buffer's capacity of 256 and comes back as the name's length, which the
    // next check uses to build the string.
    ASSERT_EQ(QueryDeviceInfo(4, &pid, &size, name, nullptr, nullptr), 0u);
    EXPECT_EQ(pid, 0x8074u);
    EXPECT_EQ(std::string(name, size), "Bench B");
    // Index 1 of Boards() is the board just added at slot 4, the second in the list.
    EXPECT_EQ(praxensim::Boards().at(1).fullScaleVolts, 5);
    EXPECT_EQ(praxensim::Boards().at(1).channels, 8);

    // A product ID without "0x" is still read as hex; slot 5 adds bit 0x20, giving 0x31.
    ASSERT_EQ(Tool({"add", "5", "807F"}).exitCode, 0);
    EXPECT_EQ(GetDevices(), 0x31u);

    ASSERT_EQ(Tool({"fault", "4", "unplugged", "on"}).exitCode, 0);
    // An unplugged board drops out of the device mask: 0x31 without 0x10 is 0x21.
    EXPECT_EQ(GetDevices(), 0x21u);
    ASSERT_EQ(Tool({"fault", "0", "read", "on"}).exitCode, 0);
    uint32_t n = 2;
    uint16_t word = 0;
    // With a read fault on slot 0, the vendor read must return a nonzero status.
    EXPECT_NE(GenericVendorRead(0, 0xB5, 0, 0, &n, &word), 0u);
    r = Tool({"boards"});
    EXPECT_NE(
        r.out.find("slot 4: 0x8074 \"Bench B\", 8 channels, unipolar 0 to 5 V, faults: unplugged"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("faults: read"), std::string::npos) << r.out;

    ASSERT_EQ(Tool({"remove", "4"}).exitCode, 0);
    // Removing slot 4 leaves slots 0 and 5.
    EXPECT_EQ(praxensim::Boards().size(), 2u);

    ASSERT_EQ(Tool({"set", "noise", "0.002"}).exitCode, 0);
    ASSERT_EQ(Tool({"set", "bow", "-3.5"}).exitCode, 0);
    ASSERT_EQ(Tool({"set", "upload-ms", "75"}).exitCode, 0);
    ASSERT_EQ(Tool({"set", "settle-ms", "25"}).exitCode, 0);
    const auto s = praxensim::Settings();
    EXPECT_EQ(s.noiseSigmaVolts, 0.002);
    EXPECT_EQ(s.bowCounts, -3.5);
    EXPECT_EQ(s.uploadMs, 75u);
    EXPECT_EQ(DACSettleMs(), 25u);  // the optional extension, as a program finds it

    ASSERT_EQ(Tool({"leads", "5:3"}).exitCode, 0);
    ASSERT_EQ(Tool({"meter-fault", "wrong", "on", "0.05"}).exitCode, 0);
    ASSERT_EQ(Tool({"meter-fault", "split", "on"}).exitCode, 0);
    auto m = praxensim::MeterState();
    EXPECT_EQ(m.leadsSlot, 5u);
    EXPECT_EQ(m.leadsChannel, 3u);
    EXPECT_EQ(m.wrongOffsetVolts, 0.05);
    // The list comes back as Split then Wrong although wrong was switched on first, so its order
    // is not the order of the commands.
    EXPECT_EQ(m.faults, (std::vector<praxensim::MeterFault>{praxensim::MeterFault::Split,
                                                            praxensim::MeterFault::Wrong}));
    EXPECT_EQ(Tool({"leads"}).out, "leads 5:3\n");
    EXPECT_NE(Tool({"boards"}).out.find("meter: leads 5:3, faults: split, wrong 0.050000 V"),
              std::string::npos);
    ASSERT_EQ(Tool({"meter-fault", "wrong", "off"}).exitCode, 0);
    EXPECT_EQ(praxensim::MeterState().faults,
              std::vector<praxensim::MeterFault>{praxensim::MeterFault::Split});
    ASSERT_EQ(Tool({"meter-fault", "lag", "on"}).exitCode, 0);
    // "lag on" without a value sets 200 ms; with a value, that value is used.
    EXPECT_EQ(praxensim::MeterState().lagMs, 200);
    ASSERT_EQ(Tool({"meter-fault", "lag", "on", "25"}).exitCode, 0);
    EXPECT_EQ(praxensim::MeterState().lagMs, 25);
    EXPECT_NE(Tool({"boards"}).out.find("faults: split, lag 25.000000 ms"), std::string::npos);
    ASSERT_EQ(Tool({"meter-fault", "lag", "off"}).exitCode, 0);
    EXPECT_EQ(praxensim::MeterState().lagMs, 0);

    // Reset restores one board at slot 0 with product 0x8070, no board or meter faults, zero
    // noise, 150 ms upload and 1000 ms settling.
    ASSERT_EQ(Tool({"reset"}).exitCode, 0);
    EXPECT_TRUE(praxensim::MeterState().faults.empty());
    ASSERT_EQ(praxensim::Boards().size(), 1u);
    EXPECT_EQ(praxensim::Boards()[0].productId, 0x8070u);
    EXPECT_TRUE(praxensim::Boards()[0].faults.empty());
    EXPECT_EQ(praxensim::Settings().uploadMs, 150u);
    EXPECT_EQ(praxensim::Settings().noiseSigmaVolts, 0.0);
    EXPECT_EQ(DACSettleMs(), 1000u);
}

TEST_F(BenchTool, StoredTablesSurviveARestart) {
    // A board's tables live on disk: pointing the process away and back, and a tool
    // process in between, keep them.
    const std::string path = FilePath("Cal.txt");
    WriteFile(path, TableText(FallingTable()));
    ASSERT_EQ(DACSetChannelCal(0, 9, path.c_str()), 0u);
    TempDir other;
    // Pointing the process at another bench shows that bench's factory table for channel 9, not
    // the falling one.
    praxensim::UseBench(other.path());
    EXPECT_NE(praxensim::StoredTable(0, 9), FallingTable()) << "another bench, its factory table";
    // Switching back reads the falling table from disk again, and the separate tool process sees
    // it too.
    praxensim::UseBench(BenchPath());
    EXPECT_EQ(praxensim::StoredTable(0, 9), FallingTable());
    EXPECT_EQ(Tool({"table", "0", "9"}).out,
              "slot 0 channel 9\nentry 0x0000: 0xFFFF\nentry 0xFFFF: 0x0000\nidentity: no\n");
}

TEST_F(BenchTool, BadArgumentsFailAndChangeNothing) {
    // Slot 1 gets a 4-channel board, so cases such as "1:4" are out of range on an occupied slot
    // rather than an empty one.
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8076));  // 4 channels
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"boards", "extra"},
        {"add"},
        {"add", "1"},
        {"add", "32", "8070"},
        {"add", "-1", "8070"},
        {"add", "2", "80G0"},
        {"add", "2", "0x"},
        {"add", "2", "123456789"},
        {"add", "2", "0x10000"},  // product IDs are 16 bits
        {"add", "2", "FFFFFFFF"},
        {"add", "0", "8070"},
        {"add", "2", "8070", "--full-scale", "7"},
        {"add", "2", "8070", "--name"},
        {"add", "2", "8070", "--name", ""},
        {"add", "2", "8070", "--name", std::string(256, 'n')},
        {"add", "2", "8070", "--seed", "0"},
        {"add", "2", "8070", "--colour", "red"},
        {"remove"},
        {"remove", "5"},
        {"remove", "x"},
        {"reset", "now"},
        {"meter"},
        {"meter", "16"},
        {"meter", "+3"},
        {"meter", "0:"},
        {"meter", "1:4"},
        {"meter", "2:0"},
        {"meter", "--watch", "--count", "0"},
        {"meter", "--watch", "--count"},
        {"output", "0:3"},
        {"output", "0:3", "0x10000"},
        {"output", "0:3", "12345"},
        {"output", "0:3", "xyz"},
        {"output", "1:4", "0"},
        {"output", "16", "0"},
        {"table", "0"},
        {"table", "0", "16"},
        {"table", "2", "0"},
        {"fault", "0", "smoke", "on"},
        {"fault", "0", "read", "maybe"},
        {"fault", "9", "read", "on"},
        {"set", "noise", "-1"},
        {"set", "noise", "nan"},
        {"set", "noise", "2"},
        {"set", "bow", "abc"},
        {"set", "bow", "1e9"},
        {"set", "upload-ms", "-5"},
        {"set", "upload-ms", "60001"},
        {"set", "settle-ms", "1001"},
        {"set", "volume", "3"},
        {"set", "noise"},
        {"leads", "16"},
        {"leads", "1:4"},
        {"leads", "0:3", "extra"},
        {"meter-fault"},
        {"meter-fault", "smoke", "on"},
        {"meter-fault", "slow", "maybe"},
        {"meter-fault", "slow", "on", "0.1"},
        {"meter-fault", "wrong", "off", "0.1"},
        {"meter-fault", "wrong", "on", "101"},
        {"meter-fault", "wrong", "on", "nan"},
        {"meter-fault", "lag", "on", "0"},
        {"meter-fault", "lag", "on", "600001"},
        {"meter-fault", "lag", "off", "25"},
        {"serve-meter", "--port", "65536"},
        {"serve-meter", "--port"},
        {"serve-meter", "--time-scale", "0"},
        {"serve-meter", "--idle-seconds", "0"},
        {"serve-meter", "--bind", "0.0.0.0"},
    };
    // Taken once before all cases; each case is compared with it, so a change fails at the very
    // case that made it.
    const auto before = Snapshot(BenchPath());
    for (const auto& args : cases) {
        std::string shown;
        // Each argument is cut to 20 characters so the 256-character name case stays readable in
        // the trace.
        for (const auto& a : args) shown += "[" + a.substr(0, 20) + "]";
        SCOPED_TRACE(shown);
        const Result r = Tool(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.exitCode, -1) << "it must exit, not crash";
        EXPECT_NE(r.err.find("praxen-sim: "), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(Snapshot(BenchPath()), before);
    }
}

TEST_F(BenchTool, OutputDrivesThroughTheStoredTable) {
    // The factory table is copied before the first output, so the expected raw value is the stored
    // entry for code 0x8000.
    const auto factory = praxensim::StoredTable(0, 3).value();
    Result r = Tool({"output", "0:3", "0x8000"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    char expected[64];
    // %04X prints the raw value as four upper-case hex digits, as the tool does.
    std::snprintf(expected, sizeof expected, "slot 0 channel 3: code 0x8000, raw 0x%04X\n",
                  factory[0x8000]);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(praxensim::RawOutput(0, 3), factory[0x8000]);

    ASSERT_EQ(DACSetChannelCal(0, 3, ":1TO1:"), 0u);
    // With the identity table, code FFFF drives raw 0xFFFF; it also checks the bare channel and
    // hex without "0x".
    ASSERT_EQ(Tool({"output", "3", "FFFF"}).exitCode, 0);
    EXPECT_EQ(praxensim::RawOutput(0, 3), 0xFFFF);

    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::Unplugged, true));
    r = Tool({"output", "0:3", "0x0000"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    // The refused output leaves the raw value from the previous command, 0xFFFF.
    EXPECT_EQ(praxensim::RawOutput(0, 3), 0xFFFF);
}

// The bench ages with the wall clock: a year on (faketime), every output has moved by its
// channel's gain and offset drift, each channel in directions of its own.
TEST_F(BenchTool, DriftMovesGainAndOffsetWithTheBenchsAge) {
    constexpr double kPpmPerYear = 300;
    constexpr double kDays = 365;
    praxensim::SetDriftPpmPerYear(kPpmPerYear);
    EXPECT_EQ(praxensim::Settings().driftPpmPerYear, kPpmPerYear);
    ASSERT_EQ(DACSetBoardRange(0, 1), 0u);
    // FAKETIME=+365d moves the child's wall clock a year ahead while its monotonic clock stays
    // real, so only the bench's age changes.
    std::vector<std::string> env{"PRAXEN_SIM_DIR=" + BenchPath(), "LC_ALL=C",
                                 "LD_PRELOAD=" PRAXEN_FAKETIME_LIBRARY, "FAKETIME=+365d",
                                 "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    // Under the sanitizers, faketime goes before their runtime.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":verify_asan_link_order=0");
    std::set<double> gains, offsets;
    // Each of slot 0's 16 channels is driven to 0xF000 and read here first, with no time shift.
    for (uint32_t c = 0; c < 16; ++c) {
        ASSERT_EQ(DACDirect(0, c, 0xF000), 0u);
        const double now = praxensim::MeterVolts(0, c).value();
        const auto rates = praxensim::ChannelDrift(0, c).value();
        gains.insert(rates.gainPpmPerYear);
        offsets.insert(rates.offsetPpmPerYear);
        // Each rate has the set magnitude, 300 ppm per year, and only its sign varies by channel.
        EXPECT_EQ(std::fabs(rates.gainPpmPerYear), kPpmPerYear);
        EXPECT_EQ(std::fabs(rates.offsetPpmPerYear), kPpmPerYear);
        // The scratch folder is the bench's parent, so the output files stay outside the bench.
        const Result r = RunTool({"meter", "0:" + std::to_string(c)}, env, BenchPath() + "/..");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // 365 / 365.25 is about 0.99932 years.
        const double years = kDays / 365.25;
        // Offset drift is scaled by 10 V. E.g. now 9.0 V, gain +300, offset -300: 9.0 × 1.00029980
        // = 9.0026982, minus 0.0029980, gives about 8.9997 V.
        const double expected = now * (1 + rates.gainPpmPerYear * 1e-6 * years) +
                                rates.offsetPpmPerYear * 1e-6 * years * 10;
        EXPECT_NEAR(std::stod(r.out), expected, 2e-6) << "channel " << c;
    }
    // Two distinct values each means both signs occur across the 16 channels for gain and for
    // offset.
    EXPECT_EQ(gains.size(), 2u);
    EXPECT_EQ(offsets.size(), 2u);
    // Off again: an output is what its errors make it, whatever the bench's age.
    praxensim::SetDriftPpmPerYear(0);
    // With drift at zero, the reading a faked year ahead must equal today's within 1 µV.
    const double still = praxensim::MeterVolts(0, 0).value();
    const Result r = RunTool({"meter", "0:0"}, env, BenchPath() + "/..");
    EXPECT_NEAR(std::stod(r.out), still, 1e-6);
}

TEST_F(BenchTool, HelpExplainsEveryCommand) {
    const Result r = Tool({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    for (const char* word : {"boards",
                             "add SLOT PRODUCT_ID",
                             "remove SLOT",
                             "reset",
                             "meter [SLOT:]CHANNEL",
                             "meter --watch",
                             "output [SLOT:]CHANNEL CODE",
                             "table SLOT CHANNEL",
                             "fault SLOT KIND on|off",
                             "unplugged",
                             "set noise",
                             "set bow",
                             "set upload-ms",
                             "PRAXEN_SIM_DIR",
                             "serve-meter",
                             "--time-scale",
                             "--idle-seconds",
                             "leads",
                             "meter-fault KIND on|off",
                             "silent",
                             "garbage",
                             "split",
                             "slow",
                             "wrong"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    // "--help" after a command prints the same text as on its own.
    EXPECT_EQ(Tool({"meter", "--help"}).out, r.out);
}

TEST_F(BenchTool, WatchPrintsEveryOutputEachRefresh) {
    // Slot 2 gets a 4-channel board, so each refresh prints 16 readings for slot 0 plus 4 for slot
    // 2, then a "--" line.
    ASSERT_TRUE(praxensim::AddBoard(2, 0x8076));
    ASSERT_EQ(DACSetChannelCal(2, 1, ":1TO1:"), 0u);
    ASSERT_EQ(DACDirect(2, 1, 0x8000), 0u);
    const Result r = Tool({"meter", "--watch", "--count", "2"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream in(r.out);
    std::string line;
    int refreshes = 0, readings = 0;
    bool sawChannel = false;
    // Each reading line is "slot:channel", a tab, then the Volts text.
    const std::string wanted = "2:1\t" + Volts(praxensim::MeterVolts(2, 1).value());
    while (std::getline(in, line)) {
        if (line == "--") {
            ++refreshes;
            continue;
        }
        ++readings;
        // getline strips the newline that Volts includes, so it is put back before comparing.
        sawChannel = sawChannel || line + "\n" == wanted;
    }
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(readings, 2 * (16 + 4));
    EXPECT_TRUE(sawChannel) << r.out;
}

TEST_F(BenchTool, DefaultBenchFolderFollowsTheEnvironment) {
    TempDir home;
    struct Case {
        std::vector<std::string> env;
        std::string folder;  // relative to `home`
    };
    // Order of precedence: PRAXEN_SIM_DIR; then XDG_STATE_HOME/praxen-sim when that variable is
    // absolute; a relative one is ignored in favour of HOME/.local/state/praxen-sim.
    const Case cases[] = {
        {{"PRAXEN_SIM_DIR=" + home.path() + "/explicit", "XDG_STATE_HOME=" + home.path() + "/state",
          "HOME=" + home.path()},
         "explicit"},
        {{"XDG_STATE_HOME=" + home.path() + "/state", "HOME=" + home.path()}, "state/praxen-sim"},
        {{"XDG_STATE_HOME=relative", "HOME=" + home.path()}, ".local/state/praxen-sim"},
        {{"HOME=" + home.path()}, ".local/state/praxen-sim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        // The folder is removed first so the bench.conf check proves this run created it; the last
        // two cases share a folder.
        fs::remove_all(home.path() + "/" + c.folder);
        const Result r = RunTool({"boards"}, c.env, home.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // A fresh bench starts with slot 0 holding 0x8070, named "PX-DA16 Simulated".
        EXPECT_NE(r.out.find("slot 0: 0x8070 \"PX-DA16 Simulated\""), std::string::npos) << r.out;
        EXPECT_TRUE(fs::exists(home.path() + "/" + c.folder + "/bench.conf"));
    }
}

}  // namespace
