// The certificate as PDF, read back with poppler's pdftotext: a long text wraps inside its
// column, a word longer than a line is broken across lines, and nothing is drawn past the
// page's margins (each word's box, as pdftotext -bbox gives it).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CalProcess.h"
#include "record/Pdf.h"
#include "record/RunRecord.h"

namespace record {
namespace {

constexpr double kPointsPerMm = 72 / 25.4;
constexpr double kSideMarginMm = 14;  // the PDF's left and right margins
constexpr double kSlackPoints = 0.5;  // pdftotext's rounding of a glyph's box

using caltest::Capture;

// A word of `length` letters and digits, no space in it, and recognisable at each place.
std::string LongWord(const std::string& stem, size_t length) {
    std::string word = stem;
    for (size_t i = 0; word.size() < length; ++i) word += static_cast<char>('a' + i % 26);
    return word.substr(0, length);
}

Run LongTextRun() {
    Run run;
    run.command = "verify";
    run.toolVersion = "1.0.0";
    run.productId = 0x8070;
    run.boardName = "PX-DA16";
    run.range = "±10V";
    run.decisionRule = "guarded";
    run.limitCounts = 1;
    run.testPoints = {50};
    run.technician = "T. Nician";
    run.started = "2026-12-17T08:00:00Z";
    run.ended = "2026-12-17T08:05:00Z";
    run.meter.resource = "tcp:127.0.0.1:5025";
    run.meter.idn = "Keysight Technologies,34465A,MY00000001,A.03";
    run.certificate.number = "ECL-000001";
    run.certificate.isCertificate = true;
    run.certificate.issued = "2026-12-17T08:10:00Z";
    run.laboratory = {LongWord("LABNAME", 200), "1 Bench Street", ""};
    run.procedureReference = "WI-ELEC-017";
    run.procedureVersion = "3";
    std::string address;
    for (int i = 0; i < 30; ++i) address += "Street" + std::to_string(i) + " ";
    run.item = {LongWord("ASSETID", 200), LongWord("CUSTOMERNAME", 200), "Bench 2",
                "analog-output board, 1 channel", address + LongWord("POSTBOX", 150)};
    run.limitSource = LongWord("SOURCE", 120);
    RunChannel c;
    c.channel = 0;
    c.verdict = "pass";
    c.passed = true;
    c.sha256Before = std::string(64, 'a');
    c.note = LongWord("NOTE", 180);
    run.channels.push_back(c);
    RunPoint p{"as-found", 0, 0x8000, 0.000153, 0.000200, 47e-6, 0.154, 1, false, "pass"};
    p.uncertaintyVolts = 60e-6;
    run.points.push_back(p);
    return run;
}

struct Word {
    double xMin, xMax;
    std::string text;
};

TEST(Pdf, LongTextsWrapInsideTheirColumnAndThePage) {
    if (Capture("command -v pdftotext >/dev/null 2>&1").first != 0)
        GTEST_SKIP() << "poppler-utils not installed";
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "record_pdf_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    const record::Run run = LongTextRun();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("long-" + std::to_string(::getpid()) + ".pdf"))
            .string();
    for (const char* paper : {"A4", "Letter"}) {
        SCOPED_TRACE(paper);
        std::ofstream(path, std::ios::binary) << DrawPdf(run, std::string(64, 'c'), paper);
        const auto [status, xhtml] = Capture("pdftotext -bbox '" + path + "' -");
        ASSERT_EQ(status, 0);
        const std::regex page("<page width=\"([0-9.]+)\"");
        std::smatch size;
        ASSERT_TRUE(std::regex_search(xhtml, size, page));
        const double width = std::stod(size[1]);
        const std::regex word(
            "<word xMin=\"([0-9.]+)\" yMin=\"[0-9.]+\" xMax=\"([0-9.]+)\" "
            "yMax=\"[0-9.]+\">([^<]*)</word>");
        std::vector<Word> words;
        for (auto it = std::sregex_iterator(xhtml.begin(), xhtml.end(), word);
             it != std::sregex_iterator(); ++it)
            words.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
        ASSERT_GT(words.size(), 100u);
        std::string all;
        for (const Word& w : words) {
            all += w.text;
            EXPECT_GE(w.xMin, kSideMarginMm * kPointsPerMm - kSlackPoints) << w.text;
            EXPECT_LE(w.xMax, width - kSideMarginMm * kPointsPerMm + kSlackPoints)
                << w.text << " runs past the right margin";
        }
        // Every letter of each long text stands in the PDF (the words joined as they break).
        const std::vector<std::string> texts = {run.item.asset,           run.item.customer,
                                                LongWord("POSTBOX", 150), run.limitSource,
                                                run.laboratory.name,      run.channels[0].note};
        for (const std::string& text : texts)
            EXPECT_NE(all.find(text), std::string::npos) << text.substr(0, 16) << "... is cut";
    }
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace record
