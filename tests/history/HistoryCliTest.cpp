// praxen-cal keeping its history: runs stored at their end, against SQLite and a
// PostgreSQL server of the test's own; a server that goes away during a run leaves the run
// pending, and history sync stores it once the server is back.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "CalProcess.h"
#include "PgServer.h"
#include "SimMeterProcess.h"
#include "SimTestSupport.h"
#include "history/Pending.h"
#include "record/Errors.h"
#include "record/Filing.h"

namespace {

using namespace std::chrono_literals;

class HistoryCli : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PRAXEN_SIM_DIR", box_.Bench().c_str(), 1);
        praxensim::SetSettleMs(0);
    }
    caltest::Result Cal(std::vector<std::string> args) {
        return caltest::RunCal(PRAXEN_CAL_EXE, std::move(args), box_, 120s);
    }
    std::vector<std::string> Auto(const metertest::SimMeterServer& meter,
                                  const std::string& asset) {
        return {"auto",     "--simulate", "--meter", meter.Resource(), "--range", "pm10",
                "--switch", "--channels", "0-1",     "--settle",       "1",       "--asset",
                asset};
    }
    std::string RunsFolder() const { return box_.State() + "/praxen-abscal/runs"; }
    caltest::Sandbox box_;
};

TEST_F(HistoryCli, RunsGoIntoTheDefaultStoreAndShowAsTheAssetsHistory) {
    metertest::SimMeterServer meter(PRAXEN_SIM_EXE, box_.Bench());
    const caltest::Result first = Cal(Auto(meter, "LAB-7"));
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_NE(first.output.find("LAB-7: no calibration in the history"), std::string::npos)
        << first.output;
    EXPECT_TRUE(std::filesystem::exists(box_.State() + "/praxen-abscal/history.sqlite"));
    EXPECT_TRUE(history::PendingRuns(RunsFolder()).empty());
    const caltest::Result second = Cal(Auto(meter, "LAB-7"));
    ASSERT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find("LAB-7: last calibrated "), std::string::npos) << second.output;
    EXPECT_NE(second.output.find(", due "), std::string::npos) << second.output;

    // A restore of the first run's backup: the channels start from an unknown error again.
    const std::string backup =
        QJsonDocument::fromJson(QByteArray::fromStdString(caltest::LatestRun(box_)))
            .object()["backupFolder"]
            .toString()
            .toStdString();
    const caltest::Result restore = Cal({"restore", backup, "--simulate", "--asset", "LAB-7"});
    ASSERT_EQ(restore.status, 0) << restore.output;
    const caltest::Result json = Cal({"history", "LAB-7", "--json", "--interval", "6"});
    ASSERT_EQ(json.status, 0) << json.output;
    const QJsonObject doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.output)).object();
    EXPECT_EQ(doc["asset"].toString(), "LAB-7");
    EXPECT_EQ(doc["intervalMonths"].toInt(), 6);
    ASSERT_EQ(doc["runs"].toArray().size(), 3);
    EXPECT_EQ(doc["runs"][2]["command"].toString(), "restore");
    ASSERT_EQ(doc["channels"].toArray().size(), 2);
    const QJsonObject point = doc["channels"][0]["points"][0].toObject();
    EXPECT_EQ(point["asFound"].toArray().size(), 2);
    EXPECT_EQ(point["asLeft"].toArray().size(), 2);

    const std::string html = box_.dir + "/history.html";
    const caltest::Result page = Cal({"history", "LAB-7", "--html", html});
    ASSERT_EQ(page.status, 0) << page.output;
    EXPECT_NE(page.output.find("channel 1:"), std::string::npos) << page.output;
    std::ifstream in(html);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(std::count(text.begin(), text.end(), '<') > 0, true);
    size_t charts = 0;
    for (size_t at = text.find("<svg"); at != std::string::npos; at = text.find("<svg", at + 1))
        ++charts;
    EXPECT_EQ(charts, 2u);

    // Calibrated today and due in 12 months: not due, unless the window reaches that far.
    const caltest::Result none = Cal({"history", "--due"});
    EXPECT_EQ(none.status, 0) << none.output;
    EXPECT_NE(none.output.find("no asset is due"), std::string::npos) << none.output;
    const caltest::Result soon = Cal({"history", "--due", "--within", "13m"});
    EXPECT_NE(soon.output.find("LAB-7"), std::string::npos) << soon.output;
    const caltest::Result unknown = Cal({"history", "LAB-8"});
    EXPECT_EQ(unknown.status, 1) << unknown.output;
}

