#include "history/Analysis.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace history {
namespace {

constexpr double kSecondsPerYear = kDaysPerYear * 86400;
// A check within a day of the calibration shows the readings' noise, not a drift.
constexpr qint64 kLeastDriftSeconds = 86400;

bool Calibrates(const std::string& command) {
    return command == "auto" || command == "desktop";
}

// A run that measured no channel as left is the record of a failed attempt, no calibration.
bool MeasuredAsLeft(const RunEntry& run) {
    return std::any_of(run.points.begin(), run.points.end(),
                       [](const StoredPoint& p) { return p.phase == "as-left"; });
}

int Severity(const std::string& verdict) {
    if (verdict == "fail" || verdict == "not done") return 3;
    if (verdict == "conditional pass" || verdict == "not stated") return 2;
    if (verdict == "pass") return 1;
    return 0;
}

QDateTime AddYears(const QDateTime& from, double years) {
    return from.addSecs(static_cast<qint64>(std::llround(years * kSecondsPerYear)));
}

}  // namespace

QDateTime ParseInstant(const std::string& iso) {
    QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QDate DueDate(const QDateTime& lastCalibration, int intervalMonths) {
    if (!lastCalibration.isValid()) return {};
    return lastCalibration.toLocalTime().date().addMonths(intervalMonths);
}

AssetHistory Analyse(const std::string& asset, const std::vector<RunEntry>& runs,
                     int intervalMonths) {
    AssetHistory h;
    h.asset = asset;
    h.intervalMonths = intervalMonths;
    // Per channel and code: where it was last left, and when.
    struct Left {
        QDateTime when;
        double error = 0;
    };
    std::map<uint32_t, std::map<uint32_t, PointHistory>> points;
    // A channel's test point, named by what any run measured there.
    auto pointOf = [&points](const StoredPoint& p) -> PointHistory& {
        PointHistory& ph = points[p.channel][p.code];
        ph.code = p.code;
        ph.nominalVolts = p.nominalVolts;
        ph.limitCounts = p.limitCounts;
        return ph;
    };
    std::map<uint32_t, std::map<uint32_t, Left>> left;
    for (const RunEntry& run : runs) {
        const QDateTime started = ParseInstant(run.started);
        const QDateTime ended = run.ended.empty() ? started : ParseInstant(run.ended);
        if (!started.isValid()) continue;
        RunLine line{started,        run.command, run.certificateNumber, run.boardName, run.bench,
                     run.technician, ""};
        for (const StoredChannel& c : run.channels)
            if (Severity(c.verdict) > Severity(line.verdict)) line.verdict = c.verdict;
        h.runs.push_back(line);
        if (Calibrates(run.command) && MeasuredAsLeft(run)) h.lastCalibration = started;
        for (const StoredPoint& p : run.points) {
            if (p.verdict == "information" || p.phase != "as-found") continue;
            PointHistory& ph = pointOf(p);
            ph.asFound.push_back({started, p.errorCounts});
            const auto c = left.find(p.channel);
            if (c == left.end()) continue;
            const auto l = c->second.find(p.code);
            if (l == c->second.end()) continue;
            const qint64 since = l->second.when.secsTo(started);
            if (since < kLeastDriftSeconds) continue;
            const double years = static_cast<double>(since) / kSecondsPerYear;
            ph.samples.push_back({years, p.errorCounts - l->second.error});
        }
        // What the run left: its as-left points; a channel it changed otherwise (restored,
        // uncalibrated, kept) starts from an unknown error until it is left again.
        for (const StoredChannel& c : run.channels)
            if (c.action != "none" && c.action != "calibrated") left.erase(c.channel);
        for (const StoredPoint& p : run.points) {
            if (p.verdict == "information" || p.phase != "as-left") continue;
            PointHistory& ph = pointOf(p);
            ph.asLeft.push_back({ended, p.errorCounts});
            left[p.channel][p.code] = {ended, p.errorCounts};
        }
    }
    h.due = DueDate(h.lastCalibration, intervalMonths);
    for (auto& [channel, codes] : points) {
        ChannelHistory ch;
        ch.channel = channel;
        for (auto& [code, ph] : codes) {
            ph.fit = calibration::FitDrift(ph.samples);
            const auto l = left.find(channel);
            const bool hasLeft = l != left.end() && l->second.count(code) > 0;
            if (ph.fit && hasLeft && ph.limitCounts > 0) {
                const Left& from = l->second.at(code);
                const calibration::PointForecast f{from.error, ph.limitCounts, *ph.fit};
                ph.yearsToLimit = calibration::YearsToLimit(f);
                ph.intervalYears = calibration::SuggestedIntervalYears(f);
                if (ph.yearsToLimit) ph.limitDate = AddYears(from.when, *ph.yearsToLimit);
            }
            ch.points.push_back(ph);
        }
        for (size_t i = 0; i < ch.points.size(); ++i) {
            const PointHistory& p = ch.points[i];
            if (p.yearsToLimit &&
                (!ch.worst || *p.yearsToLimit < *ch.points[*ch.worst].yearsToLimit))
                ch.worst = i;
            if (p.intervalYears && (!ch.intervalYears || *p.intervalYears < *ch.intervalYears))
                ch.intervalYears = p.intervalYears;
        }
        h.channels.push_back(std::move(ch));
    }
    return h;
}

}  // namespace history
