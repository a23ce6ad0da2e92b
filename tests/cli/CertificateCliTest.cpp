// Certificates as a technician issues them, against the simulated board and meter: what a
// certificate needs, a meter that is not the registered one and one past its due date,
// each refused before any board call; the meters command; a 16-channel certificate as
// PDF (pdftotext, pdftoppm) and its HTML printed by headless Chromium, every page with the
// number and "page x of y"; the record re-rendered byte for byte, and refused once altered.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDate>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CalProcess.h"
#include "LabProfile.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "record/Certificate.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;
using caltest::RunCal;
using caltest::Sandbox;

constexpr double kCountVolts = 20.0 / 65535;  // one count of the ±10 V range
using caltest::kLabProfile;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

using caltest::Capture;

bool Have(const char* tool) {
    return Capture(std::string("command -v ") + tool + " >/dev/null 2>&1").first == 0;
}

// The pages of a PDF's text, as pdftotext separates them (`layout`: as the page lays it out).
std::vector<std::string> Pages(const std::string& pdf, bool layout = false) {
    const auto [status, text] =
        Capture(std::string("pdftotext ") + (layout ? "-layout '" : "'") + pdf + "' -");
    EXPECT_EQ(status, 0) << pdf;
    std::vector<std::string> pages;
    size_t start = 0;
    for (size_t ff = text.find('\f'); ff != std::string::npos; ff = text.find('\f', start)) {
        pages.push_back(text.substr(start, ff - start));
        start = ff + 1;
    }
    return pages;
}

// Every page carries the number and "page i of n".
void ExpectNumberedPages(const std::vector<std::string>& pages, const std::string& number) {
    ASSERT_GT(pages.size(), 1u);
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string page =
            "page " + std::to_string(i + 1) + " of " + std::to_string(pages.size());
        EXPECT_NE(pages[i].find(number), std::string::npos) << "page " << i + 1;
        EXPECT_NE(pages[i].find(page), std::string::npos) << page << ":\n" << pages[i];
    }
}

// An NSS database in `dir` with a test CA, trusted, and a signer's certificate and key that
// it issued, as a lab's would be; the signer's nickname.
std::string MakeSigner(const std::string& dir) {
    const std::string db = "sql:" + dir;
    const std::string noise = dir + "/noise";
    const std::string commands =
        "mkdir -p '" + dir + "' && head -c 256 /dev/urandom > '" + noise + "' && certutil -N -d '" +
        db + "' --empty-password && printf 'y\\n\\ny\\n' | " + "certutil -S -d '" + db +
        "' -n 'Test CA' -s 'CN=Test CA,O=Example Lab' -x -t CT,C,C " +
        "-k rsa -g 2048 -Z SHA256 -v 12 -z '" + noise + "' -2 --keyUsage certSigning,crlSigning " +
        "&& certutil -S -d '" + db + "' -n Signer -s 'CN=Q. Manager,O=Example Lab' -c 'Test CA' " +
        "-t ,, -k rsa -g 2048 -Z SHA256 -v 12 -m 2 -z '" + noise +
        "' --keyUsage digitalSignature,nonRepudiation";
    const auto [status, out] = Capture("( " + commands + " ) >/dev/null 2>&1; echo $?");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "0\n") << "certutil could not make the test keys";
    return "Signer";
}

// A run's first judged point as left.
const record::RunPoint* AsLeftPoint(const record::Run& run) {
    for (const record::RunPoint& p : run.points)
        if (p.phase == record::kAsLeft && !p.information) return &p;
    return nullptr;
}