TEST_F(HistoryCli, AServerThatGoesAwayDuringARunLeavesItForSync) {
    pgtest::PgServer server;
    box_.extraEnv.push_back("PGPASSFILE=" + server.PassFile());
    metertest::SimMeterServer meter(PRAXEN_SIM_EXE, box_.Bench());
    std::vector<std::string> args = Auto(meter, "LAB-9");
    args.insert(args.end(), {"--history", server.Uri()});
    const caltest::Result stored = Cal(args);
    ASSERT_EQ(stored.status, 0) << stored.output;
    EXPECT_TRUE(history::PendingRuns(RunsFolder()).empty()) << stored.output;

    praxensim::SetSettleMs(300);  // a run long enough to stop the server in
    *std::find(args.begin(), args.end(), "0-1") = "0-3";
    caltest::CalProcess run(PRAXEN_CAL_EXE, args, box_);
    std::this_thread::sleep_for(500ms);
    server.Stop();
    ASSERT_EQ(run.Wait(120s), 0) << run.Output();
    EXPECT_NE(run.Output().find("'praxen-cal history sync' stores it later"), std::string::npos)
        << run.Output();
    ASSERT_EQ(history::PendingRuns(RunsFolder()).size(), 1u) << run.Output();
    // Still away: sync keeps it waiting.
    const caltest::Result away = Cal({"history", "sync", "--history", server.Uri()});
    EXPECT_EQ(away.status, 1) << away.output;
    EXPECT_EQ(history::PendingRuns(RunsFolder()).size(), 1u);

    server.Start();
    const caltest::Result sync = Cal({"history", "sync", "--history", server.Uri()});
    ASSERT_EQ(sync.status, 0) << sync.output;
    EXPECT_NE(sync.output.find("stored 1 runs"), std::string::npos) << sync.output;
    EXPECT_TRUE(history::PendingRuns(RunsFolder()).empty());
    const caltest::Result json = Cal({"history", "LAB-9", "--json", "--history", server.Uri()});
    ASSERT_EQ(json.status, 0) << json.output;
    const QJsonObject doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.output)).object();
    EXPECT_EQ(doc["runs"].toArray().size(), 2) << json.output;
    EXPECT_EQ(doc["channels"].toArray().size(), 4);
    // The server's URI carries no password, and no output names the one in PGPASSFILE.
    EXPECT_EQ(run.Output().find(pgtest::kPassword), std::string::npos);
}

TEST_F(HistoryCli, AURIWithAPasswordIsRefusedBeforeTheBoardIsTouched) {
    const caltest::Result r =
        Cal({"auto", "--simulate", "--meter", "tcp:127.0.0.1:1", "--range", "pm10", "--switch",
             "--history", "postgresql://cal:hunter2@db.lab/hist"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("~/.pgpass"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("hunter2"), std::string::npos) << r.output;
    EXPECT_TRUE(std::filesystem::is_empty(box_.dir + "/lock"));
}

// What the certificate takes before it is rendered: the store's next number of a prefix.
TEST_F(HistoryCli, CertificateNumbersComeFromTheStore) {
    const record::HistoryOptions options{box_.dir + "/numbers.sqlite", ""};
    EXPECT_EQ(record::NextCertificateNumber(options, "ECL", "run-1"), "ECL-000001");
    EXPECT_EQ(record::NextCertificateNumber(options, "ECL", "run-1"), "ECL-000002");
    const record::HistoryOptions away{"postgresql://cal@/none?host=" + box_.dir, ""};
    EXPECT_THROW(record::NextCertificateNumber(away, "ECL", "run-1"), record::StepFailure);
}

}  // namespace
