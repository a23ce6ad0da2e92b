// praxen-cal run as a technician runs it, against the simulated board and its simulated
// meter: usage errors before the board is touched, a board held by another program, verify
// changes nothing, backup and restore (a tampered backup refused), Ctrl+C during a channel,
// a channel left uncalibrated told, a stored run rendered again, a meter on another board's
// outputs that clears nothing, and a nonlinearity map recorded and drawn.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "board/BoardLock.h"
#include "procedure/Restore.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;
using caltest::RunCal;
using caltest::Sandbox;

class Cli : public ::testing::Test {
  protected:
    void SetUp() override {
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(0);
    }
    caltest::Result Cal(std::vector<std::string> args) {
        args.push_back("--simulate");
        return RunCal(PRAXEN_CAL_EXE, std::move(args), box_);
    }
    std::vector<std::string> Hashes() {
        std::vector<std::string> hashes;
        for (uint32_t c = 0; c < 16; ++c)
            hashes.push_back(procedure::TableSha256(*praxensim::StoredTable(0, c)));
        return hashes;
    }
    Sandbox box_;
};

TEST_F(Cli, BadArgumentsNameThemselvesBeforeTheBoardIsTouched) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"verify", "--meter", "tcp:127.0.0.1:1", "--range", "pm12", "--switch"}, "--range"},
        {{"verify", "--meter", "tcp:127.0.0.1:1", "--switch"}, "--range"},
        {{"verify", "--range", "pm10", "--switch"}, "--meter"},
        {{"verify", "--meter", "gpib:7", "--range", "pm10", "--switch"}, "--meter"},
        {{"verify", "--meter", "tcp:127.0.0.1:1", "--meter-model", "manual", "--range", "pm10",
          "--switch"},
         "--meter-model"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--channels", "0-16"},
         "--channels"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--limit", "-1"},
         "--limit"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--test-points",
          "5,200"},
         "--test-points"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--fit-points", "1"},
         "--fit-points"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--fit-points", "65"},
         "--fit-points"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5", "--switch", "--departure-limit",
          "-1"},
         "--departure-limit"},
        {{"auto", "--meter", "tcp:127.0.0.1:1", "--range", "0-5"}, "terminal"},  // no --switch
        {{"backup", "--board", "32"}, "--board"},
        {{"backup", "--frobnicate"}, "frobnicate"},
        {{"restore"}, "missing"},
        {{"launch"}, "launch"},
    };
    for (const auto& [args, named] : cases) {
        const caltest::Result r = Cal(args);
        EXPECT_EQ(r.status, 2) << args[0] << ": " << r.output;
        EXPECT_NE(r.output.find(named), std::string::npos) << r.output;
    }
    // No lock was ever taken: the board was not touched.
    EXPECT_TRUE(std::filesystem::is_empty(box_.dir + "/lock"));
    for (const char* command : {"boards", "backup", "restore", "verify", "auto", "report"}) {
        const caltest::Result r = RunCal(PRAXEN_CAL_EXE, {command, "--help"}, box_);
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.output.find(std::string("praxen-cal [options] ") + command), std::string::npos)
            << r.output;
    }
}

TEST_F(Cli, ABoardHeldOrMissingIsRefused) {
    setenv("PRAXEN_LOCK_DIR", (box_.dir + "/lock").c_str(), 1);
    {
        const board::BoardLock held = board::BoardLock::Acquire(0, "praxen-abscal");
        const caltest::Result r = Cal({"backup"});
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_NE(r.output.find("in use by praxen-abscal"), std::string::npos) << r.output;
    }
    const caltest::Result missing = Cal({"backup", "--board", "7"});
    EXPECT_EQ(missing.status, 3) << missing.output;
    EXPECT_EQ(Cal({"backup", "--json"}).status, 0);
}