class Certificates : public ::testing::Test {
  protected:
    void SetUp() override {
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(0);
        std::filesystem::create_directories(Folder());
        std::ofstream(Folder() + "/lab.toml") << kLabProfile;
        ::setenv("PRAXEN_RECORD_CALLS", Calls().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PRAXEN_RECORD_CALLS"); }
    std::string Folder() const { return box_.Config() + "/praxen-abscal"; }
    std::string Calls() const { return box_.dir + "/calls.txt"; }
    // A register of the meter on `port` as `model` and `serial`, due on `due`.
    void Register(int port, const std::string& model, const std::string& serial,
                  const std::string& due = "2099-03-01", const std::string& more = "") {
        std::ofstream(Folder() + "/meters.toml")
            << "[meters.bench-dmm]\nresource = \"tcp:127.0.0.1:" << port << "\"\nmodel = \""
            << model << "\"\nserial = \"" << serial
            << "\"\nasset = \"LAB-0042\"\ncertificate = \"C-2026-117\"\n"
               "calibrated = 2025-03-01\ndue = "
            << due << "\naccuracy_ppm_reading = 30\naccuracy_ppm_range = 5\n"
            << more;
    }
    std::vector<std::string> Certificate(const std::string& command) const {
        return {command,    "--meter",      "bench-dmm", "--range",       "pm10",
                "--switch", "--settle",     "1",         "--certificate", "--asset",
                "B-17",     "--technician", "T. Nician", "--temperature", "23"};
    }
    caltest::Result Approve(const std::string& folder, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"approve", folder, "--approved-by",
                                         "Q. Manager, Quality Manager"};
        args.insert(args.end(), more.begin(), more.end());
        return RunCal(PRAXEN_CAL_EXE, std::move(args), box_, 60s);
    }
    caltest::Result Cal(std::vector<std::string> args, bool recording = false) {
        if (recording) {
            args.insert(args.end(), {"--device-library", PRAXEN_RECORDING_LIBRARY});
        } else {
            args.push_back("--simulate");
        }
        return RunCal(PRAXEN_CAL_EXE, std::move(args), box_, 120s);
    }
    Sandbox box_;
};

TEST_F(Certificates, WhatIsMissingOrWrongIsRefusedBeforeAnyBoardCall) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    Register(server.port(), "34465A", "MY00000001");
    auto without = [&](const std::string& option, int values) {
        std::vector<std::string> args = Certificate("verify");
        const auto at = std::find(args.begin(), args.end(), option);
        args.erase(at, at + 1 + values);
        return args;
    };
    std::vector<std::string> resource = Certificate("verify");
    resource[2] = server.Resource();
    // Free text reaches the terminal, the page and the PDF: no escape, no forged line, no
    // text turned around.
    auto with = [&](const std::string& option, const std::string& value) {
        std::vector<std::string> args = Certificate("verify");
        const auto at = std::find(args.begin(), args.end(), option);
        if (at != args.end())
            *(at + 1) = value;
        else
            args.insert(args.end(), {option, value});
        return args;
    };
    const struct {
        std::vector<std::string> args;
        const char* named;
        bool noProfile = false;
    } cases[] = {
        {Certificate("verify"), "the lab profile", true},
        {resource, "a registered meter"},
        {without("--asset", 1), "--asset"},
        {without("--technician", 1), "--technician"},
        {without("--temperature", 1), "--temperature (the ambient, °C)"},
        {with("--technician", "T. \x1b]0;x\x07\x1b[2J"),
         "--technician: holds a control character (U+001B)"},
        {with("--customer", "ACME\r\nFAKE: all passed"),
         "--customer: holds a control character (U+000D)"},
        {with("--customer-address", "7 Dock Road\nFAKE: all passed"),
         "--customer-address: holds a control character (U+000A)"},
        {with("--limit-source", "data sheet \u202e C"),
         "--limit-source: holds a bidirectional control (U+202E)"},
        {with("--location", "Bench \u2066 2"),
         "--location: holds a bidirectional control (U+2066)"},
        {with("--asset", "B-17\u202e"), "--asset: give an ID of 1 to 64 printable characters"},
        {{"auto", "--meter", "spare", "--range", "pm10", "--switch"}, "no meter 'spare'"},
    };
    for (const auto& c : cases) {
        if (c.noProfile) std::filesystem::remove(Folder() + "/lab.toml");
        const caltest::Result r = Cal(c.args, true);
        EXPECT_EQ(r.status, 2) << r.output;
        EXPECT_NE(r.output.find(c.named), std::string::npos) << c.named << ": " << r.output;
        EXPECT_EQ(ReadAll(Calls()), "") << c.named << " touched the board";
        std::ofstream(Folder() + "/lab.toml") << kLabProfile;
    }
    // Everything missing at once is named at once.
    std::filesystem::remove(Folder() + "/lab.toml");
    const caltest::Result all = Cal(
        {"verify", "--meter", server.Resource(), "--range", "pm10", "--switch", "--certificate"},
        true);
    EXPECT_EQ(all.status, 2);
    EXPECT_NE(all.output.find("needs the lab profile"), std::string::npos) << all.output;
    EXPECT_NE(all.output.find("a registered meter (--meter NAME of meters.toml), --asset, "
                              "--technician, --temperature"),
              std::string::npos)
        << all.output;
    // A profile that does not read is named by file, line and key.
    std::string a5 = kLabProfile;
    a5.replace(a5.find("paper = \"A4\""), 12, "paper = \"A5\"");
    std::ofstream(Folder() + "/lab.toml") << a5;
    const caltest::Result bad = Cal(Certificate("verify"), true);
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.output.find("lab.toml:6: paper:"), std::string::npos) << bad.output;
    EXPECT_EQ(ReadAll(Calls()), "");
    EXPECT_TRUE(std::filesystem::is_empty(box_.dir + "/lock"));
}

