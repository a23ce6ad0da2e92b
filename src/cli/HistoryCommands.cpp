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
#include "record/Errors.h"

#ifdef PRAXEN_HAVE_HISTORY
#include "cli/HistoryReport.h"
#include "cli/HistorySite.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"
#include "history/View.h"
#include "platform/Files.h"
#include "record/HistoryStore.h"
#endif

namespace cli {
namespace {

// Upper bounds for --interval in months and for the number given to --within, whatever its unit,
// then the default and largest --last.
constexpr uint32_t kMostIntervalMonths = 120;
constexpr uint32_t kMostWithinDays = 3660;
constexpr uint32_t kDefaultLastRuns = 20;
constexpr uint32_t kMostLastRuns = 100000;

// Turns a UTF-8 literal into a QString for the parser's option names and help texts.
QString L(const char* text) {
    return QString::fromUtf8(text);
}

// "12" or "12m" months, "1y" a year.
int ParseInterval(const std::string& text) {
    // A trailing y or m picks the unit and is cut off; without one the number counts months, so
    // '12' and '12m' read alike.
    const bool years = !text.empty() && text.back() == 'y';
    const bool months = !text.empty() && text.back() == 'm';
    const std::string number = years || months ? text.substr(0, text.size() - 1) : text;
    const uint32_t n = ParseWhole("--interval", number, 1, kMostIntervalMonths);
    // ParseWhole alone lets 1y to 120y through, so years are checked again in months: '10y' gives
    // 120 and passes, '11y' gives 132 and is refused.
    if (years && n * 12 > kMostIntervalMonths)
        throw UsageError("--interval: at most " + std::to_string(kMostIntervalMonths) + " months");
    return static_cast<int>(years ? n * 12 : n);
}

// "30d", "4w", "2m": the day up to which assets count as due.
QDate ParseWithin(const std::string& text, const QDate& today) {
    // At least one digit before the unit: 'd' alone or an empty text is refused here.
    if (text.size() < 2) throw UsageError("--within: give days, weeks or months, as 30d, 4w or 2m");
    const char unit = text.back();
    // Zero is allowed, so '0d' counts only what is due by today; the number is read before the
    // unit, so '30x' fails on its unit and 'xd' on its number.
    const uint32_t n = ParseWhole("--within", text.substr(0, text.size() - 1), 0, kMostWithinDays);
    switch (unit) {
        case 'd':
            return today.addDays(n);
        case 'w':
            // Widened to qint64 before multiplying, the type addDays takes.
            return today.addDays(7 * static_cast<qint64>(n));
        case 'm':
            // Months follow the calendar: a day past the end of the target month falls back to
            // that month's last day.
            return today.addMonths(static_cast<int>(n));
        default:
            throw UsageError("--within: give days, weeks or months, as 30d, 4w or 2m");
    }
}

// --since: a day, YYYY-MM-DD, from its start in local time.
QDateTime ParseSince(const std::string& text) {
    const QDate day = QDate::fromString(QString::fromStdString(text), Qt::ISODate);
    // Printing the day back and comparing it with the text admits only text that comes back
    // unchanged: a real calendar day written as YYYY-MM-DD.
    if (!day.isValid() || day.toString(Qt::ISODate).toStdString() != text)
        throw UsageError("--since: give a day as YYYY-MM-DD");
    // The start of that day in local time, as a UTC instant, so runs are compared by instant
    // whatever zone they were stored in.
    return day.startOfDay().toUTC();
}

#ifdef PRAXEN_HAVE_HISTORY
using record::HistoryLocation;

// A store that cannot be opened raises record::StepFailure, which becomes a Failure with
// kExitFailed for main to report.
std::unique_ptr<history::Store> Open(const history::Location& where) {
    try {
        return record::OpenHistory(where);
    } catch (const record::StepFailure& e) {
        throw Failure(kExitFailed, e.what());
    }
}

// Stores every run folder still waiting. PendingRuns is read before the store is opened, so with
// nothing waiting no store is needed at all.
int Sync(const history::Location& where, bool json) {
    const std::vector<std::string> pending = history::PendingRuns(procedure::RunsFolder());
    int stored = 0, already = 0, failed = 0;
    // Captures the counters by reference, so the JSON written at the end holds the final counts;
    // with json unset it writes nothing. 'waiting' is the runs that failed this time.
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
    // Opened only once something waits; a store that cannot be opened fails the command before any
    // folder is tried.
    const std::unique_ptr<history::Store> store = Open(where);
    // A failing folder is counted and reported, and the loop goes on, so one bad run does not keep
    // the others from being stored. StoreRunFolder's true counts as newly stored, false as already
    // there.
    for (const std::string& folder : pending) {
        try {
            (record::StoreRunFolder(*store, folder) ? stored : already) += 1;
        } catch (const std::exception& e) {  // StoreError, RecordError, platform::ReadError
            ++failed;
            std::fprintf(stderr, "%s: not stored: %s\n", folder.c_str(), e.what());
        }
    }
    // Built in parts, as in 'stored 3 runs in X (1 more were there already); 2 still wait'.
    std::fprintf(Results(), "stored %d runs in %s", stored, store->Describe().c_str());
    if (already > 0) std::fprintf(Results(), " (%d more were there already)", already);
    if (failed > 0) std::fprintf(Results(), "; %d still wait", failed);
    std::fputs("\n", Results());
    document();
    // kExitFailed while any run still waits, so the caller can tell that runs remain.
    return failed > 0 ? kExitFailed : kExitOk;
}

// The assets due by `until`: each one's due date the earlier of its interval's and its
// predicted limit date. Status 1 when any is overdue (past its due date).
int Due(history::Store& store, const QDate& until, int intervalMonths, bool json) {
    std::vector<DueLine> lines;
    const QDate today = QDate::currentDate();
    bool overdue = false;
    try {
        // Called once per asset. Each summary and its point states become a history with the given
        // interval, then a due line against today.
        store.ForEachAsset([&](const history::AssetSummary& a, const history::PointStates& states) {
            const history::AssetHistory h =
                history::FromStates(a.asset, states, history::ParseInstant(a.lastCalibration),
                                    a.runs, intervalMonths, false);
            const DueLine d = DueOf(h, a.runs, today);
            // Overdue is gathered over every asset visited, before the filter on until.
            overdue = overdue || d.Overdue();
            // An invalid due date (never calibrated) is always listed; any other asset only when
            // due on or before until.
            if (!d.due.isValid() || d.due <= until) lines.push_back(d);
        });
    } catch (const history::StoreError& e) {
        // A store error during the walk stops the command with kExitFailed before anything is
        // printed.
        throw Failure(kExitFailed, e.what());
    }
    std::fputs((json ? DueJson(lines, until) : DueText(lines, until)).c_str(), stdout);
    // kExitFailed tells that at least one asset is overdue, even though the list was printed in
    // full.
    return overdue ? kExitFailed : kExitOk;
}
#endif

}  // namespace

// With asset false only --history is added, as the history command takes the asset as its
// positional argument.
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

// Empty when --asset is absent; a given value goes through record::CheckedAsset.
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

// An empty status prints nothing.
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
                  "upper 95 % prediction bound reaches it, over all runs; the last runs (--last, "
                  "--since) are listed and drawn. praxen-cal history --due lists the assets that "
                  "are due or overdue: due at the earlier of the interval's date and the date "
                  "the worst point is predicted to reach its limit (the list says which); status "
                  "1 when an asset is overdue (past its due date), 0 when none is. "
                  "praxen-cal history --site DIR writes a static site of every asset. "
                  "praxen-cal history sync stores the runs that could not be stored when they "
                  "ended.",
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
         L("Write the history as an HTML page with charts per channel to <out> (-: standard "
           "output, in place of the table)."),
         L("out")},
        {L("last"), L("List and draw the last N runs (default 20); the drift takes them all."),
         L("n")},
        {L("since"), L("List and draw the runs since this day (YYYY-MM-DD)."), L("day")},
        {L("site"),
         L("Write a static site of every asset (index, a page per asset, the due list) into "
           "<dir>."),
         L("dir")},
    });
    // --due and --site are looked for in the raw arguments before parsing, because they decide how
    // many positionals Parse is told to expect: 0 with either, 1 otherwise.
    const bool due = arguments.contains(L("--due"));
    // --site takes a value, so it may come as '--site DIR' or '--site=DIR'; --due is a flag and
    // only its bare form is matched.
    const bool site = std::any_of(arguments.begin(), arguments.end(), [](const QString& a) {
        return a == L("--site") || a.startsWith(L("--site="));
    });
    // A true result ends the command with status 0 before any option is checked.
    if (parser.Parse(arguments, due || site ? 0 : 1)) return kExitOk;
    if (due && site) throw UsageError("--due and --site are apart: give one");
    // Every option is read and checked before the store is opened, so usage errors come before
    // store errors.
    const size_t last = parser.Value("last")
                            ? ParseWhole("--last", *parser.Value("last"), 1, kMostLastRuns)
                            : kDefaultLastRuns;
    const QDateTime since =
        parser.Value("since") ? ParseSince(*parser.Value("since")) : QDateTime();
    const HistoryOptions options = ReadHistoryOptions(parser, false);
    // Without --interval, the lab profile's interval is used.
    const int interval = parser.Value("interval") ? ParseInterval(*parser.Value("interval"))
                                                  : record::ProfileIntervalMonths();
    const QDate today = QDate::currentDate();
    // Without --within, until is today, so only assets already due or overdue are listed.
    const QDate until =
        parser.Value("within") ? ParseWithin(*parser.Value("within"), today) : today;
    // Checked after --within is read, so a malformed value is reported by its own message even
    // without --due.
    if (parser.IsSet("within") && !due) throw UsageError("--within goes with --due");
    const bool json = parser.IsSet("json");
    // With --html - the page takes standard output, which --json needs for its document.
    if (json && parser.Value("html") == platform::kStandardOutput)
        throw UsageError("--html -: with --json standard output holds the JSON document");
