// report.html: one self-contained page (no script, no external file) that prints well.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "calibration/Counts.h"
#include "calibration/Ranges.h"
#include "record/Certificate.h"
#include "record/RunRecord.h"

namespace record {
namespace {

using calibration::kLastCode;
// The chart's drawing area in SVG units.
constexpr double kChartWidth = 640, kChartHeight = 220, kMargin = 44;
// Estimated width of one legend character. It sets how far each legend entry moves left: "as
// found" (8 characters) takes 16 + 8 × 6 = 64 units.
constexpr double kLegendCharWidth = 6;  // at font size 11
constexpr double kBarCap = 3;           // half the width of a U bar's ends

// Only &, <, > and " become entities; every other byte is copied as it is.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One number into a format of any length.
std::string Format(const char* format, double value) {
    // A null buffer of size zero makes snprintf return the length it would write without writing
    // anything. A format error (negative) or an empty result returns an empty string.
    const int size = std::snprintf(nullptr, 0, format, value);
    if (size <= 0) return {};
    // The extra byte is room for snprintf's terminating NUL, and the resize then drops it. For
    // example, "%+.2f" of 1.5 gives size 5 ("+1.50") and a 6-byte buffer.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, value);
    text.resize(static_cast<size_t>(size));
    return text;
}

// Version 1 verdict. The class names match the .pass and .fail rules in the stylesheet.
std::string Verdict(bool pass) {
    return pass ? "<span class=pass>pass</span>" : "<span class=fail>fail</span>";
}

// A version 2 verdict in words, coloured: plain pass and fail, and the rest as they are.
std::string VerdictText(const std::string& verdict) {
    // "pass" is green, the failing words are red and "information" is plain. Any other verdict,
    // such as a conditional pass, gets class cond, which the stylesheet has only for version 2
    // records.
    if (verdict == "pass") return "<span class=pass>pass</span>";
    if (verdict == "fail" || verdict == "conditional fail" || verdict == "not done")
        return "<span class=fail>" + Escape(verdict) + "</span>";
    if (verdict == "information") return "information";
    return "<span class=cond>" + Escape(verdict) + "</span>";
}

// Returns pointers into run.points in stored order. They stay valid only while run and its points
// vector are unchanged.
std::vector<const RunPoint*> PointsOf(const Run& run, uint32_t channel, const std::string& phase) {
    std::vector<const RunPoint*> points;
    for (const RunPoint& p : run.points)
        if (p.channel == channel && p.phase == phase) points.push_back(&p);
    return points;
}

// Error in counts against code: a polyline per phase, each error with its ±U as a bar, the
// limit lines dashed; with a map, its departure from the straight line at its points.
std::string Chart(const Run& run, const RunChannel& c) {
    const uint32_t channel = c.channel;
    const std::vector<ChartSeries> series = ChartOf(run, c);
    const double most = ChartExtent(run, series);
    // With a 640 × 220 area and a 44 margin, the plot box is 552 × 132 units.
    const double w = kChartWidth - 2 * kMargin, h = kChartHeight - 2 * kMargin;
    // Maps code 0…kLastCode linearly onto the box's width, so code 0 lands at x = 44.
    auto x = [&](double code) { return kMargin + code / kLastCode * w; };
    // +most sits at the top of the box, −most at the bottom and zero midway: counts 0 gives 44 +
    // 132/2 = 110.
    auto y = [&](double counts) { return kMargin + (most - counts) / (2 * most) * h; };
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " +
                      Format("%.0f", kChartWidth) + " " + Format("%.0f", kChartHeight) +
                      "' role='img' aria-label='error in counts against code, channel " +
                      std::to_string(channel) + "'>";
    svg += "<rect x='" + Format("%.1f", kMargin) + "' y='" + Format("%.1f", kMargin) + "' width='" +
           Format("%.1f", w) + "' height='" + Format("%.1f", h) +
           "' fill='none' stroke='#888' stroke-width='0.5'/>";
    // Faint zero-error line across the whole code range.
    svg += "<line x1='" + Format("%.1f", x(0)) + "' x2='" + Format("%.1f", x(kLastCode)) +
           "' y1='" + Format("%.1f", y(0)) + "' y2='" + Format("%.1f", y(0)) + "' stroke='#bbb'/>";
    // One dashed red line at +limit and one at −limit.
    for (double limit : {run.limitCounts, -run.limitCounts})
        svg += "<line x1='" + Format("%.1f", x(0)) + "' x2='" + Format("%.1f", x(kLastCode)) +
               "' y1='" + Format("%.1f", y(limit)) + "' y2='" + Format("%.1f", y(limit)) +
               "' stroke='#c00' stroke-dasharray='6 4'/>";
    auto label = [&](double lx, double ly, const std::string& text, const char* anchor) {
        svg += "<text x='" + Format("%.1f", lx) + "' y='" + Format("%.1f", ly) +
               "' font-size='11' text-anchor='" + anchor + "'>" + Escape(text) + "</text>";
    };
    // The +4 lowers each label's baseline so the text sits level with the line it names.
    label(kMargin - 4, y(most) + 4, Format("%+.2f", most), "end");
    label(kMargin - 4, y(-most) + 4, Format("%+.2f", -most), "end");
    label(kMargin - 4, y(run.limitCounts) + 4, Format("%+.2f", run.limitCounts), "end");
    label(kMargin - 4, y(-run.limitCounts) + 4, Format("%+.2f", -run.limitCounts), "end");
    // Code ticks at quarters of the range, each centred under its x and 14 units below the box.
    for (double code : {0.0, 16384.0, 32768.0, 49152.0, kLastCode})
        label(x(code), kChartHeight - kMargin + 14, Format("%.0f", code), "middle");
    label(kChartWidth / 2, kChartHeight - 8, "code", "middle");
    // A record that states no U (version 1) draws, and says, no bars.
    label(kMargin, kMargin - 8,
          HasBars(series) ? "error (counts); bars: ±U; dashed: limit"
                          : "error (counts); dashed: limit",
          "start");
    // Legend entries go right to left from the right margin, each anchored at its end.
    double legendX = kChartWidth - kMargin;
    for (const ChartSeries& s : series) {
        // An empty series (a phase not measured, or no map) draws nothing and gets no legend
        // entry.
        if (s.points.empty()) continue;
        std::string line;
        for (size_t i = 0; i < s.points.size(); ++i) {
            const auto& [code, counts] = s.points[i];
            // ChartExtent already makes most larger than every |error| + U in these series. The
            // clamps therefore only catch values outside that, such as a code beyond the range.
            const double px = x(std::clamp(code, 0.0, kLastCode));
            const double py = y(std::clamp(counts, -most, most));
            line += Format("%.1f", px) + "," + Format("%.1f", py) + " ";
            // The map series has no uncertainty vector, so the index check gives 0 and no bar.
            if (const double u = i < s.uncertainty.size() ? s.uncertainty[i] : 0; u > 0) {
                const double top = y(std::clamp(counts + u, -most, most));
                const double bottom = y(std::clamp(counts - u, -most, most));
                // One path per bar: a vertical stroke from error+U to error−U, then two caps 2 ×
                // kBarCap = 6 units wide centred on the point.
                svg += "<path class='u' d='M" + Format("%.1f", px) + " " + Format("%.1f", top) +
                       "V" + Format("%.1f", bottom) + "M" + Format("%.1f", px - kBarCap) + " " +
                       Format("%.1f", top) + "h" + Format("%.1f", 2 * kBarCap) + "M" +
                       Format("%.1f", px - kBarCap) + " " + Format("%.1f", bottom) + "h" +
                       Format("%.1f", 2 * kBarCap) + "' stroke='" + s.colour +
                       "' stroke-width='1' fill='none'/>";
            }
            // Each dot is drawn after its own bar, so the dot covers the bar's middle.
            svg += "<circle cx='" + Format("%.1f", px) + "' cy='" + Format("%.1f", py) +
                   "' r='3' fill='" + s.colour + "'/>";
        }
        svg +=
            "<polyline fill='none' stroke='" + std::string(s.colour) + "' points='" + line + "'/>";
        svg += "<text x='" + Format("%.1f", legendX) + "' y='" + Format("%.1f", kMargin - 8) +
               "' font-size='11' text-anchor='end' fill='" + s.colour + "'>" + s.name + "</text>";
        // Moves left by a 16-unit gap plus the estimated text width: after "as left" (7
        // characters) the next entry ends 16 + 42 = 58 units further left.
        legendX -= 16 + kLegendCharWidth * static_cast<double>(std::string_view(s.name).size());
    }
    return svg + "</svg>";
}

// As-found rows come first, then as-left rows. Version 2 rows have 11 cells and version 1 rows
// have 7, matching the headers the caller writes.
std::string PointRows(const Run& run, uint32_t channel, double countVolts) {
    std::string rows;
    for (const char* phase : {kAsFound, kAsLeft}) {
        for (const RunPoint* p : PointsOf(run, channel, phase)) {
            // 16 bytes holds "0x" and the four or more hex digits of the code, plus the NUL.
            char code[16];
            std::snprintf(code, sizeof code, "0x%04X", p->code);
            // Version 2 shows s in µV and U in counts (U in volts divided by countVolts). TUR
            // appears as "r : 1", and information points get a dash because they are not judged.
            if (run.version >= 2) {
                rows += "<tr><td>" + std::string(phase) + "</td><td>" + code + " (" +
                        std::to_string(p->code) + ")</td><td>" + Format("%+.6f", p->nominal) +
                        "</td><td>" + Format("%+.6f", p->measured) + "</td><td>" +
                        Format("%+.6f", p->errorVolts) + "</td><td>" +
                        Format("%+.3f", p->errorCounts) + "</td><td>" +
                        std::to_string(p->readings) + "</td><td>" +
                        Format("%.1f", p->stddevVolts * 1e6) + "</td><td>" +
                        (p->uncertaintyVolts ? Format("%.3f", *p->uncertaintyVolts / countVolts)
                                             : std::string("not stated")) +
                        "</td><td>" +
                        (p->information ? std::string("&mdash;")
                         : p->ratio     ? Format("%.1f : 1", *p->ratio)
                                        : std::string("not stated")) +
                        "</td><td>" + VerdictText(p->verdict) + "</td></tr>";
                // Skips the version 1 row below.
                continue;
            }
            rows += "<tr><td>" + std::string(phase) + "</td><td>" + code + " (" +
                    std::to_string(p->code) + ")</td><td>" + Format("%+.6f", p->nominal) +
                    "</td><td>" + Format("%+.6f", p->measured) + "</td><td>" +
                    Format("%+.6f", p->errorVolts) + "</td><td>" + Format("%+.3f", p->errorCounts) +
                    "</td><td>" + (p->information ? "information" : Verdict(p->Passed())) +
                    "</td></tr>";
        }
    }
    return rows;
}

// Turns each known action into a sentence; an unknown action is returned unchanged.
std::string ActionText(const RunChannel& c) {
    if (c.action == "none") return "none (verification only)";
    if (c.action == "calibrated")
        return "calibrated: end points " + Format("%.2f", c.low) + " / " + Format("%.2f", c.high) +
               " after " + std::to_string(c.fitPasses) + " passes" +
               (c.map.empty() ? ""
                              : ", table from a " + std::to_string(c.map.size()) + "-point map");
    // A restore is worded by its adjustment: "rolled back" means the new table was not kept.
    if (c.action == "restored")
        return c.adjustment == "rolled back" ? "adjustment not kept" : "restored from the backup";
    if (c.action == "kept") return "new table kept although it failed (--keep-failed)";
    if (c.action == "trial kept")
        return "adjustment attempted, kept: it misses the limit, by less than the backup did";
    if (c.action == "uncalibrated") return "LEFT WITHOUT CALIBRATION: restore it from the backup";
    return c.action;
}

// What the table was made from, for a run with a nonlinearity map.
std::string MapText(const Run& run, const RunChannel& c) {
    // Two fit points or fewer are just the end points, so no map was asked for and nothing is
    // said.
    if (run.fitPoints <= 2) return "";
    if (c.map.empty())
        return " Nonlinearity map: not measured (" + std::to_string(run.fitPoints) +
               " points asked).";
    return " Nonlinearity map: " + std::to_string(c.map.size()) +
           " points, largest departure from the straight line " +
           Format("%+.2f", c.largestDeparture) +
           Format(" table counts (limit %g).", run.departureLimitCounts);
}

// The meter's accuracy as the record chose it (version 2): the figure, its interval and
// conditions, or why none is stated; the resolution; a forced row's warning.
std::string MeterAccuracyV2(const Run& run, double countVolts) {
    // Returns text inside an already open table cell. Each extra row closes the cell before it and
    // leaves its own cell open, and the caller closes the last one.
    const RunMeter& m = run.meter;
    std::string html;
    if (m.accuracyPpmReading && m.accuracyPpmRange) {
        html += Format("±(%g ppm of reading", *m.accuracyPpmReading) +
                Format(" + %g ppm of range), ", *m.accuracyPpmRange) + Escape(m.accuracyInterval) +
                "; " + Escape(m.accuracyConditions);
    } else {
        html += "<span class=cond>not stated</span>: " + Escape(m.accuracyNotStated) +
                ". Without it no uncertainty, and under the guarded rule no verdict, is stated";
    }
    // Resolution in µV and in counts: with 1 count = 300 µV, a 1 µV resolution reads 0.003 count.
    html += "</td></tr><tr><th>Resolution</th><td>" + Format("%.1f µV", m.resolutionVolts * 1e6) +
            Format(" (%.3f count), ", m.resolutionVolts / countVolts) + Escape(m.resolutionSource);
    if (m.addedUncertaintyVolts > 0)
        html += "</td></tr><tr><th>Added</th><td>" +
                Format("%.1f µV (standard uncertainty, given by the technician)",
                       m.addedUncertaintyVolts * 1e6);
    if (!m.modelWarning.empty())
        html += "</td></tr><tr><th>Warning</th><td><span class=fail>" + Escape(m.modelWarning) +
                "</span>";
    return html;
}

// Any rule other than "simple" gets the guarded text. The paragraph is left open so the caller can
// add the test points and close it.
std::string DecisionV2(const Run& run, double countVolts) {
    std::string html = "<p class=note>Decision rule: ";
    if (run.decisionRule == "simple")
        html +=
            "simple acceptance (ILAC-G8, guard band zero): a point passes when its measured "
            "error lies within ±" +
            Format("%g", run.limitCounts) +
            " count. A point measured just inside the limit may lie beyond it with a "
            "probability of up to 50 %; the test uncertainty ratio (limit / U) of each point "
            "says how much that weighs, and below 4 : 1 it is warned of.";
    else
        html += "guarded acceptance (ILAC-G8, guard band w = U): with the limit of " +
                Format("%g", run.limitCounts) +
                " count, a point passes when |error| ≤ limit − U and fails when |error| > limit + "
                "U; between, it is a conditional pass "
                "(measured within the limit) or a conditional fail. A pass so stated carries a "
                "probability of lying beyond the limit of at most about 2.5 % (k = 2, normal); a "
                "point whose U is not stated has no verdict.";
    html += " 1 count = " + Format("%.1f µV", countVolts * 1e6) +
            ". U is the expanded uncertainty of each error (k = 2, or Student's t at the effective "
            "degrees of freedom where the scatter of few readings weighs), evaluated after JCGM "
            "100: "
            "the meter's accuracy for the range, reading and integration time used "
            "(rectangular), half a step of its resolution (rectangular), the repeatability of the "
            "readings (s/√n) and any term the technician added. The DAC's rounding to whole codes "
            "(up to ±0.5 count at every point) is part of the error measured, not of its "
            "uncertainty. Codes 0 and 65535 are shown for information and not judged. Test "
            "points: ";
    return html;
}

// The budget of the channel's point with the largest U (every point's is in RUN.json).
std::string Budget(const Run& run, uint32_t channel, double countVolts) {
    // Skips information points and points without a budget. A missing U counts as 0, and because
    // the comparison is strict, the first point wins a tie.
    const RunPoint* largest = nullptr;
    for (const RunPoint& p : run.points)
        if (p.channel == channel && !p.information && !p.budget.empty() &&
            (largest == nullptr ||
             p.uncertaintyVolts.value_or(0) > largest->uncertaintyVolts.value_or(0)))
            largest = &p;
    if (largest == nullptr) return "";
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", largest->code);
    std::string html = "<p class=note>Uncertainty budget, " + Escape(largest->phase) + " " + code +
                       ":</p><table class=points><tr><th>Term</th><th>Evaluation</th><th>Value "
                       "(µV)</th><th>Divisor</th><th>Standard uncertainty (µV)</th></tr>";
    // Root-sum-square of the standard uncertainties: terms of 3 µV and 4 µV give u_c = 5 µV.
    double sum = 0;
    for (const RunBudgetTerm& t : largest->budget) {
        html += "<tr><td>" + Escape(t.name) + "</td><td>" + Escape(t.evaluation) + "</td><td>" +
                Format("%.2f", t.valueVolts * 1e6) + "</td><td>" + Format("%.3f", t.divisor) +
                "</td><td>" + Format("%.2f", t.standardVolts * 1e6) + "</td></tr>";
        sum += t.standardVolts * t.standardVolts;
    }
    // Prints u_c as computed here next to the U stored in the record. The stored U is shown as it
    // is, not recomputed from u_c.
    html += "<tr><th colspan=4>Combined u<sub>c</sub>; expanded U = 2 u<sub>c</sub></th><td>" +
            Format("%.2f", std::sqrt(sum) * 1e6) + "; " +
            (largest->uncertaintyVolts
                 ? Format("%.2f µV", *largest->uncertaintyVolts * 1e6) +
                       Format(" = %.3f count", *largest->uncertaintyVolts / countVolts)
                 : std::string("not stated (the meter's accuracy is not)")) +
            "</td></tr></table>";
    return html;
}

}  // namespace

// The three series are always in this order: index 0 is as found, 1 is as left and 2 is the map.
// Only the first two get uncertainties.
std::vector<ChartSeries> ChartOf(const Run& run, const RunChannel& c) {
    std::vector<ChartSeries> series = {{{}, "#d08000", "as found"},
                                       {{}, "#0060c0", "as left"},
                                       {{}, "#208020", "map \u2212 line (table counts)"}};
    const calibration::OutputRange* range = calibration::FindRange(run.range);
    // An unknown range gives countVolts 0, which makes every uncertainty 0 and draws no bars.
    const double countVolts = range != nullptr ? range->spanVolts / kLastCode : 0;
    for (size_t s = 0; s < 2; ++s)
        for (const RunPoint* p : PointsOf(run, c.channel, s == 0 ? kAsFound : kAsLeft)) {
            series[s].points.emplace_back(p->code, p->errorCounts);
            series[s].uncertainty.push_back(
                p->uncertaintyVolts && countVolts > 0 ? *p->uncertaintyVolts / countVolts : 0);
        }
    // Map points use the nominal code as x and the departure in table counts as y.
    for (const RunMapPoint& p : c.map) series[2].points.emplace_back(p.nominal, p.departureCounts);
    return series;
}

// True when any point of any series has a positive U. Chart uses it to choose its caption.
bool HasBars(const std::vector<ChartSeries>& series) {
    return std::any_of(series.begin(), series.end(), [](const ChartSeries& s) {
        return std::any_of(s.uncertainty.begin(), s.uncertainty.end(),
                           [](double u) { return u > 0; });
    });
}

double ChartExtent(const Run& run, const std::vector<ChartSeries>& series) {
    // The scale starts at 1.5 × the limit and widens so each error plus its U fits with 10% to
    // spare. With a limit of 2 it starts at 3, and an error of 2.5 with U 0.5 raises it to 3.3.
    double most = run.limitCounts * 1.5;
    for (const ChartSeries& s : series)
        for (size_t i = 0; i < s.points.size(); ++i)
            most = std::max(most, (std::fabs(s.points[i].second) +
                                   (i < s.uncertainty.size() ? s.uncertainty[i] : 0)) *
                                      1.1);
    // A chart of nothing but zeros still has a scale.
    return most > 0 ? most : 1;
}

// Public names for the file's internal helpers, so other files can build the same pieces.
std::string EscapeHtml(const std::string& text) {
    return Escape(text);
}
std::string FormatNumber(const char* format, double value) {
    return Format(format, value);
}
std::string ChannelAction(const RunChannel& channel) {
    return ActionText(channel);
}
std::string ChannelMap(const Run& run, const RunChannel& channel) {
    return MapText(run, channel);
}
std::string ChartSvg(const Run& run, const RunChannel& channel) {
    return Chart(run, channel);
}

std::string ToHtml(const Run& run, const std::string& recordSha256) {
    // Version 3 and later records go to the certificate builder; the rest of this function writes
    // version 1 and 2 reports.
    if (run.version >= 3) return CertificateHtml(BuildCertificate(run, recordSha256), run);
    const RunMeter& m = run.meter;
    char productId[16];
    std::snprintf(productId, sizeof productId, "0x%04X", run.productId);
    const std::string title =
        run.Finished() ? "Calibration report" : "Calibration report of an unfinished run";
    std::string html =
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>" + title + ", slot " +
        std::to_string(run.slot) +
        "</title><style>"
        "body{font-family:'DejaVu Sans',sans-serif;font-size:10pt;margin:1.5em;color:#111}"
        "h1{font-size:15pt}h2{font-size:12pt;margin-top:1.4em;break-after:avoid}"
        "table{border-collapse:collapse;margin:.4em 0}td,th{border:1px solid #999;padding:2px 6px;"
        "text-align:left;vertical-align:top}th{background:#eee}"
        "table.points td{text-align:right}table.points td:first-child{text-align:left}"
        ".pass{color:#060;font-weight:bold}.fail{color:#b00;font-weight:bold}"
        "section{break-inside:avoid}svg{width:100%;max-width:640px;height:auto}"
        ".note{color:#444}@page{margin:15mm}@media print{body{margin:0}}"
        "</style></head><body>";
    // The .cond rule is inserted just before </style>, and only for version 2, which uses
    // VerdictText.
    if (run.version >= 2) html.insert(html.find("</style>"), ".cond{color:#a60;font-weight:bold}");
    html +=
        "<h1>" + title + ": " + Escape(run.boardName) + ", slot " + std::to_string(run.slot) +
        "</h1><p>" + (run.command == "auto" ? "Automatic calibration" : "Verification (as found)") +
        ", range " + Escape(run.range) + ". Result: " +
        (!run.Finished()   ? Escape(kUnfinishedResult)
         : run.version < 2 ? Verdict(run.Passed())
         : run.Passed()    ? VerdictText("pass")
         : run.Undecided() ? VerdictText("no fail, but not every verdict is a plain pass")
                           : VerdictText("fail")) +
        (run.version < 2 ? std::string() : " (" + Escape(run.decisionRule) + " decision rule)") +
        (run.interrupted ? " (stopped before the end)" : "") + ".</p>";
    html += "<table><tr><th>Board</th><td>" + Escape(run.boardName) + ", product ID " + productId +
            ", slot " + std::to_string(run.slot) + "</td></tr><tr><th>Tool</th><td>praxen-cal " +
            Escape(run.toolVersion) + "</td></tr><tr><th>Started / ended</th><td>" +
            Escape(run.started) + " / " + Escape(run.ended) +
            "</td></tr><tr><th>Technician</th><td>" +
            (run.technician.empty() ? "not given" : Escape(run.technician)) +
            "</td></tr><tr><th>Ambient</th><td>" +
            (run.temperatureC ? Format("%.1f °C", *run.temperatureC)
                              : std::string("temperature not given")) +
            ", " +
            (run.humidityPercent ? Format("%.0f %% RH", *run.humidityPercent)
                                 : std::string("humidity not given")) +
            "</td></tr>";
    // The backup row appears only when the run names a backup folder.
    if (!run.backupFolder.empty())
        html += "<tr><th>Backup</th><td>" + Escape(run.backupFolder) + "</td></tr>";
    html += "</table>";

    html += "<h2>Meter</h2><table><tr><th>Resource</th><td>" + Escape(m.resource) +
            "</td></tr><tr><th>*IDN?</th><td>" + Escape(m.idn) +
            "</td></tr><tr><th>Command set</th><td>" + Escape(m.family) +
            (m.warning.empty() ? "" : " (" + Escape(m.warning) + ")") +
            "</td></tr><tr><th>Settings</th><td>DC volts, fixed " + Format("%g V", m.rangeVolts) +
            " range, " +
            (m.nplcAdjust > 0 ? Format("NPLC %g adjusting, ", m.nplcAdjust) : std::string()) +
            Format("NPLC %g verifying", m.nplcVerify) + ", autozero " +
            (m.autozero ? "on" : "off") + ", input impedance " + Escape(m.impedance) +
            ", settling " + std::to_string(run.settlingMs) +
            " ms</td></tr><tr><th>Accuracy</th><td>";
    const calibration::OutputRange* range = calibration::FindRange(run.range);
    const double spanVolts = range != nullptr ? range->spanVolts : 0;
    // fullScale is the larger magnitude of the range's two ends, the worst-case reading for the
    // accuracy figure.
    const double fullScale = range != nullptr ? std::max(-range->MinVolts(), range->MaxVolts()) : 0;
    const double countVolts = spanVolts / kLastCode;
    if (run.version >= 2) {
        html += MeterAccuracyV2(run, countVolts);
    } else if (m.accuracyPpmReading && m.accuracyPpmRange && range != nullptr) {
        // Version 1 worst case: ppm of reading taken at full scale plus ppm of the meter's range.
        // For example, 10 ppm × 10 V + 2 ppm × 10 V = 120 µV. The TUR is the limit in volts
        // divided by this.
        const double uncertainty =
            (*m.accuracyPpmReading * fullScale + *m.accuracyPpmRange * m.rangeVolts) * 1e-6;
        html += Format("±(%g ppm of reading", *m.accuracyPpmReading) +
                Format(" + %g ppm of range), 1 year", *m.accuracyPpmRange) + ": " +
                Format("±%.1f µV", uncertainty * 1e6) +
                Format(" = ±%.2f counts at full scale", uncertainty / countVolts) +
                Format("; test uncertainty ratio %.1f : 1",
                       run.limitCounts * countVolts / uncertainty) +
                " against the limit";
    } else {
        html +=
            "unknown: the meter's row gives no accuracy at these settings, so no test uncertainty "
            "ratio is stated. The errors below are what this meter read, no more.";
    }
    // Closes the accuracy cell that each branch above left open.
    html += "</td></tr></table>";
    if (run.version >= 2)
        html += DecisionV2(run, countVolts);
    else
        html +=
            "<p class=note>Decision rule: simple acceptance. A point passes when its measured "
            "error "
            "lies "
            "within ±" +
            Format("%g", run.limitCounts) +
            " count (1 count = " + Format("%.1f µV", countVolts * 1e6) +
            "); the meter's own uncertainty is not subtracted. Rounding the table to whole codes "
            "alone leaves up to ±0.5 count at every point. Codes 0 and 65535 are shown for "
            "information and not judged. Test points: ";
    // Test points as percentages separated by commas, with no comma before the first.
    for (size_t i = 0; i < run.testPoints.size(); ++i)
        html += (i ? ", " : "") + Format("%g %%", run.testPoints[i]);
    html += " of the code range.";
    if (run.version >= 2)
        html += Format(
                    " Each point is read at least twice and up to %g times, until the "
                    "standard deviation of the mean is at most ",
                    run.maxReadings) +
                Format("%g count.", run.noiseTargetCounts);
    // The map is described only when more than the two end points were fitted.
    if (run.fitPoints > 2)
        html += " The tables were made from a map through " + std::to_string(run.fitPoints) +
                " points measured from the low to the high end point (the green line: how far "
                "it lies from the straight line through the end points); a map that does not "
                "rise with the code, or departs by more than " +
                Format("%g", run.departureLimitCounts) +
                " counts, is taken for a meter or wiring fault.";
    html += "</p>";

    html +=
        "<h2>Summary</h2><table><tr><th>Channel</th><th>As found</th><th>Action taken</th><th>As "
        "left</th>"
        "<th>Table SHA-256 before / after</th></tr>";
    for (const RunChannel& c : run.channels) {
        // A channel without as-left points shows a dash instead of a verdict.
        const bool hasLeft = !PointsOf(run, c.channel, kAsLeft).empty();
        html +=
            "<tr><td>" + std::to_string(c.channel) + "</td><td>" +
            (PointsOf(run, c.channel, kAsFound).empty() ? "not measured" : Verdict(c.asFoundPass)) +
            "</td><td>" + Escape(ActionText(c)) +
            (c.note.empty() ? "" : "<br><span class=note>" + Escape(c.note) + "</span>") +
            "</td><td>" +
            (run.version >= 2 ? (hasLeft ? VerdictText(c.verdict) : "&mdash;")
                              : (hasLeft ? Verdict(c.asLeftPass) : "&mdash;")) +
            "</td><td style='font-family:monospace;font-size:8pt'>" +
            Escape(c.sha256Before.substr(0, 16)) + "&hellip;<br>" +
            Escape(c.sha256After.substr(0, 16)) + "&hellip;</td></tr>";
    }
    html += "</table>";
    for (const RunChannel& c : run.channels) {
        // Each channel is its own section, which the stylesheet keeps from breaking across pages.
        html += "<section><h2>Channel " + std::to_string(c.channel) + "</h2>" + Chart(run, c);
        // Fit figures exist only for an automatic calibration, not for a verification.
        if (run.command == "auto")
            html += "<p class=note>Fit: " + std::to_string(c.fitPasses) + " passes, " +
                    std::to_string(c.fitReadings) + " readings, last move " +
                    Format("%.3f", c.fitLastMove) + " count, " +
                    (!c.converged     ? "<span class=fail>not converged</span>"
                     : c.noiseLimited ? "converged as far as the readings' noise allows"
                                      : "converged") +
                    "." + MapText(run, c) + "</p>";
        // These headers must keep the same columns as PointRows writes for the record's version.
        html +=
            "<table class=points><tr><th>Phase</th><th>Code</th><th>Nominal (V)</th><th>Measured "
            "(V)</th>"
            "<th>Error (V)</th><th>Error (counts)</th>" +
            std::string(run.version >= 2 ? "<th>n</th><th>s (µV)</th><th>U, k=2 (counts)</th>"
                                           "<th>TUR</th><th>Verdict</th>"
                                         : "<th>Result</th>") +
            "</tr>" + PointRows(run, c.channel, countVolts) + "</table>" +
            (run.version >= 2 ? Budget(run, c.channel, countVolts) : std::string()) + "</section>";
    }
    return html + "</body></html>\n";
}

}  // namespace record
