// The run journal and recovery against the simulated board: a table that the board holds
// otherwise than uploaded fails every upload path; the journal is on disk before each change
// of a channel; a run that ends early leaves what recovery needs, and recovery puts the
// backup back only where the board does not hold it; a live journal is left alone; a record
// that cannot be kept stops the run before the next clear.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <filesystem>
#include <functional>
#include <regex>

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

// The board in slot 0 of a fresh bench, as its query names it.
const BoardIdentity kBoard{0, 0x8070, "PX-DA16 Simulated"};

// Gives each hand-built journal what the recovery tests need: a new run folder for slot 0, a
// placeholder tool, the command passed in and the board of slot 0 as kBoard names it, which is the
// identity Plan() checks the journal against.
JournalRecord NewJournal(const char* command) {
    JournalRecord record;
    record.folder = MakeRunFolder(0);
    record.tool = {"t", "1"};
    record.command = command;
    record.board = kBoard;
    return record;
}

// Each test gets its own temporary folder holding the bench, the state folder and any table files,
// a simulated bench with a fresh board in slot 0, and a calibration plan on range "pm10" with
// three test codes; TearDown deletes the folder.
class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/journal-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // Points the XDG state directory into the temporary folder, so the state the tests write
        // and read there (the runs, backups and StateFolder()) goes when TearDown removes dir_.
        setenv("XDG_STATE_HOME", (dir_ + "/state").c_str(), 1);
        praxensim::FreshBench(dir_ + "/bench");
        library_ = board::Library::Open(PRAXEN_SIM_LIBRARY);
        // Sleeps go through a hook that returns at once, so waits in the procedures cost no test
        // time; TearDown sets an empty hook again before the folder is removed.
        platform::SetSleepHook([](uint32_t) {});
        plan_.range = calibration::FindRange("pm10");
        plan_.testCodes = {655, 32768, 64880};
        // The table file lives in the temporary folder; NothingIsClearedWhereNoUploadCouldFollow
        // points it where no file can be written.
        plan_.tablePath = dir_ + "/Cal.txt";
    }
    void TearDown() override {
        platform::SetSleepHook({});
        std::filesystem::remove_all(dir_);
    }
    // A new board handle for slot 0 on each call, over the one library opened in SetUp.
    board::Board Board() const { return board::Board(*library_, 0); }
    // The recovery plan as a fresh start would see it: journals in the runs folder checked against
    // slot 0's board, which is expected to be kBoard.
    RecoveryPlan Plan() const { return PlanRecovery(Board(), kBoard, RunsFolder()); }
    // Run control whose connect step closes the bench meter's switch point for the channel and
    // always reports success, leaving the error text untouched.
    RunControl Switching() {
        RunControl control;
        control.connect = [this](uint32_t channel, std::string&) {
            meter_.Close(meter::SwitchPoint(static_cast<int>(channel)));
            return true;
        };
        return control;
    }
    // The auto run over the given channels with the fixture's board, meter and plan, a new run
    // folder and the default backups folder, so its backup and journal land in the test's state
    // folder.
    RunResult Auto(const std::vector<uint32_t>& channels, RunControl& control) {
        return RunAuto(Board(), kBoard, meter_, plan_, channels, MakeRunFolder(0),
                       DefaultBackupsFolder(), {"test", "1"}, control);
    }
    // SHA-256 of each of the 16 tables stored in slot 0, read from the simulator's storage rather
    // than through the board API, so two calls compare the whole board's state.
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

