/*
 * Drives whole runs over a board's channels. RunVerify measures without changing tables, RunAuto
 * backs up, proves the backup loads and then calibrates, and RunRestore uploads a backup's tables.
 * Each run checks RunControl::stop before every channel and appends one ChannelResult per handled
 * channel through Record. When a run ends early, NotDone appends the remaining channels with the
 * note for run.stopped, so a returned RunResult lists every channel. RunAuto and RunRestore create
 * a Journal before any change and mark each channel's steps in it. FinishIfSafe closes the journal
 * only once no channel is left at risk.
 */
#include "procedure/Runs.h"

#include <unistd.h>

#include "platform/Files.h"
#include "procedure/Journal.h"
#include "procedure/Upload.h"

namespace procedure {
namespace {

// An empty stop callback means the run never stops on request.
bool Stop(const RunControl& control) {
    return control.stop && control.stop();
}

// True, with the run's reason set, once a stop has been asked for.
bool StopAsked(RunResult& run, const RunControl& control) {
    if (!Stop(control)) return false;
    run.stopped = StopReason::Asked;
    return true;
}

// Progress is optional: with no phase callback this does nothing.
void Tell(const RunControl& control, size_t index, uint32_t channel, const char* phase) {
    if (control.phase) control.phase(index, channel, phase);
}

// The channels from `from` on, not done, with why.
void NotDone(RunResult& run, const std::vector<uint32_t>& channels, size_t from,
             const std::string& why) {
    // Callers pass from = run.channels.size(). Each handled channel appended exactly one result,
    // so that count is the index of the first unhandled channel. E.g. with 5 channels, 2 recorded
    // and then a stop, channels[2..4] are added with done false and the note for the StopReason.
    for (size_t i = from; i < channels.size(); ++i) {
        ChannelResult c;
        c.channel = channels[i];
        c.note = why;
        run.channels.push_back(c);
    }
}

// None maps to an empty note. Every early end in this file sets a reason, so None means the loop
// ran to the end and NotDone adds nothing.
const char* StopNote(StopReason reason) {
    switch (reason) {
        case StopReason::Asked:
            return "stopped before this channel";
        case StopReason::Record:
            return "not touched: the run record could not be written";
        case StopReason::Journal:
            return "not touched: the run journal could not be written";
        case StopReason::TableFile:
            return "not touched: no table file could be written for an upload";
        case StopReason::Uncalibrated:
            return "not touched: a channel before it was left without calibration";
        case StopReason::None:
            break;
    }
    return "";
}

// Records a finished channel; false (with the run's reason set) when the run must end here.
bool Record(RunResult& run, RunControl& control, ChannelResult c) {
    // The result stays in run.channels even when the recorded callback fails, so the returned run
    // still shows it.
    run.channels.push_back(std::move(c));
    if (control.recorded && !control.recorded(run.channels.back())) {
        run.stopped = StopReason::Record;
        return false;
    }
    return true;
}

bool Connect(RunControl& control, uint32_t channel, std::string& why) {
    // With no connect callback, the meter is taken to be on the channel already. A MeterError
    // becomes false with its message in why, so a switching failure ends only this channel, not
    // the run.
    if (!control.connect) return true;
    try {
        return control.connect(channel, why);
    } catch (const meter::MeterError& e) {
        why = std::string("the meter could not be switched to the channel: ") + e.what();
        return false;
    }
}

// Marks the journal done when no channel is left at risk. A journal that cannot be marked
// stays open: a recovery reads its channels back and finds them safe.
void FinishIfSafe(Journal& journal) {
    // AtRiskChannels reads the journal's current record, so this belongs after the run's last Set.
    if (!journal.Record().AtRiskChannels().empty()) return;
    try {
        journal.Finish();
    } catch (const platform::FileError&) {
    }
}

void PrepareRange(const board::Board& board, const calibration::OutputRange& range) {
    std::optional<uint32_t> refused;
    // The board reports through `refused` which channel rejected its 0 V code, if any. The message
    // then reads e.g. "channel 3 refused its 0 V code: <status>", or says that the range was
    // refused.
    const board::Status status = board.PrepareRange(range.bipolar, &refused);
    if (!status.Ok())
        throw RunError("The board's range could not be set: " +
                       (refused ? "channel " + std::to_string(*refused) + " refused its 0 V code: "
                                : std::string("the range was refused: ")) +
                       status.Describe());
}

// Only fills in the record's fields. The callers construct a Journal from it and turn any
// platform::FileError from that into a RunError.
JournalRecord NewRecord(const std::string& folder, const Tool& tool, const char* command,
                        const BoardIdentity& identity, const RunControl& control) {
    JournalRecord record;
    record.folder = folder;
    record.tool = tool;
    record.command = command;
    record.board = identity;
    record.runId = control.runId;
    return record;
}

}  // namespace

// A failed read gives "unread: " plus the status text instead of a hash. That never equals a
// 64-digit hash, but two failed reads with the same status text compare equal.
std::string BoardTableSha256(const board::Board& board, uint32_t channel) {
    board::Status status;
    const auto table = ReadTable(board, channel, status);
    return table ? TableSha256(*table) : "unread: " + status.Describe();
}

RunResult RunVerify(const board::Board& board, meter::Meter& meter, const CalibrationPlan& plan,
                    const std::vector<uint32_t>& channels, RunControl& control) {
    RunResult run;
    // The range is set once, before any channel, and a RunError from it leaves the function with
    // no result.
    PrepareRange(board, *plan.range);
    for (size_t i = 0; i < channels.size(); ++i) {
        if (StopAsked(run, control)) break;
        ChannelResult c;
        c.channel = channels[i];
        // The hashes taken before and after the measurement bracket it; when they differ, a note
        // is added below.
        c.sha256Before = BoardTableSha256(board, c.channel);
        Tell(control, i, c.channel, "verifying");
        // Built outside the try, so settling faults gathered before a throw are still moved into
        // the outcome.
        Measurement measure{&board, &meter, plan.range, c.channel, plan.settlingMs};
        std::string why;
        try {
            if (!Connect(control, c.channel, why)) {
                c.note = why;
            } else {
                meter.ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcVerify, true, true);
                measure.sampling = plan.sampling;
                measure.settlingAdvice = plan.settlingAdvice;
                c.outcome.asFound = Verify(measure, plan.testCodes, plan.limitCounts, plan.judging);
                c.done = true;
            }
        } catch (const std::runtime_error& e) {  // meter::MeterError, DriveError
            // Meter and drive errors end only this channel: done stays false and the loop goes on
            // to the next channel.
            c.note = e.what();
        }
        c.outcome.settlingFaults = std::move(measure.settlingFaults);
        // Outputs go back to zero after every channel, measured or not, before the after-hash is
        // read.
        ZeroOutputs(board, *plan.range, {c.channel});
        c.sha256After = BoardTableSha256(board, c.channel);
        if (c.sha256After != c.sha256Before)
            c.note +=
                (c.note.empty() ? "" : "; ") + std::string("the table changed during verification");
        if (!Record(run, control, std::move(c))) break;
    }
    NotDone(run, channels, run.channels.size(), StopNote(run.stopped));
    return run;
}

