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

#ifdef PRAXEN_HAVE_HISTORY
#include "history/Analysis.h"
#include "history/Pending.h"
#include "platform/Files.h"
#include "procedure/Backup.h"
#endif

namespace record {
namespace {

constexpr int kDefaultIntervalMonths = 12;
constexpr size_t kMostAssetBytes = 64;
// A whole board's record at the most test points and fit points is under 2 MB.
constexpr size_t kMostRecordBytes = size_t{8} << 20;

std::optional<lab::LabProfile> Profile() {
    try {
        return lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw RequestError(std::string("the lab profile: ") + e.what());
    }
}

}  // namespace

std::optional<std::string> ProfileHistory() {
    const auto profile = Profile();
    if (!profile || profile->history.empty()) return std::nullopt;
    return profile->history;
}

int ProfileIntervalMonths() {
    const auto profile = Profile();
    return profile ? profile->intervalMonths : kDefaultIntervalMonths;
}

std::string CheckedAsset(const std::string& id) {
    // Printed on terminals and pages: no control characters, no text turned around.
    const bool printable = calibration::FreeTextFault(id).empty();
    if (id.empty() || id.size() > kMostAssetBytes || !printable)
        throw RequestError("--asset: give an ID of 1 to " + std::to_string(kMostAssetBytes) +
                           " printable characters");
    return id;
}

#ifdef PRAXEN_HAVE_HISTORY
history::Location HistoryLocation(const std::optional<std::string>& option) {
    try {
        return history::ParseLocation(option ? option : ProfileHistory(),
                                      procedure::StateFolder() + "/" + history::kSqliteFileName);
    } catch (const history::LocationError& e) {
        throw RequestError(e.what());
    }
}

std::unique_ptr<history::Store> OpenHistory(const history::Location& where) {
    try {
        return history::OpenStore(where);
    } catch (const history::StoreError& e) {
        throw StepFailure(e.what());
    }
}

bool StoreRunFolder(history::Store& store, const std::string& runFolder) {
    const std::string json =
        platform::ReadRegularFile(runFolder + "/" + history::kRunFile, kMostRecordBytes);
    const std::string name = std::filesystem::path(runFolder).filename().string();
    const bool stored = store.StoreRun(
        history::EntryFromRunJson(QByteArray::fromStdString(json), name, history::ThisBench()));
    history::ClearPending(runFolder);
    return stored;
}
#endif

void CheckHistoryLocation(const std::optional<std::string>& location) {
#ifdef PRAXEN_HAVE_HISTORY
    HistoryLocation(location);
#else
    (void)location;
#endif
}

std::string AssetStatus(const HistoryOptions& options) {
    if (options.asset.empty()) return {};
#ifdef PRAXEN_HAVE_HISTORY
    try {
        const std::unique_ptr<history::Store> store =
            history::OpenStore(HistoryLocation(options.location));
        const auto summary = store->Asset(options.asset);
        const QDateTime last =
            summary ? history::ParseInstant(summary->lastCalibration) : QDateTime();
        if (!last.isValid())
            return options.asset + ": no calibration in the history (" + store->Describe() + ")";
        const QDate due = history::DueDate(last, ProfileIntervalMonths());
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
    if (!options.location) return {};
    std::fprintf(stderr, "warning: %s\n", kWithoutHistory);
    return kWithoutHistory;
#endif
}

std::string NextCertificateNumber(const HistoryOptions& options, const std::string& prefix) {
#ifdef PRAXEN_HAVE_HISTORY
    try {
        return OpenHistory(HistoryLocation(options.location))->NextCertificateNumber(prefix);
    } catch (const history::StoreError& e) {
        throw StepFailure(std::string("no certificate number: ") + e.what());
    }
#else
    (void)options;
    (void)prefix;
    throw StepFailure(kWithoutHistory);
#endif
}

std::string FileApproval(const HistoryOptions& options, const std::string& runFolder) {
#ifdef PRAXEN_HAVE_HISTORY
    try {
        const std::unique_ptr<history::Store> store =
            history::OpenStore(HistoryLocation(options.location));
        const std::string json =
            platform::ReadRegularFile(runFolder + "/" + history::kRunFile, kMostRecordBytes);
        const std::string name = std::filesystem::path(runFolder).filename().string();
        store->StoreApproval(
            history::EntryFromRunJson(QByteArray::fromStdString(json), name, history::ThisBench()));
        return {};
    } catch (const std::exception& e) {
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
