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
#include "procedure/Backup.h"
#include "procedure/Journal.h"
#include "record/Errors.h"

#ifdef PRAXEN_HAVE_HISTORY
#include "cli/HistoryReport.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"
#include "platform/Files.h"
#include "record/HistoryStore.h"
#endif

namespace cli {
namespace {

constexpr uint32_t kMostIntervalMonths = 120;
constexpr uint32_t kMostWithinDays = 3660;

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
using record::HistoryLocation;

std::unique_ptr<history::Store> Open(const history::Location& where) {
    try {
        return record::OpenHistory(where);
    } catch (const record::StepFailure& e) {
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
            (record::StoreRunFolder(*store, folder) ? stored : already) += 1;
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

std::string ReadAsset(const Parser& parser) {
    const auto id = parser.Value("asset");
    return id ? record::CheckedAsset(*id) : std::string();
}

HistoryOptions ReadHistoryOptions(const Parser& parser, bool asset) {
    HistoryOptions o;
    o.location = parser.Value("history");
    if (asset) o.asset = ReadAsset(parser);
    record::CheckHistoryLocation(
        o.location);  // a bad URI is a usage error before the board is touched
    return o;
}

void PrintAssetStatus(const HistoryOptions& options) {
    const std::string status = record::AssetStatus(options);
    if (!status.empty()) std::fprintf(stderr, "%s\n", status.c_str());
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
        {L("html"),
         L("Write the history as an HTML page with a chart per channel to <out> (-: standard "
           "output, in place of the table)."),
         L("out")},
    });
    const bool due = arguments.contains(L("--due"));
    if (parser.Parse(arguments, due ? 0 : 1)) return kExitOk;
    const HistoryOptions options = ReadHistoryOptions(parser, false);
    const int interval = parser.Value("interval") ? ParseInterval(*parser.Value("interval"))
                                                  : record::ProfileIntervalMonths();
    const QDate today = QDate::currentDate();
    const QDate until =
        parser.Value("within") ? ParseWithin(*parser.Value("within"), today) : today;
    if (parser.IsSet("within") && !due) throw UsageError("--within goes with --due");
    const bool json = parser.IsSet("json");
    if (json && parser.Value("html") == platform::kStandardOutput)
        throw UsageError("--html -: with --json standard output holds the JSON document");
#ifdef PRAXEN_HAVE_HISTORY
    const history::Location where = HistoryLocation(options.location);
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
    const auto html = parser.Value("html");
    if (html) {
        try {
            platform::WriteOutputFile(HistoryHtml(h), *html, 0644);
        } catch (const platform::FileError& e) {
            throw Failure(kExitFailed, e.what());
        }
    }
    // The page on standard output takes the table's place.
    if (html != platform::kStandardOutput)
        std::fputs((json ? HistoryJson(h) : HistoryText(h)).c_str(), stdout);
    return kExitOk;
#else
    (void)options;
    (void)interval;
    (void)until;
    (void)json;
    throw Failure(kExitFailed, record::kWithoutHistory);
#endif
}

}  // namespace cli
