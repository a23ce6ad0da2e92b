// The certificate's content in the order a certificate reads (ISO/IEC 17025 7.8.2.1,
// 7.8.4.1), and its HTML: @page margin boxes carry the number and "page x of y" onto every
// printed page, thead repeats each table's header.
#include "record/Certificate.h"

#include <cmath>
#include <cstdio>
#include <iterator>

#include "calibration/Counts.h"
#include "calibration/Decision.h"
#include "calibration/Ranges.h"
#include "calibration/Uncertainty.h"

namespace record {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Keeps the long concatenations below short: FormatNumber with one printf-style format and one
// double.
std::string F(const char* format, double value) {
    return FormatNumber(format, value);
}
// Gives the fallback wording only for a truly empty field; a field of spaces is printed as it
// stands.
std::string Or(const std::string& text, const char* otherwise) {
    return text.empty() ? otherwise : text;
}
// Prints at least four upper-case hex digits after 0x, so 255 gives 0x00FF and 65536 gives
// 0x10000; the 16-byte buffer holds any uint32_t (0x plus eight digits and the terminator).
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// k and ν_eff beside a U where k is not the usual 2 (as printed, to two decimals).
std::string CoverageText(const RunPoint& p) {
    // Compares k and the usual factor as they print, so k = 2.004 reads 2.00 and shows nothing,
    // while k = 2.01 is shown.
    if (F("%.2f", p.k) == F("%.2f", calibration::kCoverageFactor)) return "";
    // ν_eff follows k only when the point carries effective degrees of freedom.
    return F(", k = %.2f", p.k) +
           (p.effectiveDof ? F(", ν_eff = %.0f", *p.effectiveDof) : std::string());
}

// Collects blocks in the order they are added. BuildCertificate moves them into the Document, and
// CertificateHtml renders them in that same order.
class Builder {
  public:
    void Heading(const std::string& text) { blocks.push_back({DocBlock::Kind::Heading, text}); }
    void Paragraph(const std::string& text) { blocks.push_back({DocBlock::Kind::Paragraph, text}); }
    // Builds a headerless two-column table of label and value at 28 % and 72 %. The empty header
    // is what CertificateHtml takes as a field table, printing each row's first cell as a th.
    void Fields(Rows rows) {
        DocBlock b{DocBlock::Kind::Table};
        b.table.rows = std::move(rows);
        b.table.widths = {0.28, 0.72};
        blocks.push_back(b);
    }
    // Takes one width fraction per column; every set passed below sums to 1. With monospace set,
    // CertificateHtml gives the table the mono class.
    void Table(std::vector<std::string> header, Rows rows, std::vector<double> widths,
               bool monospace = false) {
        DocBlock b{DocBlock::Kind::Table};
        b.table = {std::move(header), std::move(rows), std::move(widths), monospace};
        blocks.push_back(b);
    }
    // Stores only the channel number; CertificateHtml looks that channel up in the run and draws
    // its chart when rendering.
    void Chart(uint32_t channel) {
        DocBlock b{DocBlock::Kind::Chart};
        b.channel = channel;
        blocks.push_back(b);
    }
    std::vector<DocBlock> blocks;
};

// The checks run in order. An unfinished run is reported as unfinished even if interrupted, and a
// finished but interrupted run never reaches the pass or fail tests.
std::string ResultText(const Run& run) {
    if (!run.Finished()) return kUnfinishedResult;
    if (run.interrupted) return "stopped before the end";
    if (run.Passed()) return "pass";
    if (run.Undecided()) return "no fail, but not every verdict is a plain pass";
    return "fail";
}

// Under the simple rule a TUR below 4 : 1 leaves a false pass's probability unbounded by
// anything the certificate states.
std::string UncontrolledRiskText(const Run& run) {
    // Skips informational points and points without a ratio; the lowest remaining TUR decides.
    std::optional<double> lowest;
    for (const RunPoint& p : run.points)
        if (!p.information && p.ratio && (!lowest || *p.ratio < *lowest)) lowest = p.ratio;
    // Returns empty when no point has a ratio or the lowest reaches the least ratio. Otherwise a
    // lowest TUR of 3.24 prints as "3.2 : 1".
    if (!lowest || *lowest >= calibration::kLeastTestUncertaintyRatio) return "";
    return " The risk of a false pass is not controlled: the lowest test uncertainty ratio is " +
           F("%.1f", *lowest) + " : 1, below " + F("%g", calibration::kLeastTestUncertaintyRatio) +
           " : 1.";
}

std::string LimitSourceText(const Run& run) {
    // The Method table shows this value; DecisionText words the same empty case as a full
    // sentence.
    return Or(run.limitSource, "not stated");
}

std::string DecisionText(const Run& run, double countVolts) {
    // The statement of conformity names where the limit it is made against comes from.
    std::string text =
        run.limitSource.empty()
            ? "The source of the limit of ±" + F("%g count", run.limitCounts) + " is not stated. "
            : "The limit of ±" + F("%g count", run.limitCounts) + " is from " + run.limitSource +
                  ". ";
    // Any decisionRule other than "simple" gets the guarded-acceptance wording. The closing part
    // on the size of a count and on U is common to both.
    if (run.decisionRule == "simple")
        text +=
            "Simple acceptance (ILAC-G8:09/2019, guard band zero): a point passes when its "
            "measured error lies within ±" +
            F("%g", run.limitCounts) +
            " count. Risk: a point measured just inside the limit may lie beyond it with a "
            "probability of up to 50 %; the test uncertainty ratio (TUR, limit / U) of each "
            "point, given with the results, says how much that weighs." +
            UncontrolledRiskText(run);
    else
        text += "Guarded acceptance (ILAC-G8:09/2019, guard band w = U): with the limit of " +
                F("%g", run.limitCounts) +
                " count, a point passes when |error| ≤ limit − U and fails when |error| > limit + "
                "U; between the two it is a "
                "conditional pass (measured within the limit) or a conditional fail. Risk: a "
                "stated pass lies beyond the limit with a probability of at most about 2.5 % "
                "(a coverage of about 95 %, normal distribution); a point whose U is not stated "
                "has no verdict.";
    // countVolts is volts per count. A value of 0.00015259 V prints "1 count = 152.6 µV".
    return text + " 1 count = " + F("%.1f µV", countVolts * 1e6) +
           ". U is the expanded uncertainty for a coverage probability of about 95 % after "
           "JCGM 100:2008: k = 2, or Student's t at the effective degrees of freedom ν_eff "
           "(Welch–Satterthwaite) where the repeatability weighs (k and ν_eff are given where "
           "k ≠ 2); the terms are the meter's accuracy (rectangular), half a step of its "
           "resolution (rectangular), the repeatability of the readings (s/√n, with s pooled "
           "from the channel's other points where the budget says so) and any term the "
           "technician added. The DAC's "
           "rounding to whole codes (up to ±0.5 count) is part of the error measured, not of "
           "its uncertainty. Codes 0 and 65535 are shown for information and not judged.";
}

// Builds the Method section. Test points are joined with commas, each printed with %g and a
// percent sign, so {10, 50, 90} gives "10 %, 50 %, 90 %".
void Method(Builder& b, const Run& run, double countVolts) {
    std::string points;
    for (size_t i = 0; i < run.testPoints.size(); ++i)
        points += (i ? ", " : "") + F("%g %%", run.testPoints[i]);
    const RunMeter& m = run.meter;
    // The fit wording follows run.command. "desktop" and "auto" each have their own text; any
    // other command keeps this verification wording. For auto, more than two fit points means a
    // mapped table.
    std::string fit = "none (verification only)";
    if (run.command == "desktop")
        fit =
            "where a channel was trimmed automatically, end points by least squares as "
            "praxen-cal auto fits them, rounded to whole counts; otherwise trimmed by hand "
            "against the meter; a straight-line table";
    else if (run.command == "auto")
        fit = run.fitPoints > 2
                  ? "end points by least squares with confirming passes; the table from a map "
                    "through " +
                        std::to_string(run.fitPoints) +
                        " points measured across the span (departure limit " +
                        F("%g", run.departureLimitCounts) + " counts)"
                  : "end points by least squares over four readings near the ends, confirmed "
                    "by passes at the computed codes; a straight-line table";
    b.Heading("Method");
    // Rows print in this order. The Integration row names an adjusting NPLC only when nplcAdjust
    // is positive, so a verification run shows just the verifying one.
    b.Fields({
        {"Procedure", run.procedureReference.empty()
                          ? std::string("not given (no lab profile)")
                          : run.procedureReference + ", version " + run.procedureVersion},
        {"Operation", run.command == "auto"
                          ? "adjustment: as found, adjusted, as left (praxen-cal auto)"
                      : run.command == "desktop"
                          ? "adjustment at the desktop program: as found, adjusted, as left "
                            "(praxen-abscal)"
                          : "verification as found, no adjustment (praxen-cal verify)"},
        {"Range", run.range},
        {"Test points", points + " of the code range; codes 0 and 65535 for information"},
        {"Limit", "±" + F("%g count", run.limitCounts) +
                      F(" (±%.1f µV)", run.limitCounts * countVolts * 1e6)},
        {"Limit source", LimitSourceText(run)},
        {"Fit", fit},
        {"Settling", std::to_string(run.settlingMs) + " ms before each reading"},
        {"Integration", (m.nplcAdjust > 0 ? F("NPLC %g adjusting, ", m.nplcAdjust) : "") +
                            F("NPLC %g verifying", m.nplcVerify)},
        {"Readings", "at least 2 and up to " + std::to_string(run.maxReadings) +
                         " at each point, until the standard deviation of the mean is at most " +
                         F("%g count", run.noiseTargetCounts)},
        {"Software",
         (run.command == "desktop" ? "praxen-abscal " : "praxen-cal ") + run.toolVersion},
    });
}

// Lists the meter's identity, register entry, settings, accuracy and resolution. Then comes a
// traceability paragraph whose wording depends on whether the meter is registered and whether its
// accuracy is stated.
void ReferenceStandard(Builder& b, const Run& run, double countVolts) {
    const RunMeter& m = run.meter;
    Rows rows{{"Meter (*IDN?)", m.idn}};
    if (const auto& r = m.registered) {
        rows.push_back({"Register entry", r->name});
        rows.push_back({"Model, serial", r->model + ", " + r->serial});
        rows.push_back({"Identity", r->identity});
        rows.push_back({"Asset", r->asset});
        rows.push_back({"Calibration certificate", r->certificate});
        rows.push_back({"Certificate issued by", Or(r->calibratedBy, "not given in the register")});
        // A negative daysToDue means the meter was used past its due date: -3 prints "OVERDUE by 3
        // days when used". Zero counts as days left.
        rows.push_back({"Calibrated, due",
                        r->calibrated + ", due " + r->due +
                            (r->daysToDue < 0
                                 ? " (OVERDUE by " + std::to_string(-r->daysToDue) +
                                       " days when used: --allow-overdue)"
                                 : " (" + std::to_string(r->daysToDue) + " days left when used)")});
    } else {
        // Without a register entry there is no serial, certificate or due date to show, and the
        // traceability paragraph below says it is not stated.
        rows.push_back({"Register entry",
                        "none: the meter was named by its resource only; its serial, "
                        "certificate and due date are not stated"});
    }
    rows.push_back({"Resource", m.resource});
    rows.push_back({"Command set", m.family + (m.warning.empty() ? "" : " (" + m.warning + ")")});
    rows.push_back({"Settings", "DC volts, fixed " + F("%g V", m.rangeVolts) + " range, autozero " +
                                    (m.autozero ? "on" : "off") + ", input impedance " +
                                    m.impedance});
    // Accuracy is printed only when both ppm terms are present. With either missing, the
    // accuracyNotStated reason is shown instead.
    rows.push_back({"Accuracy", m.accuracyPpmReading && m.accuracyPpmRange
                                    ? F("±(%g ppm of reading", *m.accuracyPpmReading) +
                                          F(" + %g ppm of range), ", *m.accuracyPpmRange) +
                                          m.accuracyInterval + "; " + m.accuracyConditions
                                    : "not stated: " + m.accuracyNotStated});
    // Gives resolution in µV and as a fraction of a count. For example, 1 µV against 152.6 µV per
    // count prints "1.0 µV (0.007 count)".
    rows.push_back({"Resolution", F("%.1f µV", m.resolutionVolts * 1e6) +
                                      F(" (%.3f count), ", m.resolutionVolts / countVolts) +
                                      m.resolutionSource});
    if (!m.modelWarning.empty()) rows.push_back({"Warning", m.modelWarning});
    b.Heading("Reference standard");
    b.Fields(std::move(rows));
    // The traceability wording repeats the accuracy test above, so the paragraph and the Accuracy
    // row agree on whether the meter's accuracy is in the uncertainties.
    if (const auto& r = m.registered)
        b.Paragraph(
            "Traceability: the measurements are traceable to the SI through the "
            "calibration of the reference meter " +
            r->name + " (asset " + r->asset + "), certificate " + r->certificate + " of " +
            r->calibrated + ", due " + r->due + "." +
            (m.accuracyPpmReading && m.accuracyPpmRange
                 ? " The uncertainties stated include its specified accuracy under the "
                   "conditions given."
                 : " The uncertainties stated do not include its accuracy, which is not "
                   "stated.") +
            (r->daysToDue < 0 ? " The meter was past its due date when used." : ""));
    else
        b.Paragraph("Traceability: not stated. The meter is not in the laboratory's register.");
}

// A phase's verdict from its judged points: the worst of them.
std::string PhaseVerdict(const Run& run, uint32_t channel, const std::string& phase) {
    // Lists verdicts from worst to best; a point's verdict is matched only on its whole text. For
    // example, points with pass, conditional pass and pass give "conditional pass".
    static const char* const kWorstFirst[] = {"fail", "conditional fail", "not stated",
                                              "conditional pass", "pass"};
    bool measured = false;
    // Starts at the index of "pass", the best verdict.
    size_t worst = std::size(kWorstFirst) - 1;
    for (const RunPoint& p : run.points) {
        if (p.channel != channel || p.phase != phase) continue;
        measured = true;
        // Compares only indices below the current worst, so each point can lower worst but never
        // raise it.
        for (size_t i = 0; i < worst; ++i)
            if (p.verdict == kWorstFirst[i]) worst = i;
    }
    // A phase with no points for this channel prints "not measured" for as found and a dash for as
    // left.
    if (!measured) return phase == kAsFound ? "not measured" : "—";
    return kWorstFirst[worst];
}

// Adds a summary table with one row per channel. Then, for each channel, come a heading, its
// chart, an optional fit paragraph and a table of its points.
void Results(Builder& b, const Run& run, double countVolts) {
    b.Heading("Results");
    Rows summary;
    // The last column uses the channel's own verdict text when set, and otherwise its passed flag
    // as pass or fail.
    for (const RunChannel& c : run.channels)
        summary.push_back({std::to_string(c.channel), PhaseVerdict(run, c.channel, kAsFound),
                           ChannelAction(c) + (c.note.empty() ? "" : ": " + c.note),
                           PhaseVerdict(run, c.channel, kAsLeft),
                           c.verdict.empty() ? (c.passed ? "pass" : "fail") : c.verdict});
    b.Table({"Channel", "As found", "Action", "As left", "Verdict"}, std::move(summary),
            {0.09, 0.15, 0.46, 0.13, 0.17});
    for (const RunChannel& c : run.channels) {
        b.Heading("Channel " + std::to_string(c.channel));
        b.Chart(c.channel);
        // At the desktop program a channel has a fit only when it was trimmed automatically.
        if ((run.command == "auto" || (run.command == "desktop" && c.fitPasses > 0)) &&
            c.action != "not done")
            b.Paragraph("Fit: " + std::to_string(c.fitPasses) + " passes, " +
                        std::to_string(c.fitReadings) + " readings, last move " +
                        F("%.3f count, ", c.fitLastMove) +
                        (!c.converged     ? "not converged"
                         : c.noiseLimited ? "converged as far as the readings' noise allows"
                                          : "converged") +
                        "; end points " + F("%.2f", c.low) + " / " + F("%.2f", c.high) + "." +
                        ChannelMap(run, c));
        Rows rows;
        // As-found rows come before as-left rows whatever order run.points holds them in; within
        // each phase the points keep their order.
        for (const char* phase : {kAsFound, kAsLeft})
            for (const RunPoint& p : run.points) {
                if (p.channel != c.channel || p.phase != phase) continue;
                // Gives U in µV with its size in counts in brackets, then k and ν_eff where k is
                // not 2. The TUR cell stays empty for informational points and for points without
                // a ratio.
                rows.push_back(
                    {p.phase == kAsFound ? "as found" : "as left", Hex(p.code),
                     F("%+.6f", p.nominal), F("%+.6f", p.measured), F("%+.1f", p.errorVolts * 1e6),
                     F("%+.3f", p.errorCounts),
                     p.uncertaintyVolts
                         ? F("%.1f", *p.uncertaintyVolts * 1e6) +
                               F(" (%.2f)", *p.uncertaintyVolts / countVolts) + CoverageText(p)
                         : std::string("not stated"),
                     p.ratio && !p.information ? F("%.1f : 1", *p.ratio) : "", p.verdict});
            }
        // A channel without points gets a sentence instead of an empty table; its heading and
        // chart have already been added.
        if (rows.empty()) {
            b.Paragraph("Nothing was measured on this channel.");
            continue;
        }
        b.Table({"Phase", "Code", "Nominal (V)", "Measured (V)", "Error (µV)", "Error (counts)",
                 "U: µV (counts)", "TUR", "Verdict"},
                std::move(rows), {0.09, 0.08, 0.12, 0.12, 0.1, 0.1, 0.15, 0.07, 0.17});
    }
}

}  // namespace

