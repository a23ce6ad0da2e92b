// The history store from praxen-cal: every finished run stored, `history sync`, an asset's
// history and the assets that are due.
#include <QDate>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>

#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "lab/Lab.h"
#include "platform/Platform.h"
#include "procedure/Backup.h"
#include "procedure/Journal.h"

#ifdef PRAXEN_HAVE_HISTORY
#include "cli/HistoryReport.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"
#include "platform/Files.h"
#endif

namespace cli {
namespace {

constexpr uint32_t kMostIntervalMonths = 120;
constexpr int kDefaultIntervalMonths = 12;
constexpr size_t kMostAssetBytes = 64;
constexpr uint32_t kMostWithinDays = 3660;
constexpr char kWithoutHistory[] = "this praxen-cal was built without Qt SQL: it keeps no history";

QString L(const char* text) {
    return QString::fromUtf8(text);
}

// "12" or "12m" months, "1y" a year.
int ParseInterval(const std::string& text) {
    const bool years = !text.empty() && text.back() == 'y';
    const bool months = !text.empty() && text.back() == 'm';
    const std::string number = years || months ? text.substr(0, text.size() - 1) : text;
    const uint32_t n = ParseWhole("--interval", number, 1, kMostIntervalMonths);
    if (years && n * 12 > kMostIntervalMonths)
        throw UsageError("--interval: at most " + std::to_string(kMostIntervalMonths) + " months");
    return static_cast<int>(years ? n * 12 : n);
}

// "30d", "4w", "2m": the day up to which assets count as due.
QDate ParseWithin(const std::string& text, const QDate& today) {
    if (text.size() < 2) throw UsageError("--within: give days, weeks or months, as 30d, 4w or 2m");
    const char unit = text.back();
    const uint32_t n = ParseWhole("--within", text.substr(0, text.size() - 1), 0, kMostWithinDays);
    switch (unit) {
        case 'd':
            return today.addDays(n);
        case 'w':
            return today.addDays(7 * static_cast<qint64>(n));
        case 'm':
            return today.addMonths(static_cast<int>(n));
        default:
            throw UsageError("--within: give days, weeks or months, as 30d, 4w or 2m");
    }
}

#ifdef PRAXEN_HAVE_HISTORY
history::Location Where(const std::optional<std::string>& option) {
    try {
        return history::ParseLocation(
            option ? option : ProfileHistory(),
            procedure::StateFolder() + platform::kPathSeparator + history::kSqliteFileName);
    } catch (const history::LocationError& e) {
        throw UsageError(e.what());
    }
}

std::unique_ptr<history::Store> Open(const history::Location& where) {
    try {
        return history::OpenStore(where);
    } catch (const history::StoreError& e) {
        throw Failure(kExitFailed, e.what());
    }
}

int Sync(const history::Location& where, bool json) {
    const std::vector<std::string> pending = history::PendingRuns(procedure::RunsFolder());
    int stored = 0, already = 0, failed = 0;
    auto document = [&] {
        if (json)
            std::fputs(QJsonDocument(QJsonObject{{"stored", stored},
                                                 {"alreadyStored", already},
                                                 {"waiting", failed}})
                           .toJson(QJsonDocument::Indented)
                           .constData(),
                       stdout);
    };
    if (pending.empty()) {
        std::fprintf(Results(), "no run waits to be stored\n");
        document();
        return kExitOk;
    }
    const std::unique_ptr<history::Store> store = Open(where);
    for (const std::string& folder : pending) {
        try {
            (history::StoreRunFolder(*store, folder) ? stored : already) += 1;
        } catch (const std::exception& e) {  // StoreError, RecordError, platform::ReadError
            ++failed;
            std::fprintf(stderr, "%s: not stored: %s\n", folder.c_str(), e.what());
        }
    }
    std::fprintf(Results(), "stored %d runs in %s", stored, store->Describe().c_str());
    if (already > 0) std::fprintf(Results(), " (%d more were there already)", already);
    if (failed > 0) std::fprintf(Results(), "; %d still wait", failed);
    std::fputs("\n", Results());
    document();
    return failed > 0 ? kExitFailed : kExitOk;
}

int Due(history::Store& store, const QDate& until, int intervalMonths, bool json) {
    std::vector<DueLine> lines;
    const QDate today = QDate::currentDate();
    for (const history::AssetSummary& a : store.Assets()) {
        DueLine d;
        d.asset = a.asset;
        d.lastCalibration = history::ParseInstant(a.lastCalibration);
        d.due = history::DueDate(d.lastCalibration, intervalMonths);
        d.runs = a.runs;
        d.daysLeft = d.due.isValid() ? today.daysTo(d.due) : 0;
        if (!d.due.isValid() || d.due <= until) lines.push_back(d);
    }
    std::fputs((json ? DueJson(lines, until) : DueText(lines, until)).c_str(), stdout);
    return kExitOk;
}
#endif

}  // namespace

namespace {

std::optional<lab::LabProfile> Profile() {
    try {
        return lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw UsageError(std::string("the lab profile: ") + e.what());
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

void AddHistoryOptions(Parser& parser, bool asset) {
    parser.Qt().addOption(
        {L("history"),
         L("The history store: postgresql://[user@][host][:port]/db[?host=/socket/folder] (the "
           "password from ~/.pgpass or $PGPASSFILE), or an SQLite file (default: "
           "history.sqlite in the state folder)."),
         L("url")});
    if (asset)
        parser.Qt().addOption(
            {L("asset"), L("The board's asset ID, for the record and its history."), L("id")});
}

std::string CheckedAsset(const std::string& id) {
    // Printed on terminals and pages: no control characters.
    const bool printable = std::none_of(id.begin(), id.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (id.empty() || id.size() > kMostAssetBytes || !printable)
        throw UsageError("--asset: give an ID of 1 to " + std::to_string(kMostAssetBytes) +
                         " printable characters");
    return id;
}

std::string ReadAsset(const Parser& parser) {
    const auto id = parser.Value("asset");
    return id ? CheckedAsset(*id) : std::string();
}

void CheckHistoryLocation(const std::optional<std::string>& location) {
#ifdef PRAXEN_HAVE_HISTORY
    Where(location);
#else
    (void)location;
#endif
}

HistoryOptions ReadHistoryOptions(const Parser& parser, bool asset) {
    HistoryOptions o;
    o.location = parser.Value("history");
    if (asset) o.asset = ReadAsset(parser);
    CheckHistoryLocation(o.location);  // a bad URI is a usage error before the board is touched
    return o;
}

std::string AssetStatus(const HistoryOptions& options) {
    if (options.asset.empty()) return {};
#ifdef PRAXEN_HAVE_HISTORY
    try {
        const std::unique_ptr<history::Store> store = history::OpenStore(Where(options.location));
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

void PrintAssetStatus(const HistoryOptions& options) {
    const std::string status = AssetStatus(options);
    if (!status.empty()) std::fprintf(stderr, "%s\n", status.c_str());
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
        const std::unique_ptr<history::Store> store = history::OpenStore(Where(options.location));
        history::StoreRunFolder(*store, runFolder);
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
        return Open(Where(options.location))->NextCertificateNumber(prefix);
    } catch (const history::StoreError& e) {
        throw Failure(kExitFailed, std::string("no certificate number: ") + e.what());
    }
#else
    (void)options;
    (void)prefix;
    throw Failure(kExitFailed, kWithoutHistory);
#endif
}

int HistoryCommand(const QStringList& arguments) {
    Parser parser("history", "An asset's calibration history, the assets that are due, or sync.",
                  "praxen-cal history ASSET shows per channel the as-found error at each test "
                  "point over time, the drift per year (least squares through the as-found "
                  "errors against the time since the point was left, with its standard error), "
                  "the date the worst point reaches its limit and the interval at which the "
                  "upper 95 % prediction bound reaches it. praxen-cal history --due lists the "
                  "assets that are due or overdue. praxen-cal history sync stores the runs that "
                  "could not be stored when they ended.",
                  false);
    parser.Qt().addPositionalArgument(L("ASSET|sync"), L("An asset ID, or sync."));
    AddHistoryOptions(parser, false);
    parser.Qt().addOptions({
        {L("due"), L("List the assets that are due or overdue.")},
        {L("within"), L("With --due: also those due within this time (30d, 4w, 2m)."), L("time")},
        {L("interval"),
         L("The calibration interval in use, in months (12, 6m, 1y; default: the lab "
           "profile's, else 12)."),
         L("months")},
        {L("html"), L("Write the history as an HTML page with a chart per channel to <out>."),
         L("out")},
        {L("json"), L("Machine-readable output on standard output.")},
    });
    const bool due = arguments.contains(L("--due"));
    if (parser.Parse(arguments, due ? 0 : 1)) return kExitOk;
    const HistoryOptions options = ReadHistoryOptions(parser, false);
    const int interval = parser.Value("interval") ? ParseInterval(*parser.Value("interval"))
                                                  : ProfileIntervalMonths();
    const QDate today = QDate::currentDate();
    const QDate until =
        parser.Value("within") ? ParseWithin(*parser.Value("within"), today) : today;
    if (parser.IsSet("within") && !due) throw UsageError("--within goes with --due");
    const bool json = parser.IsSet("json");
#ifdef PRAXEN_HAVE_HISTORY
    const history::Location where = Where(options.location);
    if (due) return Due(*Open(where), until, interval, json);
    const std::string what = parser.Positionals().at(0);
    if (what == "sync") return Sync(where, json);
    const std::unique_ptr<history::Store> store = Open(where);
    std::vector<history::RunEntry> runs;
    try {
        runs = store->RunsOfAsset(what);
    } catch (const history::StoreError& e) {
        throw Failure(kExitFailed, e.what());
    }
    if (runs.empty())
        throw Failure(kExitFailed, "no run of asset '" + what + "' in " + store->Describe());
    const history::AssetHistory h = history::Analyse(what, runs, interval);
    if (const auto html = parser.Value("html")) {
        try {
            platform::WriteFileAtomically(HistoryHtml(h), *html, 0644);
        } catch (const platform::FileError& e) {
            throw Failure(kExitFailed, e.what());
        }
    }
    std::fputs((json ? HistoryJson(h) : HistoryText(h)).c_str(), stdout);
    return kExitOk;
#else
    (void)options;
    (void)interval;
    (void)until;
    (void)json;
    throw Failure(kExitFailed, kWithoutHistory);
#endif
}

}  // namespace cli
