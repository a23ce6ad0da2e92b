// praxen-cal auto stopped from outside, as a technician's session ends: SIGTERM, SIGHUP,
// Ctrl+C and a closed output during the fit each give the channel its backup and leave a
// complete record; after kill -9 the journal lets `recover` put the backup back (and a
// live run's journal is not touched); a board that keeps a table otherwise than uploaded
// fails auto and restore, each told; a state folder that fills stops the run before the
// next clear.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "procedure/Journal.h"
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

// The only folder in the state folder's backups.
std::string OnlyBackup(const Sandbox& box) {
    std::string folder;
    for (const auto& e :
         std::filesystem::directory_iterator(box.State() + "/praxen-abscal/backups"))
        folder = e.path().string();
    return folder;
}

size_t UnfinishedRuns(const Sandbox& box) {
    return procedure::ReadSlotJournals(box.State() + "/praxen-abscal/runs", 0).Unfinished().size();
}

// Writes into `folder` until it is full.
void Fill(const std::string& folder) {
    std::ofstream fill(folder + "/fill", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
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
    // Holds the run (SIGSTOP) at a moment it is not inside the simulated board: the bench's
    // lock is taken for every call and a held process would keep it, so that anyone else
    // would wait for it.
    void HoldOutsideTheBench(CalProcess& p) {
        const std::string lockPath = box_.Bench() + "/bench.lock";
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << lockPath;
        for (;;) {
            ASSERT_TRUE(p.Hold()) << p.Output();
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            p.Signal(SIGCONT);
            std::this_thread::sleep_for(1ms);
        }
        ::flock(fd, LOCK_UN);
        ::close(fd);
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
        EXPECT_TRUE(procedure::ReadSlotJournals(box_.State() + "/praxen-abscal/runs", 0)
                        .Unfinished()
                        .empty());
    }
}

TEST_F(Stop, AfterKillNineRecoverPutsTheBackupBack) {
    const std::string before = Hash(3);
    CalProcess p(PRAXEN_CAL_EXE, Auto("3"), box_);
    AwaitCleared(p, 3);
    // Held where it is (on a slow machine the channel would be done before the kill): the
    // run is alive and holds the board, and its journal is not another's to recover.
    HoldOutsideTheBench(p);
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
    // What the board holds: the backup, but for that word.
    EXPECT_NE(record.channels[0].note.find("the channel holds its backup otherwise than the file: "
                                           "the first entry that differs is 0x1234"),
              std::string::npos)
        << record.channels[0].note;
    EXPECT_EQ(record.channels[0].note.find("without calibration"), std::string::npos)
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

// The factory table backed up, channel 1 calibrated, a run killed while channel 1 is
// cleared (its backup: the calibration), and the factory table restored by hand: what
// follows never puts the killed run's backup over the table the technician restored.
TEST_F(Stop, ATableRestoredByHandIsNotUndoneByAKilledRun) {
    for (const char* next : {"recover", "auto"}) {
        SCOPED_TRACE(next);
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(200);
        std::filesystem::remove_all(box_.State());
        const caltest::Result backup =
            RunCal(PRAXEN_CAL_EXE, {"backup", "--simulate", "--channels", "1"}, box_);
        ASSERT_EQ(backup.status, 0) << backup.output;
        const std::string factoryBackup = OnlyBackup(box_);
        const std::string factory = Hash(1);
        const caltest::Result calibrated = RunCal(PRAXEN_CAL_EXE, Auto("1"), box_);
        ASSERT_EQ(calibrated.status, 0) << calibrated.output;
        ASSERT_NE(Hash(1), factory);
        {
            CalProcess p(PRAXEN_CAL_EXE, Auto("0,1"), box_);
            AwaitCleared(p, 1);
            p.Signal(SIGKILL);
            p.Wait(10s);
        }
        const caltest::Result restore =
            RunCal(PRAXEN_CAL_EXE, {"restore", "--simulate", factoryBackup}, box_);
        ASSERT_EQ(restore.status, 0) << restore.output;
        ASSERT_EQ(Hash(1), factory);
        if (std::string(next) == "recover") {
            const caltest::Result r = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("backup uploaded"), std::string::npos) << r.output;
            EXPECT_NE(r.output.find("channel 1: left as it is: it holds the backup that run "),
                      std::string::npos)
                << r.output;
            EXPECT_EQ(Hash(1), factory);
        } else {
            const caltest::Result r = RunCal(PRAXEN_CAL_EXE, Auto("1"), box_);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output.find("recover first"), std::string::npos) << r.output;
        }
        EXPECT_EQ(UnfinishedRuns(box_), 0u);
    }
}

