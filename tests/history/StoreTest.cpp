// The history store against SQLite and against a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "PgServer.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"
#include "record/HistoryStore.h"
#include "record/RunRecord.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One server for the whole program; each test gets a database of its own.
pgtest::PgServer* server = nullptr;

class Environment : public ::testing::Environment {
  public:
    void SetUp() override {
        server_ = std::make_unique<pgtest::PgServer>();
        server = server_.get();
        ::setenv("PGPASSFILE", server->PassFile().c_str(), 1);
    }
    void TearDown() override {
        server = nullptr;
        server_.reset();
    }

  private:
    std::unique_ptr<pgtest::PgServer> server_;
};

class Store : public ::testing::TestWithParam<history::Location::Kind> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/praxen-history-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        if (GetParam() == history::Location::Kind::Sqlite) {
            text_ = dir_ + "/state/history.sqlite";
        } else {
            const std::string name = "t" + std::to_string(++databases_);
            server->CreateDatabase(name);
            text_ = server->Uri(name);
        }
        location_ = history::ParseLocation(text_, "");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // SQL of the test's own, past the store.
    void Exec(const std::string& sql) {
        const QString name = QStringLiteral("raw");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(
                GetParam() == history::Location::Kind::Sqlite ? "QSQLITE" : "QPSQL", name);
            if (GetParam() == history::Location::Kind::Sqlite) {
                std::filesystem::create_directories(
                    std::filesystem::path(location_.file).parent_path());
                db.setDatabaseName(QString::fromStdString(location_.file));
            } else {
                db.setHostName(QString::fromStdString(location_.host));
                db.setDatabaseName(QString::fromStdString(location_.database));
                db.setUserName(QString::fromStdString(location_.user));
            }
            QSqlQuery q(db);
            EXPECT_TRUE(db.open() && q.exec(QString::fromStdString(sql)))
                << sql << ": " << q.lastError().text().toStdString();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // A record as the run record files it: read by its one reader, made a stored run.
    static history::RunEntry FromRecord(const char* file, const char* folder, const char* bench) {
        const std::string json = ReadFile(std::string(PRAXEN_TEST_DATA "/") + file);
        return record::StoredRun(record::FromJson(json), json, folder, bench);
    }
    history::RunEntry Fixture() const {
        return FromRecord("run-certificate.json", "20261102-091500-slot1", "bench-2");
    }

    bool Sqlite() const { return GetParam() == history::Location::Kind::Sqlite; }

    // An insert into `table` fails, as a full disk or a lost server would fail it there.
    // `event`: INSERT, or UPDATE (an upsert's second half).
    void PlantFailure(const std::string& table, const std::string& event = "INSERT") {
        if (Sqlite()) {
            Exec("CREATE TRIGGER planted BEFORE " + event + " ON " + table +
                 " BEGIN SELECT RAISE(ABORT, 'planted failure'); END");
        } else {
            Exec(
                "CREATE OR REPLACE FUNCTION planted() RETURNS trigger LANGUAGE plpgsql AS $$ "
                "BEGIN RAISE EXCEPTION 'planted failure'; END $$");
            Exec("CREATE TRIGGER planted BEFORE " + event + " ON " + table +
                 " FOR EACH ROW EXECUTE FUNCTION planted()");
        }
    }
    void RemoveFailure(const std::string& table) {
        Exec(Sqlite() ? "DROP TRIGGER planted" : "DROP TRIGGER planted ON " + table);
    }

    std::string dir_;
    std::string text_;
    history::Location location_;
    static inline int databases_ = 0;
};

// A monthly calibration of `asset`: one point found `found` counts off, left at 0.
history::RunEntry Monthly(const std::string& asset, int month, double found) {
    history::RunEntry r;
    r.key = asset + "/" + std::to_string(month);
    r.command = "auto";
    r.asset = asset;
    r.bench = "bench-1";
    r.started = QDateTime(QDate(2025, 1, 1).addMonths(month), QTime(9, 0), Qt::UTC)
                    .toString(Qt::ISODate)
                    .toStdString();
    r.ended = r.started;
    r.record = "{\"format\":\"praxen-abscal-run\",\"month\":" + std::to_string(month) + "}";
    r.channels.push_back({0, month % 4 == 3 ? "fail" : "pass", "calibrated", "", ""});
    r.points.push_back({0, "as-found", 0x8000, 0, 0, 0, found, 1, {}, "pass"});
    r.points.push_back({0, "as-left", 0x8000, 0, 0, 0, 0, 1, 2e-5, "pass"});
    return r;
}

