/*
 * Renders an asset's calibration history, and the list of assets that are due, as plain text, JSON
 * and an HTML page with SVG charts. Numbers go through F, which formats like printf in the C
 * locale with ties rounded away from zero. Dates go through a cached local-date conversion, since
 * a page formats thousands of each. The text and the page share the summary and verdict sentences,
 * and the charts draw only the last kMostChartRuns observations of each series while the JSON
 * lists every one. DueOf turns a history into a DueLine, which DueText and DueJson print.
 */
#include "cli/HistoryReport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <string_view>
#include <unordered_map>

namespace cli {
namespace {

using history::AssetHistory;
using history::ChannelHistory;
using history::PointHistory;

constexpr qsizetype kColumnGap = 2;  // spaces between the columns of the runs' table
constexpr double kMonthsPerYear = 12;
// The plot inside the margins is 640 − 2·48 = 544 by 240 − 2·48 = 144 pixels.
constexpr double kChartWidth = 640, kChartHeight = 240, kMargin = 48;
// A chart's 544 pixels of plot show a marker of 6 every 4 pixels at best: beyond this many
// runs the marks only pile up (and the page grows), so a chart draws the last ones.
constexpr size_t kMostChartRuns = 120;
// The drift chart's bars: the rate and twice its standard error.
constexpr double kErrorBarFactor = 2;
constexpr int kPrintfPrecision = 6;      // printf's, where a format names none
constexpr int kLeastFixedExponent = -4;  // %g writes smaller values in scientific notation
// A tie is looked for this many digits beyond the one that rounds: a double that is no
// tie differs from one within them.
constexpr int kTieDigits = 20;
// Beyond this many decimals no tie is looked for and the value is formatted as it stands.
constexpr int kMostTieDecimals = 30;
constexpr size_t kNumberChars = 512;            // any double in fixed notation with a few decimals
constexpr size_t kMostDates = 65536;            // instants whose local dates are kept
constexpr size_t kPageBytesPerChannel = 32768;  // a channel's charts and table, about

// Qt's printf rounds a tie (a value exactly halfway, as 0.125 to two decimals) away from
// zero, std::to_chars to even: a tie is moved off its middle first, away from zero.
double OffTie(double value, int decimals) {
    // Example: 0.125 to two decimals is written with 23 decimals as 0.12500000000000000000000. The
    // digit after the second decimal is 5 and every one after it is 0, so it is a tie and the
    // value moves one step up; to_chars then gives 0.13. A value just off the middle shows a
    // nonzero digit within kTieDigits and stays as it is.
    if (decimals < 0 || decimals > kMostTieDecimals || value == 0 || !std::isfinite(value))
        return value;
    char text[kNumberChars];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value,
                                            std::chars_format::fixed, decimals + 1 + kTieDigits);
    // If the text does not fit, the value is formatted unchanged.
    if (error != std::errc()) return value;
    const char* half = std::find(text, end, '.') + 1 + decimals;
    if (half >= end || *half != '5' ||
        !std::all_of(half + 1, static_cast<const char*>(end), [](char c) { return c == '0'; }))
        return value;
    // One step away from zero breaks the tie as Qt's printf would: -0.125 moves down and is
    // written -0.13.
    return std::nextafter(value, std::copysign(HUGE_VAL, value));
}

// printf's "%[+][.N]f" or "%[+][.N]g" of `value`, with the text around it, in the C
// locale's form whatever the process's locale: a page formats many thousands of numbers.
std::string F(const char* format, double value) {
    // Reads the one conversion: an optional '+', an optional '.N' precision (default 6; '.' alone
    // means 0, as in printf), then 'f' or 'g'. The text before the % and after the conversion
    // letter is copied around the number.
    const std::string_view f(format);
    const size_t at = f.find('%');
    size_t i = at + 1;
    const bool plus = f[i] == '+';
    if (plus) ++i;
    int precision = kPrintfPrecision;
    if (f[i] == '.') {
        precision = 0;
        for (++i; std::isdigit(static_cast<unsigned char>(f[i])) != 0; ++i)
            precision = precision * 10 + (f[i] - '0');
    }
    if (value == 0) value = 0;  // -0 is written as 0, as Qt's printf writes it
    const bool fixed = f[i] == 'f';
    // For %f the tie is looked for at the precision itself.
    if (fixed) {
        value = OffTie(value, precision);
    } else if (value != 0 && std::isfinite(value)) {
        const int significant = std::max(precision, 1);
        const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
        if (exponent >= kLeastFixedExponent && exponent < significant)
            value = OffTie(value, significant - 1 - exponent);
    }
    char number[kNumberChars];
    const auto [end, error] =
        std::to_chars(number, number + sizeof number, value,
                      fixed ? std::chars_format::fixed : std::chars_format::general, precision);
    // Should to_chars fail, Qt's own printf formats the value instead.
    if (error != std::errc()) return QString::asprintf(format, value).toStdString();
    std::string out(f.substr(0, at));
    // to_chars writes no '+', so one is added to a non-negative number when the format asks for
    // it.
    if (plus && number[0] != '-') out += '+';
    out.append(number, static_cast<size_t>(end - number));
    out.append(f.substr(i + 1));
    return out;
}
// Appends the parts in order: no string made for the ones before.
template <typename... Parts>
void Append(std::string& out, const Parts&... parts) {
    (out.append(std::string_view(parts)), ...);
}
std::string Esc(const std::string& text) {
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}
// An instant's local date. Qt reads the time zone anew at every conversion, and a page
// shows the same few runs' instants thousands of times: each is converted once.
std::string Date(const QDateTime& t) {
    if (!t.isValid()) return "-";
    // Keyed by milliseconds since the epoch and shared by every call; on reaching kMostDates
    // entries it is emptied whole, which keeps its size bounded.
    static std::unordered_map<qint64, std::string> dates;
    const qint64 key = t.toMSecsSinceEpoch();
    const auto at = dates.find(key);
    if (at != dates.end()) return at->second;
    if (dates.size() >= kMostDates) dates.clear();
    return dates[key] = t.toLocalTime().date().toString(Qt::ISODate).toStdString();
}
std::string Date(const QDate& d) {
    return d.isValid() ? d.toString(Qt::ISODate).toStdString() : "-";
}
// Years shown as months: 0.5 years gives '6.0 months'; no value gives '-'.
std::string Months(const std::optional<double>& years) {
    return years ? F("%.1f months", *years * kMonthsPerYear) : "-";
}
// At least four upper-case hex digits: 4095 gives 0x0FFF.
std::string Code(uint32_t code) {
    char text[kNumberChars];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}
QJsonValue Number(const std::optional<double>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}
// Local time in ISO form; an invalid instant gives a default QJsonValue, which is JSON null.
QJsonValue Text(const QDateTime& t) {
    return t.isValid() ? QJsonValue(t.toLocalTime().toString(Qt::ISODate)) : QJsonValue();
}
QJsonValue Text(const QDate& d) {
    return d.isValid() ? QJsonValue(d.toString(Qt::ISODate)) : QJsonValue();
}

// The drift rate with sign and three decimals, then its standard error, or '± ?' when the fit has
// none; '-' without a fit.
std::string Rate(const PointHistory& p) {
    if (!p.fit) return "-";
    return F("%+.3f", p.fit->ratePerYear) +
           (p.fit->rateStandardError ? F(" ± %.3f", *p.fit->rateStandardError) : " ± ?");
}

}  // namespace