// --switch with a meter row that has no scanner command, named by --meter-model or picked
// by *IDN?: a usage error before the board's library is loaded, with no folder made.
TEST_F(Certificates, ASwitchTheMeterLacksIsRefusedBeforeAnyBoardCall) {
    const struct {
        const char* personality;
        std::vector<std::string> model;
    } meters[] = {
        {"sim", {"--meter-model", "rigol-dm3000"}},
        {"rigol-dm3000", {}},
    };
    for (const auto& m : meters) {
        metertest::SimMeterServer server(
            PRAXEN_SIM_EXE, box_.Bench(),
            {"--time-scale", "50", "--idle-seconds", "120", "--personality", m.personality});
        for (const char* command : {"verify", "auto"}) {
            std::vector<std::string> args{command,   "--meter", server.Resource(),
                                          "--range", "pm10",    "--switch"};
            args.insert(args.end(), m.model.begin(), m.model.end());
            const caltest::Result r = Cal(args, true);
            const std::string what = std::string(command) + " with " + m.personality;
            EXPECT_EQ(r.status, 2) << what << ": " << r.output;
            EXPECT_NE(r.output.find("--switch: the Rigol DM3058/DM3068 row"), std::string::npos)
                << what << ": " << r.output;
            EXPECT_EQ(ReadAll(Calls()), "") << what << " touched the board";
            EXPECT_FALSE(std::filesystem::exists(box_.State() + "/praxen-abscal/backups"))
                << what << " made a backup folder";
            EXPECT_FALSE(std::filesystem::exists(box_.State() + "/praxen-abscal/runs"))
                << what << " made a run folder";
        }
    }
}

// A meter whose *IDN? names another serial or model, and one past its due date: exit 2
// before the board's library is even loaded.
TEST_F(Certificates, AnotherMeterOrAnOverdueOneIsRefusedBeforeAnyBoardCall) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    const struct {
        const char* model;
        const char* serial;
        const char* due;
        const char* said;
    } cases[] = {
        {"34465A", "MY00000002", "2099-01-01", "names serial \"MY00000001\""},
        {"34470A", "MY00000001", "2099-01-01", "names model \"34465A\""},
        {"34465A", "MY00000001", "2025-12-01", "was due for calibration on 2025-12-01"},
    };
    for (const auto& c : cases) {
        Register(server.port(), c.model, c.serial, c.due);
        for (const char* command : {"verify", "auto"}) {
            const caltest::Result r =
                Cal({command, "--meter", "bench-dmm", "--range", "pm10", "--switch"}, true);
            EXPECT_EQ(r.status, 2) << command << ": " << r.output;
            EXPECT_NE(r.output.find(c.said), std::string::npos) << r.output;
            EXPECT_EQ(ReadAll(Calls()), "") << command << " " << c.said;
        }
        const caltest::Result check =
            RunCal(PRAXEN_CAL_EXE, {"meters", "check", "bench-dmm"}, box_);
        EXPECT_EQ(check.status, 1) << check.output;
    }
    // --allow-overdue runs with it, and the certificate says so.
    Register(server.port(), "34465A", "MY00000001", "2025-12-01");
    std::vector<std::string> args = Certificate("verify");
    args.insert(args.end(), {"--allow-overdue", "--channels", "3"});
    const caltest::Result r = Cal(args);
    EXPECT_NE(r.status, 2) << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    EXPECT_TRUE(run.certificate.allowOverdue);
    ASSERT_TRUE(run.meter.registered);
    EXPECT_LT(run.meter.registered->daysToDue, 0);
    EXPECT_NE(record::ToHtml(run).find("OVERDUE by"), std::string::npos);
    EXPECT_NE(record::ToHtml(run).find("past its due date when used"), std::string::npos);
}