TEST_P(Store, StoresARunAndReadsItBack) {
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->SchemaVersion(), history::kSchemaVersion);
    const history::RunEntry run = Fixture();
    EXPECT_TRUE(store->StoreRun(run));
    // A sync that runs twice stores it once.
    EXPECT_FALSE(store->StoreRun(run));
    // A run without an asset is kept, in no asset's history.
    history::RunEntry anonymous = FromRecord("run-v1.json", "old", "bench-1");
    EXPECT_TRUE(anonymous.asset.empty());
    EXPECT_TRUE(store->StoreRun(anonymous));
    EXPECT_EQ(store->RunCount(), 2);

    const std::vector<history::RunEntry> runs = store->RunsOfAsset("LAB-0042");
    ASSERT_EQ(runs.size(), 1u);
    const history::RunEntry& back = runs[0];
    EXPECT_EQ(back.key, "bench-2/20261102-091500-slot1/2026-11-02T09:15:00+01:00");
    EXPECT_EQ(back.certificateNumber, "ECL-000017");
    EXPECT_TRUE(back.isCertificate);
    EXPECT_EQ(back.customer, "Example Customer");
    EXPECT_EQ(back.productId, 0x8074u);
    EXPECT_EQ(back.slot, 1u);
    EXPECT_EQ(back.boardName, "PX-DA8 Simulated");
    EXPECT_EQ(back.bench, "bench-2");
    EXPECT_EQ(back.technician, "A. Person");
    EXPECT_NE(back.meterRegister.find("\"serial\":\"MY00012345\""), std::string::npos);
    EXPECT_EQ(back.range, "±10V");
    EXPECT_EQ(back.decisionRule, "guarded");
    ASSERT_TRUE(back.temperatureC);
    EXPECT_DOUBLE_EQ(*back.temperatureC, 23.1);
    EXPECT_FALSE(back.humidityPercent);
    ASSERT_EQ(back.channels.size(), 2u);
    EXPECT_EQ(back.channels[1].channel, 3u);
    EXPECT_EQ(back.channels[1].action, "restored");
    EXPECT_EQ(back.channels[0].sha256After, "bb22");
    ASSERT_EQ(back.points.size(), run.points.size());
    for (size_t i = 0; i < run.points.size(); ++i) {
        const history::StoredPoint &a = run.points[i], &b = back.points[i];
        EXPECT_EQ(b.channel, a.channel);
        EXPECT_EQ(b.phase, a.phase);
        EXPECT_EQ(b.code, a.code);
        EXPECT_DOUBLE_EQ(b.measuredVolts, a.measuredVolts);
        EXPECT_DOUBLE_EQ(b.errorCounts, a.errorCounts);
        EXPECT_EQ(b.uncertaintyVolts, a.uncertaintyVolts);
        EXPECT_EQ(b.verdict, a.verdict);
    }
    EXPECT_EQ(back.points[0].phase, "as-found");
    EXPECT_EQ(back.points[1].verdict, "information");
    EXPECT_FALSE(back.points[1].uncertaintyVolts);

    const auto asset = store->Asset("LAB-0042");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->runs, 1);
    EXPECT_EQ(asset->lastCalibration, "2026-11-02T08:15:00Z");
    EXPECT_EQ(store->Assets().size(), 1u);
    EXPECT_FALSE(store->Asset("LAB-0043"));

    // A later auto that measured no channel as left is a failed attempt: the asset's last
    // calibration stays the one before.
    history::RunEntry failed = Fixture();
    failed.key += "-failed";
    failed.started = "2026-12-01T08:00:00Z";
    failed.ended = "2026-12-01T08:01:00Z";
    failed.certificateNumber.clear();
    failed.isCertificate = false;
    std::erase_if(failed.points,
                  [](const history::StoredPoint& p) { return p.phase == "as-left"; });
    EXPECT_TRUE(store->StoreRun(failed));
    EXPECT_EQ(store->Asset("LAB-0042")->lastCalibration, "2026-11-02T08:15:00Z");
    EXPECT_EQ(store->Asset("LAB-0042")->runs, 2);
    EXPECT_EQ(store->Assets()[0].lastCalibration, "2026-11-02T08:15:00Z");
}

