// praxen-cal auto stopped from outside, as a technician's session ends: SIGTERM, SIGHUP,
// Ctrl+C and a closed output during the fit each give the channel its backup and leave a
// complete record; after kill -9 the journal lets `recover` put the backup back (and a
// live run's journal is not touched); a board that keeps a table otherwise than uploaded
// fails auto and restore, each told; a state folder that fills stops the run before the
// next clear.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "procedure/Recovery.h"
#include "procedure/Restore.h"
#include "record/Certificate.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;
using caltest::CalProcess;
using caltest::RunCal;
using caltest::Sandbox;

std::string Hash(uint32_t channel) {
    return procedure::TableSha256(*praxensim::StoredTable(0, channel));
}

bool Cleared(uint32_t channel) {
    const std::vector<uint16_t> t = *praxensim::StoredTable(0, channel);
    return t[0x1234] == 0x1234 && t[0x8000] == 0x8000;
}

class Stop : public ::testing::Test {
  protected:
    void SetUp() override {
        praxensim::FreshBench(box_.Bench());
        // Room to act while a channel is cleared and fitted.
        praxensim::SetSettleMs(200);
    }
    std::vector<std::string> Auto(const std::string& channels) const {
        return {"auto",     "--simulate", "--meter", server_.Resource(), "--range", "pm10",
                "--switch", "--channels", channels,  "--settle",         "20"};
    }
    // Waits until the run has cleared `channel`.
    void AwaitCleared(const CalProcess& p, uint32_t channel) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!Cleared(channel)) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Output();
            std::this_thread::sleep_for(2ms);
        }
    }
    Sandbox box_;
    metertest::SimMeterServer server_{PRAXEN_SIM_EXE, box_.Bench()};
};

TEST_F(Stop, ASignalOrAClosedOutputDuringTheFitRestoresTheChannelAndKeepsTheRecord) {
    const struct {
        int signal;  // 0: the output closed instead
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}, {0, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const std::string before = Hash(1);
        CalProcess p(PRAXEN_CAL_EXE, Auto("1,2"), box_, c.signal == 0);
        AwaitCleared(p, 1);
        if (c.signal != 0)
            p.Signal(c.signal);
        else
            p.ClosePipe();
        ASSERT_EQ(p.Wait(60s), c.status) << p.Output();
        EXPECT_EQ(Hash(1), before);
        const record::Run run = record::FromJson(caltest::LatestRun(box_));
        ASSERT_EQ(run.channels.size(), 2u);
        EXPECT_TRUE(run.interrupted);
        EXPECT_EQ(run.channels[0].action, "restored") << run.channels[0].note;
        EXPECT_EQ(run.channels[0].sha256After, before);
        EXPECT_EQ(run.channels[1].action, "not done");
        EXPECT_FALSE(run.ended.empty());
        EXPECT_TRUE(procedure::PlanRecovery(box_.State() + "/praxen-abscal/runs", 0).Empty());
    }
}

TEST_F(Stop, AfterKillNineRecoverPutsTheBackupBack) {
    const std::string before = Hash(3);
    CalProcess p(PRAXEN_CAL_EXE, Auto("3"), box_);
    AwaitCleared(p, 3);
    // The run is alive and holds the board: its journal is not another's to recover.
    const caltest::Result busy = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
    EXPECT_EQ(busy.status, 3) << busy.output;
    p.Signal(SIGKILL);
    p.Wait(10s);
    ASSERT_TRUE(Cleared(3));

    // Every other command says so; auto will not back up a cleared channel as its backup.
    const caltest::Result verify =
        RunCal(PRAXEN_CAL_EXE, {"backup", "--simulate", "--channels", "0"}, box_);
    EXPECT_NE(verify.output.find("praxen-cal recover --board 0"), std::string::npos)
        << verify.output;
    const caltest::Result refused = RunCal(PRAXEN_CAL_EXE, Auto("3"), box_);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_TRUE(Cleared(3));

    const caltest::Result recovered = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
    EXPECT_EQ(recovered.status, 0) << recovered.output;
    EXPECT_NE(recovered.output.find("channels 3 may be without calibration"), std::string::npos)
        << recovered.output;
    EXPECT_NE(recovered.output.find("channel 3: backup uploaded, read back word for word"),
              std::string::npos)
        << recovered.output;
    EXPECT_EQ(Hash(3), before);
    const caltest::Result again = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.output.find("nothing to recover"), std::string::npos) << again.output;
}

