#pragma once
// Recovery after a run that ended before it was done: the channels that its journal (or
// journals) leave at risk get their backup back, unless the board holds it already.

#include <cstdint>
#include <string>
#include <vector>

#include "board/Board.h"
#include "procedure/Journal.h"
#include "procedure/Progress.h"

namespace procedure {

// What the unfinished journals of a board leave to do: the channels at risk, each with the
// backup that puts it back (newest journal first; a backup that was itself taken of a
// cleared channel gives way to an older journal's backup of that channel).
struct RecoveryPlan {
    struct Item {
        uint32_t channel = 0;
        std::string backupFolder;
        std::string backupFile;
        std::string backupSha256;
    };
    std::vector<JournalRecord> journals;
    std::vector<Item> items;  // by channel
    bool Empty() const { return items.empty(); }
    std::vector<uint32_t> Channels() const;
};
RecoveryPlan PlanRecovery(const std::string& runsFolder, uint32_t slot);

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

// Reads each channel of the plan back and uploads its backup where the board does not hold
// it. When every channel is safe, each journal of the plan is marked done; otherwise they
// stay for the next try. Never throws for what the board or the disk refuse.
std::vector<ChannelRecovery> Recover(const board::Board& board, const RecoveryPlan& plan,
                                     const Progress& progress);

// "1, 2, 5"
std::string ChannelNumbers(const std::vector<uint32_t>& channels);

}  // namespace procedure