// A failure anywhere in storing a run leaves none of it: no run without its points that
// a sync would then count as stored, no asset whose drift lacks a run.
TEST_P(Store, AFailureWhileStoringARunLeavesNoPartOfIt) {
    const history::RunEntry run = Fixture();
    // The asset is noted first, then its summary and drift state written over it.
    const std::pair<const char*, const char*> failures[] = {
        {"run_records", "INSERT"}, {"run_channels", "INSERT"}, {"points", "INSERT"},
        {"assets", "INSERT"},      {"assets", "UPDATE"},
    };
    for (const auto& [table, event] : failures) {
        SCOPED_TRACE(std::string(table) + " " + event);
        const auto store = history::OpenStore(location_);
        PlantFailure(table, event);
        try {
            store->StoreRun(run);
            ADD_FAILURE() << "stored past the failure";
        } catch (const history::StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("planted failure"), std::string::npos) << e.what();
        }
        EXPECT_EQ(store->RunCount(), 0);
        EXPECT_FALSE(store->Asset(run.asset));
        EXPECT_TRUE(store->PointStatesOf(run.asset).empty());
        EXPECT_EQ(store->RecordSha256(run.key), "");
        RemoveFailure(table);
    }
    // Stored now, not "stored already", and whole.
    const auto store = history::OpenStore(location_);
    EXPECT_TRUE(store->StoreRun(run));
    const std::vector<history::RunEntry> back = store->RunsOfAsset(run.asset);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].points.size(), run.points.size());
    EXPECT_EQ(back[0].channels.size(), run.channels.size());
    EXPECT_EQ(
        store->RecordSha256(run.key),
        QCryptographicHash::hash(QByteArray::fromStdString(run.record), QCryptographicHash::Sha256)
            .toHex()
            .toStdString());
    EXPECT_EQ(store->Record(run.key), "");  // it stays in the run's folder
    EXPECT_EQ(store->Asset(run.asset)->runs, 1);
}

// Whatever order the runs arrive in (a sync stores an old run late), the asset's drift
// state is the one of its runs in the order of their start.
TEST_P(Store, ARunStoredLateTakesItsPlaceInTheDrift) {
    constexpr int kRuns = 8;
    std::vector<history::RunEntry> runs;
    for (int m = 0; m < kRuns; ++m) runs.push_back(Monthly("", m, 0.05 * m + 0.01 * (m % 3)));
    struct Case {
        const char* asset;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"IN-ORDER", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"REVERSED", {7, 6, 5, 4, 3, 2, 1, 0}},
        {"ONE-LATE", {0, 1, 2, 4, 5, 6, 7, 3}},
        {"FIRST-LAST", {1, 2, 3, 4, 5, 6, 7, 0}},
    };
    const auto store = history::OpenStore(location_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asset);
        history::PointStates expected;
        for (history::RunEntry r : runs) {
            r.asset = c.asset;
            history::AddRun(expected, r);
        }
        for (int i : c.order) {
            history::RunEntry r = runs[static_cast<size_t>(i)];
            r.asset = c.asset;
            r.key = std::string(c.asset) + "/" + std::to_string(i);
            ASSERT_TRUE(store->StoreRun(r));
        }
        const history::PointStates states = store->PointStatesOf(c.asset);
        ASSERT_EQ(states.size(), expected.size());
        const history::PointState &got = states.begin()->second, &want = expected.begin()->second;
        EXPECT_EQ(got.found, want.found);
        EXPECT_EQ(got.leftWhen, want.leftWhen);
        EXPECT_EQ(got.lastFoundWhen, want.lastFoundWhen);
        EXPECT_EQ(got.drift.samples, want.drift.samples);
        EXPECT_NEAR(got.drift.sumProducts, want.drift.sumProducts, 1e-12);
        EXPECT_NEAR(got.drift.residuals, want.drift.residuals, 1e-12);
        const auto asset = store->Asset(c.asset);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->runs, kRuns);
        EXPECT_EQ(asset->lastCalibration, "2025-08-01T09:00:00Z");
        EXPECT_EQ(asset->lastVerdict, "fail");  // month 7
        // The runs read back in the order of their start.
        const std::vector<history::RunEntry> back = store->RunsOfAsset(c.asset);
        ASSERT_EQ(back.size(), static_cast<size_t>(kRuns));
        for (int m = 0; m < kRuns; ++m)
            EXPECT_EQ(back[static_cast<size_t>(m)].started, runs[static_cast<size_t>(m)].started);
        const std::vector<history::RunEntry> recent =
            store->RecentRunsOfAsset(c.asset, 3, QDateTime());
        ASSERT_EQ(recent.size(), 3u);
        EXPECT_EQ(recent.front().started, runs[5].started);
        EXPECT_EQ(recent.back().points.size(), 2u);
        EXPECT_EQ(
            store->RecentRunsOfAsset(c.asset, 100, history::ParseInstant(runs[6].started)).size(),
            2u);
    }
}