// The steps run in this order: journal, backup, read-back of the backup, table-file probe,
// backedUp callback, range. Only after all of them does the first channel change. A failure in any
// of them throws, and the journal is finished first, because no channel is at risk yet.
RunResult RunAuto(const board::Board& board, const BoardIdentity& identity, meter::Meter& meter,
                  const CalibrationPlan& plan, const std::vector<uint32_t>& channels,
                  const std::string& runFolder, const std::string& backupsRoot, const Tool& tool,
                  RunControl& control) {
    RunResult run;
    std::optional<Journal> journal;
    try {
        // This is the one failure that throws before a journal exists.
        journal.emplace(NewRecord(runFolder, tool, "auto", identity, control));
    } catch (const platform::FileError& e) {
        throw RunError(std::string("The run journal could not be written, so nothing was "
                                   "changed: ") +
                       e.what());
    }
    run.runId = journal->Record().runId;
    // Nothing has changed yet: the journal ends with the run.
    const auto fail = [&](const std::string& why) {
        FinishIfSafe(*journal);
        throw RunError(why);
    };
    const Backup backup =
        BackUp(board, identity, channels, backupsRoot, tool,
               [&](size_t i, size_t) { Tell(control, i, channels[i], "backing up"); });
    run.backupFolder = backup.folder;
    if (!backup.AllOk()) {
        std::string why = backup.error;
        // The message collects the backup's own error followed by each failed channel, e.g.
        // "channel 4: <error>; ".
        for (const auto& c : backup.channels)
            if (!c.Ok()) why += "channel " + std::to_string(c.channel) + ": " + c.error + "; ";
        fail("The backup failed, so nothing was changed: " + why);
    }
    // A backup of a cleared channel restores no calibration: a roll-back would leave it so.
    std::vector<uint32_t> cleared;
    for (const ChannelBackup& c : backup.channels)
        if (c.cleared) cleared.push_back(c.channel);
    // With plan.acceptCleared, cleared backups are allowed and the run goes on.
    if (!cleared.empty() && !plan.acceptCleared) {
        std::string list;
        for (uint32_t c : cleared) list += (list.empty() ? "" : ", ") + std::to_string(c);
        FinishIfSafe(*journal);
        throw ClearedBackupError("The backup of channels " + list +
                                 " holds no calibration (the table of a cleared channel), so "
                                 "nothing was changed: a roll-back would restore none");
    }
    BackupManifest manifest;
    std::vector<BackupTable> tables;
    try {
        // The backup is read back from disk and each table re-hashed, so the journal records a
        // backup known to load. tables[i] lines up with channels[i], which CalibrateChannel's
        // tables[i] below relies on.
        manifest = ReadManifest(backup.folder);
        for (uint32_t channel : channels) {
            const ChannelBackup& saved = *manifest.Find(channel);
            tables.push_back(
                {manifest.folder + "/" + saved.file, LoadBackupTable(manifest, saved)});
        }
        // SetBackup may throw platform::FileError, which is caught below as a journal failure.
        journal->SetBackup(manifest);
    } catch (const BackupError& e) {
        fail(std::string("The new backup cannot be read back, so nothing was changed: ") +
             e.what());
    } catch (const platform::FileError& e) {
        fail(std::string("The run journal could not be written, so nothing was changed: ") +
             e.what());
    }
    // A run that clears a channel must be able to upload a new table for it.
    if (!channels.empty()) {
        try {
            // Writes the first channel's backup table to plan.tablePath and removes it again. This
            // proves the path is writable before any channel is cleared.
            WriteTableFile(tables.front().table, plan.tablePath);
            ::unlink(plan.tablePath.c_str());
        } catch (const platform::FileError& e) {
            fail(std::string("No table file can be written for an upload, so nothing was "
                             "changed: ") +
                 e.what());
        }
    }
    if (control.backedUp) control.backedUp(backup.folder);
    try {
        // A range refusal also goes through fail, so the journal is finished before the RunError.
        PrepareRange(board, *plan.range);
    } catch (const RunError& e) {
        fail(e.what());
    }

    for (size_t i = 0; i < channels.size(); ++i) {
        if (StopAsked(run, control)) break;
        ChannelResult c;
        c.channel = channels[i];
        const ChannelBackup& saved = *manifest.Find(c.channel);
        c.backupFile = saved.file;
        c.sha256Before = saved.sha256;
        Tell(control, i, c.channel, "connecting");
        std::string why;
        // A channel the meter cannot reach is recorded with done false, and the run moves on; only
        // a failed record ends it here.
        if (!Connect(control, c.channel, why)) {
            c.note = why;
            if (!Record(run, control, std::move(c))) break;
            continue;
        }
        c.done = true;
        // CalibrateChannel is called again only when its outcome reports a wiring fault and the
        // retry callback returns true. A wiring fault with no retry callback, or with retry
        // returning false, keeps that outcome and leaves the loop.
        for (;;) {
            c.outcome = CalibrateChannel(
                board, meter, c.channel, plan, tables[i], &*journal,
                [&](const char* phase) { Tell(control, i, c.channel, phase); }, control.stop);
            if (!c.outcome.wiring || !control.retry || !control.retry(c.channel, c.outcome.failure))
                break;
        }
        // Outputs are zeroed and the table is hashed after the last try, whatever its outcome.
        ZeroOutputs(board, *plan.range, {c.channel});
        c.sha256After = BoardTableSha256(board, c.channel);
        // These values are copied out because Record moves c into run.channels.
        const Action action = c.outcome.action;
        const bool journalFailed = !c.outcome.journalFailure.empty();
        const bool tableFileFailed = !c.outcome.tableFileFailure.empty();
        const bool stopped = c.outcome.stopped;
        // A result that the journal does not hold is told as such: a recovery goes by the
        // journal and the board, not by what the terminal said.
        if (journalFailed)
            c.note += (c.note.empty() ? "" : "; ") + ("not recorded: " + c.outcome.journalFailure);
        if (!Record(run, control, std::move(c))) break;
        // These checks come after Record, so the channel that caused the stop is in the result.
        // Their order picks one StopReason when several apply: journal, then table file, then
        // uncalibrated, then a stop request.
        if (journalFailed) {
            run.stopped = StopReason::Journal;
            break;
        }
        if (tableFileFailed) {
            run.stopped = StopReason::TableFile;
            break;
        }
        if (action == Action::Uncalibrated) {
            run.stopped = StopReason::Uncalibrated;
            break;
        }
        if (stopped) {
            run.stopped = StopReason::Asked;
            break;
        }
    }
    NotDone(run, channels, run.channels.size(), StopNote(run.stopped));
    // The journal stays open while a channel may be without calibration: the next start
    // offers its backup.
    FinishIfSafe(*journal);
    return run;
}