TEST_F(Stop, AWordTheBoardKeepsOtherwiseFailsAutoAndRestore) {
    praxensim::SetSettleMs(0);
    const caltest::Result backup =
        RunCal(PRAXEN_CAL_EXE, {"backup", "--simulate", "--channels", "4"}, box_);
    ASSERT_EQ(backup.status, 0) << backup.output;
    std::string backupFolder;
    for (const auto& e :
         std::filesystem::directory_iterator(box_.State() + "/praxen-abscal/backups"))
        backupFolder = e.path().string();
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));

    const caltest::Result restore =
        RunCal(PRAXEN_CAL_EXE, {"restore", "--simulate", backupFolder}, box_);
    EXPECT_EQ(restore.status, 1) << restore.output;
    EXPECT_NE(restore.output.find("channel 4: NOT restored: the board holds"), std::string::npos)
        << restore.output;
    EXPECT_NE(restore.output.find("at entry 0x1234"), std::string::npos) << restore.output;
    ASSERT_EQ(RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_).status, 1);

    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, false));
    ASSERT_EQ(RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_).status, 0);
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    const caltest::Result run = RunCal(PRAXEN_CAL_EXE, Auto("4,5"), box_);
    EXPECT_EQ(run.status, 1) << run.output;
    const record::Run record = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(record.channels.size(), 2u);
    EXPECT_EQ(record.channels[0].action, "uncalibrated");
    EXPECT_NE(record.channels[0].note.find("at entry 0x1234"), std::string::npos)
        << record.channels[0].note;
    // Nothing more is cleared once a channel could not be put back.
    EXPECT_EQ(record.channels[1].action, "not done");
    EXPECT_FALSE(Cleared(5));
}

// Run by small-fs.sh with a temporary folder that cannot hold one table file.
TEST_F(Stop, ATemporaryFolderTooSmallForATableClearsNothing) {
    const char* small = std::getenv("PRAXEN_SMALL_TMPDIR");
    if (small == nullptr) GTEST_SKIP() << "needs PRAXEN_SMALL_TMPDIR (small-fs.sh)";
    box_.extraEnv = {std::string("TMPDIR=") + small};
    praxensim::SetSettleMs(0);
    std::vector<std::string> before;
    for (uint32_t c = 0; c < 4; ++c) before.push_back(Hash(c));
    const caltest::Result r = RunCal(PRAXEN_CAL_EXE, Auto("0-3"), box_);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("No table file can be written"), std::string::npos) << r.output;
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(Hash(c), before[c]) << c;
}

// Run by small-fs.sh with the state folder on a small file system of its own.
TEST_F(Stop, AStateFolderThatFillsStopsTheRunBeforeTheNextClear) {
    const char* small = std::getenv("PRAXEN_SMALL_STATE");
    if (small == nullptr) GTEST_SKIP() << "needs PRAXEN_SMALL_STATE (full-state.sh)";
    box_.state = small;
    praxensim::SetSettleMs(0);
    const std::string before = Hash(7);
    CalProcess p(PRAXEN_CAL_EXE, Auto("6,7"), box_);
    // Once channel 6 is in the record, the disk fills.
    const std::string runs = box_.State() + "/praxen-abscal/runs";
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Output();
        try {
            if (record::FromJson(caltest::LatestRun(box_)).channels.size() == 1) break;
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(1ms);
    }
    {
        std::ofstream fill(box_.State() + "/fill", std::ios::binary);
        const std::string block(1 << 16, 'x');
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    EXPECT_EQ(p.Wait(60s), 1) << p.Output();
    EXPECT_EQ(Hash(7), before);
    EXPECT_NE(p.Output().find("channel  6: pass   calibrated"), std::string::npos) << p.Output();
    EXPECT_NE(p.Output().find("channel  7: FAIL"), std::string::npos) << p.Output();
    EXPECT_NE(p.Output().find("No space left on device"), std::string::npos) << p.Output();
}

// A run killed after its first channel passed leaves a record without an end: `report`
// renders it as an unfinished run's, never with "Result: pass".
TEST_F(Stop, AKilledRunsRecordIsReportedUnfinished) {
    CalProcess p(PRAXEN_CAL_EXE, Auto("2,3"), box_);
    AwaitCleared(p, 3);
    p.Signal(SIGKILL);
    p.Wait(10s);
    const std::string folder = caltest::LatestRunFolder(box_);
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_TRUE(run.channels[0].passed);
    EXPECT_FALSE(run.Finished());
    EXPECT_FALSE(run.Passed());
    EXPECT_NE(caltest::LatestRun(box_).find("\"passed\": false"), std::string::npos);
    const caltest::Result report = RunCal(PRAXEN_CAL_EXE, {"report", folder + "/RUN.json"}, box_);
    EXPECT_EQ(report.status, 0) << report.output;
    EXPECT_NE(report.output.find("Calibration report of an unfinished run"), std::string::npos)
        << report.output;
    EXPECT_EQ(report.output.find("Result: <span class=pass>"), std::string::npos);
    EXPECT_EQ(report.output.find(record::kCertificateTitle), std::string::npos);
    EXPECT_EQ(RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_).status, 0);
}

}  // namespace