// Assembles the whole document from the run. recordSha256 is only printed in the closing
// paragraph; an empty one says the hash was not kept.
Document BuildCertificate(const Run& run, const std::string& recordSha256) {
    // A run that did not finish has no results to certify, whatever it was begun as.
    // A run that measured nothing as left is no calibration, whatever was asked of it.
    const bool certificate =
        run.certificate.isCertificate && run.Finished() && run.MeasuredAsLeft();
    // Requires a certificate before a draft can exist, so a draft flag on an unfinished or failed
    // run still yields a report, not a draft.
    const bool draft = certificate && run.certificate.draft;
    // Picks the title in order of precedence: draft, certificate, finished report, unfinished
    // report. Only a draft carries the draft mark, as both its number and its watermark.
    Document d{draft            ? kDraftTitle
               : certificate    ? kCertificateTitle
               : run.Finished() ? kReportTitle
                                : kUnfinishedTitle,
               draft ? std::string(kDraftMark) : run.certificate.number,
               run.laboratory.name,
               draft ? kDraftMark : "",
               {}};
    const calibration::OutputRange* range = calibration::FindRange(run.range);
    // Derives volts per count from the range's span. An unknown range gives 1, so a count is then
    // taken as one volt in every µV figure below.
    const double countVolts = range != nullptr ? range->spanVolts / calibration::kLastCode : 1;
    Builder b;
    // The label follows the certificate flag, so a report made without --certificate is headed
    // "Report number".
    b.Fields({{certificate ? "Certificate number" : "Report number",
               draft ? "none: a draft is numbered when it is approved" : run.certificate.number},
              {"Result", ResultText(run) + " (" + run.decisionRule + " decision rule)"}});
    if (draft)
        b.Paragraph(
            "This draft is not a calibration certificate: it has not been reviewed. "
            "praxen-cal approve issues it, with its number and date of issue, once it is.");
    // Only the first explanation that applies appears. A finished certificate, draft or not, gets
    // none here; a draft has its own paragraph above.
    if (!run.Finished())
        b.Paragraph(
            "This report is not a calibration certificate: its record has no end, so the run "
            "did not finish (it was killed, the machine went off, or it goes on), and what "
            "follows is what it had recorded until then.");
    else if (!run.MeasuredAsLeft())
        b.Paragraph(
            "This report is the record of a failed attempt: no channel was measured as left, "
            "so it is no calibration certificate.");
    else if (!certificate)
        b.Paragraph(
            "This report is not a calibration certificate: it was made without "
            "--certificate, and what a certificate states may be missing from it.");
    b.Heading("Laboratory");
    b.Fields({{"Name", Or(run.laboratory.name, "not given (no lab profile)")},
              {"Address", Or(run.laboratory.address, "not given")},
              {"Accreditation", Or(run.laboratory.accreditation, "none stated")}});
    b.Heading("Customer");
    b.Fields({{"Customer", Or(run.item.customer, "not given")},
              {"Address or contact", Or(run.item.customerAddress, "not given")}});
    b.Heading("Item calibrated");
    std::string channels;
    for (const RunChannel& c : run.channels)
        channels += (channels.empty() ? "" : ", ") + std::to_string(c.channel);
    // The description is the board name followed by the item's description, so an empty
    // description leaves just the board name.
    b.Fields({{"Description", run.boardName + " " + run.item.description},
              {"Asset", run.item.asset.empty()
                            ? std::string("not given")
                            : run.item.asset + " (as the laboratory labels it: the board's "
                                               "device library reads no serial number)"},
              {"Product ID", Hex(run.productId)},
              {"Slot", std::to_string(run.slot)},
              {"Board name", run.boardName},
              {"Channels", Or(channels, "none")}});
    b.Heading("Dates and place");
    // The calibration period is printed as recorded, started to ended. The issue date falls back
    // to "not issued" when the run gives none.
    b.Fields({{"Calibration", run.started + " to " + run.ended},
              {"Issue", draft ? std::string("not issued: a draft")
                              : Or(run.certificate.issued, "not issued: the run did not finish")},
              {"Location", Or(run.item.location, "not given")}});
    Method(b, run, countVolts);
    b.Heading("Environment");
    b.Fields({{"Temperature", run.temperatureC ? F("%.1f °C", *run.temperatureC) : "not given"},
              {"Relative humidity",
               run.humidityPercent ? F("%.0f %%", *run.humidityPercent) : "not given"}});
    ReferenceStandard(b, run, countVolts);
    Results(b, run, countVolts);
    b.Heading("Decision rule");
    b.Paragraph(DecisionText(run, countVolts));
    b.Heading("Adjustments");
    Rows tables;
    for (const RunChannel& c : run.channels)
        tables.push_back({std::to_string(c.channel), c.action, c.sha256Before, c.sha256After});
    b.Table({"Channel", "Action", "Table SHA-256 before", "Table SHA-256 after"}, std::move(tables),
            {0.09, 0.13, 0.39, 0.39}, true);
    // find_last_of returns npos when the path has no '/', and npos + 1 wraps to 0, so the whole
    // name is kept.
    if (!run.backupFolder.empty())
        // The folder's name, which the laboratory's records find it by; its place on this
        // machine is none of the certificate's business.
        b.Paragraph("The tables as found are kept in the laboratory's backup " +
                    run.backupFolder.substr(run.backupFolder.find_last_of('/') + 1) + ".");
    b.Paragraph(kOnlyTheItem);
    b.Heading("Authorisation");
    // The signature cell is empty for reports and drafts; only an issued certificate states
    // whether it is signed.
    b.Fields({{"Performed by", Or(run.technician, "not given")},
              {"Approved by", draft ? std::string("not yet: a draft")
                              : run.approvedByName.empty()
                                  ? std::string("not given")
                                  : run.approvedByName + ", " + run.approvedByRole},
              {"Date of issue", draft ? std::string("not issued: a draft")
                                      : Or(run.certificate.issued, "not issued")},
              {"Signature", !certificate || draft ? std::string()
                            : run.certificate.signer.empty()
                                ? std::string("unsigned: no signing certificate was given")
                                : "signed electronically by " + run.certificate.signer +
                                      " (PAdES, in the PDF: any PDF reader verifies it)"}});
    // States the record's SHA-256 when one was given, so the printed text can be matched to the
    // exact RUN.json it came from.
    b.Paragraph(recordSha256.empty()
                    ? "Rendered from a RUN.json whose SHA-256 was not kept."
                    : "Rendered from RUN.json, SHA-256 " + recordSha256 +
                          "; praxen-cal report refuses a RUN.json altered after issue.");
    // Hands the blocks to the document only after every section is added, so the Builder's order
    // is the document's order.
    d.blocks = std::move(b.blocks);
    return d;
}