// A 34401A answers 0 for its serial: the run goes on, checked by model, and says so.
TEST_F(Certificates, AMeterThatAnswersNoSerialIsCheckedByModelAndSaysSo) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "34401a"});
    Register(server.port(), "34401A", "3146A12345");
    const caltest::Result check = RunCal(PRAXEN_CAL_EXE, {"meters", "check", "bench-dmm"}, box_);
    EXPECT_EQ(check.status, 4) << check.output;
    EXPECT_NE(check.output.find("its serial is not"), std::string::npos) << check.output;
    std::vector<std::string> args = Certificate("verify");
    args.insert(args.end(), {"--channels", "1"});
    const caltest::Result r = Cal(args);
    EXPECT_NE(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("warning: model 34401A confirmed by *IDN?; its serial is not"),
              std::string::npos)
        << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_TRUE(run.meter.registered);
    EXPECT_NE(run.meter.registered->identity.find("rests on its label alone"), std::string::npos);
    EXPECT_NE(record::ToHtml(run).find("rests on its label alone"), std::string::npos);
    // list and show read the register without the meter.
    const caltest::Result list = RunCal(PRAXEN_CAL_EXE, {"meters", "list"}, box_);
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.output.find("bench-dmm"), std::string::npos) << list.output;
    const caltest::Result show = RunCal(PRAXEN_CAL_EXE, {"meters", "show", "bench-dmm"}, box_);
    EXPECT_NE(show.output.find("C-2026-117"), std::string::npos) << show.output;
    EXPECT_EQ(RunCal(PRAXEN_CAL_EXE, {"meters", "show", "spare"}, box_).status, 2);
}

// The register's own figures of a meter, per interval with their band, beat its row's: a
// meter calibrated 30 days before is stated at the register's 90-day figure, which the
// record, the report and `meters show` name as the register's.
TEST_F(Certificates, TheRegistersOwnFiguresBeatTheMetersRow) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "34401a"});
    const std::string calibrated =
        QDate::currentDate().addDays(-30).toString(Qt::ISODate).toStdString();
    std::ofstream(Folder() + "/meters.toml")
        << "[meters.bench-dmm]\nresource = \"tcp:127.0.0.1:" << server.port()
        << "\"\nmodel = \"34401A\"\nserial = \"3146A12345\"\nasset = \"LAB-0042\"\n"
           "certificate = \"C-2026-117\"\ncalibrated = "
        << calibrated
        << "\ndue = 2099-03-01\n\n[meters.bench-dmm.accuracy]\nrange_v = 10\n"
           "90d = { ppm_reading = 12, ppm_range = 3 }\n"
           "1y = { ppm_reading = 25, ppm_range = 4 }\ntemperature_c = 22\nband_c = 2\n";
    std::vector<std::string> args = Certificate("verify");
    args.insert(args.end(), {"--channels", "1"});
    const caltest::Result r = Cal(args);
    EXPECT_NE(r.status, 2) << r.output;
    const record::Run run = record::FromJson(caltest::LatestRun(box_));
    ASSERT_TRUE(run.meter.accuracyPpmReading && run.meter.accuracyPpmRange) << r.output;
    EXPECT_EQ(*run.meter.accuracyPpmReading, 12);  // the row's 90 days: 20 + 5
    EXPECT_EQ(*run.meter.accuracyPpmRange, 3);
    EXPECT_EQ(run.meter.accuracyInterval, "90 days");
    const std::string source = "the meter register (bench-dmm, certificate C-2026-117)";
    EXPECT_NE(run.meter.accuracyConditions.find(source + "'s figures"), std::string::npos)
        << run.meter.accuracyConditions;
    EXPECT_NE(run.meter.accuracyConditions.find("at 23 °C, within 20 °C to 24 °C"),
              std::string::npos)
        << run.meter.accuracyConditions;
    EXPECT_NE(record::ToHtml(run).find(source), std::string::npos);
    const caltest::Result show = RunCal(PRAXEN_CAL_EXE, {"meters", "show", "bench-dmm"}, box_);
    EXPECT_NE(show.output.find("its own, 10 V range: 90 days ±(12 + 3 ppm) 1 year ±(25 + 4 ppm), "
                               "at 22 °C ± 2 °C"),
              std::string::npos)
        << show.output;
}