TEST_F(Cli, VerifyChangesNothingAndLeavesTheOutputsAtZero) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    const std::vector<std::string> before = Hashes();
    const caltest::Result r = Cal({"verify", "--meter", server.Resource(), "--range", "±10V",
                                   "--switch", "--settle", "1", "--nplc-verify", "1"});
    // The factory tables are a few counts off, so some point fails: status 1, told per channel.
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(Hashes(), before);
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 16u);
    EXPECT_EQ(run.points.size(), 16u * 7);
    for (const record::RunChannel& c : run.channels) {
        EXPECT_EQ(c.sha256Before, before[c.channel]);
        EXPECT_EQ(c.sha256After, before[c.channel]);
        EXPECT_EQ(*praxensim::RawOutput(0, c.channel),
                  (*praxensim::StoredTable(0, c.channel))[0x8000]);
    }
    // The simulated meter states its accuracy (none beyond noise and resolution): every
    // judged point has a verdict, a plain pass only inside the limit less U.
    for (const record::RunPoint& p : run.points) {
        if (p.information) {
            EXPECT_EQ(p.verdict, "information");
            continue;
        }
        ASSERT_TRUE(p.uncertaintyVolts);
        const double u = *p.uncertaintyVolts * 65535 / 20;
        EXPECT_EQ(p.Passed(), std::fabs(p.errorCounts) <= 1 - u) << p.verdict;
        EXPECT_GE(p.readings, 2);
    }
}

TEST_F(Cli, VerifyRunsAgainstEveryFamilyTheSimulatedMeterPassesFor) {
    // The DM3000 and the 34401A have no scanner: the next test runs them with the leads
    // moved by hand.
    const std::pair<const char*, const char*> families[] = {
        {"sim", "simulated meter"},
        {"truevolt", "Truevolt"},
        {"34470a", "34470A"},
        {"keithley-2000", "Keithley 2000"},
        {"keithley-2002", "Keithley 2002"},
        {"keithley-dmm", "DMM6500"},
        {"siglent-sdm", "Siglent"},
    };
    for (const auto& [personality, title] : families) {
        SCOPED_TRACE(personality);
        metertest::SimMeterServer server(
            PRAXEN_SIM_EXE, box_.Bench(),
            {"--time-scale", "50", "--idle-seconds", "120", "--personality", personality});
        const caltest::Result r =
            Cal({"verify", "--meter", server.Resource(), "--range", "±10V", "--switch",
                 "--channels", "2-3", "--settle", "1", "--nplc-verify", "1"});
        // 1: a point off by counts; 4: a family whose accuracy at NPLC 1 is not stated
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 4) << r.output;
        const record::Run run = record::FromJson(caltest::LatestRun(box_));
        EXPECT_NE(run.meter.family.find(title), std::string::npos) << run.meter.family;
        EXPECT_TRUE(run.meter.warning.empty()) << run.meter.warning;
        ASSERT_EQ(run.points.size(), 2u * 7);
        for (const record::RunPoint& p : run.points) {
            EXPECT_EQ(p.information, p.verdict == "information");
            if (p.Passed()) {
                EXPECT_LE(std::fabs(p.errorCounts), 1);
            }
            EXPECT_GE(p.readings, p.information ? 0 : 2);
        }
        EXPECT_EQ(praxensim::MeterState().leadsChannel, 3u) << "switched by the meter";
    }
}

TEST_F(Cli, VerifyRunsAgainstAMeterWithoutAScannerOnATerminal) {
    // Without a scanner the operator moves the leads and presses Enter, here on a terminal
    // that `script` makes, fed from a file.
    const std::pair<const char*, const char*> families[] = {{"rigol-dm3000", "Rigol"},
                                                            {"34401a", "34401A"}};
    for (const auto& [personality, title] : families) {
        SCOPED_TRACE(personality);
        metertest::SimMeterServer server(
            PRAXEN_SIM_EXE, box_.Bench(),
            {"--time-scale", "50", "--idle-seconds", "120", "--personality", personality});
        ASSERT_TRUE(praxensim::SetLeads(0, 2));
        std::ofstream(box_.dir + "/enter") << "\n";
        const std::string command = std::string(PRAXEN_CAL_EXE) + " verify --simulate --meter " +
                                    server.Resource() +
                                    " --range pm10 --channels 2 --settle 1 --nplc-verify 1";
        const caltest::Result r = RunCal(
            "/bin/sh", {"-c", "script -qec '" + command + "' /dev/null < '" + box_.dir + "/enter'"},
            box_);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 4) << r.output;
        EXPECT_NE(r.output.find("Move the meter's leads to slot 0, channel 2"), std::string::npos)
            << r.output;
        const record::Run run = record::FromJson(caltest::LatestRun(box_));
        EXPECT_NE(run.meter.family.find(title), std::string::npos) << run.meter.family;
        ASSERT_EQ(run.points.size(), 7u);
        EXPECT_EQ(run.channels.at(0).action, "none") << run.channels.at(0).note;
    }
}

