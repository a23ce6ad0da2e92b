// The run journal and recovery against the simulated board: a table that the board holds
// otherwise than uploaded fails every upload path; the journal is on disk before each change
// of a channel; a run that ends early leaves what recovery needs, and recovery puts the
// backup back only where the board does not hold it; a live journal is left alone; a record
// that cannot be kept stops the run before the next clear.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <filesystem>

#include "BenchMeter.h"
#include "SimControl.h"
#include "board/Library.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Journal.h"
#include "procedure/Recovery.h"
#include "procedure/Runs.h"
#include "procedure/Upload.h"
#include "procedure/WriteTables.h"

namespace procedure {
namespace {

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/journal-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
        praxensim::FreshBench(dir_ + "/bench");
        library_ = board::Library::Open(PRAXEN_SIM_LIBRARY);
        platform::SetSleepHook([](uint32_t) {});
        plan_.range = calibration::FindRange("pm10");
        plan_.testCodes = {655, 32768, 64880};
        plan_.tablePath = dir_ + "/Cal.txt";
    }
    void TearDown() override {
        platform::SetSleepHook({});
        std::filesystem::remove_all(dir_);
    }
    board::Board Board() const { return board::Board(*library_, 0); }
    RunControl Switching() {
        RunControl control;
        control.connect = [this](uint32_t channel, std::string&) {
            meter_.Close(meter::SwitchPoint(static_cast<int>(channel)));
            return true;
        };
        return control;
    }
    RunResult Auto(const std::vector<uint32_t>& channels, RunControl& control) {
        return RunAuto(Board(), {0, 0x8070, "PX-DA16 Simulated"}, meter_, plan_, channels,
                       MakeRunFolder(0), DefaultBackupsFolder(), {"test", "1"}, control);
    }
    std::vector<std::string> Hashes() const {
        std::vector<std::string> out;
        for (uint32_t c = 0; c < 16; ++c) out.push_back(TableSha256(*praxensim::StoredTable(0, c)));
        return out;
    }

    std::string dir_;
    std::shared_ptr<board::Library> library_;
    testmeter::BenchMeter meter_;
    CalibrationPlan plan_;
};

TEST_F(JournalTest, AFlippedStoredWordFailsEveryUpload) {
    const std::vector<uint16_t> table = LinearTable(0x0248, 0xFE31);
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    const UploadResult upload = UploadTable(Board(), 3, table, dir_ + "/Cal.txt");
    EXPECT_EQ(upload.failure, UploadResult::Failure::Differs);
    EXPECT_EQ(upload.entry, praxensim::kFlippedEntry);
    EXPECT_NE(upload.reason.find("at entry 0x1234"), std::string::npos) << upload.reason;

    const WriteResult written = WriteTables(Board(), {{3, 0x0248, 0xFE31}}, dir_ + "/Cal.txt", {});
    EXPECT_TRUE(written.written.empty());
    ASSERT_EQ(written.failed.size(), 1u);
    EXPECT_FALSE(written.failed[0].refused);
    EXPECT_NE(written.failed[0].reason.find("entry 0x1234"), std::string::npos);

    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, false));
    const Backup backup = BackUp(Board(), {0, 0x8070, ""}, {3}, dir_ + "/backups", {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    RunControl control;
    const RunResult restored = RunRestore(Board(), {0, 0x8070, ""}, ReadManifest(backup.folder),
                                          {3}, MakeRunFolder(0), {"t", "1"}, control);
    ASSERT_EQ(restored.channels.size(), 1u);
    EXPECT_EQ(restored.channels[0].outcome.action, Action::Uncalibrated);
    EXPECT_NE(restored.channels[0].note.find("entry 0x1234"), std::string::npos);
    // The channel may hold a wrong table: the journal stays for a recovery.
    EXPECT_EQ(PlanRecovery(RunsFolder(), 0).Channels(), std::vector<uint32_t>{3});
}

TEST_F(JournalTest, EveryChangeIsOnDiskBeforeItHappens) {
    std::string runFolder;
    std::vector<std::string> stepsSeenByTheBoard;
    // What the journal on disk says while the channel is measured, cleared and fitted.
    meter_.beforeReading = [&](int) {
        for (const auto& e : std::filesystem::directory_iterator(RunsFolder()))
            runFolder = e.path().string();
        const JournalRecord r = ReadJournal(runFolder);
        const JournalChannel* c = r.Find(5);
        ASSERT_NE(c, nullptr);
        const bool cleared = (*praxensim::StoredTable(0, 5))[0x1234] == 0x1234;
        stepsSeenByTheBoard.push_back(std::string(cleared ? "identity " : "table ") +
                                      StepName(c->step));
    };
    RunControl control = Switching();
    std::string announced;
    control.backedUp = [&](const std::string& folder) { announced = folder; };
    const RunResult run = Auto({5}, control);
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Calibrated)
        << run.channels[0].outcome.failure;
    EXPECT_EQ(announced, run.backupFolder);
    // Measured as found with its table; the fit only once the journal said "cleared".
    ASSERT_FALSE(stepsSeenByTheBoard.empty());
    EXPECT_EQ(stepsSeenByTheBoard.front(), "table backed up");
    EXPECT_NE(std::find(stepsSeenByTheBoard.begin(), stepsSeenByTheBoard.end(), "identity cleared"),
              stepsSeenByTheBoard.end());
    EXPECT_EQ(stepsSeenByTheBoard.back(), "table uploaded");  // the as-left readings
    for (const std::string& seen : stepsSeenByTheBoard)
        EXPECT_NE(seen, "identity backed up") << "cleared before the journal said so";
    const JournalRecord done = ReadJournal(runFolder);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.Find(5)->step, Step::Verified);
    EXPECT_EQ(done.Find(5)->tableSha256, TableSha256(*praxensim::StoredTable(0, 5)));
    EXPECT_EQ(done.backupFolder, run.backupFolder);
}