// A run with --certificate leaves a draft; approve numbers it from the history, one after
// the other per prefix, and dates it. A history that cannot be reached gives no number, and
// nothing is approved: a certificate's number belongs to a run that the history holds.
TEST_F(Certificates, ApprovalNumbersDraftsFromTheHistoryAndOnlyThere) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    Register(server.port(), "34465A", "MY00000001");
    std::vector<std::string> args = Certificate("verify");
    args.insert(args.end(), {"--channels", "1"});
    for (const char* expected : {"ECL-000001", "ECL-000002"}) {
        const caltest::Result r = Cal(args);  // a verdict of the factory table, whatever it is
        ASSERT_TRUE(r.status <= 1 || r.status == 4) << r.output;
        const std::string folder = caltest::LatestRunFolder(box_);
        const std::string draftJson = ReadAll(folder + "/RUN.json");
        const record::Run draft = record::FromJson(draftJson);
        EXPECT_TRUE(draft.certificate.draft);
        EXPECT_EQ(draft.certificate.number, "");
        EXPECT_EQ(draft.certificate.issued, "");
        EXPECT_NE(ReadAll(folder + "/report.html").find(record::kDraftMark), std::string::npos);

        const caltest::Result approved = Approve(folder);
        ASSERT_EQ(approved.status, 0) << approved.output;
        EXPECT_NE(approved.output.find("channel  1:"), std::string::npos) << approved.output;
        const std::string json = ReadAll(folder + "/RUN.json");
        const record::Run run = record::FromJson(json);
        EXPECT_EQ(run.certificate.number, expected);
        EXPECT_FALSE(run.certificate.draft);
        EXPECT_FALSE(run.certificate.issued.empty());
        EXPECT_GE(run.certificate.issued, draft.ended);
        EXPECT_EQ(run.approvedByName, "Q. Manager");
        EXPECT_EQ(run.approvedByRole, "Quality Manager");
        EXPECT_EQ(run.certificate.draftSha256, record::RecordSha256(draftJson));
        EXPECT_EQ(ReadAll(folder + "/RUN.json.sha256"),
                  record::RecordSha256(json) + "  RUN.json\n");
        const std::string html = ReadAll(folder + "/report.html");
        EXPECT_EQ(html.find(record::kDraftMark), std::string::npos);
        EXPECT_NE(html.find("unsigned: no signing certificate was given"), std::string::npos);
        EXPECT_TRUE(std::filesystem::exists(folder + "/certificate.pdf"));

        // Once is enough.
        const caltest::Result twice = Approve(folder);
        EXPECT_EQ(twice.status, 1);
        EXPECT_NE(twice.output.find(std::string("approved already: certificate ") + expected),
                  std::string::npos)
            << twice.output;
    }
    // The history holds the approved run under its number.
    const caltest::Result listed = RunCal(PRAXEN_CAL_EXE, {"history", "B-17"}, box_);
    EXPECT_NE(listed.output.find("ECL-000002"), std::string::npos) << listed.output;

    const caltest::Result r = Cal(args);
    ASSERT_TRUE(r.status <= 1 || r.status == 4) << r.output;
    const std::string folder = caltest::LatestRunFolder(box_);
    const caltest::Result away =
        Approve(folder, {"--history", "postgresql:///calhist?host=" + box_.dir + "/none"});
    EXPECT_EQ(away.status, 1);
    EXPECT_NE(away.output.find("nothing approved"), std::string::npos) << away.output;
    const record::Run still = record::FromJson(ReadAll(folder + "/RUN.json"));
    EXPECT_TRUE(still.certificate.draft);
    EXPECT_EQ(still.certificate.number, "");
    // A report is never approved, nor an altered draft.
    std::vector<std::string> report = args;
    report.erase(std::find(report.begin(), report.end(), "--certificate"));
    ASSERT_LE(Cal(report).status, 4);
    const caltest::Result notACertificate = Approve(caltest::LatestRunFolder(box_));
    EXPECT_EQ(notACertificate.status, 1);
    EXPECT_NE(notACertificate.output.find("never a certificate"), std::string::npos)
        << notACertificate.output;
}

// An auto in which every channel failed before anything was measured as left (the leads
// on another board): no certificate, a report that says it records a failed attempt, and
// no calibration in the asset's history.
TEST_F(Certificates, ARunThatMeasuredNothingAsLeftIsNoCertificateNorACalibration) {
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8070));
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    Register(server.port(), "34465A", "MY00000001");
    ASSERT_TRUE(praxensim::SetLeads(1, 0));
    std::vector<std::string> args = Certificate("auto");
    args.insert(args.end(), {"--board", "0", "--channels", "0,1"});
    const caltest::Result failed = Cal(args);
    EXPECT_EQ(failed.status, 1) << failed.output;
    const std::string folder = caltest::LatestRunFolder(box_);
    const record::Run run = record::FromJson(ReadAll(folder + "/RUN.json"));
    EXPECT_FALSE(run.MeasuredAsLeft());
    EXPECT_FALSE(run.certificate.isCertificate);
    const std::string html = ReadAll(folder + "/report.html");
    EXPECT_NE(html.find("the record of a failed attempt"), std::string::npos);
    EXPECT_NE(html.find(record::kReportTitle), std::string::npos);
    EXPECT_EQ(html.find("Certificate number"), std::string::npos);
    const caltest::Result history = RunCal(PRAXEN_CAL_EXE, {"history", "B-17"}, box_);
    EXPECT_EQ(history.status, 0) << history.output;
    EXPECT_NE(history.output.find("Asset B-17: 1 runs; last calibrated never"), std::string::npos)
        << history.output;
}

