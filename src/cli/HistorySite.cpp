/*
 * Builds a static HTML site from a history store: one page per asset in an assets folder, an index
 * of all assets and a list of those due. WriteSite reads the store's assets once, in order. For
 * each asset it builds the history view, works out the due line, writes the asset's page, and
 * keeps an index row and possibly a due row. Index and DueList render those rows only after the
 * loop. Every link and file name comes from AssetPageName, so they all match.
 */
#include "cli/HistorySite.h"

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "cli/HistoryReport.h"
#include "history/View.h"
#include "platform/Files.h"

namespace cli {
namespace {

constexpr uint32_t kPageMode = 0644;
constexpr char kAssetsFolder[] = "assets";

std::string Esc(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}
// An invalid date becomes the empty string, so a never-calibrated asset's key sorts before any ISO
// date.
std::string Date(const QDate& d) {
    return d.isValid() ? d.toString(Qt::ISODate).toStdString() : "";
}

// One row of the index table, gathered per asset in WriteSite.
struct IndexLine {
    std::string asset;
    int runs = 0;
    QDate lastCalibration;
    std::string verdict;
    DueLine due;
};

const char kStyle[] =
    "<style>body{font-family:sans-serif;margin:2em;max-width:70em}"
    "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 8px;"
    "text-align:left}th{background:#eee}th a{color:inherit}"
    ".overdue{color:#b00000;font-weight:bold}</style>";

// Sorts the table by a column when its heading is followed (and by #sort=NAME or
// #sort=NAME-desc on opening): the page's own script, nothing fetched.
const char kSortScript[] =
    "<script>"
    "function sortBy(name,down){var t=document.getElementById('assets');"
    "var h=Array.prototype.map.call(t.tHead.rows[0].cells,function(c){return c.dataset.col;});"
    "var i=h.indexOf(name);if(i<0)return;var b=t.tBodies[0];"
    "var rows=Array.prototype.slice.call(b.rows);"
    "rows.sort(function(x,y){var a=x.cells[i].dataset.key,c=y.cells[i].dataset.key;"
    "var r=a<c?-1:a>c?1:0;return down?-r:r;});"
    "rows.forEach(function(r){b.appendChild(r);});t.dataset.sorted=name+(down?'-desc':'');}"
    "function fromHash(){var m=/^#sort=([a-z]+)(-desc)?$/.exec(location.hash);"
    "if(m)sortBy(m[1],!!m[2]);}"
    "window.addEventListener('hashchange',fromHash);fromHash();"
    "</script>";

std::string Head(const std::string& title) {
    return "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>" + Esc(title) +
           "</title>" + kStyle + "</head><body>";
}

// ISO dates compare as text in date order. The key '0000-00-00' puts "due now" ahead of every real
// date when sorting ascending. The overdue class is added only when Overdue() holds, never for a
// missing due date.
std::string DueCell(const DueLine& d) {
    const std::string cls = d.Overdue() ? " class=overdue" : "";
    if (!d.due.isValid()) return "<td data-key='0000-00-00'" + cls + ">now (never calibrated)</td>";
    return "<td data-key='" + Date(d.due) + "'" + cls + ">" + Date(d.due) +
           (d.Overdue() ? " (overdue)" : "") + "</td>";
}

// The sort script compares data-key strings, not the shown text, so every cell carries a key made
// to sort right as text. Each data-col name must match a link's #sort= name, and the script's
// pattern accepts only lowercase letters there.
std::string Index(const std::vector<IndexLine>& lines, const QDate& today) {
    std::string html = Head("Calibration history") + "<h1>Calibration history</h1><p>" +
                       std::to_string(lines.size()) + " assets on " + Date(today) +
                       ". <a href='due.html'>The due list</a>. Headings sort the table.</p>";
    html +=
        "<table id=assets><thead><tr>"
        "<th data-col=asset><a href='#sort=asset'>Asset</a></th>"
        "<th data-col=runs><a href='#sort=runs-desc'>Runs</a></th>"
        "<th data-col=last><a href='#sort=last'>Last calibration</a></th>"
        "<th data-col=verdict><a href='#sort=verdict'>Verdict</a></th>"
        "<th data-col=due><a href='#sort=due'>Due</a></th>"
        "<th data-col=by><a href='#sort=by'>Due by</a></th>"
        "<th data-col=limit><a href='#sort=limit'>Predicted limit date</a></th>"
        "</tr></thead><tbody>";
    for (const IndexLine& l : lines) {
        char runs[16];
        // Padding keeps numeric order under text comparison: 7 becomes "000000007" and 12 becomes
        // "000000012". Unpadded, "12" would sort before "7".
        std::snprintf(runs, sizeof runs, "%09d", l.runs);  // sorts as text
        html += "<tr><td data-key='" + Esc(l.asset) + "'><a href='" + kAssetsFolder + "/" +
                AssetPageName(l.asset) + "'>" + Esc(l.asset) + "</a></td><td data-key='" + runs +
                "'>" + std::to_string(l.runs) + "</td><td data-key='" + Date(l.lastCalibration) +
                "'>" + (l.lastCalibration.isValid() ? Date(l.lastCalibration) : "never") +
                "</td><td data-key='" + Esc(l.verdict) + "'>" + Esc(l.verdict) + "</td>" +
                DueCell(l.due) + "<td data-key='" + DueByWord(l.due.by) + "'>" +
                (l.due.due.isValid() ? DueByWord(l.due.by) : "") + "</td><td data-key='" +
                (l.due.limitDue.isValid() ? Date(l.due.limitDue) : "9999-99-99") + "'>" +
                (l.due.limitDue.isValid() ? Date(l.due.limitDue) : "-") + "</td></tr>";
    }
    return html + "</tbody></table>" + kSortScript + "</body></html>\n";
}

// Takes the due lines by value and sorts that copy. Assets with no due date (due now) come first,
// then the rest by ascending due date. For example, an invalid date against a valid one gives
// true. Two invalid dates compare equal, so the stable sort keeps the store's order among them.
std::string DueList(std::vector<DueLine> due, const QDate& today) {
    std::stable_sort(due.begin(), due.end(), [](const DueLine& a, const DueLine& b) {
        return a.due.isValid() && b.due.isValid() ? a.due < b.due
                                                  : !a.due.isValid() && b.due.isValid();
    });
    std::string html = Head("Assets due") + "<p><a href='index.html'>All assets</a></p>" +
                       "<h1>Assets due by " + Date(today.addDays(kSiteDueWithinDays)) +
                       "</h1><p>Overdue, never calibrated, or due within " +
                       std::to_string(kSiteDueWithinDays) +
                       " days: the earlier of the interval's date and the predicted limit "
                       "date.</p><table id=due><thead><tr><th>Asset</th><th>Last "
                       "calibration</th><th>Due</th><th>Due by</th></tr></thead><tbody>";
    for (const DueLine& d : due)
        html +=
            "<tr><td><a href='" + std::string(kAssetsFolder) + "/" + AssetPageName(d.asset) + "'>" +
            Esc(d.asset) + "</a></td><td>" +
            (d.lastCalibration.isValid() ? Date(d.lastCalibration.toLocalTime().date()) : "never") +
            "</td>" + DueCell(d) + "<td>" + (d.due.isValid() ? DueByText(d.by) : "") + "</td></tr>";
    // An empty list still gets a single row spanning all four columns.
    if (due.empty()) html += "<tr><td colspan=4>none</td></tr>";
    return html + "</tbody></table></body></html>\n";
}

}  // namespace

// Letters, digits, '-' and '.' are kept. Every other byte, including '_' and each byte of a
// multi-byte character, becomes '_' plus two uppercase hex digits. For example, "A/1" gives
// "asset-A_2F1.html" and "a_b" gives "asset-a_5Fb.html", so two different assets never share a
// page name.
std::string AssetPageName(const std::string& asset) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string name = "asset-";
    for (const char c : asset) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
            b == '-' || b == '.') {
            name += c;
        } else {
            name += '_';
            name += kHex[b >> 4];
            name += kHex[b & 0xF];
        }
    }
    return name + ".html";
}

