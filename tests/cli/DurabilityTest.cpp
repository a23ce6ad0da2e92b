// What a power cut or kill -9 leaves: praxen-cal auto under a shim (FileCallShim.cpp) that
// notes every fsync and rename, and that kills it at a chosen journal write. Every file of
// the state folder is synced before it is renamed into place and its folder after; a kill
// at any journal step of a two-channel run, then `recover`, leaves each channel its
// backup or the table its run uploaded, never anything older over a newer one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "procedure/Journal.h"
#include "procedure/Restore.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using caltest::CalProcess;
using caltest::RunCal;
using caltest::Sandbox;

std::string Hash(uint32_t channel) {
    return procedure::TableSha256(*praxensim::StoredTable(0, channel));
}

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

class Durability : public ::testing::Test {
  protected:
    void SetUp() override {
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(0);
    }
    std::vector<std::string> Auto(const std::string& channels) const {
        return {"auto",     "--simulate", "--meter", server_.Resource(), "--range", "pm10",
                "--switch", "--channels", channels,  "--settle",         "20"};
    }
    // praxen-cal with the shim; `kill` is "after N", "during N" or empty.
    void Shimmed(const std::string& kill) {
        box_.extraEnv = {std::string("LD_PRELOAD=") + PRAXEN_FILE_CALL_SHIM,
                         "PRAXEN_SHIM_LOG=" + Log(), "PRAXEN_SHIM_KILL=" + kill};
    }
    std::string Log() const { return box_.dir + "/calls.txt"; }
    std::string Runs() const { return box_.State() + "/praxen-abscal/runs"; }
    Sandbox box_;
    metertest::SimMeterServer server_{PRAXEN_SIM_EXE, box_.Bench()};
};

TEST_F(Durability, EveryFileIsSyncedBeforeItsRenameAndItsFolderAfter) {
    Shimmed("");
    const caltest::Result run = RunCal(PRAXEN_CAL_EXE, Auto("0"), box_);
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::pair<std::string, std::string>> calls;  // ("fsync", path) or ("rename", to)
    std::vector<std::string> renamedFrom;
    std::ifstream log(Log());
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string what, a, b;
        words >> what >> a >> b;
        calls.emplace_back(what, what == "rename" ? b : a);
        renamedFrom.push_back(what == "rename" ? a : "");
    }
    const std::string state = box_.State() + "/";
    std::set<std::string> seen;
    for (size_t i = 0; i < calls.size(); ++i) {
        const auto& [what, path] = calls[i];
        if (what != "rename" || !path.starts_with(state)) continue;
        SCOPED_TRACE(path);
        seen.insert(path.substr(path.find_last_of('/') + 1));
        bool synced = false;
        for (size_t k = 0; k < i; ++k)
            synced = synced || calls[k] == std::pair{"fsync"s, renamedFrom[i]};
        EXPECT_TRUE(synced) << "renamed into place unsynced";
        bool folderSynced = false;
        for (size_t k = i + 1; k < calls.size() && !folderSynced; ++k) {
            if (calls[k].first == "rename" && calls[k].second.starts_with(state)) break;
            folderSynced = calls[k] == std::pair{"fsync"s, FolderOf(path)};
        }
        EXPECT_TRUE(folderSynced) << "its folder was not synced after the rename";
    }
    for (const char* name : {"journal.json", "RUN.json", "RUN.json.sha256"})
        EXPECT_TRUE(seen.contains(name)) << name << " was never renamed into place";
    // A backup's files are made in place, each synced, then the folder.
    std::string backup;
    for (const auto& e :
         std::filesystem::directory_iterator(box_.State() + "/praxen-abscal/backups"))
        backup = e.path().string();
    for (const char* name : {"ch0.txt", "manifest.json"}) {
        SCOPED_TRACE(name);
        const auto file =
            std::find(calls.begin(), calls.end(), std::pair{"fsync"s, backup + "/" + name});
        ASSERT_NE(file, calls.end()) << "never synced";
        EXPECT_NE(std::find(file, calls.end(), std::pair{"fsync"s, backup}), calls.end())
            << "its folder was not synced after it";
    }
}

// kill -9 at each journal write of a two-channel run, then `recover`. The writes of a run that
// calibrates both channels: 1 the start, 2 the backup, 3-7 channel 0 clearing, cleared,
// uploading, uploaded, verified, 8-12 channel 1 the same, 13 done.
TEST_F(Durability, AKillAtAnyJournalStepLeavesEachChannelItsBackupOrItsNewTable) {
    enum Holds { Backup, New };
    const struct {
        const char* kill;
        const char* step0;  // the journal's on disk after the kill ("" for none)
        const char* step1;
        Holds ch0;  // what recover leaves
        Holds ch1;
    } cases[] = {
        {"after 1", "", "", Backup, Backup},
        {"after 2", "backed up", "backed up", Backup, Backup},
        {"after 3", "clearing", "backed up", Backup, Backup},
        {"after 4", "cleared", "backed up", Backup, Backup},
        {"after 5", "uploading", "backed up", Backup, Backup},
        {"after 6", "uploaded", "backed up", New, Backup},
        {"after 7", "verified", "backed up", New, Backup},
        {"after 8", "verified", "clearing", New, Backup},
        {"after 9", "verified", "cleared", New, Backup},
        {"after 10", "verified", "uploading", New, Backup},
        {"after 11", "verified", "uploaded", New, New},
        {"after 12", "verified", "verified", New, New},
        // Halfway through a journal write: the one before stays whole.
        {"during 3", "backed up", "backed up", Backup, Backup},
        {"during 5", "cleared", "backed up", Backup, Backup},
        {"during 6", "uploading", "backed up", New, Backup},
        {"during 7", "uploaded", "backed up", New, Backup},
        {"during 13", "verified", "verified", New, New},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kill);
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(0);
        std::filesystem::remove_all(box_.State());
        const std::string before[] = {Hash(0), Hash(1)};
        Shimmed(c.kill);
        const caltest::Result killed = RunCal(PRAXEN_CAL_EXE, Auto("0,1"), box_);
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
        box_.extraEnv.clear();

        std::string folder;
        for (const auto& e : std::filesystem::directory_iterator(Runs()))
            folder = e.path().string();
        procedure::JournalRecord journal;
        ASSERT_NO_THROW(journal = procedure::ReadJournal(folder));
        EXPECT_FALSE(journal.done);
        const char* steps[] = {c.step0, c.step1};
        std::string fresh[2];
        for (uint32_t ch = 0; ch < 2; ++ch) {
            const procedure::JournalChannel* entry = journal.Find(ch);
            EXPECT_EQ(entry != nullptr ? procedure::StepName(entry->step) : "",
                      std::string(steps[ch]))
                << "channel " << ch;
            if (entry != nullptr) fresh[ch] = entry->tableSha256;
        }

        const caltest::Result recovered = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
        EXPECT_EQ(recovered.status, 0) << recovered.output;
        const Holds holds[] = {c.ch0, c.ch1};
        for (uint32_t ch = 0; ch < 2; ++ch) {
            SCOPED_TRACE(ch);
            if (holds[ch] == Backup)
                EXPECT_EQ(Hash(ch), before[ch]) << recovered.output;
            else
                EXPECT_EQ(Hash(ch), fresh[ch]) << recovered.output;
        }
        const caltest::Result again = RunCal(PRAXEN_CAL_EXE, {"recover", "--simulate"}, box_);
        EXPECT_NE(again.output.find("nothing to recover"), std::string::npos) << again.output;
    }
}

}  // namespace
