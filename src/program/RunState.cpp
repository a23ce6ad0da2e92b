/*
 * Defines the process-wide run state the header declares, plus small accessors built on it.
 * TheBoard, RunFolder and BackupFileOf each derive their answer afresh from DeviceIndex or
 * RunJournal. PointOf gives write access into CalPoints. ResetRunValues puts every value back to
 * its start value, except LibraryOption.
 */
#include "program/RunState.h"

#include "procedure/Journal.h"

uint32_t DeviceIndex = 0;
int32_t DacCount = 0;
std::string CalFilePath;
uint32_t SelectedMask = 0;
std::array<TCalPoint, board::kMaxChannels> CalPoints{};
int32_t SpanVolts = 0;
int32_t ZeroLevelIndex = 0;
bool UpdatingCounts = false;
std::array<bool, 2> EditPending{};
bool LightScheme = false;
std::vector<int32_t> ListedChannels;
std::string BackupFolder;
std::set<int32_t> BackedUpChannels;
std::set<int32_t> UncalibratedChannels;
std::array<TCalPoint, board::kMaxChannels> ReadPoints{};
std::set<int32_t> WrittenChannels;
std::set<int32_t> FailedChannels;
std::unique_ptr<procedure::Journal> RunJournal;
std::string LibraryOption;
bool StopRequested = false;

// A new Board value is built on each call from the loaded library and the current DeviceIndex.
board::Board TheBoard() {
    return board::Board(board::Loaded(), DeviceIndex);
}

std::string RunFolder() {
    // Empty while RunJournal is null, that is, before the backup created it or after
    // ResetRunValues.
    return RunJournal ? RunJournal->Record().folder : std::string();
}

std::string BackupFileOf(int32_t channel) {
    // Empty when there is no journal, or when the journal records no entry for the channel.
    const procedure::JournalChannel* c =
        RunJournal ? RunJournal->Record().Find(static_cast<uint32_t>(channel)) : nullptr;
    return c != nullptr ? c->backupFile : std::string();
}

// at() throws std::out_of_range for a channel outside 0..kMaxChannels-1. A negative channel turns
// into a huge size_t and throws too. Any side other than kSideHigh selects Low. The result is a
// reference, so callers write into CalPoints through it.
int32_t& PointOf(int32_t channel, int side) {
    TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
    return side == kSideHigh ? point.High : point.Low;
}

// LibraryOption is not cleared here, so the device-library choice made at start outlives a reset.
// The reset of RunJournal destroys the journal object.
void ResetRunValues() {
    DeviceIndex = 0;
    DacCount = 0;
    CalFilePath.clear();
    SelectedMask = 0;
    CalPoints = {};
    SpanVolts = 0;
    ZeroLevelIndex = 0;
    UpdatingCounts = false;
    EditPending = {};
    LightScheme = false;
    ListedChannels.clear();
    BackupFolder.clear();
    BackedUpChannels.clear();
    UncalibratedChannels.clear();
    ReadPoints = {};
    WrittenChannels.clear();
    FailedChannels.clear();
    RunJournal.reset();
    StopRequested = false;
}
