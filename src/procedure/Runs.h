#pragma once
// Whole runs over a board: verify, calibrate (auto) and restore, each one transaction that
// the front ends only start, show and record. A run that changes the board keeps its
// journal in its run folder from before the first change to the end, and stops before the
// next channel whenever a stop is asked for, the record cannot be kept, or a channel was
// left without calibration.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/Board.h"
#include "meter/Meter.h"
#include "procedure/Backup.h"
#include "procedure/Calibrate.h"
#include "procedure/Restore.h"

namespace procedure {

// What became of one channel of a run.
struct ChannelResult {
    uint32_t channel = 0;
    bool done = false;  // false: not measured or changed at all (see note)
    std::string backupFile;
    std::string sha256Before;  // the table's before and after the run
    std::string sha256After;
    ChannelOutcome outcome;  // verify: asFound only
    std::string note;        // what went wrong, in words; empty when nothing did
};

// What a front end gives a run: where it is shown, when to stop, how the meter reaches a
// channel, and where each finished channel is recorded. Every member may be empty.
struct RunControl {
    // Just before each step of the channel at `index` of the run.
    std::function<void(size_t index, uint32_t channel, const char* phase)> phase;
    // Asked between channels and before a channel is changed: true ends the run there.
    std::function<bool()> stop;
    // Puts the meter on a channel; false, with `why`, when it is not there.
    std::function<bool(uint32_t channel, std::string& why)> connect;
    // When the meter did not follow a channel (nothing was changed): true when it was put on
    // the channel again and the channel is to be tried again; empty or false goes on.
    std::function<bool(uint32_t channel, const std::string& why)> retry;
    // Once the backup is made and read back, before anything is changed.
    std::function<void(const std::string& backupFolder)> backedUp;
    // Each channel as it ends; false when its record could not be kept, which ends the run
    // before the next channel.
    std::function<bool(const ChannelResult& result)> recorded;
    // The run's identifier for its journal (a UUID v4, as the run's record has it); empty:
    // the journal makes one (RunResult::runId).
    std::string runId;
};

// Why a run ended before its last channel.
enum class StopReason {
    None,
    Asked,         // RunControl::stop
    Record,        // the record could not be kept
    Journal,       // the journal could not be written
    TableFile,     // no table file could be written for an upload
    Uncalibrated,  // a channel was left without calibration
};

struct RunResult {
    std::string runId;  // the journal's
    std::string backupFolder;
    std::vector<ChannelResult> channels;  // every channel of the run, in its order
    StopReason stopped = StopReason::None;
};

// Measures each channel as found, changes nothing. Throws meter::MeterError only for the
// meter's set-up; the board's range is set first (a refusal throws RunError).
RunResult RunVerify(const board::Board& board, meter::Meter& meter, const CalibrationPlan& plan,
                    const std::vector<uint32_t>& channels, RunControl& control);

// A run that could not begin, so that nothing was changed; the text says why.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A run that could not begin because a channel's backup holds no calibration.
class ClearedBackupError : public RunError {
  public:
    using RunError::RunError;
};

// Backs up every channel into `backupsRoot`, reads the backup back, proves that a table
// file can be written at plan.tablePath, sets the range, then calibrates each channel in
// turn (CalibrateChannel), with the journal in `runFolder`. Throws RunError before the first
// change when any of that fails, or (ClearedBackupError) when a channel's backup is the table
// of a cleared channel, unless plan.acceptCleared.
RunResult RunAuto(const board::Board& board, const BoardIdentity& identity, meter::Meter& meter,
                  const CalibrationPlan& plan, const std::vector<uint32_t>& channels,
                  const std::string& runFolder, const std::string& backupsRoot, const Tool& tool,
                  RunControl& control);

// Uploads a checked backup's tables again, with the journal in `runFolder`. Throws
// BackupError (a bad backup, before the board is touched) or RunError.
RunResult RunRestore(const board::Board& board, const BoardIdentity& identity,
                     const BackupManifest& manifest, const std::vector<uint32_t>& channels,
                     const std::string& runFolder, const Tool& tool, RunControl& control);

// The SHA-256 of a channel's table as the board holds it now, or "unread: <why>".
std::string BoardTableSha256(const board::Board& board, uint32_t channel);

}  // namespace procedure