// Returns the number of assets listed. It throws FileError with errno when the assets folder
// cannot be created, before anything is written. intervalMonths and lastRuns are passed through to
// InView.
size_t WriteSite(history::Store& store, const std::string& folder, int intervalMonths,
                 size_t lastRuns, const QDate& today) {
    const QString assets = QString::fromStdString(folder) + "/" + kAssetsFolder;
    if (!QDir().mkpath(assets))
        throw platform::FileError(platform::FileError::Kind::Create, assets.toStdString(), errno);
    std::vector<IndexLine> lines;
    std::vector<DueLine> due;
    // An asset goes on the due list if it has no due date, or if its due date is on or before this
    // day, counting the boundary day itself.
    const QDate until = today.addDays(kSiteDueWithinDays);
    // One asset at a time: its page written before the next is read. The pages are made
    // again from the store at will: each is written whole, but not synced one by one (a
    // thousand syncs would cost more than the site); the index and the due list are.
    for (const history::AssetSummary& a : store.Assets()) {
        const history::AssetHistory h =
            history::InView(store, a, intervalMonths, {lastRuns, QDateTime()});
        const DueLine d = DueOf(h, a.runs, today);
        lines.push_back(
            {a.asset, a.runs, h.lastCalibration.toLocalTime().date(), a.lastVerdict, d});
        if (!d.due.isValid() || d.due <= until) due.push_back(d);
        // Asset pages live one folder down, so their navigation links go up with "../".
        platform::WriteFileAtomically(HistoryHtml(h,
                                                  "<p><a href='../index.html'>All assets</a> · <a "
                                                  "href='../due.html'>The due list</a></p>"),
                                      assets.toStdString() + "/" + AssetPageName(a.asset),
                                      kPageMode, platform::Durability::Replaced);
    }
    // Written only after every asset page exists, so each link in the index and the due list
    // points at a page already on disk.
    platform::WriteFileAtomically(Index(lines, today), folder + "/index.html", kPageMode);
    platform::WriteFileAtomically(DueList(due, today), folder + "/due.html", kPageMode);
    return lines.size();
}

}  // namespace cli
