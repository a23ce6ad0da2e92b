#pragma once
// The run journal: journal.json in a run's folder, written whole before and after every
// step that changes a channel, so that a run that ends before it is done (killed, the
// machine off, the display gone) leaves on disk what it was about to do, what it did and
// how to undo it: each channel's step and the backup of its table.
//
// {"format": "praxen-abscal-journal", "version": 1, "runId": "<UUID v4>",
//  "tool": {"name", "version"}, "pid": N,
//  "command": "auto", "board": {"slot", "productId", "name"}, "started", "updated",
//  "backupFolder": …, "done": false, "note": why a recovery closed it,
//  "channels": [{"channel": C, "step": "cleared", "backupFile": "chC.txt",
//                "backupSha256": …, "tableSha256": …}]}

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "procedure/Backup.h"
#include "procedure/Restore.h"

namespace procedure {

inline constexpr char kJournalFormat[] = "praxen-abscal-journal";
inline constexpr int kJournalVersion = 1;
inline constexpr char kJournalFile[] = "journal.json";

// Where a channel stands. "-ing" steps are written before the change, the others after it.
enum class Step {
    BackedUp,   // its table is in the backup; nothing changed yet
    Clearing,   // its calibration is about to be removed
    Cleared,    // it has no calibration
    Uploading,  // a new table (tableSha256) is about to be uploaded
    Uploaded,   // the new table is on the board, read back, not yet accepted
    Verified,   // the new table is on the board and accepted
    Restoring,  // its backup is about to be uploaded again
    Restored,   // its backup is on the board again, read back
    Failed,     // putting its backup back failed: it may be without calibration
};
const char* StepName(Step step);
std::optional<Step> StepFromName(std::string_view name);
// Whether a channel in this step may be without calibration or hold a table that nobody
// accepted.
bool AtRisk(Step step);

struct JournalChannel {
    uint32_t channel = 0;
    Step step = Step::BackedUp;
    std::string backupFile;  // in the backup folder
    std::string backupSha256;
    std::string tableSha256;  // the new table's, once one is made
};

struct JournalRecord {
    std::string folder;  // the run folder that holds it
    Tool tool;
    int64_t pid = 0;
    std::string command;  // "auto", "restore", "desktop", "recover"
    BoardIdentity board;
    std::string started;
    std::string updated;
    std::string backupFolder;
    bool done = false;
    std::vector<JournalChannel> channels;
    std::string runId;  // the run's identifier (a UUID v4), as its record has it
    std::string note;   // why a recovery closed it, when one did

    const JournalChannel* Find(uint32_t channel) const;
    // The channels that may be left without calibration or with an unverified table.
    std::vector<uint32_t> AtRiskChannels() const;
};

// A journal that cannot be read: the message names the file and why.
class JournalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string ToJson(const JournalRecord& record);
// Throws JournalError.
JournalRecord JournalFromJson(const std::string& text, const std::string& folder);
JournalRecord ReadJournal(const std::string& folder);

// A new run identifier: a random UUID v4, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string NewRunId();

// The journal of a run in progress. Every change is written whole (a new file, synced,
// renamed over the old) before the call returns; a write that fails throws
// platform::FileError and leaves the journal on disk as it was.
class Journal {
  public:
    // Writes the first journal into `record.folder`; a record without a run identifier gets
    // a new one.
    explicit Journal(JournalRecord record);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    const JournalRecord& Record() const { return record_; }

    // The backup that the run's changes can be undone with; every channel BackedUp.
    void SetBackup(const BackupManifest& manifest);
    void Set(uint32_t channel, Step step, const std::string& tableSha256 = {});
    // The run is over: nothing is left for a recovery to do.
    void Finish();

  private:
    void Write();
    JournalChannel& Channel(uint32_t channel);
    JournalRecord record_;
};

// <state folder>/runs, where every run's folder is.
std::string RunsFolder();
// A new run folder <runs>/<YYYYMMDD-HHMMSS>-slot<S>; throws std::runtime_error.
std::string MakeRunFolder(uint32_t slot);

// The journals under `runsFolder` of the board in `slot` (by their folders' names,
// <time>-slot<S>[-N]), newest first. A journal that a Journal of this process is still
// writing is left out; the caller holds the board's lock, so no other live run is among them.
struct SlotJournals {
    std::vector<JournalRecord> readable;  // done or not
    std::vector<std::string> unreadable;  // a sentence each: the file and why
    std::vector<JournalRecord> Unfinished() const;
};
SlotJournals ReadSlotJournals(const std::string& runsFolder, uint32_t slot);

}  // namespace procedure
