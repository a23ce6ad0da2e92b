/*
 * Folds an asset's calibration runs, oldest first, into a few numbers per test point and turns
 * them into a history with due dates. AddRun pairs each judged as-found error with where that
 * point was last left and feeds the drift sums. Analyser wraps AddRun: it counts runs, tracks the
 * last calibration and keeps only the runs in view through Show. Finish, or FromStates working
 * from stored states alone, builds channels through FromState, which fits drift and forecasts the
 * limit; Conclude then picks each channel's worst point and the asset's due date.
 */
#include "history/Analysis.h"

#include <algorithm>
#include <cmath>

namespace history {
namespace {

constexpr double kSecondsPerYear = kDaysPerYear * 86400;
// A check within a day of the calibration shows the readings' noise, not a drift.
constexpr qint64 kLeastDriftSeconds = 86400;

// Unknown and empty verdicts rank 0, so WorstVerdict, starting from "", takes any known verdict
// over them; on a tie the first channel's wording is kept.
int Severity(const std::string& verdict) {
    if (verdict == "fail" || verdict == "not done") return 3;
    if (verdict == "conditional pass" || verdict == "not stated") return 2;
    if (verdict == "pass") return 1;
    return 0;
}

QDateTime AddYears(const QDateTime& from, double years) {
    return from.addSecs(static_cast<qint64>(std::llround(years * kSecondsPerYear)));
}

// Points marked "information" never count, and the phase must match exactly.
bool Judged(const StoredPoint& p, const char* phase) {
    return p.verdict != "information" && p.phase == phase;
}

// A run with no end text counts as ending when it started, so its as-left points carry the start
// instant.
QDateTime Ended(const RunEntry& run, const QDateTime& started) {
    return run.ended.empty() ? started : ParseInstant(run.ended);
}

// A channel's test point, named by what any run measured there.
PointState& StateOf(PointStates& states, const StoredPoint& p) {
    // operator[] creates the state on first sight, and each later run overwrites nominal and
    // limit, so the last run's values win.
    PointState& s = states[{p.channel, p.code}];
    s.channel = p.channel;
    s.code = p.code;
    s.nominalVolts = p.nominalVolts;
    s.limitCounts = p.limitCounts;
    return s;
}

PointHistory FromState(const PointState& s, bool intervals) {
    PointHistory ph;
    ph.code = s.code;
    ph.nominalVolts = s.nominalVolts;
    ph.limitCounts = s.limitCounts;
    ph.found = s.found;
    if (s.found > 0) ph.lastFound = s.lastFoundCounts;
    ph.fit = calibration::FitDrift(s.drift);
    // A forecast needs a fit, a known as-left instant and a positive limit; a point restored since
    // its last as-left gets no limit date.
    if (ph.fit && s.leftWhen.isValid() && s.limitCounts > 0) {
        const calibration::PointForecast f{s.leftCounts, s.limitCounts, *ph.fit};
        ph.yearsToLimit = calibration::YearsToLimit(f);
        if (intervals) ph.intervalYears = calibration::SuggestedIntervalYears(f);
        // The years are turned into seconds using 365.25-day years; for example, 0.5 years lands
        // 15,778,800 s after the as-left instant.
        if (ph.yearsToLimit) ph.limitDate = AddYears(s.leftWhen, *ph.yearsToLimit);
    }
    return ph;
}

// The channels, the worst point of each, and the due dates.
void Conclude(AssetHistory& h) {
    // The earliest limit instant, then its local date once: the local date never runs
    // backwards with the instant, and each conversion reads the time zone again.
    QDateTime earliest;
    for (ChannelHistory& ch : h.channels) {
        for (size_t i = 0; i < ch.points.size(); ++i) {
            const PointHistory& p = ch.points[i];
            // worst is the index of the smallest yearsToLimit; on a tie the point with the lower
            // code stays.
            if (p.yearsToLimit &&
                (!ch.worst || *p.yearsToLimit < *ch.points[*ch.worst].yearsToLimit))
                ch.worst = i;
            if (p.intervalYears && (!ch.intervalYears || *p.intervalYears < *ch.intervalYears))
                ch.intervalYears = p.intervalYears;
        }
        if (ch.worst) {
            const QDateTime& limit = ch.points[*ch.worst].limitDate;
            if (limit.isValid() && (!earliest.isValid() || limit < earliest)) earliest = limit;
        }
    }
    if (earliest.isValid()) h.limitDue = earliest.toLocalTime().date();
    h.intervalDue = DueDate(h.lastCalibration, h.intervalMonths);
    // This early return leaves due invalid and dueBy Never even when limitDue is set.
    if (!h.intervalDue.isValid()) return;  // never calibrated: due now
    // The comparison is strict, so a limit date equal to the interval date is reported as
    // Interval.
    const bool byLimit = h.limitDue.isValid() && h.limitDue < h.intervalDue;
    h.due = byLimit ? h.limitDue : h.intervalDue;
    h.dueBy = byLimit ? DueBy::PredictedLimit : DueBy::Interval;
}

// The states as channels of points, by channel and code.
std::vector<ChannelHistory> Channels(const PointStates& states, bool intervals = true) {
    std::vector<ChannelHistory> out;
    for (const auto& [key, s] : states) {
        // The map sorts by channel, then code, so each channel's points arrive together; a new
        // ChannelHistory starts whenever the channel changes.
        if (out.empty() || out.back().channel != key.first) out.push_back({key.first, {}, {}, {}});
        out.back().points.push_back(FromState(s, intervals));
    }
    return out;
}

}  // namespace

bool Calibrates(const RunEntry& run) {
    if (run.command != "auto" && run.command != "desktop") return false;
    // One that measured no channel as left is the record of a failed attempt.
    return std::any_of(run.points.begin(), run.points.end(),
                       [](const StoredPoint& p) { return p.phase == "as-left"; });
}

std::string WorstVerdict(const RunEntry& run) {
    std::string worst;
    for (const StoredChannel& c : run.channels)
        if (Severity(c.verdict) > Severity(worst)) worst = c.verdict;
    return worst;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS[.mmm]Z", as the store writes its instants: read without Qt's general
// parser, which costs more than the rest of reading a drift state. Invalid: another form.
QDateTime StoredUtc(const std::string& iso) {
    constexpr size_t kSeconds = 19, kMillis = 23;
    const bool millis = iso.size() == kMillis + 1;
    // Checking the length first keeps every index the lambda reads inside the string: 20
    // characters without milliseconds, 24 with them.
    if ((iso.size() != kSeconds + 1 && !millis) || iso.back() != 'Z') return {};
    int at = 0;
    auto number = [&](int digits, char after) {
        int n = 0;
        for (int i = 0; i < digits; ++i, ++at) {
            const char c = iso[static_cast<size_t>(at)];
            if (c < '0' || c > '9') return -1;
            n = n * 10 + (c - '0');
        }
        // Each field consumes its separator too, and returns -1 on a non-digit or a wrong
        // separator.
        return iso[static_cast<size_t>(at++)] == after ? n : -1;
    };
    const int year = number(4, '-'), month = number(2, '-'), day = number(2, 'T');
    const int hour = number(2, ':'), minute = number(2, ':'),
              second = number(2, millis ? '.' : 'Z');
    const int ms = millis ? number(3, 'Z') : 0;
    // ms is 0 when the text has no milliseconds, so only a failed field can make the minimum
    // negative.
    if (std::min({year, month, day, hour, minute, second, ms}) < 0) return {};
    const QDate date(year, month, day);
    const QTime time(hour, minute, second, ms);
    // QDate and QTime reject out-of-range fields such as month 13 or hour 24.
    if (!date.isValid() || !time.isValid()) return {};
    return QDateTime(date, time, Qt::UTC);
}

}  // namespace

QDateTime ParseInstant(const std::string& iso) {
    if (const QDateTime t = StoredUtc(iso); t.isValid()) return t;
    // Other ISO forms go through Qt's parser, and the result is converted to UTC.
    QDateTime t = QDateTime::fromString(QString::fromStdString(iso), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC() : QDateTime();
}

QDate DueDate(const QDateTime& lastCalibration, int intervalMonths) {
    if (!lastCalibration.isValid()) return {};
    // The due date is counted from the local calendar date; QDate::addMonths clamps to the month's
    // end, so the 31st plus one month into a 30-day month gives the 30th.
    return lastCalibration.toLocalTime().date().addMonths(intervalMonths);
}

void AddRun(PointStates& states, const RunEntry& run) {
    const QDateTime started = ParseInstant(run.started);
    // A run whose start cannot be read leaves the states untouched.
    if (!started.isValid()) return;
    for (const StoredPoint& p : run.points) {
        if (!Judged(p, "as-found")) continue;
        PointState& s = StateOf(states, p);
        ++s.found;
        s.lastFoundWhen = started;
        s.lastFoundCounts = p.errorCounts;
        // The found count and the last-found values update even when there is no known as-left;
        // only drift needs one.
        if (!s.leftWhen.isValid()) continue;
        const qint64 since = s.leftWhen.secsTo(started);
        // Left 12 hours earlier: skipped. Left 2 days earlier: x = 172800 / 31557600 ≈ 0.00548
        // years, and y = found error minus left error.
        if (since < kLeastDriftSeconds) continue;
        s.drift.Add({static_cast<double>(since) / kSecondsPerYear, p.errorCounts - s.leftCounts});
    }
    // What the run left: its as-left points; a channel it changed otherwise (restored,
    // uncalibrated, kept) starts from an unknown error until it is left again.
    for (const StoredChannel& c : run.channels) {
        // The order matters: drift above uses the previous as-left, then these actions clear it,
        // then the run's own as-left points set it again below.
        if (c.action == "none" || c.action == "calibrated") continue;
        // lower_bound at {channel, 0} reaches every code of that channel, because keys sort by
        // channel first.
        for (auto at = states.lower_bound({c.channel, 0});
             at != states.end() && at->first.first == c.channel; ++at)
            at->second.leftWhen = QDateTime();
    }
    const QDateTime ended = Ended(run, started);
    for (const StoredPoint& p : run.points) {
        if (!Judged(p, "as-left")) continue;
        PointState& s = StateOf(states, p);
        s.leftWhen = ended;
        s.leftCounts = p.errorCounts;
    }
}

Analyser::Analyser(std::string asset, int intervalMonths, View view)
    : asset_(std::move(asset)), intervalMonths_(intervalMonths), view_(view) {}

void Analyser::Add(const RunEntry& run) {
    const QDateTime started = ParseInstant(run.started);
    if (!started.isValid()) return;
    // Only runs with a readable start are counted, matching what AddRun takes.
    ++total_;
    AddRun(states_, run);
    // The last Calibrates run in the order added becomes the last calibration.
    if (Calibrates(run)) {
        lastCalibration_ = started;
        lastVerdict_ = WorstVerdict(run);
    }
    Show(run);
}

void Analyser::Seed(PointStates states, int64_t runs, const QDateTime& lastCalibration,
                    std::string lastVerdict) {
    // Seed replaces whatever was added before; the runs in view then go through Show only.
    states_ = std::move(states);
    total_ = runs;
    lastCalibration_ = lastCalibration;
    lastVerdict_ = std::move(lastVerdict);
}

void Analyser::Show(const RunEntry& run) {
    const QDateTime started = ParseInstant(run.started);
    if (!started.isValid()) return;
    // lastRuns 0 shows nothing, and runs started before since are skipped.
    if (view_.lastRuns == 0 || (view_.since.isValid() && started < view_.since)) return;
    const size_t ordinal = inView_++;
    lines_.push_back({started, run.command, run.certificateNumber, run.boardName, run.bench,
                      run.technician, WorstVerdict(run)});
    if (lines_.size() > view_.lastRuns) lines_.pop_front();
    // With lastRuns 3, the fifth run shown has ordinal 4, and lines_ keeps 3 of inView_ 5, so
    // firstKept is 2.
    const size_t firstKept = inView_ - lines_.size();
    const QDateTime ended = Ended(run, started);
    for (const StoredPoint& p : run.points) {
        const bool found = Judged(p, "as-found");
        if (!found && !Judged(p, "as-left")) continue;
        std::deque<Seen>& seen =
            found ? recent_[{p.channel, p.code}].asFound : recent_[{p.channel, p.code}].asLeft;
        // The entry just pushed has an ordinal at least firstKept, so the trim loop stops before
        // the deque empties.
        seen.push_back({ordinal, {found ? started : ended, p.errorCounts}});
        while (seen.front().run < firstKept) seen.pop_front();
    }
}

AssetHistory Analyser::Finish() const {
    AssetHistory h;
    h.asset = asset_;
    h.intervalMonths = intervalMonths_;
    h.totalRuns = total_;
    h.lastCalibration = lastCalibration_;
    h.lastVerdict = lastVerdict_;
    h.runs.assign(lines_.begin(), lines_.end());
    h.channels = Channels(states_);
    // The filter is needed again because a point's deque is trimmed only when a later run measures
    // that point.
    const size_t firstKept = inView_ - lines_.size();
    for (ChannelHistory& ch : h.channels)
        for (PointHistory& p : ch.points) {
            const auto at = recent_.find({ch.channel, p.code});
            if (at == recent_.end()) continue;
            for (const Seen& s : at->second.asFound)
                if (s.run >= firstKept) p.asFound.push_back(s.o);
            for (const Seen& s : at->second.asLeft)
                if (s.run >= firstKept) p.asLeft.push_back(s.o);
        }
    Conclude(h);
    return h;
}

AssetHistory FromStates(const std::string& asset, const PointStates& states,
                        const QDateTime& lastCalibration, int64_t runs, int intervalMonths,
                        bool intervals) {
    AssetHistory h;
    h.asset = asset;
    h.intervalMonths = intervalMonths;
    h.totalRuns = runs;
    h.lastCalibration = lastCalibration;
    // No runs are replayed here, so runs and lastVerdict stay empty.
    h.channels = Channels(states, intervals);
    Conclude(h);
    return h;
}

AssetHistory Analyse(const std::string& asset, const std::vector<RunEntry>& runs,
                     int intervalMonths) {
    // The default View keeps every run.
    Analyser a(asset, intervalMonths);
    for (const RunEntry& run : runs) a.Add(run);
    return a.Finish();
}

}  // namespace history
