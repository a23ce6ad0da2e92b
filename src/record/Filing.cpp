/*
 * Files runs in the history store and answers questions about the lab profile and asset IDs. The
 * store's location comes from the explicit option, else the profile's `history =`, else the SQLite
 * file in the state folder. A finished run is marked pending, read back from its RUN.json, stored,
 * and only then unmarked, so a failure at any step leaves the mark behind. The function that
 * checks a location throws; the status, filing and approval functions turn store failures into
 * returned text, and the certificate-number function throws StepFailure. In a build without
 * PRAXEN_HAVE_HISTORY, most entry points answer with kWithoutHistory instead.
 */
#include "record/Filing.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "calibration/FreeText.h"
#include "lab/Lab.h"
#include "record/Errors.h"
#include "record/HistoryStore.h"
#include "record/RunRecord.h"

#ifdef PRAXEN_HAVE_HISTORY
#include "history/Analysis.h"
#include "history/Pending.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Backup.h"
#endif

namespace record {
namespace {

// The interval ProfileIntervalMonths gives when there is no lab profile at all.
constexpr int kDefaultIntervalMonths = 12;
// A limit in bytes, not characters: AssetFault compares id.size(), so an ID made of multibyte
// UTF-8 characters reaches it with fewer than 64 characters.
constexpr size_t kMostAssetBytes = 64;
#ifdef PRAXEN_HAVE_HISTORY
// A whole board's record at the most test points and fit points is under 2 MB.
constexpr size_t kMostRecordBytes = size_t{8} << 20;
#endif

// No profile yields nullopt, and callers fall back to their defaults. A profile that exists but
// fails to load becomes a RequestError, so it is reported as a faulty request rather than a failed
// step.
std::optional<lab::LabProfile> Profile() {
    try {
        return lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw RequestError(std::string("the lab profile: ") + e.what());
    }
}

}  // namespace

// An empty `history =` counts as no setting, so HistoryLocation falls back to the SQLite file.
std::optional<std::string> ProfileHistory() {
    const auto profile = Profile();
    if (!profile || profile->history.empty()) return std::nullopt;
    return profile->history;
}

// Each call loads the profile again; nothing is cached between calls.
int ProfileIntervalMonths() {
    const auto profile = Profile();
    return profile ? profile->intervalMonths : kDefaultIntervalMonths;
}

// FreeTextFault returns empty text for acceptable text. An empty ID, an over-long one and an
// unprintable one all get the same message.
std::string AssetFault(const std::string& id) {
    // Printed on terminals and pages: no control characters, no text turned around.
    const bool printable = calibration::FreeTextFault(id).empty();
    if (id.empty() || id.size() > kMostAssetBytes || !printable)
        return "give an ID of 1 to " + std::to_string(kMostAssetBytes) + " printable characters";
    return {};
}

// Returns the ID unchanged when it passes, so a caller can check and use it in one expression.
std::string CheckedAsset(const std::string& id) {
    if (const std::string fault = AssetFault(id); !fault.empty())
        throw RequestError("--asset: " + fault);
    return id;
}

#ifdef PRAXEN_HAVE_HISTORY
// ProfileHistory is consulted only when no option was given, so a broken profile does not matter
// once --history is set. The fallback path is the state folder joined with the SQLite file name. A
// LocationError becomes a RequestError, so a bad location is refused as a request.
history::Location HistoryLocation(const std::optional<std::string>& option) {
    try {
        return history::ParseLocation(
            option ? option : ProfileHistory(),
            procedure::StateFolder() + platform::kPathSeparator + history::kSqliteFileName);
    } catch (const history::LocationError& e) {
        throw RequestError(e.what());
    }
}

// A store that cannot be opened is a StepFailure: the request was valid, but this step failed.
std::unique_ptr<history::Store> OpenHistory(const history::Location& where) {
    try {
        return history::OpenStore(where);
    } catch (const history::StoreError& e) {
        throw StepFailure(e.what());
    }
}

// The entry keeps `json` as the exact bytes read, and its hash is taken from those bytes rather
// than from a fresh serialisation of `run`.
history::RunEntry StoredRun(const Run& run, const std::string& json, const std::string& folderName,
                            const std::string& bench) {
    // Checked before anything is copied: the fallback key below needs a start time.
    if (run.started.empty()) throw RecordError("started: the run record has no start time");
    history::RunEntry e;
    // A record older than the runs' identifiers keeps the key it was stored under before.
    e.key = run.id.empty() ? bench + "/" + folderName + "/" + run.started : run.id;
    e.command = run.command;
    e.toolVersion = run.toolVersion;
    e.certificateNumber = run.certificate.number;
    e.isCertificate = run.certificate.isCertificate;
    e.asset = run.item.asset;
    e.customer = run.item.customer;
    e.location = run.item.location;
    e.description = run.item.description;
    e.slot = run.slot;
    e.productId = run.productId;
    e.boardName = run.boardName;
    e.bench = bench;
    e.meterResource = run.meter.resource;
    e.meterIdn = run.meter.idn;
    e.meterFamily = run.meter.family;
    // The register entry is stored as JSON only when the run used a registered meter; otherwise
    // the field keeps its default.
    if (run.meter.registered) e.meterRegister = RegisteredMeterJson(*run.meter.registered);
    e.technician = run.technician;
    e.started = run.started;
    e.ended = run.ended;
    e.temperatureC = run.temperatureC;
    e.humidityPercent = run.humidityPercent;
    e.range = run.range;
    e.decisionRule = run.decisionRule;
    // Only the fields the history keeps per channel are copied; notes, maps and fit details stay
    // in the stored JSON.
    for (const RunChannel& c : run.channels)
        e.channels.push_back({c.channel, c.verdict, c.action, c.sha256Before, c.sha256After});
    // A point that is for information only is stored with the verdict "information" instead of its
    // own, so the history can tell it apart from the points that decide.
    for (const RunPoint& p : run.points)
        e.points.push_back({p.channel, p.phase, p.code, p.nominal, p.measured, p.errorVolts,
                            p.errorCounts, p.limitCounts, p.uncertaintyVolts,
                            p.information ? std::string("information") : p.verdict});
    e.record = json;
    e.recordSha256 = RecordSha256(json);
    return e;
}

// The pending mark is cleared only after StoreRun returns. A read, parse or store error throws
// first and leaves the mark for a later sync. Returns StoreRun's answer, which is false when the
// store already had the run.
bool StoreRunFolder(history::Store& store, const std::string& runFolder) {
    const std::string json =
        platform::ReadRegularFile(runFolder + "/" + kRunFile, kMostRecordBytes);
    // The run folder's last path component, used only to build the key of a record without an ID.
    const std::string name = platform::Utf8(platform::FsPath(runFolder).filename());
    const bool stored = store.StoreRun(StoredRun(FromJson(json), json, name, history::ThisBench()));
    history::ClearPending(runFolder);
    return stored;
}
#endif

// Resolves the location only so that a bad one throws a RequestError early; the result is
// discarded. Without history in the build, any location is accepted here.
void CheckHistoryLocation(const std::optional<std::string>& location) {
#ifdef PRAXEN_HAVE_HISTORY
    HistoryLocation(location);
#else
    (void)location;
#endif
}

// The whole lookup sits in one try, so a bad location, an unreadable profile and a store error all
// become a warning line instead of being thrown.
std::string AssetStatus(const HistoryOptions& options) {
    if (options.asset.empty()) return {};
#ifdef PRAXEN_HAVE_HISTORY
    try {
        const std::unique_ptr<history::Store> store =
            history::OpenStore(HistoryLocation(options.location));
        const auto summary = store->Asset(options.asset);
        // An asset the store does not hold and a last-calibration instant that does not parse both
        // give an invalid QDateTime, reported as no calibration.
        const QDateTime last =
            summary ? history::ParseInstant(summary->lastCalibration) : QDateTime();
        if (!last.isValid())
            return options.asset + ": no calibration in the history (" + store->Describe() + ")";
        // The due date is the last calibration plus the profile's interval, or plus 12 months
        // without a profile.
        const QDate due = history::DueDate(last, ProfileIntervalMonths());
        // Negative once the due date has passed: a due date three days ago gives -3, printed as
        // "overdue by 3 days". A due date of today gives 0, printed as "in 0 days".
        const qint64 left = QDate::currentDate().daysTo(due);
        return options.asset + ": last calibrated " +
               last.toLocalTime().toString(Qt::ISODate).toStdString() + ", due " +
               due.toString(Qt::ISODate).toStdString() + " (" +
               (left < 0 ? "overdue by " + std::to_string(-left) + " days"
                         : "in " + std::to_string(left) + " days") +
               ")";
    } catch (const std::exception& e) {
        return std::string("warning: the history could not be read: ") + e.what();
    }
#else
    return options.asset + ": " + kWithoutHistory;
#endif
}

std::string StoreFinishedRun(const HistoryOptions& options, const std::string& runFolder) {
#ifdef PRAXEN_HAVE_HISTORY
    try {
        // The run is marked with an empty reason before the store is touched, so a crash while
        // storing still leaves it marked for sync. A failure to mark is only warned about.
        history::MarkPending(runFolder, "");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "warning: the run could not be marked for the history: %s\n",
                     e.what());
    }
    try {
        const std::unique_ptr<history::Store> store =
            history::OpenStore(HistoryLocation(options.location));
        StoreRunFolder(*store, runFolder);
        return {};
    } catch (const std::exception& e) {
        try {
            // The mark is rewritten with the error text as its reason. A failure here is
            // swallowed, because the warning below already says the run is not stored.
            history::MarkPending(runFolder, e.what());
        } catch (const std::exception&) {
        }
        const std::string warning = std::string("the run is not in the history yet (") + e.what() +
                                    "); it stays in " + runFolder +
                                    ", and 'praxen-cal history sync' stores it later";
        std::fprintf(stderr, "warning: %s\n", warning.c_str());
        return warning;
    }
#else
    (void)runFolder;
    // Without history in the build, nothing is said unless a location was asked for explicitly.
    if (!options.location) return {};
    std::fprintf(stderr, "warning: %s\n", kWithoutHistory);
    return kWithoutHistory;
#endif
}