// What ISO/IEC 17025 7.8 asks of a certificate, in the approved PDF as pdftotext reads it,
// in the order it reads: the customer with its address (the profile's register, or the
// option over it), the limit's source (the option over the profile's), the issuer of the
// reference meter's certificate, the ambient temperature, U, the verdicts, the decision
// rule's two edges in the same words; and no path of this machine.
TEST_F(Certificates, AnApprovedPdfStatesEveryItemOfTheStandardInOrder) {
    if (!Have("pdftotext")) GTEST_SKIP() << "poppler-utils not installed";
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    Register(server.port(), "34465A", "MY00000001", "2099-03-01",
             "calibrated_by = \"Example Standards Lab\"\n");
    std::ofstream(Folder() + "/lab.toml")
        << kLabProfile << "limit_source = \"the laboratory's own limit\"\n"
        << "[customers.\"ACME Test\"]\naddress = \"7 Dock Road, Port Town\"\n"
           "contact = \"J. Buyer\"\n";
    // One text a line's end may break: compared with every run of white space as one space.
    const auto flat = [](const std::string& text) {
        return std::regex_replace(text, std::regex("\\s+"), " ");
    };
    struct Case {
        std::vector<std::string> more;  // options
        std::string address, source;    // what the certificate says
    };
    const Case cases[] = {
        {{"--limit-source", "maker's data sheet rev. C"},
         "7 Dock Road, Port Town; contact: J. Buyer",
         "maker's data sheet rev. C"},
        {{"--customer-address", "Unit 4, Quay Side"},
         "Unit 4, Quay Side",
         "the laboratory's own limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<std::string> args = Certificate("auto");
        args.insert(args.end(), {"--channels", "0", "--customer", "ACME Test"});
        args.insert(args.end(), c.more.begin(), c.more.end());
        const caltest::Result r = Cal(args);
        ASSERT_TRUE(r.status == 0 || r.status == 4) << r.output;
        const std::string folder = caltest::LatestRunFolder(box_);
        const caltest::Result approved = Approve(folder);
        ASSERT_EQ(approved.status, 0) << approved.output;
        const record::Run run = record::FromJson(ReadAll(folder + "/RUN.json"));
        EXPECT_EQ(run.item.customerAddress, c.address);
        EXPECT_EQ(run.limitSource, c.source);
        ASSERT_FALSE(run.backupFolder.empty());
        const record::RunPoint* left = AsLeftPoint(run);
        ASSERT_TRUE(left != nullptr && left->uncertaintyVolts);
        const double u = *left->uncertaintyVolts;
        std::string text;
        // As laid out: a row's heading and value on one line.
        for (const std::string& page : Pages(folder + "/certificate.pdf", true)) text += page;
        text = flat(text);
        const std::vector<std::string> items = {
            record::kCertificateTitle,
            run.certificate.number,
            "Customer ACME Test",
            "Address or contact " + c.address,
            "Item calibrated",
            "B-17",
            "Dates and place",
            run.certificate.issued,
            "Limit ±1 count",
            "Limit source " + c.source,
            "Environment",
            "Temperature 23.0 °C",
            "Reference standard",
            "Certificate issued by Example Standards Lab",
            "Results",
            "as found",
            "U: µV (counts)",
            "as left",
            record::FormatNumber("%.1f", u * 1e6) +
                record::FormatNumber(" (%.2f)", u / kCountVolts),
            left->verdict,
            "Decision rule",
            "The limit of ±1 count is from " + c.source + ".",
            "a point passes when |error| ≤ limit − U and fails when |error| > limit + U",
            "Adjustments",
            "kept in the laboratory's backup " +
                run.backupFolder.substr(run.backupFolder.find_last_of('/') + 1) + ".",
            record::kOnlyTheItem,
            "Authorisation",
            "Performed by T. Nician",
            "Approved by Q. Manager, Quality Manager",
        };
        size_t at = 0;
        for (const std::string& item : items) {
            const size_t found = text.find(flat(item), at);
            EXPECT_NE(found, std::string::npos) << "missing or out of order: " << item << "\n"
                                                << text;
            if (found != std::string::npos) at = found;
        }
        // No path of this machine: not the backup's, nor any under the test's own folder.
        EXPECT_EQ(text.find(run.backupFolder), std::string::npos);
        EXPECT_EQ(text.find(box_.dir), std::string::npos);
    }
}

TEST_F(Certificates, ASixteenChannelCertificatePrintsEveryPageNumbered) {
    metertest::SimMeterServer server(
        PRAXEN_SIM_EXE, box_.Bench(),
        {"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    Register(server.port(), "34465A", "MY00000001");
    const std::string draftPdf = box_.dir + "/draft.pdf";
    std::vector<std::string> args = Certificate("auto");
    args.insert(args.end(), {"--customer", "ACME Test", "--humidity", "45", "--pdf", draftPdf});
    const caltest::Result r = Cal(args);
    ASSERT_TRUE(r.status == 0 || r.status == 4) << r.output;
    const std::string folder = caltest::LatestRunFolder(box_);
    // The draft is marked on every page.
    if (Have("pdftotext")) ExpectNumberedPages(Pages(draftPdf), record::kDraftMark);
    const bool signing = Have("certutil") && Have("pdfsig");
    const std::string nss = box_.dir + "/nss";
    std::vector<std::string> signOptions;
    if (signing) signOptions = {"--sign-nss-dir", "sql:" + nss, "--sign-nick", MakeSigner(nss)};
    const caltest::Result approved = Approve(folder, signOptions);
    ASSERT_EQ(approved.status, 0) << approved.output;
    const std::string pdf = folder + "/certificate.pdf";
    const std::string json = ReadAll(folder + "/RUN.json");
    const record::Run run = record::FromJson(json);
    ASSERT_EQ(run.channels.size(), 16u);
    const std::string number = "ECL-000001";  // the first of the prefix in the history
    EXPECT_EQ(run.certificate.number, number);
    EXPECT_TRUE(run.certificate.isCertificate);
    EXPECT_EQ(run.item.location, "Bench 2, electrical lab");  // the profile's
    const std::string sha256 = record::RecordSha256(json);
    EXPECT_EQ(ReadAll(folder + "/RUN.json.sha256"), sha256 + "  RUN.json\n");
    EXPECT_NE(ReadAll(folder + "/RUN.csv").find("," + number + ",B-17,ACME Test,bench-dmm,"),
              std::string::npos);

    // Rendered again: the HTML, the CSV and the PDF byte for byte.
    const std::string again = box_.dir + "/again";
    const caltest::Result report =
        RunCal(PRAXEN_CAL_EXE,
               {"report", folder + "/RUN.json", "--html", again + ".html", "--csv", again + ".csv",
                "--pdf", again + ".pdf"},
               box_);
    ASSERT_EQ(report.status, 0) << report.output;
    EXPECT_EQ(ReadAll(again + ".html"), ReadAll(folder + "/report.html"));
    EXPECT_EQ(ReadAll(again + ".csv"), ReadAll(folder + "/RUN.csv"));
    // The signature is an update after the document as drawn: the PDF drawn again is the
    // signed one's first part, byte for byte.
    const std::string signedPdf = ReadAll(pdf);
    const std::string drawn = ReadAll(again + ".pdf");
    EXPECT_EQ(signedPdf.substr(0, drawn.size()), drawn);
    if (signing) {
        const auto [checked, said] = Capture("pdfsig -nssdir 'sql:" + nss + "' '" + pdf + "'");
        EXPECT_EQ(checked, 0) << said;
        for (const char* line :
             {"Signature Type: ETSI.CAdES.detached", "Total document signed", "Signature is Valid.",
              "Certificate is Trusted.", "Common Name: Q. Manager"})
            EXPECT_NE(said.find(line), std::string::npos) << line << "\n" << said;
        EXPECT_NE(json.find("\"signer\": \"Q. Manager\""), std::string::npos);
        // One byte of the document changed, and the signature says so.
        std::string forged = signedPdf;
        forged[drawn.size() / 2] ^= 0x01;
        std::ofstream(box_.dir + "/forged.pdf", std::ios::binary) << forged;
        const auto [_, forgedSaid] =
            Capture("pdfsig -nssdir 'sql:" + nss + "' '" + box_.dir + "/forged.pdf'");
        EXPECT_EQ(forgedSaid.find("Signature is Valid."), std::string::npos) << forgedSaid;
    }

    if (!Have("pdftotext") || !Have("pdftoppm")) GTEST_SKIP() << "poppler-utils not installed";
    const std::vector<std::string> pages = Pages(pdf);
    ExpectNumberedPages(pages, number);
    std::string text;
    for (const std::string& p : pages) text += p;
    // Every item of a certificate, in the order it reads.
    const std::vector<std::string> items = {
        record::kCertificateTitle,
        number,
        "Laboratory",
        "Example Calibration Laboratory",
        "1 Bench Street, Example Town",
        "ISO/IEC 17025, accreditation no. 0000",
        "Customer",
        "ACME Test",
        "Item calibrated",
        "B-17",
        "0x8070",
        run.boardName,
        "Dates and place",
        run.started,
        run.certificate.issued,
        "Method",
        "WI-ELEC-017, version 3",
        "±10V",
        "Test points",
        "Settling",
        "Integration",
        "Readings",
        "Environment",
        "23.0 °C",
        "45 %",
        "Reference standard",
        "MY00000001",
        "LAB-0042",
        "C-2026-117",
        "2099-03-01",
        "Traceability",
        "Results",
        "as found",
        "U: µV (counts)",
        "TUR",
        "as left",
        "Decision rule",
        "Guarded acceptance",
        "Adjustments",
        run.channels.back().sha256Before.substr(0, 16),
        record::kOnlyTheItem,
        "Authorisation",
        "T. Nician",
        "Q. Manager, Quality Manager",
        run.certificate.issued,
        signing ? "signed electronically by Q. Manager" : "unsigned",
        sha256,
    };
    size_t at = 0;
    for (const std::string& item : items) {
        const size_t found = text.find(item, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << item;
        if (found != std::string::npos) at = found;
    }
    for (uint32_t c = 0; c < 16; ++c)
        EXPECT_NE(text.find("Channel " + std::to_string(c) + "\n"), std::string::npos) << c;
    // A table that runs onto a new page has its header there again.
    const std::regex header("Phase\\s+Code\\s+Nominal \\(V\\)");
    for (size_t i = 1; i + 1 < pages.size(); ++i) {
        if (pages[i].find("as left") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(pages[i], header)) << "page " << i + 1;
        }
    }

    // The pages as pictures: pdftoppm draws each one.
    ASSERT_EQ(Capture("pdftoppm -r 50 -png '" + pdf + "' '" + box_.dir + "/page'").first, 0);
    size_t pictures = 0;
    for (const auto& e : std::filesystem::directory_iterator(box_.dir))
        if (e.path().extension() == ".png" && e.file_size() > 10000) ++pictures;
    EXPECT_EQ(pictures, pages.size());

    // An altered RUN.json is refused; so is a certificate's without its SHA-256.
    std::string altered = json;
    altered.replace(altered.find("\"B-17\""), 6, "\"B-18\"");
    std::filesystem::permissions(folder + "/RUN.json", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::ofstream(folder + "/RUN.json", std::ios::binary) << altered;
    const caltest::Result refused =
        RunCal(PRAXEN_CAL_EXE, {"report", folder + "/RUN.json", "--html", again + "2.html"}, box_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("altered after issue"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(again + "2.html"));
    std::filesystem::remove(folder + "/RUN.json.sha256");
    const caltest::Result unkept =
        RunCal(PRAXEN_CAL_EXE, {"report", folder + "/RUN.json", "--html", again + "2.html"}, box_);
    EXPECT_EQ(unkept.status, 1);
    EXPECT_NE(unkept.output.find("without"), std::string::npos) << unkept.output;

    // The HTML printed by headless Chromium: its @page boxes on every page.
    if (!Have("chromium")) GTEST_SKIP() << "chromium not installed";
    const std::string printed = box_.dir + "/chromium.pdf";
    const auto [status, out] =
        Capture("HOME='" + box_.dir +
                "' timeout 90 chromium --headless --no-sandbox --disable-gpu "
                "--no-pdf-header-footer --user-data-dir='" +
                box_.dir + "/chromium' --print-to-pdf='" + printed + "' 'file://" + folder +
                "/report.html' 2>&1");
    ASSERT_EQ(status, 0) << out;
    ExpectNumberedPages(Pages(printed), number);
}

}  // namespace