// An asset's reads come out of an index in the order they are asked in: no sort of the
// asset's runs or points, whatever their number.
TEST_P(Store, AnAssetsReadsNeedNoSort) {
    const auto store = history::OpenStore(location_);
    for (int a = 0; a < 20; ++a)
        for (int m = 0; m < 12; ++m) {
            history::RunEntry r = Monthly("A-" + std::to_string(a), m, 0.01 * m);
            ASSERT_TRUE(store->StoreRun(r));
        }
    Exec("ANALYZE");
    const std::vector<std::string> plans = store->PlanOfReads("A-3");
    EXPECT_EQ(plans.size(), 7u);
    for (const std::string& plan : plans) {
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("SCAN runs\n"), std::string::npos) << plan;  // SQLite: every run read
    }
}

// A store of schema version 1 (each record as text in its run's row, each point's words in
// full) is brought to this version with everything it held.
TEST_P(Store, AVersion1StoreIsMigrated) {
    const std::string id = Sqlite() ? "INTEGER PRIMARY KEY" : "BIGSERIAL PRIMARY KEY";
    const std::string v1[] = {
        "CREATE TABLE schema_version (version INTEGER NOT NULL)",
        "INSERT INTO schema_version (version) VALUES (1)",
        "CREATE TABLE runs (id " + id +
            ", run_key TEXT NOT NULL UNIQUE, certificate_number TEXT UNIQUE, "
            "is_certificate INTEGER NOT NULL, command TEXT NOT NULL, tool_version TEXT NOT NULL, "
            "asset TEXT, customer TEXT NOT NULL, location TEXT NOT NULL, description TEXT NOT "
            "NULL, slot INTEGER NOT NULL, product_id INTEGER NOT NULL, board_name TEXT NOT NULL, "
            "bench TEXT NOT NULL, meter_resource TEXT NOT NULL, meter_idn TEXT NOT NULL, "
            "meter_family TEXT NOT NULL, meter_register TEXT NOT NULL, technician TEXT NOT NULL, "
            "started TEXT NOT NULL, started_utc TEXT NOT NULL, ended TEXT NOT NULL, "
            "temperature_c DOUBLE PRECISION, humidity_percent DOUBLE PRECISION, range_name TEXT "
            "NOT NULL, decision_rule TEXT NOT NULL, record TEXT NOT NULL, stored TEXT NOT NULL)",
        "CREATE INDEX runs_asset ON runs (asset, started_utc)",
        "CREATE TABLE run_channels (run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE "
        "CASCADE, channel INTEGER NOT NULL, verdict TEXT NOT NULL, action TEXT NOT NULL, "
        "sha256_before TEXT NOT NULL, sha256_after TEXT NOT NULL, PRIMARY KEY (run_id, channel))",
        "CREATE TABLE run_points (run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
        "seq INTEGER NOT NULL, channel INTEGER NOT NULL, phase TEXT NOT NULL, code INTEGER NOT "
        "NULL, nominal_v DOUBLE PRECISION NOT NULL, measured_v DOUBLE PRECISION NOT NULL, "
        "error_v DOUBLE PRECISION NOT NULL, error_counts DOUBLE PRECISION NOT NULL, "
        "limit_counts DOUBLE PRECISION NOT NULL, uncertainty_v DOUBLE PRECISION, verdict TEXT NOT "
        "NULL, PRIMARY KEY (run_id, seq))",
        "CREATE TABLE certificate_counters (prefix TEXT PRIMARY KEY, last BIGINT NOT NULL)",
        "INSERT INTO certificate_counters VALUES ('ECL', 41)",
        "INSERT INTO runs (run_key, is_certificate, command, tool_version, asset, customer, "
        "location, description, slot, product_id, board_name, bench, meter_resource, meter_idn, "
        "meter_family, meter_register, technician, started, started_utc, ended, range_name, "
        "decision_rule, record, stored) VALUES ('b/1', 0, 'auto', '1', 'OLD-1', '', '', '', 0, "
        "32880, 'B', 'b', '', '', '', '', 'T', '2025-01-01T10:00:00+01:00', "
        "'2025-01-01T09:00:00Z', '2025-01-01T10:00:00+01:00', '±10V', 'guarded', "
        "'{\"first\":1}', 'x')",
        "INSERT INTO runs (run_key, is_certificate, command, tool_version, asset, customer, "
        "location, description, slot, product_id, board_name, bench, meter_resource, meter_idn, "
        "meter_family, meter_register, technician, started, started_utc, ended, range_name, "
        "decision_rule, record, stored) VALUES ('b/2', 0, 'verify', '1', 'OLD-1', '', '', '', 0, "
        "32880, 'B', 'b', '', '', '', '', 'T', '2025-03-02T10:00:00+01:00', "
        "'2025-03-02T09:00:00Z', '2025-03-02T10:00:00+01:00', '±10V', 'guarded', "
        "'{\"second\":2}', 'x')",
        "INSERT INTO run_channels VALUES (1, 0, 'pass', 'calibrated', 'a', 'b')",
        "INSERT INTO run_channels VALUES (2, 0, 'fail', 'none', 'b', 'b')",
        "INSERT INTO run_points VALUES (1, 0, 0, 'as-found', 32768, 0, 0.001, 0.001, 3.2, 2, "
        "NULL, 'fail')",
        "INSERT INTO run_points VALUES (1, 1, 0, 'as-left', 32768, 0, 0.0, 0.0, 0.1, 2, 2e-5, "
        "'pass')",
        "INSERT INTO run_points VALUES (1, 2, 0, 'as-left', 0, -10, -10, 0.0, 0.2, 2, 2e-5, "
        "'information')",
        "INSERT INTO run_points VALUES (2, 0, 0, 'as-found', 32768, 0, 0.0005, 0.0005, 1.6, 2, "
        "2e-5, 'pass')",
    };
    for (const std::string& sql : v1) Exec(sql);
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->SchemaVersion(), history::kSchemaVersion);
    EXPECT_EQ(store->Record("b/1"), "{\"first\":1}");
    EXPECT_EQ(store->Record("b/2"), "{\"second\":2}");
    const std::vector<history::RunEntry> runs = store->RunsOfAsset("OLD-1");
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_EQ(runs[0].points.size(), 3u);
    EXPECT_EQ(runs[0].points[0].phase, "as-found");
    EXPECT_EQ(runs[0].points[0].verdict, "fail");
    EXPECT_DOUBLE_EQ(runs[0].points[0].errorCounts, 3.2);
    EXPECT_FALSE(runs[0].points[0].uncertaintyVolts);
    EXPECT_EQ(runs[0].points[2].verdict, "information");
    EXPECT_EQ(runs[1].channels.at(0).verdict, "fail");
    const auto asset = store->Asset("OLD-1");
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->runs, 2);
    EXPECT_EQ(asset->lastCalibration, "2025-01-01T09:00:00Z");
    EXPECT_EQ(asset->lastVerdict, "pass");
    // The drift as the runs give it: found 1.6 two months after it was left at 0.1.
    const history::PointStates states = store->PointStatesOf("OLD-1");
    ASSERT_EQ(states.size(), 1u);  // an information point has no drift
    const history::PointState& mid = states.at({0, 32768});
    EXPECT_EQ(mid.found, 2);
    EXPECT_EQ(mid.drift.samples, 1u);
    EXPECT_NEAR(mid.drift.sumProducts / mid.drift.sumSquaredYears,
                1.5 / (60.0 / history::kDaysPerYear), 1e-9);
    // What it held goes on: the counters, and new runs beside the old.
    EXPECT_EQ(store->NextCertificateNumber("ECL", "run-42"), "ECL-000042");
    EXPECT_TRUE(store->StoreRun(Fixture()));
    EXPECT_EQ(store->RunCount(), 3);
    EXPECT_EQ(history::OpenStore(location_)->SchemaVersion(), history::kSchemaVersion);
}

