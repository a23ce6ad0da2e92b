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
std::string HistoryHtml(const history::AssetHistory& h);

// An asset in the list of those due: its last calibration and due date.
struct DueLine {
    std::string asset;
    QDateTime lastCalibration;  // invalid: never calibrated
    QDate due;                  // invalid: due now
    int runs = 0;
    qint64 daysLeft = 0;  // negative: overdue
};
std::string DueText(const std::vector<DueLine>& lines, const QDate& until);
std::string DueJson(const std::vector<DueLine>& lines, const QDate& until);

}  // namespace cli
