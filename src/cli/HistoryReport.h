#pragma once
// An asset's history as praxen-cal shows it: a table on the terminal, a JSON document and
// a self-contained HTML page with an SVG chart per channel (error against date, the limit,
// as found and as left).

#include <QDate>
#include <string>
#include <vector>

#include "history/Analysis.h"
#include "history/Store.h"

namespace cli {

std::string HistoryText(const history::AssetHistory& h);
std::string HistoryJson(const history::AssetHistory& h);
// `nav`: HTML placed at the top of the page (the site's way back to its index).
std::string HistoryHtml(const history::AssetHistory& h, const std::string& nav = {});

// "by the interval", "by the predicted limit date"; and as one word for JSON.
std::string DueByText(history::DueBy by);
std::string DueByWord(history::DueBy by);

// An asset in the list of those due: its last calibration and due date, the earlier of
// the interval's and the predicted limit date.
struct DueLine {
    std::string asset;
    QDateTime lastCalibration;  // invalid: never calibrated
    QDate due;                  // invalid: due now
    history::DueBy by = history::DueBy::Never;
    QDate intervalDue, limitDue;
    int runs = 0;
    qint64 daysLeft = 0;  // negative: overdue
    // Past its due date (one never calibrated is due now, not overdue).
    bool Overdue() const { return due.isValid() && daysLeft < 0; }
};
DueLine DueOf(const history::AssetHistory& h, int runs, const QDate& today);
std::string DueText(const std::vector<DueLine>& lines, const QDate& until);
std::string DueJson(const std::vector<DueLine>& lines, const QDate& until);

}  // namespace cli