// Unlike RunAuto, a failed upload does not end the run. It sets Action::Uncalibrated and the
// journal step Failed, and the next channel is still tried.
RunResult RunRestore(const board::Board& board, const BoardIdentity& identity,
                     const BackupManifest& manifest, const std::vector<uint32_t>& channels,
                     const std::string& runFolder, const Tool& tool, RunControl& control) {
    // Every table is loaded and hash-checked before the journal is created, so a bad backup throws
    // BackupError before any journal is made.
    const std::vector<RestoreTable> tables = LoadRestoreTables(manifest, channels);
    RunResult run;
    run.backupFolder = manifest.folder;
    std::optional<Journal> journal;
    try {
        journal.emplace(NewRecord(runFolder, tool, "restore", identity, control));
        journal->SetBackup(manifest);
    } catch (const platform::FileError& e) {
        throw RunError(std::string("The run journal could not be written, so nothing was "
                                   "restored: ") +
                       e.what());
    }
    run.runId = journal->Record().runId;
    for (size_t i = 0; i < tables.size(); ++i) {
        if (StopAsked(run, control)) break;
        const RestoreTable& t = tables[i];
        ChannelResult c;
        c.channel = t.channel;
        c.backupFile = t.file;
        c.sha256Before = BoardTableSha256(board, t.channel);
        Tell(control, i, t.channel, "uploading");
        try {
            // Restoring is written before the upload, so the journal names the channel before the
            // board changes. If it cannot be written, the channel is left untouched and gets no
            // result here; NotDone supplies it.
            journal->Set(t.channel, Step::Restoring);
        } catch (const platform::FileError&) {
            run.stopped = StopReason::Journal;
            break;
        }
        c.done = true;
        const UploadResult upload = UploadTableFile(board, t.channel, t.file, t.table);
        // upload.reason fills both restoreFailure and the note.
        c.outcome.action = upload.Ok() ? Action::Restored : Action::Uncalibrated;
        c.outcome.restoreFailure = upload.reason;
        c.note = upload.reason;
        c.sha256After = BoardTableSha256(board, t.channel);
        bool journalFailed = false;
        try {
            journal->Set(t.channel, upload.Ok() ? Step::Restored : Step::Failed);
        } catch (const platform::FileError&) {
            journalFailed = true;
        }
        if (!Record(run, control, std::move(c))) break;
        if (journalFailed) {
            run.stopped = StopReason::Journal;
            break;
        }
    }
    // tables holds the run's channels in run order, which is the manifest's order when `channels`
    // was empty. NotDone is therefore given this list rather than `channels`.
    std::vector<uint32_t> order;
    for (const RestoreTable& t : tables) order.push_back(t.channel);
    NotDone(run, order, run.channels.size(), StopNote(run.stopped));
    FinishIfSafe(*journal);
    return run;
}

}  // namespace procedure
