// A version 3 record: its certificate fields kept through RUN.json and RUN.csv, the
// certificate's content in the order a certificate reads, and its HTML's print rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>

#include "calibration/Ranges.h"
#include "record/Certificate.h"
#include "record/Errors.h"
#include "record/MeterRun.h"
#include "record/RunRecord.h"

namespace record {
namespace {

Run CertificateRun() {
    Run run;
    run.command = "auto";
    run.toolVersion = "1.0.0";
    run.productId = 0x8070;
    run.boardName = "PX-DA16";
    run.range = "±10V";
    run.decisionRule = "guarded";
    run.limitCounts = 1;
    run.testPoints = {1, 50, 99};
    run.technician = "T. Nician";
    run.started = "2026-12-17T08:00:00Z";
    run.ended = "2026-12-17T08:05:00Z";
    run.meter.resource = "tcp:127.0.0.1:5025";
    run.meter.idn = "Keysight Technologies,34465A,MY00000001,A.03";
    run.meter.registered = RunRegisteredMeter{
        "bench-dmm",  "34465A",     "MY00000001", "LAB-0042", "C-2026-117",
        "2026-03-01", "2027-03-01", "confirmed",  -3,         "Example Standards Lab"};
    run.certificate.number = "ECL-20261217-080000-slot0";
    run.certificate.isCertificate = true;
    run.certificate.issued = "2026-12-17T08:05:01Z";
    run.certificate.allowOverdue = true;
    run.certificate.paper = "Letter";
    run.laboratory = {"Lab \"Q\" </style><b>", "1 Bench Street", ""};
    run.procedureReference = "WI-ELEC-017";
    run.procedureVersion = "3";
    run.item = {"B-17", "ACME, Test \"Division\"", "Bench 2", "analog-output board, 16 channels",
                "7 Dock Road, Port Town"};
    run.limitSource = "maker's data sheet rev. C";
    run.approvedByName = "Q. Manager";
    run.approvedByRole = "Quality Manager";
    RunChannel c;
    c.channel = 4;
    c.action = "calibrated";
    c.verdict = "pass";
    c.passed = true;
    c.sha256Before = std::string(64, 'a');
    c.sha256After = std::string(64, 'b');
    run.channels.push_back(c);
    RunPoint p{"as-found", 4, 0x8000, 0.000153, 0.000200, 47e-6, 0.154, 1, false, "pass"};
    p.uncertaintyVolts = 60e-6;
    run.points.push_back(p);
    p.phase = "as-left";
    run.points.push_back(p);
    return run;
}

// Every text of a document, paragraphs and table cells, one to a line.
std::string TextOf(const Document& d) {
    std::string text;
    for (const DocBlock& b : d.blocks) {
        text += b.text + "\n";
        for (const auto& row : b.table.rows)
            for (const std::string& cell : row) text += cell + "\n";
    }
    return text;
}

TEST(Certificate, TheRecordKeepsWhatACertificateStates) {
    const record::Run run = CertificateRun();
    const std::string json = ToJson(run);
    const record::Run back = FromJson(json);
    EXPECT_EQ(ToJson(back), json);
    EXPECT_EQ(back.version, 3);
    EXPECT_EQ(back.certificate.number, "ECL-20261217-080000-slot0");
    EXPECT_TRUE(back.certificate.isCertificate);
    EXPECT_TRUE(back.certificate.allowOverdue);
    EXPECT_EQ(back.certificate.paper, "Letter");
    ASSERT_TRUE(back.meter.registered);
    EXPECT_EQ(back.meter.registered->certificate, "C-2026-117");
    EXPECT_EQ(back.meter.registered->daysToDue, -3);
    EXPECT_EQ(back.meter.registered->calibratedBy, "Example Standards Lab");
    EXPECT_EQ(back.item.customer, "ACME, Test \"Division\"");
    EXPECT_EQ(back.item.customerAddress, "7 Dock Road, Port Town");
    EXPECT_EQ(back.limitSource, "maker's data sheet rev. C");
    EXPECT_EQ(back.approvedByRole, "Quality Manager");
    EXPECT_EQ(ToHtml(back, "ff"), ToHtml(run, "ff"));
    // Each CSV row names what it is a result of; a field with a comma or quote is quoted.
    const std::string csv = ToCsv(back);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), std::string(kCsvHeader) +
                                                 ",certificate,asset,customer,meter,meter_serial,"
                                                 "technician,approved_by");
    EXPECT_NE(csv.find(",ECL-20261217-080000-slot0,B-17,\"ACME, Test \"\"Division\"\"\","
                       "bench-dmm,MY00000001,T. Nician,\"Q. Manager, Quality Manager\"\n"),
              std::string::npos)
        << csv;
    // A record from before they were kept reads without them; one that holds them as
    // anything but text is refused, naming the field.
    auto edited = [&json](const std::string& from, const std::string& to) {
        std::string text = json;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const record::Run older =
        FromJson(edited("\"customerAddress\": \"7 Dock Road, Port Town\",", ""));
    EXPECT_EQ(older.item.customerAddress, "");
    EXPECT_EQ(older.item.customer, "ACME, Test \"Division\"");
    EXPECT_EQ(FromJson(edited("\"limitSource\": \"maker's data sheet rev. C\",", "")).limitSource,
              "");
    const std::pair<std::string, const char*> refused[] = {
        {edited("\"7 Dock Road, Port Town\"", "7"), "item.customerAddress: not a string"},
        {edited("\"maker's data sheet rev. C\"", "[]"), "limitSource: not a string"},
    };
    for (const auto& [text, why] : refused) {
        try {
            FromJson(text);
            ADD_FAILURE() << "read: " << why;
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
    }
    // Without a registered meter the record has no register entry.
    record::Run plain = run;
    plain.meter.registered.reset();
    EXPECT_EQ(ToJson(plain).find("\"register\""), std::string::npos);
    EXPECT_FALSE(FromJson(ToJson(plain)).meter.registered);
}

// A new record's customer address and limit source: what the command line gives, else the
// lab profile's register entry and limit source, else (for the limit) its procedure.
TEST(Certificate, TheAddressAndTheLimitSourceComeFromTheOptionElseTheProfile) {
    lab::LabProfile profile;
    profile.procedureReference = "WI-ELEC-017";
    profile.procedureVersion = "3";
    profile.customers = {{"ACME Test", "7 Dock Road", "J. Buyer"}, {"Other", "2 Hill Lane"}};
    struct Case {
        bool withProfile;
        std::string profileLimitSource, customer, addressOption, limitOption;
        std::string address, source;
    };
    const std::string procedure = "the laboratory's procedure WI-ELEC-017, version 3";
    const Case cases[] = {
        {true, "", "ACME Test", "", "", "7 Dock Road; contact: J. Buyer", procedure},
        {true, "", "Other", "", "", "2 Hill Lane", procedure},
        {true, "data sheet rev. C", "ACME Test", "Unit 4", "", "Unit 4", "data sheet rev. C"},
        {true, "data sheet rev. C", "Nobody", "", "spec 7", "", "spec 7"},
        {true, "", "acme test", "", "", "", procedure},  // the name as the register spells it
        {false, "", "ACME Test", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.customer + " " + c.addressOption + " " + c.limitOption);
        RunSettings options;
        options.plan.range = calibration::FindRange("±10V");
        ASSERT_NE(options.plan.range, nullptr);
        if (c.withProfile) {
            options.profile = profile;
            options.profile->limitSource = c.profileLimitSource;
        }
        options.customer = c.customer;
        options.customerAddress = c.addressOption;
        options.limitSource = c.limitOption;
        const record::Run run = NewRecord("verify", options, {0, 0x8070, "PX-DA16"}, 16);
        EXPECT_EQ(run.item.customerAddress, c.address);
        EXPECT_EQ(run.limitSource, c.source);
    }
}

TEST(Certificate, ItsContentReadsInTheOrderOfACertificate) {
    const Document d = BuildCertificate(CertificateRun(), std::string(64, 'c'));
    EXPECT_EQ(d.title, kCertificateTitle);
    EXPECT_EQ(d.number, "ECL-20261217-080000-slot0");
    std::vector<std::string> headings;
    std::string text;
    for (const DocBlock& b : d.blocks) {
        if (b.kind == DocBlock::Kind::Heading) headings.push_back(b.text);
        text += b.text + "\n";
        for (const auto& row : b.table.rows)
            for (const std::string& cell : row) text += cell + "\n";
    }
    EXPECT_EQ(headings, (std::vector<std::string>{
                            "Laboratory", "Customer", "Item calibrated", "Dates and place",
                            "Method", "Environment", "Reference standard", "Results", "Channel 4",
                            "Decision rule", "Adjustments", "Authorisation"}));
    for (const char* item :
         {"WI-ELEC-017, version 3", "B-17 (as the laboratory labels it", "0x8070",
          "Address or contact\n7 Dock Road, Port Town", "Limit source\nmaker's data sheet rev. C",
          "The limit of ±1 count is from maker's data sheet rev. C. Guarded acceptance",
          "Traceability: the measurements are traceable", "C-2026-117", "Example Standards Lab",
          "OVERDUE by 3 days", "as found", "as left", "47.0", "60.0 (0.20)", "Guarded acceptance",
          kOnlyTheItem, "Q. Manager, Quality Manager", "SHA-256 cccccccc"})
        EXPECT_NE(text.find(item), std::string::npos) << item;
    // The guard band's two edges in the same words.
    EXPECT_NE(text.find("|error| ≤ limit − U and fails when |error| > limit + U"),
              std::string::npos);
    // The customer's address stands beside the customer.
    EXPECT_NE(text.find("Customer\nACME, Test \"Division\"\nAddress or contact\n7 Dock Road, "
                        "Port Town\n"),
              std::string::npos)
        << text;
    // A record without them says so, rather than leaving them out.
    record::Run older = CertificateRun();
    older.item.customerAddress.clear();
    older.limitSource.clear();
    const std::string unstated = TextOf(BuildCertificate(older, ""));
    EXPECT_NE(unstated.find("Address or contact\nnot given"), std::string::npos);
    EXPECT_NE(unstated.find("Limit source\nnot stated"), std::string::npos);
    EXPECT_NE(unstated.find("The source of the limit of ±1 count is not stated."),
              std::string::npos);
    // The statement that the results relate only to the item comes before the authorisation.
    EXPECT_LT(text.find(kOnlyTheItem), text.find("Performed by"));

    // The backup is named by its folder's name, not by where it lies on this machine.
    record::Run backedUp = CertificateRun();
    backedUp.backupFolder = "/home/tech/.local/state/praxen-abscal/backups/20261217-080000-slot0";
    const std::string backup = TextOf(BuildCertificate(backedUp, ""));
    EXPECT_NE(backup.find("kept in the laboratory's backup 20261217-080000-slot0."),
              std::string::npos);
    EXPECT_EQ(backup.find("/home/tech"), std::string::npos);

    // The traceability statement claims the meter's accuracy in U only where it is stated.
    auto paragraphs = [](const record::Run& run) {
        std::string all;
        for (const DocBlock& b : BuildCertificate(run, "").blocks) all += b.text + "\n";
        return all;
    };
    record::Run stated = CertificateRun();
    EXPECT_NE(paragraphs(stated).find("do not include its accuracy, which is not stated"),
              std::string::npos);
    stated.meter.accuracyPpmReading = 30;
    stated.meter.accuracyPpmRange = 5;
    const std::string traced = paragraphs(stated);
    EXPECT_NE(traced.find("include its specified accuracy"), std::string::npos);
    EXPECT_EQ(traced.find("do not include"), std::string::npos);

    // The summary gives each phase the worst verdict of its points.
    record::Run conditional = CertificateRun();
    conditional.points.back().verdict = "conditional pass";
    int summaries = 0;
    for (const DocBlock& b : BuildCertificate(conditional, "").blocks) {
        if (b.table.header.size() < 2 || b.table.header[1] != "As found") continue;
        ++summaries;
        ASSERT_EQ(b.table.rows.size(), 1u);
        EXPECT_EQ(b.table.rows[0][1], "pass");
        EXPECT_EQ(b.table.rows[0][3], "conditional pass");
    }
    EXPECT_EQ(summaries, 1);

    record::Run report = CertificateRun();
    report.certificate.isCertificate = false;
    report.meter.registered.reset();
    const Document r = BuildCertificate(report, "");
    EXPECT_EQ(r.title, kReportTitle);
    std::string said;
    for (const DocBlock& b : r.blocks) said += b.text + "\n";
    EXPECT_NE(said.find("not a calibration certificate"), std::string::npos);
    EXPECT_NE(said.find("Traceability: not stated"), std::string::npos);
}

// Each judged point gives its test uncertainty ratio, and its k and ν_eff where k is not 2;
// under the simple rule a ratio below 4 : 1 is said to leave the risk of a false pass
// uncontrolled, naming the lowest.
TEST(Certificate, ThePointsGiveTheirTurAndTheSimpleRuleSaysWhenItsRiskIsNotControlled) {
    constexpr char kUncontrolled[] = "The risk of a false pass is not controlled";
    struct Case {
        const char* rule;
        double foundRatio, leftRatio;
        double leftK;
        std::optional<double> leftDof;
        const char* says;  // nullptr: the sentence is absent
        const char* coverage;
    };
    const Case cases[] = {
        {"simple", 6.0, 2.46, 2, std::nullopt,
         "the lowest test uncertainty ratio is 2.5 : 1, below 4 : 1", nullptr},
        {"simple", 3.9, 12, 2.31, 9, "the lowest test uncertainty ratio is 3.9 : 1",
         ", k = 2.31, ν_eff = 9"},
        {"simple", 4.0, 12, 2, std::nullopt, nullptr, nullptr},
        {"guarded", 2.46, 1.5, 2.004, 1000, nullptr, nullptr},  // k as printed is 2.00
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rule << " " << c.foundRatio << " " << c.leftRatio);
        record::Run run = CertificateRun();
        run.decisionRule = c.rule;
        run.points[0].ratio = c.foundRatio;
        run.points[1].ratio = c.leftRatio;
        run.points[1].k = c.leftK;
        run.points[1].effectiveDof = c.leftDof;
        const std::string text = TextOf(BuildCertificate(run, ""));
        EXPECT_NE(text.find(FormatNumber("%.1f : 1", c.foundRatio)), std::string::npos);
        EXPECT_NE(text.find(FormatNumber("%.1f : 1", c.leftRatio)), std::string::npos);
        if (c.says) {
            EXPECT_NE(text.find(kUncontrolled), std::string::npos) << text;
            EXPECT_NE(text.find(c.says), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find(kUncontrolled), std::string::npos) << text;
        }
        if (c.coverage)
            EXPECT_NE(text.find(std::string("60.0 (0.20)") + c.coverage), std::string::npos)
                << text;
        else
            EXPECT_EQ(text.find(", k = "), std::string::npos) << text;
    }
    // The results' table has a TUR column, read back from the record.
    record::Run run = CertificateRun();
    run.points[1].ratio = 2.46;
    run.points[1].k = 2.31;
    run.points[1].effectiveDof = 9;
    const record::Run back = FromJson(ToJson(run));
    EXPECT_EQ(back.points[1].k, 2.31);
    EXPECT_EQ(back.points[1].effectiveDof, 9);
    bool found = false;
    for (const DocBlock& b : BuildCertificate(back, "").blocks)
        if (std::find(b.table.header.begin(), b.table.header.end(), "TUR") != b.table.header.end())
            found = true;
    EXPECT_TRUE(found);
}

// Each plotted error carries its ±U as a bar: centred on the error, as long as 2U on the
// chart's scale (the limit lines give it), and none where U is not stated.
TEST(Certificate, TheChartsDrawEachErrorWithItsU) {
    record::Run run = CertificateRun();
    run.points[0].uncertaintyVolts = 0.5 * 20.0 / 65535;  // 0.5 count on ±10 V
    run.points[1].uncertaintyVolts.reset();
    const std::vector<ChartSeries> series = ChartOf(run, run.channels[0]);
    ASSERT_EQ(series[0].uncertainty.size(), 1u);
    EXPECT_NEAR(series[0].uncertainty[0], 0.5, 1e-9);
    EXPECT_EQ(series[1].uncertainty, std::vector<double>{0});
    EXPECT_GE(ChartExtent(run, series), (0.154 + 0.5) * 1.1);

    const std::string svg = ChartSvg(run, run.channels[0]);
    const std::regex bar("<path class='u' d='M([0-9.]+) ([0-9.]+)V([0-9.]+)");
    const std::regex circle("<circle cx='([0-9.]+)' cy='([0-9.]+)'");
    const std::regex limit(
        "<line x1='[0-9.]+' x2='[0-9.]+' y1='([0-9.]+)' y2='[0-9.]+' stroke='#c00'");
    std::smatch b, c;
    ASSERT_TRUE(std::regex_search(svg, b, bar)) << svg;
    ASSERT_TRUE(std::regex_search(svg, c, circle)) << svg;
    std::vector<double> limits;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), limit);
         it != std::sregex_iterator(); ++it)
        limits.push_back(std::stod((*it)[1]));
    ASSERT_EQ(limits.size(), 2u);
    const double perCount = std::abs(limits[1] - limits[0]) / (2 * run.limitCounts);
    EXPECT_NEAR(std::stod(b[1]), std::stod(c[1]), 0.1);                          // at the point
    EXPECT_NEAR((std::stod(b[2]) + std::stod(b[3])) / 2, std::stod(c[2]), 0.1);  // centred
    EXPECT_NEAR(std::stod(b[3]) - std::stod(b[2]), 2 * 0.5 * perCount, 0.2);     // 2U long
    // One bar: the as-left point states no U.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(svg.begin(), svg.end(), bar), std::sregex_iterator()),
        1);
    EXPECT_NE(svg.find("bars: ±U"), std::string::npos);
}