#ifdef PRAXEN_HAVE_HISTORY
    const history::Location where = HistoryLocation(options.location);
    // --due and --site each open the store themselves and return, so neither reaches the ASSET or
    // sync handling below.
    if (due) return Due(*Open(where), until, interval, json);
    if (site) {
        const std::unique_ptr<history::Store> store = Open(where);
        try {
            // WriteSite gets today for its due list and returns the number of assets written.
            const size_t assets =
                WriteSite(*store, *parser.Value("site"), interval, last, QDate::currentDate());
            std::fprintf(Results(), "wrote the history of %zu assets to %s\n", assets,
                         parser.Value("site")->c_str());
        } catch (const history::StoreError& e) {
            throw Failure(kExitFailed, e.what());
        } catch (const platform::FileError& e) {
            throw Failure(kExitFailed, e.what());
        }
        return kExitOk;
    }
    // One positional is present here, so at(0) holds 'sync' or an asset ID; the word sync always
    // means the sync command.
    const std::string what = parser.Positionals().at(0);
    if (what == "sync") return Sync(where, json);
    const std::unique_ptr<history::Store> store = Open(where);
    history::AssetHistory h;
    try {
        // An asset with no run in the store is a failure whose message names the store.
        const auto summary = store->Asset(what);
        if (!summary)
            throw Failure(kExitFailed, "no run of asset '" + what + "' in " + store->Describe());
        // InView limits the runs listed and drawn by last and since.
        h = history::InView(*store, *summary, interval, {last, since});
    } catch (const history::StoreError& e) {
        throw Failure(kExitFailed, e.what());
    }
    // The page is written before the text or JSON, so a file error fails the command before either
    // is printed; a file gets mode 0644.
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
    (void)last;
    (void)since;
    // Without history support the options are still read and checked, so usage errors come first;
    // the void casts keep the unused values from drawing warnings.
    throw Failure(kExitFailed, record::kWithoutHistory);
#endif
}

}  // namespace cli