// The progress bar rewrites its line only where the terminal takes the sequences for it.
TEST_F(Cli, ADumbTerminalGetsPlainProgressLines) {
    const struct {
        const char* term;
        bool rewrites;
    } cases[] = {{"dumb", false}, {"", false}, {"xterm", true}};
    for (const auto& c : cases) {
        const std::string command = "env TERM=" + std::string(c.term) + " " + PRAXEN_CAL_EXE +
                                    " backup --simulate --channels 0-1 --out " + box_.dir + "/b";
        const caltest::Result r =
            RunCal("/bin/sh", {"-c", "script -qec '" + command + "' /dev/null < /dev/null"}, box_);
        EXPECT_EQ(r.status, 0) << c.term << ": " << r.output;
        EXPECT_EQ(r.output.find("\033[") != std::string::npos, c.rewrites)
            << "TERM=" << c.term << ": " << r.output;
        if (c.rewrites) continue;
        EXPECT_NE(r.output.find("\nchannel 1 (2/2): reading the table"), std::string::npos)
            << "TERM=" << c.term << ": " << r.output;
    }
}

TEST_F(Cli, RestoreChecksTheBackupAndReadsBack) {
    const caltest::Result backup = Cal({"backup", "--channels", "1,4", "--out", box_.dir + "/b"});
    ASSERT_EQ(backup.status, 0) << backup.output;
    std::string folder;
    for (const auto& e : std::filesystem::directory_iterator(box_.dir + "/b")) folder = e.path();
    const std::vector<uint16_t> table1 = *praxensim::StoredTable(0, 1);
    const std::vector<uint16_t> junk(65536, 0x4321);
    ASSERT_TRUE(praxensim::StoreTable(0, 1, junk));
    const caltest::Result restored = Cal({"restore", folder});
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_TRUE(*praxensim::StoredTable(0, 1) == table1);
    // Another board of another product: refused.
    ASSERT_TRUE(praxensim::AddBoard(3, 0x8077));
    const caltest::Result other = Cal({"restore", folder, "--board", "3"});
    EXPECT_EQ(other.status, 1) << other.output;
    EXPECT_NE(other.output.find("product ID"), std::string::npos) << other.output;
    // A file changed after the backup: refused, nothing uploaded.
    ASSERT_TRUE(praxensim::StoreTable(0, 1, junk));
    const std::string file = folder + "/ch4.txt";
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(7 * 4000 + 2);
        f.put('0');
    }
    const caltest::Result tampered = Cal({"restore", folder});
    EXPECT_EQ(tampered.status, 1) << tampered.output;
    EXPECT_NE(tampered.output.find("SHA-256"), std::string::npos) << tampered.output;
    EXPECT_TRUE(*praxensim::StoredTable(0, 1) == junk);
}