TEST(Certificate, TheHtmlPrintsTheNumberAndPageOnEveryPage) {
    const std::string html = ToHtml(CertificateRun(), std::string(64, 'c'));
    EXPECT_NE(html.find("@page{size:letter;"), std::string::npos);
    EXPECT_NE(html.find("@top-right{content:\"ECL-20261217-080000-slot0\""), std::string::npos);
    EXPECT_NE(html.find("content:\"page \" counter(page) \" of \" counter(pages)"),
              std::string::npos);
    EXPECT_NE(html.find("thead{display:table-header-group}"), std::string::npos);
    EXPECT_NE(html.find("<thead><tr><th>Phase</th>"), std::string::npos);
    // The lab's name cannot end the style sheet or add markup, in CSS or in HTML.
    EXPECT_EQ(html.find("</style><b>"), std::string::npos);
    EXPECT_NE(html.find("@bottom-left{content:\"Lab \\22 Q\\22  \\3C /style>"), std::string::npos);
    EXPECT_NE(html.find("Lab &quot;Q&quot; &lt;/style&gt;&lt;b&gt;"), std::string::npos);
    EXPECT_NE(html.find("<td class=pass>pass</td>"), std::string::npos);
}

// A certificate's run that did not finish (its record has no end) is no certificate: the
// document is an unfinished run's report, its result says so, and nothing is issued.
TEST(Certificate, AnUnfinishedRunIsNeverACertificate) {
    record::Run run = CertificateRun();
    const Document finished = BuildCertificate(run, std::string(64, 'c'));
    EXPECT_EQ(finished.title, kCertificateTitle);
    run.ended.clear();
    run.certificate.issued.clear();
    const Document d = BuildCertificate(FromJson(ToJson(run)), std::string(64, 'c'));
    EXPECT_EQ(d.title, kUnfinishedTitle);
    std::vector<std::string> cells;
    for (const DocBlock& b : d.blocks)
        for (const auto& row : b.table.rows) cells.insert(cells.end(), row.begin(), row.end());
    const auto has = [&cells](const std::string& text) {
        return std::find(cells.begin(), cells.end(), text) != cells.end();
    };
    EXPECT_TRUE(has("Report number"));
    EXPECT_FALSE(has("Certificate number"));
    EXPECT_TRUE(has(std::string(kUnfinishedResult) + " (guarded decision rule)"));
    EXPECT_FALSE(has("pass (guarded decision rule)"));
    const std::string html = ToHtml(FromJson(ToJson(run)), std::string(64, 'c'));
    EXPECT_EQ(html.find(std::string("<h1>") + kCertificateTitle), std::string::npos);
    EXPECT_NE(html.find(std::string("<h1>") + kUnfinishedTitle), std::string::npos);
    EXPECT_NE(html.find(std::string("<title>") + kUnfinishedTitle), std::string::npos);
}

}  // namespace
}  // namespace record