// DueBy::Never, and any value the switch does not name, gives 'never calibrated'.
std::string DueByText(history::DueBy by) {
    switch (by) {
        case history::DueBy::Interval:
            return "by the interval";
        case history::DueBy::PredictedLimit:
            return "by the predicted limit date";
        case history::DueBy::Never:
            break;
    }
    return "never calibrated";
}

// The same choice in a word or two, for the JSON dueBy field.
std::string DueByWord(history::DueBy by) {
    switch (by) {
        case history::DueBy::Interval:
            return "interval";
        case history::DueBy::PredictedLimit:
            return "predicted limit";
        case history::DueBy::Never:
            break;
    }
    return "never calibrated";
}

namespace {

// When fewer runs are in view than were stored, both counts are named, as in '12 runs (the last 5
// in view)'; an invalid due date reads 'now'.
std::string Summary(const AssetHistory& h) {
    const std::string shown = static_cast<int64_t>(h.runs.size()) == h.totalRuns
                                  ? std::to_string(h.totalRuns) + " runs"
                                  : std::to_string(h.totalRuns) + " runs (the last " +
                                        std::to_string(h.runs.size()) + " in view)";
    return "Asset " + h.asset + ": " + shown + "; last calibrated " +
           (h.lastCalibration.isValid() ? Date(h.lastCalibration) : "never") +
           (h.lastVerdict.empty() ? "" : " (" + h.lastVerdict + ")") + "; interval in use " +
           std::to_string(h.intervalMonths) + " months; due " +
           (h.due.isValid() ? Date(h.due) + " (" + DueByText(h.dueBy) + ")" : "now");
}

// The last kMostChartRuns of a series (a run gives a point one observation of a phase).
std::span<const history::Observation> Drawn(const std::vector<history::Observation>& all) {
    // 150 observations give from = 30, so the last 120 are drawn; 80 give 0 and all are drawn.
    const size_t from = all.size() > kMostChartRuns ? all.size() - kMostChartRuns : 0;
    return std::span<const history::Observation>(all).subspan(from);
}

// The worst point's sentence for a channel.
std::string Verdict(const ChannelHistory& c, int intervalMonths) {
    std::string out;
    // With a worst point: its limit date, or 'already' when no time is left. With no fitted point:
    // the reason. Otherwise: no point reaches its limit within the horizon. The suggested interval
    // follows in every case.
    if (c.worst) {
        const PointHistory& w = c.points[*c.worst];
        out = "worst point " + Code(w.code) + " reaches ±" + F("%g", w.limitCounts) + " counts " +
              (*w.yearsToLimit == 0 ? "already" : "on " + Date(w.limitDate));
    } else if (std::none_of(c.points.begin(), c.points.end(),
                            [](const PointHistory& p) { return p.fit.has_value(); })) {
        out = "no drift yet: it needs a run at least a day after a calibration";
    } else {
        out = "no point is expected to reach its limit within " +
              F("%.0f", calibration::kHorizonYears) + " years";
    }
    out += "; suggested interval " + Months(c.intervalYears) + " (in use " +
           std::to_string(intervalMonths) + " months)";
    return out;
}

// Plots each test point's as-found errors (filled marks, joined by a line) and as-left errors
// (hollow marks) against date, with lines at zero and at the widest point limit.
std::string Chart(const ChannelHistory& c) {
    QDateTime first, last;
    double most = 0;
    for (const PointHistory& p : c.points) {
        // The vertical scale is symmetric: half again the largest limit, or a tenth beyond the
        // largest drawn error, whichever is more.
        most = std::max(most, p.limitCounts * 1.5);
        for (const auto& series : {Drawn(p.asFound), Drawn(p.asLeft)})
            for (const history::Observation& o : series) {
                if (!first.isValid() || o.when < first) first = o.when;
                if (!last.isValid() || o.when > last) last = o.when;
                most = std::max(most, std::fabs(o.errorCounts) * 1.1);
            }
    }
    // No drawn observation, or a scale of zero, gives no chart, and the channel's section goes
    // without one.
    if (!first.isValid() || most == 0) return {};
    // A single day still gets a width.
    const double span = std::max<double>(static_cast<double>(first.secsTo(last)), 86400);
    const double w = kChartWidth - 2 * kMargin, ht = kChartHeight - 2 * kMargin;
    auto x = [&](const QDateTime& t) {
        return kMargin + static_cast<double>(first.secsTo(t)) / span * w;
    };
    // Higher counts go up: with most 10 and the 144-pixel plot, +10 maps to y 48, 0 to 120 and −10
    // to 192.
    auto y = [&](double counts) { return kMargin + (most - counts) / (2 * most) * ht; };
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " +
                      F("%.0f", kChartWidth) + " " + F("%.0f", kChartHeight) +
                      "' role='img' aria-label='error in counts against date, channel " +
                      std::to_string(c.channel) + "'>";
    svg += "<rect x='" + F("%.1f", kMargin) + "' y='" + F("%.1f", kMargin) + "' width='" +
           F("%.1f", w) + "' height='" + F("%.1f", ht) +
           "' fill='none' stroke='#888' stroke-width='0.5'/>";
    auto hline = [&](double counts, const char* style) {
        svg += "<line x1='" + F("%.1f", kMargin) + "' x2='" + F("%.1f", kMargin + w) + "' y1='" +
               F("%.1f", y(counts)) + "' y2='" + F("%.1f", y(counts)) + "' " + style + "/>";
    };
    auto label = [&](double lx, double ly, const std::string& text, const char* anchor,
                     const char* colour = "#000") {
        svg += "<text x='" + F("%.1f", lx) + "' y='" + F("%.1f", ly) +
               "' font-size='11' text-anchor='" + anchor + "' fill='" + colour + "'>" + Esc(text) +
               "</text>";
    };
    hline(0, "stroke='#bbb'");
    double limit = 0;
    for (const PointHistory& p : c.points) limit = std::max(limit, p.limitCounts);
    // The dashed lines mark the largest limit among the channel's points.
    hline(limit, "stroke='#c00' stroke-dasharray='6 4'");
    hline(-limit, "stroke='#c00' stroke-dasharray='6 4'");
    label(kMargin - 4, y(limit) + 4, F("%+.2f", limit), "end");
    label(kMargin - 4, y(-limit) + 4, F("%+.2f", -limit), "end");
    label(kMargin - 4, y(most) + 4, F("%+.2f", most), "end");
    label(kMargin - 4, y(-most) + 4, F("%+.2f", -most), "end");
    label(kMargin, kChartHeight - kMargin + 14, Date(first), "start");
    label(kMargin + w, kChartHeight - kMargin + 14, Date(last), "end");
    label(kChartWidth / 2, kChartHeight - 8, "date", "middle");
    label(kMargin, kMargin - 8, "error (counts); dashed: limit", "start");
    // The legend sits above the plot, aligned right.
    label(kChartWidth - kMargin, kMargin - 22, "● as found", "end", "#d08000");
    label(kChartWidth - kMargin, kMargin - 8, "○ as left", "end", "#0060c0");
    for (const PointHistory& p : c.points) {
        const std::string code = Code(p.code);
        std::string line;
        // Each as-found mark also adds its coordinates to the polyline, which joins them in the
        // series' order.
        for (const history::Observation& o : Drawn(p.asFound)) {
            const std::string px = F("%.1f", x(o.when)),
                              py = F("%.1f", y(std::clamp(o.errorCounts, -most, most)));
            Append(line, px, ",", py, " ");
            Append(svg, "<circle cx='", px, "' cy='", py, "' r='3' fill='#d08000'><title>", code,
                   " as found ", Date(o.when), ": ", F("%+.3f", o.errorCounts),
                   "</title></circle>");
        }
        if (!line.empty())
            Append(svg, "<polyline fill='none' stroke='#d08000' stroke-width='0.7' points='", line,
                   "'/>");
        for (const history::Observation& o : Drawn(p.asLeft))
            Append(svg, "<circle cx='", F("%.1f", x(o.when)), "' cy='",
                   F("%.1f", y(std::clamp(o.errorCounts, -most, most))),
                   "' r='3' fill='none' stroke='#0060c0'><title>", code, " as left ", Date(o.when),
                   ": ", F("%+.3f", o.errorCounts), "</title></circle>");
    }
    svg += "</svg>";
    return svg;
}

// Each test point's drift over all runs: its rate in counts a year with twice its standard
// error, one mark per point whatever the number of runs.
std::string DriftChart(const ChannelHistory& c) {
    // most becomes the largest reach of a rate plus its error bar, over the fitted points.
    double most = 0;
    size_t fitted = 0;
    for (const PointHistory& p : c.points) {
        if (!p.fit) continue;
        ++fitted;
        most = std::max(most, std::fabs(p.fit->ratePerYear) +
                                  kErrorBarFactor * p.fit->rateStandardError.value_or(0));
    }
    if (fitted == 0) return {};
    // 10 % headroom; when every rate and error is zero the scale is 1, so the axis still has a
    // span.
    most = most > 0 ? most * 1.1 : 1;
    const double w = kChartWidth - 2 * kMargin, ht = kChartHeight - 2 * kMargin;
    // Every point, fitted or not, gets an equal column: with 5 points step is 108.8 and the first
    // mark sits at x 102.4.
    const double step = w / static_cast<double>(c.points.size());
    auto y = [&](double rate) { return kMargin + (most - rate) / (2 * most) * ht; };
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' class='drift' viewBox='0 0 " +
                      F("%.0f", kChartWidth) + " " + F("%.0f", kChartHeight) +
                      "' role='img' aria-label='drift in counts per year by test point, channel " +
                      std::to_string(c.channel) + "'>";
    svg += "<rect x='" + F("%.1f", kMargin) + "' y='" + F("%.1f", kMargin) + "' width='" +
           F("%.1f", w) + "' height='" + F("%.1f", ht) +
           "' fill='none' stroke='#888' stroke-width='0.5'/>";
    svg += "<line x1='" + F("%.1f", kMargin) + "' x2='" + F("%.1f", kMargin + w) + "' y1='" +
           F("%.1f", y(0)) + "' y2='" + F("%.1f", y(0)) + "' stroke='#bbb'/>";
    svg += "<text x='" + F("%.1f", kMargin) + "' y='" + F("%.1f", kMargin - 8) +
           "' font-size='11'>drift (counts/year) over all runs, ±2 standard errors</text>";
    svg += "<text x='" + F("%.1f", kMargin - 4) + "' y='" + F("%.1f", y(most) + 4) +
           "' font-size='11' text-anchor='end'>" + F("%+.3g", most) + "</text>";
    svg += "<text x='" + F("%.1f", kMargin - 4) + "' y='" + F("%.1f", y(-most) + 4) +
           "' font-size='11' text-anchor='end'>" + F("%+.3g", -most) + "</text>";
    for (size_t i = 0; i < c.points.size(); ++i) {
        const PointHistory& p = c.points[i];
        const double x = kMargin + step * (static_cast<double>(i) + 0.5);
        svg += "<text x='" + F("%.1f", x) + "' y='" + F("%.1f", kChartHeight - kMargin + 14) +
               "' font-size='10' text-anchor='middle'>" + Code(p.code) + "</text>";
        // A point without a fit keeps only its code label.
        if (!p.fit) continue;
        // A missing standard error draws a bar of zero length, leaving just the mark.
        const double bar = kErrorBarFactor * p.fit->rateStandardError.value_or(0);
        svg += "<line x1='" + F("%.1f", x) + "' x2='" + F("%.1f", x) + "' y1='" +
               F("%.1f", y(p.fit->ratePerYear - bar)) + "' y2='" +
               F("%.1f", y(p.fit->ratePerYear + bar)) + "' stroke='#555'/>";
        svg += "<rect x='" + F("%.1f", x - 4) + "' y='" + F("%.1f", y(p.fit->ratePerYear) - 4) +
               "' width='8' height='8' fill='#7030a0'><title>" + Code(p.code) + ": " +
               Esc(Rate(p)) + " counts/year from " + std::to_string(p.fit->samples) +
               " samples</title></rect>";
    }
    svg += "</svg>";
    return svg;
}

}  // namespace

