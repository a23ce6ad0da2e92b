// The history store against SQLite and against a PostgreSQL server of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "PgServer.h"
#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"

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
                db.setDatabaseName(QString::fromStdString(location_.file));
            } else {
                db.setHostName(QString::fromStdString(location_.host));
                db.setDatabaseName(QString::fromStdString(location_.database));
                db.setUserName(QString::fromStdString(location_.user));
            }
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QString::fromStdString(sql))) << sql;
        }
        QSqlDatabase::removeDatabase(name);
    }

    history::RunEntry Fixture() const {
        return history::EntryFromRunJson(
            QByteArray::fromStdString(ReadFile(PRAXEN_TEST_DATA "/../../history/data/"
                                                                "run-certificate.json")),
            "20261102-091500-slot1", "bench-2");
    }

    std::string dir_;
    std::string text_;
    history::Location location_;
    static inline int databases_ = 0;
};

TEST_P(Store, StoresARunAndReadsItBack) {
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->SchemaVersion(), history::kSchemaVersion);
    const history::RunEntry run = Fixture();
    EXPECT_TRUE(store->StoreRun(run));
    // A sync that runs twice stores it once.
    EXPECT_FALSE(store->StoreRun(run));
    // A run without an asset is kept, in no asset's history.
    history::RunEntry anonymous = history::EntryFromRunJson(
        QByteArray::fromStdString(ReadFile(PRAXEN_TEST_DATA "/run-v1.json")), "old", "bench-1");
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

TEST_P(Store, CertificateNumbersRunPerPrefixAndBelongToOneRun) {
    const auto store = history::OpenStore(location_);
    EXPECT_EQ(store->NextCertificateNumber("ECL"), "ECL-000001");
    EXPECT_EQ(store->NextCertificateNumber("ECL"), "ECL-000002");
    EXPECT_EQ(store->NextCertificateNumber("X'; DROP TABLE runs; --"),
              "X'; DROP TABLE runs; ---000001");
    EXPECT_EQ(store->NextCertificateNumber("ECL"), "ECL-000003");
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
    // The store reopened keeps its counters.
    EXPECT_EQ(history::OpenStore(location_)->NextCertificateNumber("ECL"), "ECL-000004");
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
            std::freopen(out[i].c_str(), "w", stdout);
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
            std::freopen("/dev/null", "w", stdout);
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
