/*
 * Runs one channel's calibration as a transaction and reports it in a ChannelOutcome.
 * CalibrateChannel measures the as-found points, clears the calibration, fits the end points and
 * builds a table from either the straight line or a measured map. It then uploads the table and
 * measures it as left; any exception in that sequence becomes the outcome's failure text. After
 * the try block, the cleared and uploaded flags and the trial choice decide whether the new table
 * stays or the backup's file is uploaded again. When a journal is given, it is told each changing
 * step before and after it, and the helpers above turn faults into sentences.
 */
#include "procedure/Calibrate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "calibration/Fit.h"
#include "calibration/Trial.h"
#include "platform/Files.h"
#include "procedure/Journal.h"
#include "procedure/Restore.h"
#include "procedure/Upload.h"

namespace procedure {
namespace {

// Formats a voltage with an explicit sign and six decimals, e.g. 1.5 gives "+1.500000 V".
std::string Volts(double volts) {
    char text[32];
    std::snprintf(text, sizeof text, "%+.6f V", volts);
    return text;
}

// The map's points judged: a fall or a departure beyond the limit is no DAC's doing.
// Sets the largest departure; throws std::runtime_error naming the fault.
void JudgeLinearity(const Linearity& lin, double limitCounts, double low, double high,
                    double& largest) {
    const std::string fault =
        "a meter or wiring fault: among the " + std::to_string(lin.points.size()) + " fit points ";
    // FirstNotRising gives the index of a point whose output does not rise from the one before it,
    // so the message names that point and its predecessor by raw code and volts.
    if (const auto i = calibration::FirstNotRising(lin.points))
        throw std::runtime_error(fault + "the output does not rise from raw code " +
                                 std::to_string(static_cast<int>(lin.points[*i - 1].raw)) + " (" +
                                 Volts(lin.volts[*i - 1]) + ") to raw code " +
                                 std::to_string(static_cast<int>(lin.points[*i].raw)) + " (" +
                                 Volts(lin.volts[*i]) + ")");
    largest = calibration::LargestDeparture(lin.points, low, high);
    // Compared by magnitude, so a departure of -3.2 counts against a limit of 2 just as +3.2
    // would; a departure equal to the limit passes.
    if (std::fabs(largest) > limitCounts) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "the map departs from the straight line by %+.2f counts, more than the "
                      "limit of %g",
                      largest, limitCounts);
        throw std::runtime_error(fault + text);
    }
}

// The as-found readings follow the code when the output between the lowest and the highest
// code measured moves by the nominal difference, within a tenth, in the same direction.
bool FollowsCodes(const std::vector<VerifyPoint>& points) {
    // Fewer than two points give no span to judge, so they pass.
    if (points.size() < 2) return true;
    const VerifyPoint* low = &points.front();
    const VerifyPoint* high = &points.back();
    // The judged test codes when there are two, else the end codes.
    std::vector<const VerifyPoint*> judged;
    for (const VerifyPoint& p : points)
        if (!p.information) judged.push_back(&p);
    // Information points are left out; if fewer than two judged points remain, or the first and
    // last share one code, the list's own first and last points are compared instead.
    if (judged.size() >= 2 && judged.front()->code != judged.back()->code) {
        low = judged.front();
        high = judged.back();
    }

    // Both spans are high minus low between the same two points, e.g. nominal -5 V and +5 V give a
    // nominal span of +10 V, set beside the measured span between those points.
    return calibration::FollowsCodes(high->nominal - low->nominal, high->measured - low->measured);
}

// What a channel holds after its backup's upload failed.
std::string Holding(const UploadResult& restore, bool uploaded) {
    // Only a read-back that differs or cannot be read says what the channel holds; for the other
    // failures the answer rests on whether the trial table had been uploaded.
    switch (restore.failure) {
        case UploadResult::Failure::Differs: {
            char text[128];
            std::snprintf(text, sizeof text,
                          "the channel holds its backup otherwise than the file: the first entry "
                          "that differs is 0x%04X",
                          static_cast<unsigned>(restore.entry.value_or(0)));
            return text;
        }
        case UploadResult::Failure::Unread:
            return "what the channel holds is not known: it cannot be read back";
        case UploadResult::Failure::Refused:
        case UploadResult::Failure::File:
        case UploadResult::Failure::None:
            break;
    }
    return uploaded ? "the channel still holds the new table that was to be rolled back"
                    : "the channel is left without calibration";
}

