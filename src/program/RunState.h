#pragma once
// The state of the desktop run: what the set-up chose and found, the points being trimmed,
// where the backup and the run's journal are. It lives for the whole process; the windows
// read and write it, and none of them owns it.

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/Protocol.h"

namespace procedure {
class Journal;
}

// The name the program gives itself in board locks and backups.
inline constexpr char kProgramName[] = "praxen-abscal";

// Side of a calibration point: the Tag of its group box and the index of the arrays.
enum Side : int { kSideLow = 0, kSideHigh = 1 };

struct TCalPoint {
    int32_t Low = 0;
    int32_t High = 0;
};

extern uint32_t DeviceIndex;
extern int32_t DacCount;
extern std::string CalFilePath;
extern uint32_t SelectedMask;
extern std::array<TCalPoint, board::kMaxChannels> CalPoints;
extern int32_t SpanVolts;
extern int32_t ZeroLevelIndex;
extern bool UpdatingCounts;
extern std::array<bool, 2> EditPending;
extern bool LightScheme;
// The channels of the DAC group, in its order: set by the run set-up, never changed.
extern std::vector<int32_t> ListedChannels;
// Where the set-up backed up the listed channels' tables (empty: no backup was made), and
// the channels whose table is really in it.
extern std::string BackupFolder;
extern std::set<int32_t> BackedUpChannels;
// Listed channels that have no calibration in the board now: cleared by the set-up and
// not yet written.
extern std::set<int32_t> UncalibratedChannels;
// The points of each listed channel as the set-up read them from the board.
extern std::array<TCalPoint, board::kMaxChannels> ReadPoints;
// Listed channels written in this run, and those whose write failed last.
extern std::set<int32_t> WrittenChannels;
extern std::set<int32_t> FailedChannels;
// The run's journal, from the backup on; finished when the run ends as the user chose.
extern std::unique_ptr<procedure::Journal> RunJournal;

// A request to stop from outside (SIGTERM, SIGHUP): the write loop ends after the current
// channel, and the program ends without asking; the run's journal says what is left.
extern bool StopRequested;

// How the program was told which device library to load, as an option of praxen-cal:
// "--simulate", "--device-library 'PATH'" or empty (the maker's library). Set at start.
extern std::string LibraryOption;

// The board in use: DeviceIndex of the loaded device library.
board::Board TheBoard();
// The run's folder (its journal, and with a meter its record); empty before the backup.
std::string RunFolder();
// A listed channel's table file in the backup folder, as the journal has it; empty for none.
std::string BackupFileOf(int32_t channel);
// The point of a side of a channel.
int32_t& PointOf(int32_t channel, int side);

// The values above as they are at program start (the journal goes too).
void ResetRunValues();