std::string HistoryText(const AssetHistory& h) {
    std::string out = Summary(h) + "\n\n";
    // Each column as wide as its longest value and two spaces apart: a long certificate
    // number or verdict never runs into the next column.
    const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    // Widths are counted in QString characters, as leftJustified pads, not in UTF-8 bytes, so
    // non-ASCII text lines up.
    qsizetype commandWidth = 0, certificateWidth = 0, verdictWidth = 0;
    for (const history::RunLine& r : h.runs) {
        commandWidth = std::max(commandWidth, QString::fromStdString(r.command).size());
        certificateWidth =
            std::max(certificateWidth, QString::fromStdString(orDash(r.certificateNumber)).size());
        verdictWidth = std::max(verdictWidth, QString::fromStdString(orDash(r.verdict)).size());
    }
    const auto column = [](const std::string& s, qsizetype width) {
        // Pads to the column's width plus kColumnGap; leftJustified does not truncate here, so the
        // longest value keeps its full text.
        return QString::fromStdString(s).leftJustified(width + kColumnGap).toStdString();
    };
    for (const history::RunLine& r : h.runs)
        out += "  " +
               r.when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString() +
               "  " + column(r.command, commandWidth) +
               column(orDash(r.certificateNumber), certificateWidth) +
               column(orDash(r.verdict), verdictWidth) + r.bench +
               (r.technician.empty() ? "" : ", " + r.technician) + "\n";
    for (const ChannelHistory& c : h.channels) {
        out += "\nchannel " + std::to_string(c.channel) + ":\n";
        out += "  code    nominal V  found  last found  drift counts/year  limit date  suggested\n";
        for (const PointHistory& p : c.points) {
            // 256 bytes hold the fixed fields; snprintf truncates a longer line rather than
            // writing past the buffer.
            char line[256];
            std::snprintf(line, sizeof line, "  %s  %+9.4f  %5zu  %+10.3f  %-17s  %-10s  %s\n",
                          Code(p.code).c_str(), p.nominalVolts, static_cast<size_t>(p.found),
                          p.lastFound.value_or(0.0), Rate(p).c_str(),
                          p.yearsToLimit ? Date(p.limitDate).c_str() : "-",
                          Months(p.intervalYears).c_str());
            out += line;
        }
        out += "  " + Verdict(c, h.intervalMonths) + "\n";
    }
    // An asset with runs but no stored points says so in place of the channel tables.
    if (h.channels.empty()) out += "no as-found or as-left points stored\n";
    return out;
}