// With the board storing one word other than the one uploaded, each of the three ways a table
// reaches the board (upload, table write, restore) must read it back, see the mismatch and name
// the entry.
TEST_F(JournalTest, AFlippedStoredWordFailsEveryUpload) {
    const std::vector<uint16_t> table = LinearTable(0x0248, 0xFE31);
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    const UploadResult upload = UploadTable(Board(), 3, table, dir_ + "/Cal.txt");
    EXPECT_EQ(upload.failure, UploadResult::Failure::Differs);
    EXPECT_EQ(upload.entry, praxensim::kFlippedEntry);
    EXPECT_NE(upload.reason.find("at entry 0x1234"), std::string::npos) << upload.reason;

    // The same end points as the LinearTable above; the failure is not a refusal, because the
    // board took the table and only the read-back differed.
    const WriteResult written = WriteTables(Board(), {{3, 0x0248, 0xFE31}}, dir_ + "/Cal.txt", {});
    EXPECT_TRUE(written.written.empty());
    ASSERT_EQ(written.failed.size(), 1u);
    EXPECT_FALSE(written.failed[0].refused);
    EXPECT_NE(written.failed[0].reason.find("entry 0x1234"), std::string::npos);

    // The backup is taken with the simulated word flip off so it holds the true table, then the
    // flip is turned on again so that only the restore's upload differs.
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, false));
    const Backup backup = BackUp(Board(), kBoard, {3}, dir_ + "/backups", {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    RunControl control;
    const RunResult restored = RunRestore(Board(), kBoard, ReadManifest(backup.folder), {3},
                                          MakeRunFolder(0), {"t", "1"}, control);
    ASSERT_EQ(restored.channels.size(), 1u);
    EXPECT_EQ(restored.channels[0].outcome.action, Action::Uncalibrated);
    EXPECT_NE(restored.channels[0].note.find("entry 0x1234"), std::string::npos);
    // The channel may hold a wrong table: the journal stays for a recovery.
    EXPECT_EQ(Plan().Channels(), std::vector<uint32_t>{3});
}

// Every meter reading looks at the journal on disk and at the board, and records the pair as
// "identity <step>" or "table <step>"; the order of these pairs shows the journal step was written
// before the board changed.
TEST_F(JournalTest, EveryChangeIsOnDiskBeforeItHappens) {
    std::string runFolder;
    std::vector<std::string> stepsSeenByTheBoard;
    // What the journal on disk says while the channel is measured, cleared and fitted.
    meter_.beforeReading = [&](int) {
        // The state folder is fresh and this run is the only one, so the loop ends on its folder;
        // with more than one folder the iteration order would decide which is read.
        for (const auto& e : std::filesystem::directory_iterator(RunsFolder()))
            runFolder = e.path().string();
        const JournalRecord r = ReadJournal(runFolder);
        const JournalChannel* c = r.Find(5);
        ASSERT_NE(c, nullptr);
        // A cleared channel holds the identity table, so entry 0x1234 holding 0x1234 is how the
        // test tells a cleared channel from one holding a table.
        const bool cleared = (*praxensim::StoredTable(0, 5))[0x1234] == 0x1234;
        stepsSeenByTheBoard.push_back(std::string(cleared ? "identity " : "table ") +
                                      StepName(c->step));
    };
    RunControl control = Switching();
    std::string announced;
    // The folder announced when the backup is made must be the one the result reports.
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
    // Once the run ends, its journal is finished, channel 5 is verified and the hash it recorded
    // matches what the board now holds.
    const JournalRecord done = ReadJournal(runFolder);
    EXPECT_TRUE(done.done);
    EXPECT_EQ(done.Find(5)->step, Step::Verified);
    EXPECT_EQ(done.Find(5)->tableSha256, TableSha256(*praxensim::StoredTable(0, 5)));
    EXPECT_EQ(done.backupFolder, run.backupFolder);
}

// The journal is built by hand: channels 2 and 4 cleared, 8 journaled as clearing but left
// untouched, 6 journaled as uploading the new table and then uploaded, so recovery must sort the
// four by what the board really holds.
TEST_F(JournalTest, RecoveryPutsBackWhatARunLeftAtRisk) {
    const std::vector<std::string> before = Hashes();
    // A run that died after clearing channels 2 and 4 and uploading a table to 6.
    const Backup backup =
        BackUp(Board(), kBoard, {2, 4, 6, 8}, DefaultBackupsFolder(), {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    const std::vector<uint16_t> table = LinearTable(0x0300, 0xFE00);
    std::string runId;
    {
        // The journal lives only in this scope; it is not finished, so leaving the scope stands
        // for the process dying mid-run, and later plans find it unfinished.
        Journal journal(NewJournal("auto"));
        runId = journal.Record().runId;
        journal.SetBackup(ReadManifest(backup.folder));
        for (uint32_t c : {2u, 4u}) {
            journal.Set(c, Step::Clearing);
            ASSERT_TRUE(Board().ClearCalibration(c).Ok());
            journal.Set(c, Step::Cleared);
        }
        // Cleared, but the board was not: the backup is still there.
        journal.Set(8, Step::Clearing);
        // The hash of the table about to be uploaded is written with the step, so recovery can
        // later tell that table on the board from an unknown one.
        journal.Set(6, Step::Uploading, TableSha256(table));
        ASSERT_TRUE(UploadTable(Board(), 6, table, dir_ + "/Cal.txt").Ok());
        journal.Set(6, Step::Uploaded);
        // A live journal of this process is not another run's.
        EXPECT_TRUE(Plan().journals.empty());
    }
    // Slot 1 holds the same product, yet slot 0's journal must not be offered for it.
    const BoardIdentity slot1{1, 0x8070, kBoard.name};
    EXPECT_TRUE(PlanRecovery(board::Board(*library_, 1), slot1, RunsFolder()).journals.empty());
    const RecoveryPlan plan = Plan();
    // Read back: 6 holds the table it was uploaded and read back with, 8 its backup.
    EXPECT_EQ(plan.Channels(), (std::vector<uint32_t>{2, 4}));
    ASSERT_EQ(plan.safe.size(), 2u);
    EXPECT_EQ(plan.safe[0].channel, 6u);
    EXPECT_EQ(plan.safe[1].channel, 8u);
    // The call log is cleared first so that only recovery's calls are counted: two uploads, for
    // channels 2 and 4, and none for 6 or 8.
    praxensim::ClearCallLog();
    const std::vector<ChannelRecovery> results = Recover(Board(), plan, {});
    ASSERT_EQ(results.size(), 2u);
    for (const ChannelRecovery& r : results)
        EXPECT_EQ(r.outcome, ChannelRecovery::Outcome::Restored) << r.channel << r.error;
    size_t uploads = 0;
    for (const praxensim::Call& call : praxensim::CallLog())
        uploads += call.function == "DACSetChannelCal" ? 1 : 0;
    EXPECT_EQ(uploads, 2u);
    // Channels 2 and 4 are back to their backups, 8 never changed, and 6 keeps the table the run
    // uploaded.
    std::vector<std::string> expected = before;
    expected[6] = TableSha256(table);
    EXPECT_EQ(Hashes(), expected);
    // Done, with why: the next start has nothing to offer.
    const SlotJournals after = ReadSlotJournals(RunsFolder(), 0);
    ASSERT_EQ(after.readable.size(), 1u);
    EXPECT_TRUE(after.readable[0].done);
    EXPECT_EQ(after.readable[0].runId, runId);
    EXPECT_NE(after.readable[0].note.find("channel 6 holds the table that run "), std::string::npos)
        << after.readable[0].note;
    EXPECT_TRUE(Plan().journals.empty());
}

// Two runs each back up channel 1 and die after clearing it; the second run's backup is therefore
// the identity table, and the plan must pick the first backup, which holds the good table.
TEST_F(JournalTest, ABackupOfAClearedChannelGivesWayToTheOlderOne) {
    const std::string good = TableSha256(*praxensim::StoredTable(0, 1));
    // Each call leaves an unfinished journal behind when the lambda returns.
    auto diedAfterClearing = [&] {
        const Backup backup = BackUp(Board(), kBoard, {1}, DefaultBackupsFolder(), {"t", "1"}, {});
        Journal journal(NewJournal("desktop"));
        journal.SetBackup(ReadManifest(backup.folder));
        journal.Set(1, Step::Clearing);
        ASSERT_TRUE(Board().ClearCalibration(1).Ok());
        journal.Set(1, Step::Cleared);
    };
    diedAfterClearing();
    diedAfterClearing();  // the second run backed up the cleared table
    const RecoveryPlan plan = Plan();
    ASSERT_EQ(plan.journals.size(), 2u);
    // Two journals name channel 1 but the plan holds one item for it.
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].backupSha256, good);
    ASSERT_TRUE(Recover(Board(), plan, {})[0].Ok());
    EXPECT_EQ(TableSha256(*praxensim::StoredTable(0, 1)), good);
    EXPECT_TRUE(Plan().journals.empty());
}

// A stop asked for while channel 0 is cleared and measured must put back its backup, leave channel
// 1 untouched and end the run with no journal left open.
TEST_F(JournalTest, AStopAfterTheClearGivesTheChannelItsBackupAndEndsTheRun) {
    const std::vector<std::string> before = Hashes();
    RunControl control = Switching();
    bool stop = false;
    control.stop = [&] { return stop; };
    // Asked for while the channel is cleared and being fitted.
    meter_.beforeReading = [&](int) {
        // The stop is set the first time a reading sees channel 0 holding the identity table, that
        // is after its clear.
        if ((*praxensim::StoredTable(0, 0))[0x1234] == 0x1234) stop = true;
    };
    const RunResult run = Auto({0, 1}, control);
    EXPECT_EQ(run.stopped, StopReason::Asked);
    ASSERT_EQ(run.channels.size(), 2u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Restored);
    EXPECT_FALSE(run.channels[1].done);
    // Every table matches its state before the run, channel 0 included, because it got its own
    // backup back.
    EXPECT_EQ(Hashes(), before);
    EXPECT_TRUE(Plan().journals.empty());  // nothing left at risk
}

// The record callback returns false on its first call (1 < 1 is false), so the run stops after
// channel 3's record fails, and channels 4 and 5 are never cleared.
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
    // Only channels 4 and 5 are compared: channel 3 was calibrated and holds its new table.
    const std::vector<std::string> after = Hashes();
    EXPECT_EQ(after[4], before[4]);
    EXPECT_EQ(after[5], before[5]);
}