TEST_F(Cli, AnEmptyOrPartialBackupIsNotRestoredAsWhole) {
    auto newestBackup = [&] {
        std::string folder;
        for (const auto& e :
             std::filesystem::directory_iterator(box_.State() + "/praxen-abscal/backups"))
            folder = std::max(folder, e.path().string());
        return folder;
    };
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::ReadFails, true));
    EXPECT_EQ(Cal({"backup", "--channels", "1,2"}).status, 1);
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::ReadFails, false));
    const std::string empty = newestBackup();
    const procedure::BackupManifest none = procedure::ReadManifest(empty);
    EXPECT_TRUE(none.channels.empty());
    EXPECT_EQ(none.missing, (std::vector<uint32_t>{1, 2}));
    for (const auto& args : {std::vector<std::string>{"restore", empty},
                             std::vector<std::string>{"restore", empty, "--json"}}) {
        const caltest::Result r = Cal(args);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("holds no table"), std::string::npos) << r.output;
    }

    // A backup that holds channel 1 but failed for channel 2.
    ASSERT_EQ(Cal({"backup", "--channels", "1"}).status, 0);
    const std::string partial = newestBackup();
    {
        QFile file(QString::fromStdString(partial + "/manifest.json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        EXPECT_TRUE(manifest["complete"].toBool());
        manifest["complete"] = false;
        manifest["missing"] = QJsonArray{2};
        std::filesystem::permissions(partial + "/manifest.json",
                                     std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(manifest).toJson());
    }
    const caltest::Result some = Cal({"restore", partial});
    EXPECT_EQ(some.status, 1) << some.output;
    EXPECT_NE(some.output.find("channel 1: restored"), std::string::npos) << some.output;
    EXPECT_NE(some.output.find("incomplete: channels 2 were not backed up"), std::string::npos)
        << some.output;
    const caltest::Result asked = Cal({"restore", partial, "--channels", "1,2"});
    EXPECT_EQ(asked.status, 1) << asked.output;
    EXPECT_NE(asked.output.find("holds no table of channel 2"), std::string::npos) << asked.output;
}

TEST_F(Cli, CtrlCDuringAChannelGivesItsBackupAndStopsBeforeTheNext) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    praxensim::SetSettleMs(300);  // a window after the first clear
    const std::vector<std::string> before = Hashes();
    caltest::CalProcess p(PRAXEN_CAL_EXE,
                          {"auto", "--simulate", "--meter", server.Resource(), "--range", "pm10",
                           "--switch", "--channels", "0-3", "--settle", "1"},
                          box_);
    const auto until = std::chrono::steady_clock::now() + 20s;
    const std::vector<uint16_t> factory0 = *praxensim::StoredTable(0, 0);
    while (*praxensim::StoredTable(0, 0) == factory0) {  // until channel 0 is cleared
        ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    p.Signal(SIGINT);
    ASSERT_EQ(p.Wait(60s), 130) << p.Output();
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 4u);
    EXPECT_TRUE(run.interrupted);
    // Stopped while cleared: the channel gets its backup back.
    EXPECT_EQ(run.channels[0].action, "restored") << run.channels[0].note;
    const std::vector<std::string> after = Hashes();
    EXPECT_EQ(after[0], before[0]);
    for (uint32_t c = 1; c < 4; ++c) {
        EXPECT_EQ(run.channels[c].action, "not done");
        EXPECT_EQ(after[c], before[c]);
    }
    // A channel with nothing measured claims no error.
    EXPECT_NE(p.Output().find("channel  3: FAIL   not done, no as-left points measured"),
              std::string::npos)
        << p.Output();
}

TEST_F(Cli, AChannelLeftUncalibratedIsTold) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::UploadFails, true));
    const caltest::Result r = Cal({"auto", "--meter", server.Resource(), "--range", "0-10V",
                                   "--switch", "--channels", "2", "--settle", "1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("left without calibration"), std::string::npos) << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_EQ(run.channels[0].action, "uncalibrated");
    EXPECT_NE(run.channels[0].note.find(run.backupFolder), std::string::npos);
    // The report, rendered again from the record, says the same.
    std::string runFolder;
    for (const auto& e : std::filesystem::directory_iterator(box_.State() + "/praxen-abscal/runs"))
        runFolder = e.path();
    const std::string csv = box_.dir + "/again.csv";
    const std::string html = box_.dir + "/again.html";
    ASSERT_EQ(RunCal(PRAXEN_CAL_EXE,
                     {"report", runFolder + "/RUN.json", "--html", html, "--csv", csv}, box_)
                  .status,
              0);
    std::ifstream again(html), first(runFolder + "/report.html");
    std::stringstream a, b;
    a << again.rdbuf();
    b << first.rdbuf();
    EXPECT_EQ(a.str(), b.str());
    EXPECT_NE(a.str().find("LEFT WITHOUT CALIBRATION"), std::string::npos);
}

// The scanner switches the leads on another board's outputs: every channel is told where
// to look, and no table changes.
TEST_F(Cli, AMeterOnAnotherBoardClearsNoChannel) {
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8070));
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    ASSERT_TRUE(praxensim::SetLeads(1, 0));
    const std::vector<std::string> before = Hashes();
    const caltest::Result r = Cal({"auto", "--board", "0", "--meter", server.Resource(), "--range",
                                   "pm10", "--switch", "--channels", "0,5,11", "--settle", "1"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(Hashes(), before);
    for (const int channel : {0, 5, 11})
        EXPECT_NE(r.output.find("the meter does not follow channel " + std::to_string(channel) +
                                " (check the leads / the scanner point)"),
                  std::string::npos)
            << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 3u);
    for (const record::RunChannel& ch : run.channels) EXPECT_EQ(ch.action, "none") << ch.channel;
}

