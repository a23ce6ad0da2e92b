#pragma once
// A version 3 record's certificate (or report that says it is none) as one model of its
// content, in the order a certificate reads; the HTML (Certificate.cpp) and the PDF
// (Pdf.cpp) only lay it out.

#include <cstdint>
#include <string>
#include <vector>

#include "record/RunRecord.h"

namespace record {

inline constexpr char kCertificateTitle[] = "Calibration certificate";
inline constexpr char kReportTitle[] = "Calibration report (not a certificate)";
inline constexpr char kUnfinishedTitle[] =
    "Calibration report of an unfinished run (not a certificate)";
// The result of a record without an end.
inline constexpr char kUnfinishedResult[] =
    "unfinished: the record has no end (the run stopped before it was done, or goes on)";
// A certificate's record before its review: what it will say, numbered and dated by nobody.
inline constexpr char kDraftTitle[] = "Draft calibration certificate";
inline constexpr char kDraftMark[] = "Draft — not a certificate";
inline constexpr char kOnlyTheItem[] = "The results relate only to the item calibrated.";

struct DocTable {
    std::vector<std::string> header;  // empty: rows of a heading cell and its value
    std::vector<std::vector<std::string>> rows;
    std::vector<double> widths{};  // relative column widths; empty: even
    bool monospace = false;        // hashes
};

struct DocBlock {
    enum class Kind { Heading, Paragraph, Table, Chart };
    Kind kind = Kind::Paragraph;
    std::string text{};  // a heading's or a paragraph's
    DocTable table{};
    uint32_t channel = 0;  // a chart's
};

struct Document {
    std::string title;   // kCertificateTitle, kReportTitle or kUnfinishedTitle
    std::string number;  // on every page
    std::string laboratory;
    std::string watermark;  // across every page of a draft; empty otherwise
    std::vector<DocBlock> blocks;
};

Document BuildCertificate(const Run& run, const std::string& recordSha256);
std::string CertificateHtml(const Document& document, const Run& run);

// Verdicts are coloured wherever they stand.
enum class VerdictTone { None, Pass, Fail, Conditional };
VerdictTone ToneOf(const std::string& cell);

// A chart's series: error in counts against code, each error with its U as a bar.
struct ChartSeries {
    std::vector<std::pair<double, double>> points;  // code, counts
    const char* colour;
    const char* name;
    std::vector<double> uncertainty{};  // U in counts, one per point; 0: not stated
};
std::vector<ChartSeries> ChartOf(const Run& run, const RunChannel& channel);
// Some point of the chart has its U.
bool HasBars(const std::vector<ChartSeries>& series);
// The chart's half height in counts: the limit and every error with its bar inside it.
double ChartExtent(const Run& run, const std::vector<ChartSeries>& series);

// Shared with the report of versions 1 and 2 (Report.cpp).
std::string EscapeHtml(const std::string& text);
std::string FormatNumber(const char* format, double value);  // one number, any length
std::string ChannelAction(const RunChannel& channel);        // the action taken, in words
std::string ChartSvg(const Run& run, const RunChannel& channel);
std::string ChannelMap(const Run& run, const RunChannel& channel);  // " Nonlinearity map: ..."

}  // namespace record