TEST_F(JournalTest, RecoveryPutsBackWhatARunLeftAtRisk) {
    const std::vector<std::string> before = Hashes();
    // A run that died after clearing channels 2 and 4 and uploading a table to 6.
    const Backup backup =
        BackUp(Board(), {0, 0x8070, ""}, {2, 4, 6, 8}, DefaultBackupsFolder(), {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    {
        Journal journal(
            {MakeRunFolder(0), {"t", "1"}, 0, "auto", {0, 0x8070, ""}, {}, {}, {}, false, {}});
        journal.SetBackup(ReadManifest(backup.folder));
        for (uint32_t c : {2u, 4u}) {
            journal.Set(c, Step::Clearing);
            ASSERT_TRUE(Board().ClearCalibration(c).Ok());
            journal.Set(c, Step::Cleared);
        }
        // Cleared, but the board was not: the backup is still there.
        journal.Set(8, Step::Clearing);
        const std::vector<uint16_t> table = LinearTable(0x0300, 0xFE00);
        journal.Set(6, Step::Uploading, TableSha256(table));
        ASSERT_TRUE(UploadTable(Board(), 6, table, dir_ + "/Cal.txt").Ok());
        journal.Set(6, Step::Uploaded);
        // A live journal of this process is not another run's.
        EXPECT_TRUE(PlanRecovery(RunsFolder(), 0).Empty());
    }
    EXPECT_TRUE(PlanRecovery(RunsFolder(), 1).Empty());  // another board's
    const RecoveryPlan plan = PlanRecovery(RunsFolder(), 0);
    EXPECT_EQ(plan.Channels(), (std::vector<uint32_t>{2, 4, 6, 8}));
    praxensim::ClearCallLog();
    const std::vector<ChannelRecovery> results = Recover(Board(), plan, {});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].outcome, ChannelRecovery::Outcome::Restored);
    EXPECT_EQ(results[1].outcome, ChannelRecovery::Outcome::Restored);
    EXPECT_EQ(results[2].outcome, ChannelRecovery::Outcome::Restored);
    EXPECT_EQ(results[3].outcome, ChannelRecovery::Outcome::AlreadyBackup);
    size_t uploads = 0;
    for (const praxensim::Call& call : praxensim::CallLog())
        uploads += call.function == "DACSetChannelCal" ? 1 : 0;
    EXPECT_EQ(uploads, 3u);
    EXPECT_EQ(Hashes(), before);
    // Done: the next start has nothing to offer.
    EXPECT_TRUE(PlanRecovery(RunsFolder(), 0).Empty());
}

TEST_F(JournalTest, ABackupOfAClearedChannelGivesWayToTheOlderOne) {
    const std::string good = TableSha256(*praxensim::StoredTable(0, 1));
    auto diedAfterClearing = [&] {
        const Backup backup =
            BackUp(Board(), {0, 0x8070, ""}, {1}, DefaultBackupsFolder(), {"t", "1"}, {});
        Journal journal(
            {MakeRunFolder(0), {"t", "1"}, 0, "desktop", {0, 0x8070, ""}, {}, {}, {}, false, {}});
        journal.SetBackup(ReadManifest(backup.folder));
        journal.Set(1, Step::Clearing);
        ASSERT_TRUE(Board().ClearCalibration(1).Ok());
        journal.Set(1, Step::Cleared);
    };
    diedAfterClearing();
    diedAfterClearing();  // the second run backed up the cleared table
    const RecoveryPlan plan = PlanRecovery(RunsFolder(), 0);
    ASSERT_EQ(plan.journals.size(), 2u);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].backupSha256, good);
    ASSERT_TRUE(Recover(Board(), plan, {})[0].Ok());
    EXPECT_EQ(TableSha256(*praxensim::StoredTable(0, 1)), good);
    EXPECT_TRUE(PlanRecovery(RunsFolder(), 0).Empty());
}