// Maps a cell's text to a colour tone by its whole text, so a sentence containing "pass" stays
// None. "not done" shows as a fail and "not stated" as conditional.
VerdictTone ToneOf(const std::string& cell) {
    if (cell == "pass") return VerdictTone::Pass;
    if (cell == "fail" || cell == "conditional fail" || cell == "not done")
        return VerdictTone::Fail;
    if (cell == "conditional pass" || cell == "not stated") return VerdictTone::Conditional;
    return VerdictTone::None;
}

namespace {

// Text for a CSS string: quotes, backslashes and '<' (no "</style>") as escapes.
std::string CssString(const std::string& text) {
    // Turns each escaped character into a backslash, its hex code and a space that ends the
    // escape: '"' gives \22, '<' gives \3C and a newline gives \A. Other bytes, UTF-8 included,
    // pass through unchanged.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '<' || c == '\n') {
            char escape[8];
            // The largest escape, \FF and a space, is four characters plus the terminator, within
            // the 8-byte buffer.
            std::snprintf(escape, sizeof escape, "\\%X ", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Cell(const char* tag, const std::string& text) {
    // Indexes the class names by VerdictTone's numeric value, so these entries must stay in the
    // enum's order.
    static const char* const kClasses[] = {"", " class=pass", " class=fail", " class=cond"};
    return std::string("<") + tag + kClasses[static_cast<int>(ToneOf(text))] + ">" +
           EscapeHtml(text) + "</" + tag + ">";
}

}  // namespace

std::string CertificateHtml(const Document& d, const Run& run) {
    // Any paper value other than "Letter" gives A4.
    const std::string size = run.certificate.paper == "Letter" ? "letter" : "A4";
    // The margin boxes put title and number at the top of every page and the laboratory and page
    // count at the bottom. Their text sits inside CSS rather than HTML, so it goes through
    // CssString.
    std::string html =
        "<!DOCTYPE html><html lang=en><head><meta charset=utf-8><title>" + EscapeHtml(d.title) +
        " " + EscapeHtml(d.number) +
        "</title><style>"
        "@page{size:" +
        size +
        ";margin:20mm 14mm 18mm 14mm;"
        "@top-left{content:" +
        CssString(d.title) +
        ";font:9pt 'DejaVu Sans',sans-serif}"
        "@top-right{content:" +
        CssString(d.number) +
        ";font:9pt 'DejaVu Sans',sans-serif}"
        "@bottom-left{content:" +
        CssString(d.laboratory) +
        ";font:8pt 'DejaVu Sans',sans-serif}"
        "@bottom-right{content:\"page \" counter(page) \" of \" counter(pages);"
        "font:9pt 'DejaVu Sans',sans-serif}}"
        "body{font-family:'DejaVu Sans',sans-serif;font-size:9pt;margin:1.5em;color:#111}"
        "h1{font-size:15pt;margin:0}h2{font-size:11pt;margin:1.2em 0 .3em;break-after:avoid}"
        "table{border-collapse:collapse;width:100%;margin:.3em 0}"
        // A word longer than its column (a long asset or customer name) breaks inside it.
        "td,th,p{overflow-wrap:anywhere}"
        "td,th{border:1px solid #999;padding:2px 5px;text-align:left;vertical-align:top}"
        "thead th{background:#eee}thead{display:table-header-group}tr{break-inside:avoid}"
        "table.fields th{width:28%;background:#f4f4f4;font-weight:normal}"
        "table.mono td{font-family:'DejaVu Sans Mono',monospace;font-size:7pt;"
        "word-break:break-all}"
        ".pass{color:#060;font-weight:bold}.fail{color:#b00;font-weight:bold}"
        ".cond{color:#a60;font-weight:bold}.number{font-size:11pt;margin:.2em 0 1em}"
        "svg{width:100%;max-width:640px;height:auto;break-inside:avoid}"
        "@media print{body{margin:0}}" +
        (d.watermark.empty() ? std::string()
                             : "body::before{content:" + CssString(d.watermark) +
                                   ";position:fixed;top:45%;left:0;right:0;text-align:center;"
                                   "font-size:42pt;font-weight:bold;color:rgba(180,0,0,.16);"
                                   "transform:rotate(-30deg);z-index:-1;pointer-events:none}") +
        "</style></head><body><h1>" + EscapeHtml(d.title) + "</h1><p class=number>" +
        EscapeHtml(d.number) + "</p>";
    // Renders blocks in the Builder's order; a heading or paragraph is escaped text in an h2 or p.
    for (const DocBlock& b : d.blocks) {
        switch (b.kind) {
            case DocBlock::Kind::Heading:
                html += "<h2>" + EscapeHtml(b.text) + "</h2>";
                break;
            case DocBlock::Kind::Paragraph:
                html += "<p>" + EscapeHtml(b.text) + "</p>";
                break;
            case DocBlock::Kind::Chart:
                // Looks the chart up by channel number; each run channel with that number adds its
                // SVG.
                for (const RunChannel& c : run.channels)
                    if (c.channel == b.channel) html += ChartSvg(run, c);
                break;
            case DocBlock::Kind::Table: {
                const DocTable& t = b.table;
                // Chooses the class from the table's shape: no header gives fields, monospace
                // gives mono, and any other table gives results.
                html += std::string("<table class=") +
                        (t.header.empty() ? "fields"
                         : t.monospace    ? "mono"
                                          : "results") +
                        ">";
                if (!t.header.empty()) {
                    html += "<thead><tr>";
                    for (const std::string& h : t.header) html += "<th>" + EscapeHtml(h) + "</th>";
                    html += "</tr></thead>";
                }
                html += "<tbody>";
                for (const auto& row : t.rows) {
                    html += "<tr>";
                    for (size_t i = 0; i < row.size(); ++i)
                        html += t.header.empty() && i == 0 ? "<th>" + EscapeHtml(row[i]) + "</th>"
                                                           : Cell("td", row[i]);
                    html += "</tr>";
                }
                html += "</tbody></table>";
                break;
            }
        }
    }
    // The closing tags end with a newline, so the file written from this string ends in one.
    return html + "</body></html>\n";
}

}  // namespace record