// Every observation goes into the JSON, unlike the charts; absent fits, limit dates and intervals
// are null.
std::string HistoryJson(const AssetHistory& h) {
    QJsonArray runs;
    for (const history::RunLine& r : h.runs)
        runs.append(QJsonObject{{"started", Text(r.when)},
                                {"command", QString::fromStdString(r.command)},
                                {"certificate", QString::fromStdString(r.certificateNumber)},
                                {"board", QString::fromStdString(r.boardName)},
                                {"bench", QString::fromStdString(r.bench)},
                                {"technician", QString::fromStdString(r.technician)},
                                {"verdict", QString::fromStdString(r.verdict)}});
    QJsonArray channels;
    for (const ChannelHistory& c : h.channels) {
        QJsonArray points;
        for (const PointHistory& p : c.points) {
            QJsonArray found, left;
            for (const auto& o : p.asFound)
                found.append(QJsonObject{{"date", Text(o.when)}, {"errorCounts", o.errorCounts}});
            for (const auto& o : p.asLeft)
                left.append(QJsonObject{{"date", Text(o.when)}, {"errorCounts", o.errorCounts}});
            points.append(QJsonObject{
                {"code", static_cast<int>(p.code)},
                {"nominalV", p.nominalVolts},
                {"limitCounts", p.limitCounts},
                {"found", static_cast<qint64>(p.found)},
                {"asFound", found},
                {"asLeft", left},
                {"samples", p.fit ? static_cast<int>(p.fit->samples) : 0},
                {"driftCountsPerYear", p.fit ? QJsonValue(p.fit->ratePerYear) : QJsonValue()},
                {"driftStandardError", Number(p.fit ? p.fit->rateStandardError : std::nullopt)},
                {"limitDate", p.yearsToLimit ? Text(p.limitDate) : QJsonValue()},
                {"suggestedIntervalMonths",
                 p.intervalYears ? QJsonValue(*p.intervalYears * kMonthsPerYear) : QJsonValue()}});
        }
        channels.append(QJsonObject{
            {"channel", static_cast<int>(c.channel)},
            {"points", points},
            {"worstCode",
             c.worst ? QJsonValue(static_cast<int>(c.points[*c.worst].code)) : QJsonValue()},
            {"limitDate", c.worst ? Text(c.points[*c.worst].limitDate) : QJsonValue()},
            {"suggestedIntervalMonths",
             c.intervalYears ? QJsonValue(*c.intervalYears * kMonthsPerYear) : QJsonValue()}});
    }
    // dueBy is null when the due date is invalid, matching the text's 'now'.
    const QJsonObject root{
        {"asset", QString::fromStdString(h.asset)},
        {"totalRuns", static_cast<qint64>(h.totalRuns)},
        {"lastCalibration", Text(h.lastCalibration)},
        {"lastVerdict", QString::fromStdString(h.lastVerdict)},
        {"intervalMonths", h.intervalMonths},
        {"due", Text(h.due)},
        {"dueBy",
         h.due.isValid() ? QJsonValue(QString::fromStdString(DueByWord(h.dueBy))) : QJsonValue()},
        {"intervalDue", Text(h.intervalDue)},
        {"limitDate", Text(h.limitDue)},
        {"runs", runs},
        {"channels", channels}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented).toStdString();
}