TEST_F(JournalTest, AStopAfterTheClearGivesTheChannelItsBackupAndEndsTheRun) {
    const std::vector<std::string> before = Hashes();
    RunControl control = Switching();
    bool stop = false;
    control.stop = [&] { return stop; };
    // Asked for while the channel is cleared and being fitted.
    meter_.beforeReading = [&](int) {
        if ((*praxensim::StoredTable(0, 0))[0x1234] == 0x1234) stop = true;
    };
    const RunResult run = Auto({0, 1}, control);
    EXPECT_EQ(run.stopped, StopReason::Asked);
    ASSERT_EQ(run.channels.size(), 2u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Restored);
    EXPECT_FALSE(run.channels[1].done);
    EXPECT_EQ(Hashes(), before);
    EXPECT_TRUE(PlanRecovery(RunsFolder(), 0).Empty());  // nothing left at risk
}

TEST_F(JournalTest, ARecordThatCannotBeKeptStopsBeforeTheNextClear) {
    const std::vector<std::string> before = Hashes();
    RunControl control = Switching();
    int recorded = 0;
    control.recorded = [&](const ChannelResult&) { return ++recorded < 1; };
    const RunResult run = Auto({3, 4, 5}, control);
    EXPECT_EQ(run.stopped, StopReason::Record);
    ASSERT_EQ(run.channels.size(), 3u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Calibrated);
    for (size_t i : {1u, 2u}) {
        EXPECT_FALSE(run.channels[i].done);
        EXPECT_EQ(run.channels[i].note, "not touched: the run record could not be written");
    }
    const std::vector<std::string> after = Hashes();
    EXPECT_EQ(after[4], before[4]);
    EXPECT_EQ(after[5], before[5]);
}

TEST_F(JournalTest, NothingIsClearedWhereNoUploadCouldFollow) {
    const std::vector<std::string> before = Hashes();
    plan_.tablePath = "/proc/no-such-folder/Cal.txt";
    RunControl control = Switching();
    EXPECT_THROW(Auto({0, 1}, control), RunError);
    EXPECT_EQ(Hashes(), before);
}

TEST_F(JournalTest, AChannelLeftUncalibratedEndsTheRun) {
    const std::vector<std::string> before = Hashes();
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::UploadFails, true));
    RunControl control = Switching();
    const RunResult run = Auto({2, 3}, control);
    EXPECT_EQ(run.stopped, StopReason::Uncalibrated);
    ASSERT_EQ(run.channels.size(), 2u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Uncalibrated);
    EXPECT_FALSE(run.channels[1].done);
    EXPECT_EQ(Hashes()[3], before[3]);
    EXPECT_EQ(PlanRecovery(RunsFolder(), 0).Channels(), std::vector<uint32_t>{2});
}

TEST(Journal, ReadsBackWhatItWrote) {
    JournalRecord r{"/x",
                    {"praxen-cal", "1.2"},
                    42,
                    "auto",
                    {3, 0x8074, "Bench \"B\""},
                    "2026-12-17T05:00:00+01:00",
                    "2026-12-17T05:01:00+01:00",
                    "/b",
                    false,
                    {}};
    r.channels = {{2, Step::Uploading, "ch2.txt", std::string(64, 'a'), std::string(64, 'b')},
                  {7, Step::Failed, "ch7.txt", std::string(64, 'c'), ""}};
    const JournalRecord back = JournalFromJson(ToJson(r), "/x");
    EXPECT_EQ(ToJson(back), ToJson(r));
    EXPECT_EQ(back.AtRiskChannels(), (std::vector<uint32_t>{2, 7}));
    EXPECT_THROW(JournalFromJson("{}", "/x"), JournalError);
    EXPECT_THROW(JournalFromJson("not json", "/x"), JournalError);
    for (Step s : {Step::BackedUp, Step::Verified, Step::Restored}) EXPECT_FALSE(AtRisk(s));
    for (Step s : {Step::Clearing, Step::Cleared, Step::Uploading, Step::Uploaded, Step::Restoring,
                   Step::Failed})
        EXPECT_TRUE(AtRisk(s)) << StepName(s);
}

}  // namespace
}  // namespace procedure