// A store of schema version 2 kept each asset's drift state in a row per test point: brought
// to this version with every state as it was, to the millisecond and the last bit.
TEST_P(Store, AVersion2StoresDriftIsPackedAsItWas) {
    const std::string assets[] = {"V2-1", "LAB-0042"};
    std::map<std::string, history::PointStates> before;
    {
        const auto store = history::OpenStore(location_);
        for (int m = 0; m < 5; ++m)
            ASSERT_TRUE(store->StoreRun(Monthly("V2-1", m, 0.1 * m + 1.0 / 3)));
        ASSERT_TRUE(store->StoreRun(Fixture()));
        for (const std::string& a : assets) before[a] = store->PointStatesOf(a);
    }
    ASSERT_EQ(before["V2-1"].size(), 1u);
    ASSERT_GT(before["LAB-0042"].size(), 1u);
    // Version 2's rows, as it wrote them: instants as ISO text with milliseconds.
    Exec(
        "CREATE TABLE asset_points (asset TEXT NOT NULL, channel INTEGER NOT NULL, code "
        "INTEGER NOT NULL, nominal_v DOUBLE PRECISION NOT NULL, limit_counts DOUBLE PRECISION "
        "NOT NULL, found BIGINT NOT NULL, last_found_utc TEXT, last_found_counts DOUBLE "
        "PRECISION NOT NULL, left_utc TEXT, left_counts DOUBLE PRECISION NOT NULL, samples "
        "BIGINT NOT NULL, sum_squared_years DOUBLE PRECISION NOT NULL, sum_products DOUBLE "
        "PRECISION NOT NULL, residuals DOUBLE PRECISION NOT NULL, PRIMARY KEY (asset, channel, "
        "code))");
    auto instant = [](const QDateTime& t) {
        return t.isValid() ? "'" + t.toUTC().toString(Qt::ISODateWithMs).toStdString() + "'"
                           : std::string("NULL");
    };
    auto number = [](double v) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", v);
        return std::string(text);
    };
    for (const auto& [asset, states] : before)
        for (const auto& [key, st] : states)
            Exec("INSERT INTO asset_points VALUES ('" + asset + "', " + std::to_string(st.channel) +
                 ", " + std::to_string(st.code) + ", " + number(st.nominalVolts) + ", " +
                 number(st.limitCounts) + ", " + std::to_string(st.found) + ", " +
                 instant(st.lastFoundWhen) + ", " + number(st.lastFoundCounts) + ", " +
                 instant(st.leftWhen) + ", " + number(st.leftCounts) + ", " +
                 std::to_string(st.drift.samples) + ", " + number(st.drift.sumSquaredYears) + ", " +
                 number(st.drift.sumProducts) + ", " + number(st.drift.residuals) + ")");
    Exec("ALTER TABLE assets DROP COLUMN states");
    Exec("UPDATE schema_version SET version = 2");

    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->SchemaVersion(), history::kSchemaVersion);
    for (const auto& [asset, states] : before) {
        const history::PointStates after = store->PointStatesOf(asset);
        ASSERT_EQ(after.size(), states.size());
        for (const auto& [key, want] : states) {
            SCOPED_TRACE(asset + " " + std::to_string(key.first) + "/" +
                         std::to_string(key.second));
            const history::PointState& got = after.at(key);
            EXPECT_EQ(got.nominalVolts, want.nominalVolts);
            EXPECT_EQ(got.limitCounts, want.limitCounts);
            EXPECT_EQ(got.found, want.found);
            EXPECT_EQ(got.lastFoundWhen, want.lastFoundWhen);
            EXPECT_EQ(got.lastFoundCounts, want.lastFoundCounts);
            EXPECT_EQ(got.leftWhen, want.leftWhen);
            EXPECT_EQ(got.leftCounts, want.leftCounts);
            EXPECT_EQ(got.drift.samples, want.drift.samples);
            EXPECT_EQ(got.drift.sumSquaredYears, want.drift.sumSquaredYears);
            EXPECT_EQ(got.drift.sumProducts, want.drift.sumProducts);
            EXPECT_EQ(got.drift.residuals, want.drift.residuals);
        }
    }
    // A state cut short is refused, not read as fewer points.
    Exec(Sqlite() ? "UPDATE assets SET states = substr(states, 1, 100) WHERE asset = 'V2-1'"
                  : "UPDATE assets SET states = substring(states from 1 for 100) WHERE asset = "
                    "'V2-1'");
    try {
        history::OpenStore(location_)->PointStatesOf("V2-1");
        ADD_FAILURE() << "a damaged state was read";
    } catch (const history::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("drift state of V2-1 is damaged"), std::string::npos)
            << e.what();
    }
}