// A straight table cannot take out the bow that the table as found (a map) did: the
// trial is rolled back, and the channel as left, the table as found again, conforms. The
// statement is about the item as left; the adjustment not kept is an action, and a failure
// of the run.
TEST_F(Cli, ARolledBackAdjustmentLeavesAConformingChannelPassing) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    praxensim::SetBowCounts(3);
    const std::vector<std::string> common{"auto",     "--meter",  server.Resource(), "--range",
                                          "pm10",     "--switch", "--channels",      "6",
                                          "--settle", "1",        "--limit",         "2"};
    std::vector<std::string> map = common;
    map.insert(map.end(), {"--fit-points", "9", "--departure-limit", "8"});
    ASSERT_EQ(Cal(map).status, 0);
    const caltest::Result r = Cal(common);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("all passed as left, but an adjustment was not kept"),
              std::string::npos)
        << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 1u);
    const record::RunChannel& ch = run.channels[0];
    EXPECT_EQ(ch.action, "restored");
    EXPECT_EQ(ch.adjustment, "rolled back");
    EXPECT_EQ(ch.verdict, "pass") << ch.note;
    EXPECT_TRUE(ch.passed);
    EXPECT_EQ(ch.note.rfind("the trial missed the limit; the table as found was put back", 0), 0u)
        << ch.note;
    double trialWorst = 0;
    double leftWorst = 0;
    int trialPoints = 0;
    for (const record::RunPoint& p : run.points) {
        if (p.information) continue;
        if (p.phase == "trial") {
            ++trialPoints;
            trialWorst = std::max(trialWorst, std::fabs(p.errorCounts));
        } else if (p.phase == "as-left") {
            leftWorst = std::max(leftWorst, std::fabs(p.errorCounts));
        }
    }
    EXPECT_EQ(trialPoints, 5);
    EXPECT_GT(trialWorst, 2.0);
    EXPECT_LE(leftWorst, 2.0);
    std::ifstream report(caltest::LatestRunFolder(box_) + "/report.html");
    std::stringstream html;
    html << report.rdbuf();
    EXPECT_NE(html.str().find("adjustment not kept: the trial missed the limit; the table as "
                              "found was put back"),
              std::string::npos);
}