std::string NextCertificateNumber(const HistoryOptions& options, const std::string& prefix,
                                  const std::string& runId) {
#ifdef PRAXEN_HAVE_HISTORY
    try {
        // The store is a temporary that is destroyed once the number is returned. OpenHistory has
        // already turned open errors into StepFailure; this catch covers errors from issuing the
        // number, and a RequestError from the location passes through unchanged.
        return OpenHistory(HistoryLocation(options.location))->NextCertificateNumber(prefix, runId);
    } catch (const history::StoreError& e) {
        throw StepFailure(std::string("no certificate number: ") + e.what());
    }
#else
    (void)options;
    (void)prefix;
    (void)runId;
    throw StepFailure(kWithoutHistory);
#endif
}

std::string FileApproval(const HistoryOptions& options, const std::string& runFolder) {
#ifdef PRAXEN_HAVE_HISTORY
    try {
        const std::unique_ptr<history::Store> store =
            history::OpenStore(HistoryLocation(options.location));
        // RUN.json is read again from disk, so the store gets the record as the approval rewrote
        // it.
        const std::string json =
            platform::ReadRegularFile(runFolder + "/" + kRunFile, kMostRecordBytes);
        const std::string name = platform::Utf8(platform::FsPath(runFolder).filename());
        store->StoreApproval(StoredRun(FromJson(json), json, name, history::ThisBench()));
        return {};
    } catch (const std::exception& e) {
        // Every failure is returned as text, not thrown, and the message names RUN.json as the
        // file that holds the approval.
        return std::string("the approval is not in the history (") + e.what() + "); " + runFolder +
               "/RUN.json holds it";
    }
#else
    (void)options;
    (void)runFolder;
    return kWithoutHistory;
#endif
}

}  // namespace record