// A 4-channel board killed at channel 1 cleared, a 12-channel board put in its slot:
// recover tells so, uploads nothing, and keeps the journal for the board it belongs to.
TEST_F(Stop, RecoverUploadsNothingToAnotherBoard) {
    praxensim::EmptyBench();
    ASSERT_TRUE(praxensim::AddBoard(0, 0x8076));
    praxensim::SetSettleMs(200);
    {
        CalProcess p(PRAXEN_CAL_EXE, Auto("0,1"), box_);
        AwaitCleared(p, 1);
        p.Signal(SIGKILL);
        p.Wait(10s);
    }
    ASSERT_TRUE(praxensim::RemoveBoard(0));
    ASSERT_TRUE(praxensim::AddBoard(0, 0x8072));
    const std::string held = Hash(1);
    const caltest::Result r = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("changed the board with product ID 0x8076"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("has product ID 0x8072"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("nothing was uploaded"), std::string::npos) << r.output;
    EXPECT_EQ(Hash(1), held);
    EXPECT_EQ(UnfinishedRuns(box_), 1u);
}

// A journal cut short is told by recover and by every command that takes the board's lock;
// auto will not start over it.
TEST_F(Stop, AJournalThatCannotBeReadIsToldAndStopsAuto) {
    praxensim::SetSettleMs(200);
    {
        CalProcess p(PRAXEN_CAL_EXE, Auto("2"), box_);
        AwaitCleared(p, 2);
        p.Signal(SIGKILL);
        p.Wait(10s);
    }
    praxensim::SetSettleMs(0);
    const std::string journal = caltest::LatestRunFolder(box_) + "/journal.json";
    std::filesystem::resize_file(journal, std::filesystem::file_size(journal) / 2);
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"recover", "--simulate"}, 1},
        {{"backup", "--simulate", "--channels", "0"}, 0},
        {Auto("3"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const caltest::Result r = RunCal(PRAXEN_CAL_EXE, c.args, box_);
        EXPECT_EQ(r.status, c.status) << r.output;
        EXPECT_NE(r.output.find(journal + " cannot be read"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("nothing to recover"), std::string::npos) << r.output;
    }
    EXPECT_TRUE(Cleared(2));
    EXPECT_FALSE(Cleared(3));
}

// Another user's run killed while channel 2 is cleared (its journal in that user's state
// folder): backup says the channel holds no calibration, and auto leaves it alone unless
// --accept-cleared.
TEST_F(Stop, AChannelLeftClearedByAnotherUserIsToldAndNotClearedUnlessAccepted) {
    box_.state = box_.dir + "/other-user";
    {
        CalProcess p(PRAXEN_CAL_EXE, Auto("2"), box_);
        AwaitCleared(p, 2);
        p.Signal(SIGKILL);
        p.Wait(10s);
    }
    box_.state.clear();
    praxensim::SetSettleMs(0);
    const caltest::Result backup =
        RunCal(PRAXEN_CAL_EXE, {"backup", "--simulate", "--channels", "1,2"}, box_);
    EXPECT_EQ(backup.status, 0) << backup.output;
    EXPECT_NE(backup.output.find("warning: channel 2 holds no calibration"), std::string::npos)
        << backup.output;
    EXPECT_EQ(backup.output.find("channel 1 holds no calibration"), std::string::npos)
        << backup.output;
    const caltest::Result refused = RunCal(PRAXEN_CAL_EXE, Auto("1,2"), box_);
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("--accept-cleared"), std::string::npos) << refused.output;
    EXPECT_TRUE(Cleared(2));
    std::vector<std::string> accepted = Auto("2");
    accepted.push_back("--accept-cleared");
    const caltest::Result calibrated = RunCal(PRAXEN_CAL_EXE, accepted, box_);
    EXPECT_EQ(calibrated.status, 0) << calibrated.output;
    EXPECT_FALSE(Cleared(2));
}

// Run by small-fs.sh with the state folder on a small file system of its own: full once
// channel 1's upload is in the journal, before its "verified" is.
TEST_F(Stop, AStateFolderFullAtVerifiedKeepsTheTableAndSaysItIsNotRecorded) {
    const char* small = std::getenv("PRAXEN_SMALL_STATE");
    if (small == nullptr) GTEST_SKIP() << "needs PRAXEN_SMALL_STATE (small-fs.sh)";
    box_.state = small;
    praxensim::SetSettleMs(0);
    CalProcess p(PRAXEN_CAL_EXE, Auto("1"), box_);
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << p.Output();
        try {
            const procedure::JournalRecord r =
                procedure::ReadJournal(caltest::LatestRunFolder(box_));
            const procedure::JournalChannel* c = r.Find(1);
            if (c != nullptr && c->step == procedure::Step::Uploaded) break;
            ASSERT_TRUE(c == nullptr || c->step != procedure::Step::Verified) << "too late";
        } catch (const std::exception&) {
        }
        std::this_thread::sleep_for(1ms);
    }
    Fill(box_.State());
    EXPECT_EQ(p.Wait(60s), 1) << p.Output();
    const std::string uploaded = Hash(1);
    const std::string output = p.Output();
    const size_t line = output.find("channel  1: pass   calibrated");
    ASSERT_NE(line, std::string::npos) << output;
    EXPECT_NE(output.substr(line, output.find('\n', line) - line)
                  .find("not recorded: the run journal could not be written"),
              std::string::npos)
        << output;

    std::filesystem::remove(box_.State() + "/fill");
    const caltest::Result r = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("channel 1: left as it is: it holds the table that run "),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Hash(1), uploaded);
    EXPECT_EQ(UnfinishedRuns(box_), 0u);
}

// Run by small-fs.sh with a temporary folder that fills while channel 0 is fitted: its
// table file cannot be written, it gets its backup back, and no other channel is cleared.
TEST_F(Stop, ATemporaryFolderThatFillsStopsBeforeTheNextClear) {
    const char* small = std::getenv("PRAXEN_SMALL_TMPDIR");
    if (small == nullptr) GTEST_SKIP() << "needs PRAXEN_SMALL_TMPDIR (small-fs.sh)";
    box_.extraEnv = {std::string("TMPDIR=") + small};
    const std::string before = Hash(0);
    CalProcess p(PRAXEN_CAL_EXE, Auto("0-3"), box_);
    AwaitCleared(p, 0);
    Fill(small);
    EXPECT_EQ(p.Wait(60s), 1) << p.Output();
    std::filesystem::remove(std::string(small) + "/fill");
    EXPECT_EQ(Hash(0), before);
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_EQ(run.channels.size(), 4u);
    EXPECT_EQ(run.channels[0].action, "restored") << run.channels[0].note;
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(run.channels[i].action, "not done") << i;
        EXPECT_EQ(run.channels[i].note, "not touched: no table file could be written for an upload")
            << i;
    }
}

}  // namespace