TEST_P(Store, CertificateNumbersRunPerPrefixAndBelongToOneRun) {
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->NextCertificateNumber("ECL", "run-1"), "ECL-000001");
    EXPECT_EQ(store->NextCertificateNumber("ECL", "run-2"), "ECL-000002");
    EXPECT_EQ(store->NextCertificateNumber("X'; DROP TABLE runs; --", "run-3"),
              "X'; DROP TABLE runs; ---000001");
    EXPECT_EQ(store->NextCertificateNumber("ECL", "run-4"), "ECL-000003");
    EXPECT_TRUE(store->StoreRun(Fixture()));
    // Another run with a number the store has already: refused whole.
    history::RunEntry other = Fixture();
    other.key = "bench-3/elsewhere";
    try {
        store->StoreRun(other);
        FAIL() << "a certificate number was stored twice";
    } catch (const history::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("ECL-000017 belongs to another run"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(store->RunCount(), 1);
    // A number the store issued to one run is no other run's.
    history::RunEntry second = Fixture();
    second.certificateNumber = "ECL-000002";
    second.key = "run-5";
    try {
        store->StoreRun(second);
        FAIL() << "a number issued to run-2 was stored with run-5";
    } catch (const history::StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("ECL-000002 was issued to another run"),
                  std::string::npos)
            << e.what();
    }
    second.key = "run-2";
    EXPECT_TRUE(store->StoreRun(second));
    EXPECT_EQ(store->RunCount(), 2);
    // The store reopened keeps its counters.
    EXPECT_EQ(history::OpenStore(location_)->NextCertificateNumber("ECL", "run-6"), "ECL-000004");
}