// nav is inserted as given, without escaping, ahead of the heading.
std::string HistoryHtml(const AssetHistory& h, const std::string& nav) {
    std::string html =
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>History of " + Esc(h.asset) +
        "</title><style>body{font-family:sans-serif;margin:2em;max-width:60em}"
        "table{border-collapse:collapse}td,th{border:1px solid #ccc;padding:2px 6px;"
        "text-align:right}th{background:#eee}section{break-inside:avoid}"
        "svg{width:100%;max-width:640px;height:auto}</style></head><body>" +
        nav + "<h1>History of " + Esc(h.asset) + "</h1><p>" + Esc(Summary(h)) + "</p>";
    // Reserves about kPageBytesPerChannel per channel, so the appends below seldom reallocate.
    html.reserve(html.size() + kPageBytesPerChannel * h.channels.size());
    html +=
        "<table><tr><th>Started</th><th>Command</th><th>Certificate</th><th>Verdict</th>"
        "<th>Bench</th><th>Technician</th></tr>";
    for (const history::RunLine& r : h.runs)
        html += "<tr><td>" + Esc(r.when.toLocalTime().toString(Qt::ISODate).toStdString()) +
                "</td><td>" + Esc(r.command) + "</td><td>" + Esc(r.certificateNumber) +
                "</td><td>" + Esc(r.verdict) + "</td><td>" + Esc(r.bench) + "</td><td>" +
                Esc(r.technician) + "</td></tr>";
    html += "</table>";
    for (const ChannelHistory& c : h.channels) {
        // Append adds each part in place, without first joining them into one temporary string.
        Append(html, "<section><h2>Channel ", std::to_string(c.channel), "</h2>", Chart(c),
               DriftChart(c), "<p>", Esc(Verdict(c, h.intervalMonths)), "</p>");
        html +=
            "<table><tr><th>Code</th><th>Nominal V</th><th>Found</th><th>Drift counts/year"
            "</th><th>Limit date</th><th>Suggested interval</th></tr>";
        for (const PointHistory& p : c.points)
            html += "<tr><td>" + Code(p.code) + "</td><td>" + F("%+.4f", p.nominalVolts) +
                    "</td><td>" + std::to_string(p.found) + "</td><td>" + Esc(Rate(p)) +
                    "</td><td>" + (p.yearsToLimit ? Date(p.limitDate) : "-") + "</td><td>" +
                    Months(p.intervalYears) + "</td></tr>";
        html += "</table></section>";
    }
    html += "</body></html>\n";
    return html;
}

