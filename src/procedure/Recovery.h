#pragma once
// Recovery after a run that ended before it was done. Each channel that an unfinished
// journal may have left without calibration is read back and judged by what the board
// holds now: a table that some journal of the board recorded as verified, as uploaded or as
// its backup is left alone, however old the unfinished journal is; only the identity table
// (a cleared channel) or a table that no journal knows gets a backup back.

#include <cstdint>
#include <string>
#include <vector>

#include "board/Board.h"
#include "procedure/Journal.h"
#include "procedure/Progress.h"

namespace procedure {

struct RecoveryPlan {
    // A channel at risk and the backup that puts it back: the newest unfinished journal's
    // that covers it (a backup that was itself taken of a cleared channel gives way to an
    // older journal's backup of that channel).
    struct Item {
        uint32_t channel = 0;
        std::string backupFolder;
        std::string backupFile;
        std::string backupSha256;
    };
    // A channel an unfinished journal names that holds a table a journal knows.
    struct Safe {
        uint32_t channel = 0;
        std::string holds;  // "the table that run F verified", "its backup (F)", ...
    };
    std::vector<JournalRecord> journals;  // unfinished, of the board in the slot, newest first
    std::vector<Item> items;              // by channel
    std::vector<Safe> safe;               // by channel
    std::vector<std::string> unreadable;  // journals that cannot be read: the file and why
    std::vector<std::string> otherBoard;  // unfinished journals of another board: a sentence each
    std::vector<std::string> notices;     // what else the user must know (a restore cut short)

    bool Empty() const { return items.empty(); }
    std::vector<uint32_t> Channels() const;
};

// Reads the journals of `identity.slot` under `runsFolder` and each channel that their
// unfinished ones may have left at risk, from `board` (the board in the slot, as queried).
RecoveryPlan PlanRecovery(const board::Board& board, const BoardIdentity& identity,
                          const std::string& runsFolder);

struct ChannelRecovery {
    enum class Outcome {
        AlreadyBackup,  // read back: it holds its backup already, left alone
        Restored,       // its backup uploaded and read back word for word
        Failed,         // the backup could not be loaded or uploaded
    };
    uint32_t channel = 0;
    Outcome outcome = Outcome::Failed;
    std::string error;
    bool Ok() const { return outcome != Outcome::Failed; }
};

// Uploads each item's backup where the board does not hold it. When every channel is then
// safe, each journal of the plan is closed ("done", with a note of why); otherwise they all
// stay for the next try. Never throws for what the board or the disk refuse.
std::vector<ChannelRecovery> Recover(const board::Board& board, const RecoveryPlan& plan,
                                     const Progress& progress);

// "1, 2, 5"
std::string ChannelNumbers(const std::vector<uint32_t>& channels);

}  // namespace procedure