std::string WiringFault(uint32_t channel) {
    return "the meter does not follow channel " + std::to_string(channel) +
           " (check the leads / the scanner point)";
}

}  // namespace

// The final return covers a value outside the listed cases.
const char* ActionName(Action action) {
    switch (action) {
        case Action::None:
            return "none";
        case Action::Calibrated:
            return "calibrated";
        case Action::Restored:
            return "restored";
        case Action::Kept:
            return "kept";
        case Action::Uncalibrated:
            return "uncalibrated";
        case Action::TrialKept:
            return "trial kept";
    }
    return "none";
}

// Works in two phases: the try block makes the changes and turns any exception into out.failure,
// then the code after it decides and records the action and, if needed, restores the backup.
ChannelOutcome CalibrateChannel(const board::Board& board, meter::Meter& meter, uint32_t channel,
                                const CalibrationPlan& plan, const BackupTable& backup,
                                Journal* journal,
                                const std::function<void(const char* phase)>& phase,
                                const std::function<bool()>& stop) {
    auto tell = [&](const char* name) {
        if (phase) phase(name);
    };
    ChannelOutcome out;
    // A stop asked for before a change ends the channel there.
    auto checkStop = [&](const char* before) {
        // With no stop callback, or one that answers false, the run goes on; otherwise the outcome
        // is marked stopped and the throw lands in the catch below, before the step named by
        // `before` is taken.
        if (!stop || !stop()) return;
        out.stopped = true;
        throw std::runtime_error(std::string("stopped before ") + before);
    };
    // A step that cannot be written down throws, and the outcome keeps why.
    auto note = [&](Step step, const std::string& sha = {}) {
        // Without a journal, no step is recorded and nothing throws.
        if (journal == nullptr) return;
        try {
            journal->Set(channel, step, sha);
        } catch (const platform::FileError& e) {
            out.journalFailure = std::string("the run journal could not be written: ") + e.what();
            throw std::runtime_error(out.journalFailure);
        }
    };
    Measurement m{&board, &meter, plan.range, channel, plan.settlingMs};
    m.sampling = plan.sampling;
    m.settlingAdvice = plan.settlingAdvice;
    // cleared and uploaded record how far the changes got; after the try block they choose between
    // no action, keeping the trial and restoring.
    bool cleared = false;
    bool uploaded = false;
    bool missesLimit = false;  // measured correctly, and beyond the limit
    auto verify = [&] {
        // The verification integration time is set on every call, because fitting switches the
        // meter to nplcAdjust.
        meter.ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcVerify, true, true);
        return Verify(m, plan.testCodes, plan.limitCounts, plan.judging);
    };
    try {
        tell("as found");
        out.asFound = verify();
        // Outputs that do not track their codes count as a wiring fault and end the run before
        // anything changes, so cleared stays false and the action stays None.
        if (!FollowsCodes(out.asFound)) {
            out.wiring = true;
            throw std::runtime_error(WiringFault(channel));
        }

        checkStop("its calibration was removed");
        tell("clearing");
        note(Step::Clearing);
        // cleared is set before the clear is tried, so a clear that fails still leads to a
        // restore.
        cleared = true;
        const board::Status clear = board.ClearCalibration(channel);
        if (!clear.Ok())
            throw std::runtime_error("the calibration could not be cleared: " + clear.Describe());
        note(Step::Cleared);

        tell("fitting");
        meter.ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcAdjust, true, true);
        // fitReadings is the change in m.readings across FitEndPoints, counting only the fit's
        // readings.
        const int before = m.readings;
        out.fit = FitEndPoints(m);
        out.fitReadings = m.readings - before;
        std::vector<uint16_t> table;
        // More fit points than the least number measure a map and build the table from its points;
        // otherwise the table comes from the fitted end points alone.
        if (plan.fitPoints > kLeastFitPoints) {
            tell("measuring the nonlinearity");
            out.linearity = MeasureLinearity(m, out.fit, plan.fitPoints);
            // A map that does not rise or departs too far throws here, before any upload, and the
            // backup is restored.
            JudgeLinearity(out.linearity, plan.departureLimitCounts, out.fit.low, out.fit.high,
                           out.largestDeparture);
            table = calibration::MapTable(out.linearity.points);
        } else {
            table = calibration::FractionalTable(out.fit.low, out.fit.high);
        }

        checkStop("the new table was uploaded");
        tell("uploading");
        // The new table's SHA-256 is journaled before the upload, so a run that ends mid-upload
        // records which table was meant.
        note(Step::Uploading, TableSha256(table));
        const UploadResult upload = UploadTable(board, channel, table, plan.tablePath);
        // A table file that could not be written is kept apart from the general failure text so
        // the caller can tell it from other upload failures.
        if (upload.failure == UploadResult::Failure::File) out.tableFileFailure = upload.reason;
        if (!upload.Ok()) throw std::runtime_error(upload.reason);
        // Set only after a successful upload; a failed upload leaves the choice at RolledBack.
        uploaded = true;
        note(Step::Uploaded);

        tell("as left");
        out.asLeft = verify();
        out.trialMeasured = true;
        out.trialWorst = WorstError(out.asLeft);
        // Only the first matching failure applies: a clipped fit, then a fit that did not
        // converge, then an as-left point beyond the limit; only the last sets missesLimit,
        // marking a working table that misses.
        if (out.fit.clipped)
            out.failure = "the range's ends lie beyond the raw codes";
        else if (!out.fit.converged)
            out.failure = "the fit did not converge: its last pass moved an end point by " +
                          std::to_string(out.fit.lastMove) + " counts (more than " +
                          std::to_string(out.fit.convergedWithin) + ")" +
                          (out.fit.tooNoisy ? ", at the codes of the pass before: the readings "
                                              "are too noisy (integrate longer)"
                                            : "");
        else if (!AllWithinLimit(out.asLeft, plan.limitCounts)) {
            out.failure = "an as-left point is beyond the limit";
            missesLimit = true;
        }
    } catch (const std::exception& e) {  // meter::MeterError, DriveError, a refused step
        // Any exception, including the stop and journal throws above, ends the sequence here, and
        // the flags show how far it got.
        out.failure = e.what();
    }
    // A step written down after the outcome is decided: a failure to write it stops the run
    // after this channel, and the next start reads the channel back.
    auto settle = [&](Step step) {
        // A journal failure is swallowed here: note has already stored the reason in
        // journalFailure, and the outcome is decided either way.
        try {
            note(step);
        } catch (const std::runtime_error&) {
        }
    };
    using calibration::TrialChoice;
    // Only an uploaded table is weighed: fault is any failure other than a missed limit, and the
    // trial's worst error is set against the as-found worst.
    const TrialChoice choice =
        uploaded ? calibration::ChooseAfterTrial({.fault = !out.failure.empty() && !missesLimit,
                                                  .withinLimit = !missesLimit,
                                                  .keepFailed = plan.keepFailed,
                                                  .trialWorstCounts = out.trialWorst,
                                                  .backupWorstCounts = WorstError(out.asFound)})
                 : TrialChoice::RolledBack;
    // Nothing was cleared, so nothing is restored and the journal is not written again.
    if (!cleared) {
        out.action = Action::None;
    } else if (choice == TrialChoice::Calibrated) {
        out.action = Action::Calibrated;
        settle(Step::Verified);
    } else if (choice == TrialChoice::KeptAsAsked) {
        out.action = Action::Kept;
        settle(Step::Verified);
    } else if (choice == TrialChoice::TrialKept) {
        out.action = Action::TrialKept;
        settle(Step::Verified);
    } else {
        // Every other choice, including RolledBack for a cleared channel without an upload, puts
        // the backup back.
        tell("restoring the backup");
        settle(Step::Restoring);
        // The backup's own file: no new file is needed where the disk may be full.
        const UploadResult restore = UploadTableFile(board, channel, backup.file, backup.table);
        out.restoreFailure = restore.reason;
        out.action = restore.Ok() ? Action::Restored : Action::Uncalibrated;
        if (!restore.Ok()) out.leftHolding = Holding(restore, uploaded);
        // Restored is journaled only for a good restore; otherwise Failed marks a channel that may
        // lack calibration.
        settle(restore.Ok() ? Step::Restored : Step::Failed);
        // As left is what stays on the board: the restored table, measured again. The
        // trial's points stay on record as the trial's.
        if (uploaded) out.trial = std::move(out.asLeft);
        out.asLeft.clear();
        // The restored table is measured again only after a trial upload; a measuring fault goes
        // to asLeftFailure and the action stays Restored.
        if (restore.Ok() && uploaded) {
            try {
                tell("as left (restored)");
                out.asLeft = verify();
            } catch (const std::exception& e) {
                out.asLeftFailure = e.what();
            }
        }
    }
    // The settling faults of every measurement in the run, restore included, move into the
    // outcome.
    out.settlingFaults = std::move(m.settlingFaults);
    return out;
}

}  // namespace procedure