// A table path in a folder that cannot exist makes the run throw before any channel is cleared, so
// every table hash is unchanged.
TEST_F(JournalTest, NothingIsClearedWhereNoUploadCouldFollow) {
    const std::vector<std::string> before = Hashes();
    plan_.tablePath = "/proc/no-such-folder/Cal.txt";
    RunControl control = Switching();
    EXPECT_THROW(Auto({0, 1}, control), RunError);
    EXPECT_EQ(Hashes(), before);
}

// When every upload fails, the first channel ends uncalibrated, the run stops before channel 3,
// and channel 2 stays in the recovery plan.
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
    EXPECT_EQ(Plan().Channels(), std::vector<uint32_t>{2});
}

// What a killed run left on channel 1, read back: a table that a journal recorded as its
// backup, as uploaded or as verified stays; the identity table, a table no journal knows
// and a trial that the run was rolling back get the backup.
TEST_F(JournalTest, WhatTheBoardHoldsDecidesEachChannel) {
    // What the board holds when the run dies: its backed-up table, the identity table, the trial
    // table journaled with the Uploading step, or a table no journal names.
    enum class Holds { Untouched, Cleared, Trial, Other };
    // Each case pairs the steps written for channel 1 with the board's state at death and whether
    // recovery must put the backup back.
    const struct {
        const char* name;
        std::vector<Step> steps;  // channel 1's, after "backed up"
        Holds board;              // what the board holds when the run dies
        bool atRisk;
    } cases[] = {
        {"killed before the clear", {Step::Clearing}, Holds::Untouched, false},
        {"cleared", {Step::Clearing, Step::Cleared}, Holds::Cleared, true},
        {"about to upload", {Step::Clearing, Step::Cleared, Step::Uploading}, Holds::Cleared, true},
        {"uploaded, not yet written down",
         {Step::Clearing, Step::Cleared, Step::Uploading},
         Holds::Trial,
         false},
        {"uploaded, not accepted",
         {Step::Clearing, Step::Cleared, Step::Uploading, Step::Uploaded},
         Holds::Trial,
         false},
        {"rolling the trial back",
         {Step::Clearing, Step::Cleared, Step::Uploading, Step::Uploaded, Step::Restoring},
         Holds::Trial,
         true},
        {"rolled back, not yet written down",
         {Step::Clearing, Step::Cleared, Step::Uploading, Step::Uploaded, Step::Restoring},
         Holds::Untouched,
         false},
        {"a table nobody wrote down", {Step::Clearing, Step::Cleared}, Holds::Other, true},
        {"the backup's upload failed",
         {Step::Clearing, Step::Cleared, Step::Failed},
         Holds::Cleared,
         true},
    };
    // Two tables with different end points, so their hashes differ and recovery can tell the
    // journaled trial from an unknown table.
    const std::vector<uint16_t> trial = LinearTable(0x0300, 0xFE00);
    const std::vector<uint16_t> other = LinearTable(0x0310, 0xFE10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh bench and an empty state folder, so no journal or backup
        // from the previous case is seen.
        praxensim::FreshBench(dir_ + "/bench");
        std::filesystem::remove_all(StateFolder());
        // The fresh board's table, which the backup made next holds and which recovery must
        // restore.
        const std::string before = Hashes()[1];
        const Backup backup = BackUp(Board(), kBoard, {1}, DefaultBackupsFolder(), {"t", "1"}, {});
        ASSERT_TRUE(backup.AllOk());
        {
            Journal journal(NewJournal("auto"));
            journal.SetBackup(ReadManifest(backup.folder));
            // Only the Uploading step carries a hash, that of the trial table; the other steps
            // record none.
            for (Step step : c.steps)
                journal.Set(1, step, step == Step::Uploading ? TableSha256(trial) : std::string());
        }
        // The board is changed after the journal's scope has ended, so the journal on disk is
        // exactly the one the case lists.
        if (c.board == Holds::Cleared) {
            ASSERT_TRUE(Board().ClearCalibration(1).Ok());
        } else if (c.board != Holds::Untouched) {
            const auto& table = c.board == Holds::Trial ? trial : other;
            ASSERT_TRUE(UploadTable(Board(), 1, table, dir_ + "/T.txt").Ok());
        }
        // What the board holds at death; a channel not at risk must still hold it after recovery.
        const std::string held = Hashes()[1];
        const RecoveryPlan plan = Plan();
        EXPECT_EQ(plan.Channels(), c.atRisk ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
        EXPECT_EQ(plan.safe.size(), c.atRisk ? 0u : 1u);
        // Recover runs in both cases; when nothing is at risk it must report no failure and upload
        // nothing that changes channel 1.
        for (const ChannelRecovery& r : Recover(Board(), plan, {})) EXPECT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(Hashes()[1], c.atRisk ? before : held);
        EXPECT_TRUE(Plan().journals.empty());  // closed either way
    }
}

// Channel 0 set up and killed while cleared; the next start was answered "No"; the channel
// was set up again (its backup now the cleared table) and written: the newer, verified table
// stays, and the old journal is closed with why.
TEST_F(JournalTest, AnOlderUnfinishedRunNeverUndoesANewerVerifiedTable) {
    // Backs up channel 0, journals the clear, clears it and journals "cleared"; run a second time,
    // its backup is the identity table left by the first.
    const auto setUp = [&](Journal& journal) {
        const Backup backup = BackUp(Board(), kBoard, {0}, DefaultBackupsFolder(), {"t", "1"}, {});
        ASSERT_TRUE(backup.AllOk());
        journal.SetBackup(ReadManifest(backup.folder));
        journal.Set(0, Step::Clearing);
        ASSERT_TRUE(Board().ClearCalibration(0).Ok());
        journal.Set(0, Step::Cleared);
    };
    std::string killed;
    {
        // The first run's journal is left unfinished: this is the killed run the plan must still
        // list.
        Journal journal(NewJournal("desktop"));
        killed = journal.Record().folder;
        setUp(journal);
    }
    {
        Journal journal(NewJournal("desktop"));
        setUp(journal);
        // Passing the journal lets the table write record the channel's upload and verification in
        // it before Finish marks the run done.
        const WriteResult written =
            WriteTables(Board(), {{0, 0x0250, 0xFE20}}, dir_ + "/Cal.txt", {}, &journal);
        ASSERT_EQ(written.written, std::vector<uint32_t>{0});
        journal.Finish();
    }
    const std::string verified = Hashes()[0];
    const RecoveryPlan plan = Plan();
    // The plan has nothing to restore, yet it lists the killed journal and reports channel 0 as
    // holding a verified table, which is why no upload may follow.
    EXPECT_TRUE(plan.Empty()) << ChannelNumbers(plan.Channels());
    ASSERT_EQ(plan.journals.size(), 1u);
    EXPECT_EQ(plan.journals[0].folder, killed);
    ASSERT_EQ(plan.safe.size(), 1u);
    EXPECT_NE(plan.safe[0].holds.find("verified"), std::string::npos) << plan.safe[0].holds;
    praxensim::ClearCallLog();
    EXPECT_TRUE(Recover(Board(), plan, {}).empty());
    for (const praxensim::Call& call : praxensim::CallLog())
        EXPECT_NE(call.function, "DACSetChannelCal");
    EXPECT_EQ(Hashes()[0], verified);
    // Recover closed the killed run's journal and wrote why channel 0 was left as it is.
    const JournalRecord closed = ReadJournal(killed);
    EXPECT_TRUE(closed.done);
    EXPECT_NE(closed.note.find("channel 0 holds the table that run "), std::string::npos)
        << closed.note;
}

// One backup that cannot be loaded keeps every journal open: the channel that did get its
// backup holds it, the other is offered again.
TEST_F(JournalTest, AFailedRecoveryLeavesTheJournalsForTheNextTry) {
    // A two-channel backup whose channel 2 file is deleted after both channels are cleared: one
    // restore fails, the other succeeds.
    const Backup backup = BackUp(Board(), kBoard, {2, 4}, DefaultBackupsFolder(), {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    {
        Journal journal(NewJournal("auto"));
        journal.SetBackup(ReadManifest(backup.folder));
        for (uint32_t c : {2u, 4u}) {
            journal.Set(c, Step::Clearing);
            ASSERT_TRUE(Board().ClearCalibration(c).Ok());
            journal.Set(c, Step::Cleared);
        }
    }
    // Each channel's backup is a file named after it in the backup folder; without it that channel
    // cannot be restored.
    std::filesystem::remove(backup.folder + "/ch2.txt");
    const std::vector<ChannelRecovery> results = Recover(Board(), Plan(), {});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].Ok());
    EXPECT_TRUE(results[1].Ok());
    // Channel 4 got its backup, so only channel 2 is still offered, and the journal stays
    // unfinished for the next try.
    EXPECT_EQ(Plan().Channels(), std::vector<uint32_t>{2});
    EXPECT_EQ(ReadSlotJournals(RunsFolder(), 0).Unfinished().size(), 1u);
}

// A 4-channel board killed at channel 1 cleared, then a 12-channel one in its slot:
// nothing reaches the new board and the journal waits for its own.
TEST_F(JournalTest, AnotherBoardInTheSlotGetsNothing) {
    // The bench is emptied so slot 0 can hold a board of another product ID.
    praxensim::EmptyBench();
    ASSERT_TRUE(praxensim::AddBoard(0, 0x8076));
    // The journal and backup carry this board's identity, with its name as the board reports it.
    const BoardIdentity four{0, 0x8076, Board().Query().name};
    const Backup backup = BackUp(Board(), four, {1}, DefaultBackupsFolder(), {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    {
        JournalRecord record = NewJournal("auto");
        record.board = four;
        Journal journal(record);
        journal.SetBackup(ReadManifest(backup.folder));
        journal.Set(1, Step::Clearing);
        ASSERT_TRUE(Board().ClearCalibration(1).Ok());
        journal.Set(1, Step::Cleared);
    }
    ASSERT_TRUE(praxensim::RemoveBoard(0));
    ASSERT_TRUE(praxensim::AddBoard(0, 0x8072));
    const BoardIdentity twelve{0, 0x8072, Board().Query().name};
    const std::string held = TableSha256(*praxensim::StoredTable(0, 1));
    // The plan for the newly placed board offers no channel and lists no journal to recover; the
    // old journal appears only as a message naming both product IDs.
    const RecoveryPlan plan = PlanRecovery(Board(), twelve, RunsFolder());
    EXPECT_TRUE(plan.Empty());
    EXPECT_TRUE(plan.journals.empty());
    ASSERT_EQ(plan.otherBoard.size(), 1u);
    EXPECT_NE(plan.otherBoard[0].find("product ID 0x8076"), std::string::npos)
        << plan.otherBoard[0];
    EXPECT_NE(plan.otherBoard[0].find("has product ID 0x8072"), std::string::npos)
        << plan.otherBoard[0];
    praxensim::ClearCallLog();
    EXPECT_TRUE(Recover(Board(), plan, {}).empty());
    for (const praxensim::Call& call : praxensim::CallLog())
        EXPECT_NE(call.function, "DACSetChannelCal");
    // Channel 1 of the new board keeps what it held, and the old journal stays unfinished, waiting
    // for its own board.
    EXPECT_EQ(TableSha256(*praxensim::StoredTable(0, 1)), held);
    EXPECT_EQ(ReadSlotJournals(RunsFolder(), 0).Unfinished().size(), 1u);
}

// A journal cut short, of a newer version or with a step this program does not know is
// told with its file and why, never taken for a finished run.
TEST_F(JournalTest, AJournalThatCannotBeReadIsTold) {
    // Each case spoils the journal text in one way and names the reason the plan must give for it.
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> spoil;
        const char* reason;
    } cases[] = {
        {"cut short", [](const std::string& t) { return t.substr(0, t.size() / 2); },
         "cannot be read"},
        {"newer",
         [](const std::string& t) {
             std::string out = t;
             // 12 is the length of "version": 1 and 9 that of "cleared" with its quotes; both rely
             // on the exact text ToJson writes, and if the text is not found, replace throws
             // std::out_of_range.
             out.replace(out.find("\"version\": 1"), 12, "\"version\": 2");
             return out;
         },
         "of version 2, newer than this program reads (1)"},
        {"unknown step",
         [](const std::string& t) {
             std::string out = t;
             out.replace(out.find("\"cleared\""), 9, "\"polished\"");
             return out;
         },
         "unknown step \"polished\" for channel 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state folder is emptied so that this case's journal is the only one the plan can
        // see.
        std::filesystem::remove_all(StateFolder());
        std::string folder;
        {
            Journal journal(NewJournal("auto"));
            folder = journal.Record().folder;
            // No backup is set: the journal only needs the step "cleared" in its text for the
            // spoiling to find.
            journal.Set(3, Step::Cleared);
        }
        const std::string path = folder + "/" + kJournalFile;
        // Read with a limit of 1 << 20 bytes (1 MiB) and written back whole, replacing the journal
        // in one step.
        platform::WriteFileAtomically(c.spoil(platform::ReadRegularFile(path, 1 << 20)), path);
        const RecoveryPlan plan = Plan();
        ASSERT_EQ(plan.unreadable.size(), 1u);
        EXPECT_NE(plan.unreadable[0].find(path), std::string::npos) << plan.unreadable[0];
        EXPECT_NE(plan.unreadable[0].find(c.reason), std::string::npos) << plan.unreadable[0];
    }
}

// A restore killed at its first channel: the others are told as never restored.
TEST_F(JournalTest, ARestoreCutShortTellsTheChannelsItNeverReached) {
    // A restore journal whose first channel is mid-upload: its table is cleared to stand for the
    // upload under way, and channels 2 and 3 were never reached.
    const Backup backup =
        BackUp(Board(), kBoard, {1, 2, 3}, DefaultBackupsFolder(), {"t", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    {
        Journal journal(NewJournal("restore"));
        journal.SetBackup(ReadManifest(backup.folder));
        journal.Set(1, Step::Restoring);
        ASSERT_TRUE(Board().ClearCalibration(1).Ok());  // the upload under way
    }
    const RecoveryPlan plan = Plan();
    EXPECT_EQ(plan.Channels(), std::vector<uint32_t>{1});
    ASSERT_EQ(plan.notices.size(), 1u);
    // Beside the one channel to recover, the plan tells that channels 2 and 3 were never restored.
    EXPECT_NE(plan.notices[0].find("ended before channels 2, 3: they were never restored"),
              std::string::npos)
        << plan.notices[0];
    ASSERT_TRUE(Recover(Board(), plan, {})[0].Ok());
    // The same fact is kept in the closed journal's note.
    EXPECT_NE(ReadSlotJournals(RunsFolder(), 0).readable[0].note.find("never restored"),
              std::string::npos);
}

// The range is set through every output: a refusal names the first output that refused.
TEST_F(JournalTest, ARangeThatCannotBeSetNamesTheFirstRefusal) {
    // With the board unplugged, the verify run throws when it sets the range; the message must
    // name channel 0, the first output whose 0 V code was refused.
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::Unplugged, true));
    RunControl control;
    // Any other exception type escapes the catch and fails the test; no exception at all is
    // reported by ADD_FAILURE.
    try {
        RunVerify(Board(), meter_, plan_, {0}, control);
        ADD_FAILURE() << "no RunError";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find("channel 0 refused its 0 V code"), std::string::npos)
            << e.what();
    }
}

// A backup that failed for a channel says so in its manifest.
TEST_F(JournalTest, APartialBackupIsNotComplete) {
    // The board stops answering reads before the second channel.
    const Backup backup =
        BackUp(Board(), kBoard, {2, 4}, dir_ + "/backups", {"t", "1"}, [](size_t i, size_t) {
            // The progress callback is given the channel index; from the second channel on, reads
            // fail, so only channel 2 is backed up.
            if (i == 1) praxensim::SetFault(0, praxensim::Fault::ReadFails, true);
        });
    EXPECT_FALSE(backup.AllOk());
    // The manifest on disk marks the backup incomplete, and read back it lists channel 4 as
    // missing and holds channel 2 alone.
    const std::string text = platform::ReadRegularFile(backup.folder + "/manifest.json", 1 << 20);
    EXPECT_NE(text.find("\"complete\": false"), std::string::npos) << text;
    const BackupManifest manifest = ReadManifest(backup.folder);
    EXPECT_EQ(manifest.missing, std::vector<uint32_t>{4});
    ASSERT_EQ(manifest.channels.size(), 1u);
    EXPECT_EQ(manifest.channels[0].channel, 2u);
}

// A channel left without calibration by someone else: its backup restores none, so auto
// does not clear it unless told to.
TEST_F(JournalTest, AChannelWithoutCalibrationIsCalibratedOnlyWhenAccepted) {
    // Channel 1 is cleared before the backup, so its backup holds the identity table and is
    // flagged as cleared.
    ASSERT_TRUE(Board().ClearCalibration(1).Ok());
    const Backup backup = BackUp(Board(), kBoard, {0, 1}, dir_ + "/backups", {"t", "1"}, {});
    ASSERT_EQ(backup.channels.size(), 2u);
    EXPECT_FALSE(backup.channels[0].cleared);
    EXPECT_TRUE(backup.channels[1].cleared);
    const std::vector<std::string> before = Hashes();
    RunControl control = Switching();
    // Without acceptCleared the run refuses before touching the board; after it is set, the same
    // channel is calibrated.
    EXPECT_THROW(Auto({0, 1}, control), ClearedBackupError);
    EXPECT_EQ(Hashes(), before);
    plan_.acceptCleared = true;
    const RunResult run = Auto({1}, control);
    ASSERT_EQ(run.channels.size(), 1u);
    EXPECT_EQ(run.channels[0].outcome.action, Action::Calibrated)
        << run.channels[0].outcome.failure;
}

// The runs of one second are -2, -3, ... -10: newest first by their number, not their text.
TEST_F(JournalTest, TheNewestJournalComesFirstPastTheNinthRunOfASecond) {
    // Four run folders of one second share this base and differ by suffix: as text in descending
    // order they would come "-9", "-2", "-10", "", but by number newest first is "-10", "-9",
    // "-2", "".
    const std::string base = RunsFolder() + "/20261217-101010-slot0";
    for (const char* n : {"", "-2", "-10", "-9"}) {
        // Only the folder and the board are set; every other field keeps its default.
        JournalRecord record;
        record.folder = base + n;
        record.board = kBoard;
        std::filesystem::create_directories(record.folder);
        platform::WriteFileAtomically(ToJson(record), record.folder + "/" + kJournalFile);
    }
    std::vector<std::string> order;
    for (const JournalRecord& r : ReadSlotJournals(RunsFolder(), 0).readable)
        order.push_back(r.folder.substr(base.size()));
    EXPECT_EQ(order, (std::vector<std::string>{"-10", "-9", "-2", ""}));
}

TEST(Journal, RunIdsAreRandomVersion4Uuids) {
    // Lower-case hex with the version digit 4 and a variant digit of 8, 9, a or b.
    const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = NewRunId();
    const std::string b = NewRunId();
    EXPECT_TRUE(std::regex_match(a, uuid4)) << a;
    EXPECT_TRUE(std::regex_match(b, uuid4)) << b;
    // Two calls must give different ids.
    EXPECT_NE(a, b);
}

TEST(Journal, ReadsBackWhatItWrote) {
    // Fields are set by position, so their order must follow JournalRecord's; the name holds
    // quotes to check that they survive the JSON escaping.
    JournalRecord r{"/x",
                    {"praxen-cal", "1.2"},
                    42,
                    "auto",
                    {3, 0x8074, "Bench \"B\""},
                    "2026-12-17T05:00:00+01:00",
                    "2026-12-17T05:01:00+01:00",
                    "/b",
                    false,
                    {},
                    NewRunId(),
                    "closed by a recovery"};
    // Each channel entry gives its number, step, backup file and two hashes of 64 hex digits; the
    // failed channel has an empty second hash.
    r.channels = {{2, Step::Uploading, "ch2.txt", std::string(64, 'a'), std::string(64, 'b')},
                  {7, Step::Failed, "ch7.txt", std::string(64, 'c'), ""}};
    const JournalRecord back = JournalFromJson(ToJson(r), "/x");
    // Equality is checked through the JSON text, which covers every field ToJson writes.
    EXPECT_EQ(ToJson(back), ToJson(r));
    // Uploading and Failed are both at-risk steps, so both channels are listed.
    EXPECT_EQ(back.AtRiskChannels(), (std::vector<uint32_t>{2, 7}));
    EXPECT_THROW(JournalFromJson("{}", "/x"), JournalError);
    EXPECT_THROW(JournalFromJson("not json", "/x"), JournalError);
    // The nine steps split into three that leave a channel safe and six that leave it at risk.
    for (Step s : {Step::BackedUp, Step::Verified, Step::Restored}) EXPECT_FALSE(AtRisk(s));
    for (Step s : {Step::Clearing, Step::Cleared, Step::Uploading, Step::Uploaded, Step::Restoring,
                   Step::Failed})
        EXPECT_TRUE(AtRisk(s)) << StepName(s);
}

}  // namespace
}  // namespace procedure