// A run is stored already only when its identifier and its record's SHA-256 both match:
// another record under a stored identifier is refused, not counted as stored.
TEST_P(Store, AnotherRecordUnderAStoredIdentifierIsRefused) {
    const auto store = history::OpenStore(location_);
    history::RunEntry run = Fixture();
    EXPECT_TRUE(store->StoreRun(run));
    EXPECT_FALSE(store->StoreRun(run));
    run.record += " ";
    run.recordSha256 = "0000";
    EXPECT_THROW(store->StoreRun(run), history::StoreError);
    EXPECT_EQ(store->RunCount(), 1);
}

// A run stored and the store opened again: the same record stores nothing twice, another
// record under its key is refused.
TEST_P(Store, ARunIsStoredOnceUnderItsKey) {
    {
        const auto store = history::OpenStore(location_);
        EXPECT_TRUE(store->StoreRun(Fixture()));
    }
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->SchemaVersion(), history::kSchemaVersion);
    EXPECT_FALSE(store->StoreRun(Fixture()));
    history::RunEntry changed = Fixture();
    changed.record += " ";
    changed.recordSha256 = "0000";
    EXPECT_THROW(store->StoreRun(changed), history::StoreError);
    EXPECT_EQ(store->RunCount(), 1);
    EXPECT_EQ(store->NextCertificateNumber("ECL", "run-1"), "ECL-000001");
}

// A run that does not carry its record's SHA-256 has it computed: the reference stored is
// the record's, and the same run stored again is stored once.
TEST_P(Store, ARecordsSha256IsComputedWhereTheRunLacksIt) {
    const auto store = history::OpenStore(location_);
    const history::RunEntry run = Monthly("LAB-7", 0, 0.5);
    ASSERT_TRUE(run.recordSha256.empty());
    EXPECT_TRUE(store->StoreRun(run));
    EXPECT_EQ(
        store->RecordSha256(run.key),
        QCryptographicHash::hash(QByteArray::fromStdString(run.record), QCryptographicHash::Sha256)
            .toHex()
            .toStdString());
    EXPECT_FALSE(store->StoreRun(run));
    EXPECT_EQ(store->RunCount(), 1);
}

TEST_P(Store, TwoWritersAtOnceLoseNothingAndShareNoNumber) {
    history::OpenStore(location_);  // made before, so that both race on runs and numbers only
    constexpr int kEach = 40;
    const std::string out[2] = {dir_ + "/a.txt", dir_ + "/b.txt"};
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        pids[i] = ::fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            if (std::freopen(out[i].c_str(), "w", stdout) == nullptr) ::_exit(126);
            ::execl(PRAXEN_HISTORY_WRITER, PRAXEN_HISTORY_WRITER, text_.c_str(), "LAB",
                    std::to_string(kEach).c_str(), i == 0 ? "bench-a" : "bench-b", nullptr);
            ::_exit(127);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::set<std::string> numbers;
    for (const std::string& file : out) {
        std::istringstream lines(ReadFile(file));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_TRUE(numbers.insert(line).second) << line << " given twice";
        }
    }
    EXPECT_EQ(numbers.size(), 2u * kEach);
    EXPECT_EQ(*numbers.rbegin(), "LAB-0000" + std::to_string(2 * kEach));
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->RunCount(), 2 * kEach);
    EXPECT_EQ(store->RunsOfAsset("SHARED-1").size(), 2u * kEach);
}