// daysLeft counts from today to the due date and is negative once that date has passed; it is 0
// when there is no due date.
DueLine DueOf(const AssetHistory& h, int runs, const QDate& today) {
    DueLine d;
    d.asset = h.asset;
    d.lastCalibration = h.lastCalibration;
    d.due = h.due;
    d.by = h.dueBy;
    d.intervalDue = h.intervalDue;
    d.limitDue = h.limitDue;
    d.runs = runs;
    d.daysLeft = d.due.isValid() ? today.daysTo(d.due) : 0;
    return d;
}

std::string DueText(const std::vector<DueLine>& lines, const QDate& until) {
    std::string out;
    for (const DueLine& d : lines) {
        // No due date means never calibrated and due now; a negative daysLeft is shown as overdue
        // by its positive count of days; otherwise the days remaining are shown.
        const std::string when =
            !d.due.isValid() ? "never calibrated: due now"
            : d.daysLeft < 0
                ? "overdue since " + Date(d.due) + " (" + std::to_string(-d.daysLeft) + " days)"
                : "due " + Date(d.due) + " (in " + std::to_string(d.daysLeft) + " days)";
        const std::string by = d.due.isValid() ? " " + DueByText(d.by) : "";
        // Asset IDs are padded to 16 characters so the dates line up for IDs of that length or
        // less.
        out += QString::fromStdString(d.asset).leftJustified(16).toStdString() + "  last " +
               Date(d.lastCalibration) + "  " + when + by + "\n";
    }
    // An empty list still prints a line naming the until date.
    if (lines.empty()) out = "no asset is due by " + Date(until) + "\n";
    return out;
}

// daysLeft and dueBy are null for an asset never calibrated; overdue comes from DueLine::Overdue.
std::string DueJson(const std::vector<DueLine>& lines, const QDate& until) {
    QJsonArray assets;
    for (const DueLine& d : lines)
        assets.append(QJsonObject{
            {"asset", QString::fromStdString(d.asset)},
            {"lastCalibration", Text(d.lastCalibration)},
            {"due", Text(d.due)},
            {"daysLeft", d.due.isValid() ? QJsonValue(d.daysLeft) : QJsonValue()},
            {"dueBy",
             d.due.isValid() ? QJsonValue(QString::fromStdString(DueByWord(d.by))) : QJsonValue()},
            {"intervalDue", Text(d.intervalDue)},
            {"limitDate", Text(d.limitDue)},
            {"overdue", d.Overdue()},
            {"runs", d.runs}});
    return QJsonDocument(QJsonObject{{"until", Text(until)}, {"assets", assets}})
        .toJson(QJsonDocument::Indented)
        .toStdString();
}

}  // namespace cli