TEST_F(Cli, AMapIsRecordedAndDrawn) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    praxensim::SetBowCounts(3);
    const caltest::Result r =
        Cal({"auto", "--meter", server.Resource(), "--range", "pm10", "--switch", "--channels", "6",
             "--settle", "1", "--fit-points", "9", "--departure-limit", "8"});
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string json = caltest::LatestRun(box_);
    const record::Run run = record::FromJson(json);
    EXPECT_EQ(record::ToJson(run), json);  // nothing of the map lost in the record
    EXPECT_EQ(run.fitPoints, 9);
    EXPECT_EQ(run.departureLimitCounts, 8);
    ASSERT_EQ(run.channels.size(), 1u);
    const record::RunChannel& c = run.channels[0];
    ASSERT_EQ(c.map.size(), 9u);
    EXPECT_EQ(c.map.front().raw, std::lround(c.low));
    EXPECT_EQ(c.map.back().raw, std::lround(c.high));
    EXPECT_GE(std::fabs(c.largestDeparture), 2.0);
    EXPECT_LE(std::fabs(c.largestDeparture), 3.1);
    for (const record::RunMapPoint& p : c.map)
        EXPECT_LE(std::fabs(p.departureCounts), std::fabs(c.largestDeparture));
    std::string runFolder;
    for (const auto& e : std::filesystem::directory_iterator(box_.State() + "/praxen-abscal/runs"))
        runFolder = e.path();
    std::ifstream report(runFolder + "/report.html");
    std::stringstream html;
    html << report.rdbuf();
    EXPECT_NE(html.str().find("Nonlinearity map: 9 points"), std::string::npos);
    EXPECT_NE(html.str().find("until the standard deviation of the mean is at most 0.05 count"),
              std::string::npos);
    EXPECT_NE(html.str().find("map \u2212 line"), std::string::npos);
}

}  // namespace

// A meter that lags the output: the first readings of each new code drift, are told as a
// settling fault and taken again after a longer wait; the point read then is the one a meter
// without the lag reads. A lag that never ends fails the channel with what it is, and no
// channel is changed.
TEST_F(Cli, AMeterThatLagsTheOutputIsToldAndReadAgainAfterALongerWait) {
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, box_.Bench());
    const std::vector<std::string> verify{"verify",        "--meter",  server.Resource(), "--range",
                                          "±10V",          "--switch", "--settle",        "1",
                                          "--nplc-verify", "1",        "--channels",      "3"};
    const caltest::Result steady = Cal(verify);
    ASSERT_TRUE(steady.status == 0 || steady.status == 1) << steady.output;
    EXPECT_EQ(steady.output.find("may not have settled"), std::string::npos) << steady.output;
    const record::Run without = record::FromJson(caltest::LatestRun(box_));

    praxensim::SetMeterFault(praxensim::MeterFault::Lag, true, 25);
    const caltest::Result lagging = Cal(verify);
    EXPECT_EQ(lagging.status, steady.status) << lagging.output;
    EXPECT_NE(lagging.output.find("warning: channel 3, code 0x"), std::string::npos)
        << lagging.output;
    EXPECT_NE(
        lagging.output.find("while averaged: the output may not have settled; read again after "
                            "a wait of 100 ms (try a longer --settle)"),
        std::string::npos)
        << lagging.output;
    const record::Run with = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(with.points.size(), without.points.size());
    // The check sees a lag's tail only while it moves within a point's readings, and this
    // meter is time-scaled (a point's readings span some 2 ms of the lag's 25): with the
    // sanitizers' slower steps a point can be read while its tail is still a count off but
    // too flat, across those 2 ms, to tell.
#ifndef __SANITIZE_ADDRESS__
    for (size_t i = 0; i < with.points.size(); ++i) {
        EXPECT_EQ(with.points[i].code, without.points[i].code);
        // Within what the check sees of a lag's tail, and a step of the meter's resolution.
        EXPECT_NEAR(with.points[i].measured, without.points[i].measured, 2.5e-5)
            << "code " << with.points[i].code;
        EXPECT_EQ(with.points[i].verdict, without.points[i].verdict);
    }
#endif

    praxensim::SetMeterFault(praxensim::MeterFault::Lag, true, 600000);
    const std::vector<std::string> before = Hashes();
    const caltest::Result never = Cal({"auto", "--meter", server.Resource(), "--range", "±10V",
                                       "--switch", "--settle", "1", "--channels", "3"});
    EXPECT_EQ(never.status, 1) << never.output;
    EXPECT_NE(
        never.output.find("the output may not have settled, even after a wait of 800 ms; try a "
                          "longer --settle"),
        std::string::npos)
        << never.output;
    EXPECT_EQ(never.output.find("the range's ends lie beyond the raw codes"), std::string::npos)
        << never.output;
    EXPECT_EQ(Hashes(), before);
}