TEST_P(Store, ANewerSchemaIsRefused) {
    history::OpenStore(location_)->StoreRun(Fixture());
    Exec("UPDATE schema_version SET version = " + std::to_string(history::kSchemaVersion + 1));
    try {
        history::OpenStore(location_);
        FAIL() << "a newer schema was opened";
    } catch (const history::SchemaTooNewError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("schema version " + std::to_string(history::kSchemaVersion + 1) +
                            ", newer than this praxen-cal knows (" +
                            std::to_string(history::kSchemaVersion) + ")"),
                  std::string::npos)
            << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, Store,
                         ::testing::Values(history::Location::Kind::Sqlite,
                                           history::Location::Kind::Postgresql),
                         [](const auto& info) {
                             return info.param == history::Location::Kind::Sqlite ? "SQLite"
                                                                                  : "PostgreSQL";
                         });

TEST(StoreSqlite, WritesAheadAndAWriterWaitsForAnother) {
    char pattern[] = "/tmp/praxen-history-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string file = std::string(pattern) + "/h.sqlite";
    history::OpenStore(history::ParseLocation(file, ""));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "wal");
        db.setDatabaseName(QString::fromStdString(file));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("PRAGMA journal_mode") && q.next());
        EXPECT_EQ(q.value(0).toString(), "wal");
        // Another bench holds the write lock: the writer waits for it instead of failing.
        ASSERT_TRUE(q.exec("BEGIN IMMEDIATE"));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
            ::execl(PRAXEN_HISTORY_WRITER, PRAXEN_HISTORY_WRITER, file.c_str(), "W", "1", "b",
                    nullptr);
            ::_exit(127);
        }
        ::usleep(700000);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the writer did not wait";
        ASSERT_TRUE(q.exec("COMMIT"));
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The writer that waited took its number.
        ASSERT_TRUE(q.exec("SELECT last FROM certificate_counters WHERE prefix = 'W'") && q.next());
        EXPECT_EQ(q.value(0).toInt(), 1);
    }
    QSqlDatabase::removeDatabase("wal");
    std::filesystem::remove_all(pattern);
}

TEST(Location, ReadsAndRefuses) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: accepted
        history::Location::Kind kind = history::Location::Kind::Sqlite;
        const char* host = "";
        const char* database = "";
        const char* user = "";
        int port = -1;
    };
    using K = history::Location::Kind;
    const Case cases[] = {
        {"", nullptr, K::Sqlite, "", "", "", -1},
        {"/srv/h.sqlite", nullptr, K::Sqlite, "", "", "", -1},
        {"sqlite:/srv/h.sqlite", nullptr, K::Sqlite, "", "", "", -1},
        {"postgresql:///calhist?host=/run/postgresql", nullptr, K::Postgresql, "/run/postgresql",
         "calhist", "", -1},
        {"postgresql://cal@db.lab:5433/hist", nullptr, K::Postgresql, "db.lab", "hist", "cal",
         5433},
        {"postgres://cal@db.lab/hist?sslmode=require", nullptr, K::Postgresql, "db.lab", "hist",
         "cal", -1},
        {"postgresql://cal@%2Frun%2Fpostgresql/hist", nullptr, K::Postgresql, "/run/postgresql",
         "hist", "cal", -1},
        {"postgresql://cal:s3cret@db.lab/hist", "carries a password"},
        {"postgresql://cal@db.lab/hist?password=s3cret", "carries a password"},
        {"postgresql://cal@db.lab/hist?options=-c%20search_path%3Devil", "'options' is not passed"},
        {"postgresql://cal@db.lab/hist?sslmode=require%20password%3Dx", "holds a blank"},
        {"postgresql://cal@db.lab/hist?port=http", "is no port"},
        {"sqlite:", "names no file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const history::Location l = history::ParseLocation(c.text, "/state/history.sqlite");
            ASSERT_EQ(c.error, nullptr) << "accepted";
            EXPECT_EQ(l.kind, c.kind);
            if (l.kind == K::Sqlite) {
                EXPECT_EQ(l.file, *c.text == 0 ? "/state/history.sqlite" : "/srv/h.sqlite");
                continue;
            }
            EXPECT_EQ(l.host, c.host);
            EXPECT_EQ(l.database, c.database);
            EXPECT_EQ(l.user, c.user);
            EXPECT_EQ(l.port, c.port);
            EXPECT_EQ(l.options.at("connect_timeout"), "10");
        } catch (const history::LocationError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // A refused URI is never repeated: it may hold a secret.
            EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new Environment);
    return RUN_ALL_TESTS();
}
