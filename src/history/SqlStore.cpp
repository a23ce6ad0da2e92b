// Both back ends of the store: one SQL text for what they share, the few words where
// SQLite and PostgreSQL differ in a dialect.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cstdio>
#include <map>

#include "history/Store.h"

namespace history {
namespace {

// A writer waits this long for another bench's transaction rather than fail.
constexpr int kSqliteBusyMs = 30000;
// The advisory lock that makes or migrates the schema on PostgreSQL, one creator at a time.
constexpr qint64 kSchemaLock = 0x70726178656e;  // "praxen"
constexpr int kCertificateDigits = 6;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string S(const QVariant& value) {
    return value.toString().toStdString();
}
QVariant OrNull(const std::string& text) {
    return text.empty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(Q(text));
}
QVariant OrNull(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Double));
}
std::optional<double> Optional(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<double>(value.toDouble());
}

// Orders runs by their instant, whatever offset each bench wrote.
std::string Utc(const std::string& iso) {
    const QDateTime t = QDateTime::fromString(Q(iso), Qt::ISODateWithMs);
    return t.isValid() ? t.toUTC().toString(Qt::ISODate).toStdString() : iso;
}

struct Dialect {
    const char* name;
    const char* driver;
    const char* begin;       // a transaction that takes the write lock at once
    const char* idColumn;    // the runs' key
    const char* schemaLock;  // one schema maker at a time, inside the transaction; or null
};
const Dialect kSqlite{"SQLite", "QSQLITE", "BEGIN IMMEDIATE", "INTEGER PRIMARY KEY", nullptr};
const Dialect kPostgresql{"PostgreSQL", "QPSQL", "BEGIN", "BIGSERIAL PRIMARY KEY",
                          "SELECT pg_advisory_xact_lock(?)"};

// Schema version 1. Each later version adds a step; a store is brought up step by step.
std::vector<QString> SchemaV1(const Dialect& d) {
    return {
        QStringLiteral("CREATE TABLE runs ("
                       "id %1, run_key TEXT NOT NULL UNIQUE, certificate_number TEXT UNIQUE, "
                       "is_certificate INTEGER NOT NULL, command TEXT NOT NULL, "
                       "tool_version TEXT NOT NULL, asset TEXT, customer TEXT NOT NULL, "
                       "location TEXT NOT NULL, description TEXT NOT NULL, "
                       "slot INTEGER NOT NULL, product_id INTEGER NOT NULL, "
                       "board_name TEXT NOT NULL, bench TEXT NOT NULL, "
                       "meter_resource TEXT NOT NULL, meter_idn TEXT NOT NULL, "
                       "meter_family TEXT NOT NULL, meter_register TEXT NOT NULL, "
                       "technician TEXT NOT NULL, started TEXT NOT NULL, "
                       "started_utc TEXT NOT NULL, ended TEXT NOT NULL, "
                       "temperature_c DOUBLE PRECISION, humidity_percent DOUBLE PRECISION, "
                       "range_name TEXT NOT NULL, decision_rule TEXT NOT NULL, "
                       "record TEXT NOT NULL, stored TEXT NOT NULL)")
            .arg(QLatin1String(d.idColumn)),
        QStringLiteral("CREATE INDEX runs_asset ON runs (asset, started_utc)"),
        QStringLiteral("CREATE TABLE run_channels ("
                       "run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
                       "channel INTEGER NOT NULL, verdict TEXT NOT NULL, action TEXT NOT NULL, "
                       "sha256_before TEXT NOT NULL, sha256_after TEXT NOT NULL, "
                       "PRIMARY KEY (run_id, channel))"),
        QStringLiteral("CREATE TABLE run_points ("
                       "run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
                       "seq INTEGER NOT NULL, channel INTEGER NOT NULL, phase TEXT NOT NULL, "
                       "code INTEGER NOT NULL, nominal_v DOUBLE PRECISION NOT NULL, "
                       "measured_v DOUBLE PRECISION NOT NULL, error_v DOUBLE PRECISION NOT NULL, "
                       "error_counts DOUBLE PRECISION NOT NULL, "
                       "limit_counts DOUBLE PRECISION NOT NULL, uncertainty_v DOUBLE PRECISION, "
                       "verdict TEXT NOT NULL, PRIMARY KEY (run_id, seq))"),
        QStringLiteral("CREATE TABLE certificate_counters ("
                       "prefix TEXT PRIMARY KEY, last BIGINT NOT NULL)"),
    };
}

std::atomic<int> connections{0};

class SqlStore final : public Store {
  public:
    SqlStore(const Location& location, const Dialect& dialect)
        : location_(location),
          dialect_(dialect),
          connection_(QStringLiteral("praxen-history-%1").arg(++connections)) {}

    ~SqlStore() override {
        {
            QSqlDatabase db = QSqlDatabase::database(connection_, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(connection_);
    }
    SqlStore(const SqlStore&) = delete;
    SqlStore& operator=(const SqlStore&) = delete;

    std::string Describe() const override {
        return std::string(dialect_.name) + " " + location_.text;
    }

    void Open() {
        if (!QSqlDatabase::isDriverAvailable(QLatin1String(dialect_.driver)))
            throw StoreError(
                Describe() + ": Qt's " + dialect_.driver + " driver is not installed (Debian: " +
                (&dialect_ == &kSqlite ? "libqt6sql6-sqlite" : "libqt6sql6-psql") + ")");
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(dialect_.driver), connection_);
        if (location_.kind == Location::Kind::Sqlite) {
            const QFileInfo file(Q(location_.file));
            if (!QDir().mkpath(file.absolutePath()))
                throw StoreError(Describe() + ": cannot make the folder " +
                                 file.absolutePath().toStdString());
            db.setDatabaseName(file.absoluteFilePath());
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyMs));
        } else {
            // Qt quotes these four; the other parameters were checked to need no quoting.
            db.setHostName(Q(location_.host));
            db.setDatabaseName(Q(location_.database));
            db.setUserName(Q(location_.user));
            if (location_.port > 0) db.setPort(location_.port);
            QStringList options;
            for (const auto& [key, value] : location_.options)
                options << Q(key) + QLatin1Char('=') + Q(value);
            db.setConnectOptions(options.join(QLatin1Char(';')));
        }
        if (!db.open())
            throw StoreError(Describe() +
                             ": cannot open it: " + db.lastError().text().trimmed().toStdString());
        if (location_.kind == Location::Kind::Sqlite) {
            // Readers never wait for the one writer; a writer waits for another.
            Exec("PRAGMA journal_mode=WAL");
            Exec("PRAGMA foreign_keys=ON");
        } else {
            Exec("SET client_min_messages TO warning");
        }
        Migrate();
    }

    int SchemaVersion() override {
        QSqlQuery q(Db());
        if (!q.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")) || !q.next())
            return 0;
        return q.value(0).isNull() ? 0 : q.value(0).toInt();
    }

    bool StoreRun(const RunEntry& run) override {
        Transaction t(*this);
        {
            QSqlQuery q = Prepare("SELECT id FROM runs WHERE run_key = ?");
            q.addBindValue(Q(run.key));
            Run(q, "looking for the run");
            if (q.next()) return false;
            q.finish();
        }
        QSqlQuery q = Prepare(
            "INSERT INTO runs (run_key, certificate_number, is_certificate, command, "
            "tool_version, asset, customer, location, description, slot, product_id, "
            "board_name, bench, meter_resource, meter_idn, meter_family, meter_register, "
            "technician, started, started_utc, ended, temperature_c, humidity_percent, "
            "range_name, decision_rule, record, stored) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
        for (const QVariant& v : {QVariant(Q(run.key)),
                                  OrNull(run.certificateNumber),
                                  QVariant(run.isCertificate ? 1 : 0),
                                  QVariant(Q(run.command)),
                                  QVariant(Q(run.toolVersion)),
                                  OrNull(run.asset),
                                  QVariant(Q(run.customer)),
                                  QVariant(Q(run.location)),
                                  QVariant(Q(run.description)),
                                  QVariant(static_cast<qint64>(run.slot)),
                                  QVariant(static_cast<qint64>(run.productId)),
                                  QVariant(Q(run.boardName)),
                                  QVariant(Q(run.bench)),
                                  QVariant(Q(run.meterResource)),
                                  QVariant(Q(run.meterIdn)),
                                  QVariant(Q(run.meterFamily)),
                                  QVariant(Q(run.meterRegister)),
                                  QVariant(Q(run.technician)),
                                  QVariant(Q(run.started)),
                                  QVariant(Q(Utc(run.started))),
                                  QVariant(Q(run.ended)),
                                  OrNull(run.temperatureC),
                                  OrNull(run.humidityPercent),
                                  QVariant(Q(run.range)),
                                  QVariant(Q(run.decisionRule)),
                                  QVariant(Q(run.record)),
                                  QVariant(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))})
            q.addBindValue(v);
        if (!q.exec()) {
            const QString error = q.lastError().text();
            RollBack();
            // Another bench's sync of the same run got there first.
            if (error.contains(QLatin1String("run_key"))) return false;
            if (!run.certificateNumber.empty() && error.contains(QLatin1String("certificate")))
                throw StoreError(Describe() + ": the certificate number " + run.certificateNumber +
                                 " belongs to another run already");
            throw StoreError(Describe() + ": storing the run: " + error.trimmed().toStdString());
        }
        if (!q.next()) throw StoreError(Describe() + ": storing the run gave no key");
        const qint64 id = q.value(0).toLongLong();
        q.finish();  // SQLite commits no transaction with a statement still open
        QSqlQuery c = Prepare(
            "INSERT INTO run_channels (run_id, channel, verdict, action, sha256_before, "
            "sha256_after) VALUES (?, ?, ?, ?, ?, ?)");
        for (const StoredChannel& ch : run.channels) {
            c.addBindValue(id);
            c.addBindValue(static_cast<qint64>(ch.channel));
            c.addBindValue(Q(ch.verdict));
            c.addBindValue(Q(ch.action));
            c.addBindValue(Q(ch.sha256Before));
            c.addBindValue(Q(ch.sha256After));
            Run(c, "storing a channel");
        }
        QSqlQuery p = Prepare(
            "INSERT INTO run_points (run_id, seq, channel, phase, code, nominal_v, measured_v, "
            "error_v, error_counts, limit_counts, uncertainty_v, verdict) VALUES (?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?)");
        qint64 seq = 0;
        for (const StoredPoint& pt : run.points) {
            p.addBindValue(id);
            p.addBindValue(seq++);
            p.addBindValue(static_cast<qint64>(pt.channel));
            p.addBindValue(Q(pt.phase));
            p.addBindValue(static_cast<qint64>(pt.code));
            p.addBindValue(pt.nominalVolts);
            p.addBindValue(pt.measuredVolts);
            p.addBindValue(pt.errorVolts);
            p.addBindValue(pt.errorCounts);
            p.addBindValue(pt.limitCounts);
            p.addBindValue(OrNull(pt.uncertaintyVolts));
            p.addBindValue(Q(pt.verdict));
            Run(p, "storing a point");
        }
        t.Commit();
        return true;
    }

    std::string NextCertificateNumber(const std::string& prefix) override {
        if (prefix.empty()) throw StoreError("a certificate number needs a prefix");
        Transaction t(*this);
        // One statement that takes the row's lock: two benches never read the same last.
        QSqlQuery q = Prepare(
            "INSERT INTO certificate_counters (prefix, last) VALUES (?, 1) ON CONFLICT (prefix) "
            "DO UPDATE SET last = certificate_counters.last + 1 RETURNING last");
        q.addBindValue(Q(prefix));
        Run(q, "taking a certificate number");
        if (!q.next()) throw StoreError(Describe() + ": taking a certificate number gave none");
        const qint64 n = q.value(0).toLongLong();
        q.finish();
        t.Commit();
        return prefix + "-" +
               QStringLiteral("%1").arg(n, kCertificateDigits, 10, QLatin1Char('0')).toStdString();
    }

    std::vector<RunEntry> RunsOfAsset(const std::string& asset) override {
        std::vector<RunEntry> runs;
        std::map<qint64, size_t> index;
        QSqlQuery r = Prepare(
            "SELECT id, run_key, certificate_number, is_certificate, command, tool_version, "
            "asset, customer, location, description, slot, product_id, board_name, bench, "
            "meter_resource, meter_idn, meter_family, meter_register, technician, started, "
            "ended, temperature_c, humidity_percent, range_name, decision_rule FROM runs "
            "WHERE asset = ? ORDER BY started_utc, id");
        r.setForwardOnly(true);
        r.addBindValue(Q(asset));
        Run(r, "reading the asset's runs");
        while (r.next()) {
            RunEntry e;
            int i = 1;
            e.key = S(r.value(i++));
            e.certificateNumber = S(r.value(i++));
            e.isCertificate = r.value(i++).toInt() != 0;
            e.command = S(r.value(i++));
            e.toolVersion = S(r.value(i++));
            e.asset = S(r.value(i++));
            e.customer = S(r.value(i++));
            e.location = S(r.value(i++));
            e.description = S(r.value(i++));
            e.slot = r.value(i++).toUInt();
            e.productId = r.value(i++).toUInt();
            e.boardName = S(r.value(i++));
            e.bench = S(r.value(i++));
            e.meterResource = S(r.value(i++));
            e.meterIdn = S(r.value(i++));
            e.meterFamily = S(r.value(i++));
            e.meterRegister = S(r.value(i++));
            e.technician = S(r.value(i++));
            e.started = S(r.value(i++));
            e.ended = S(r.value(i++));
            e.temperatureC = Optional(r.value(i++));
            e.humidityPercent = Optional(r.value(i++));
            e.range = S(r.value(i++));
            e.decisionRule = S(r.value(i++));
            index[r.value(0).toLongLong()] = runs.size();
            runs.push_back(std::move(e));
        }
        QSqlQuery c = Prepare(
            "SELECT c.run_id, c.channel, c.verdict, c.action, c.sha256_before, c.sha256_after "
            "FROM run_channels c JOIN runs r ON r.id = c.run_id WHERE r.asset = ? "
            "ORDER BY c.run_id, c.channel");
        c.setForwardOnly(true);
        c.addBindValue(Q(asset));
        Run(c, "reading the asset's channels");
        while (c.next()) {
            const auto at = index.find(c.value(0).toLongLong());
            if (at == index.end()) continue;
            runs[at->second].channels.push_back(
                {c.value(1).toUInt(), S(c.value(2)), S(c.value(3)), S(c.value(4)), S(c.value(5))});
        }
        QSqlQuery p = Prepare(
            "SELECT p.run_id, p.channel, p.phase, p.code, p.nominal_v, p.measured_v, p.error_v, "
            "p.error_counts, p.limit_counts, p.uncertainty_v, p.verdict FROM run_points p "
            "JOIN runs r ON r.id = p.run_id WHERE r.asset = ? ORDER BY p.run_id, p.seq");
        p.setForwardOnly(true);
        p.addBindValue(Q(asset));
        Run(p, "reading the asset's points");
        while (p.next()) {
            const auto at = index.find(p.value(0).toLongLong());
            if (at == index.end()) continue;
            StoredPoint pt;
            pt.channel = p.value(1).toUInt();
            pt.phase = S(p.value(2));
            pt.code = p.value(3).toUInt();
            pt.nominalVolts = p.value(4).toDouble();
            pt.measuredVolts = p.value(5).toDouble();
            pt.errorVolts = p.value(6).toDouble();
            pt.errorCounts = p.value(7).toDouble();
            pt.limitCounts = p.value(8).toDouble();
            pt.uncertaintyVolts = Optional(p.value(9));
            pt.verdict = S(p.value(10));
            runs[at->second].points.push_back(std::move(pt));
        }
        return runs;
    }

    std::vector<AssetSummary> Assets() override { return Summaries(std::nullopt); }

    std::optional<AssetSummary> Asset(const std::string& asset) override {
        std::vector<AssetSummary> one = Summaries(asset);
        if (one.empty()) return std::nullopt;
        return one.front();
    }

    int64_t RunCount() override {
        QSqlQuery q = Prepare("SELECT COUNT(*) FROM runs");
        Run(q, "counting the runs");
        return q.next() ? q.value(0).toLongLong() : 0;
    }

  private:
    // A transaction that is rolled back unless committed.
    class Transaction {
      public:
        explicit Transaction(SqlStore& store) : store_(store) {
            store_.Exec(store_.dialect_.begin);
            store_.inTransaction_ = true;
        }
        ~Transaction() { store_.RollBack(); }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void Commit() {
            store_.Exec("COMMIT");
            store_.inTransaction_ = false;
        }

      private:
        SqlStore& store_;
    };

    // At once when a statement fails: PostgreSQL takes nothing more in that transaction,
    // not even the release of the statements prepared in it.
    void RollBack() {
        if (!inTransaction_) return;
        inTransaction_ = false;
        QSqlQuery(Db()).exec(QStringLiteral("ROLLBACK"));
    }

    QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

    QSqlQuery Prepare(const char* sql) {
        QSqlQuery q(Db());
        if (!q.prepare(QLatin1String(sql)))
            throw StoreError(Describe() + ": " + q.lastError().text().trimmed().toStdString());
        return q;
    }

    void Run(QSqlQuery& q, const char* what) {
        if (q.exec()) return;
        const std::string error = q.lastError().text().trimmed().toStdString();
        RollBack();
        throw StoreError(Describe() + ": " + what + ": " + error);
    }

    void Exec(const QString& sql) {
        QSqlQuery q(Db());
        if (q.exec(sql)) return;
        const std::string error = q.lastError().text().trimmed().toStdString();
        RollBack();
        throw StoreError(Describe() + ": " + error);
    }
    void Exec(const char* sql) { Exec(QLatin1String(sql)); }

    void RefuseNewer(int version) const {
        if (version > kSchemaVersion)
            throw SchemaTooNewError(
                Describe() + " has schema version " + std::to_string(version) +
                ", newer than this praxen-cal knows (" + std::to_string(kSchemaVersion) +
                "): a newer praxen-cal wrote to it; update this one before it stores or reads "
                "runs there");
    }

    void Migrate() {
        const int found = SchemaVersion();
        RefuseNewer(found);
        if (found == kSchemaVersion) return;
        Transaction t(*this);
        if (dialect_.schemaLock != nullptr) {
            QSqlQuery lock = Prepare(dialect_.schemaLock);
            lock.addBindValue(kSchemaLock);
            Run(lock, "waiting for the schema");
        }
        Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
        // Another bench may have made it while this one waited.
        const int version = SchemaVersion();
        RefuseNewer(version);
        if (version < 1)
            for (const QString& sql : SchemaV1(dialect_)) Exec(sql);
        if (version < kSchemaVersion) {
            Exec("DELETE FROM schema_version");
            QSqlQuery q = Prepare("INSERT INTO schema_version (version) VALUES (?)");
            q.addBindValue(kSchemaVersion);
            Run(q, "noting the schema version");
        }
        t.Commit();
    }

    // The last run that calibrated: an auto or desktop run that measured a channel as left
    // (one that failed before that is the record of a failed attempt).
    static constexpr char kLastCalibration[] =
        "SELECT asset, MAX(CASE WHEN command IN ('auto', 'desktop') AND EXISTS (SELECT 1 FROM "
        "run_points p WHERE p.run_id = runs.id AND p.phase = 'as-left') THEN started_utc END), ";

    std::vector<AssetSummary> Summaries(const std::optional<std::string>& asset) {
        const std::string sql =
            std::string(kLastCalibration) +
            (asset ? "COUNT(*) FROM runs WHERE asset = ? GROUP BY asset"
                   : "COUNT(*) FROM runs WHERE asset IS NOT NULL GROUP BY asset ORDER BY asset");
        QSqlQuery q = Prepare(sql.c_str());
        q.setForwardOnly(true);
        if (asset) q.addBindValue(Q(*asset));
        Run(q, "reading the assets");
        std::vector<AssetSummary> out;
        while (q.next()) out.push_back({S(q.value(0)), S(q.value(1)), q.value(2).toInt()});
        return out;
    }

    Location location_;
    const Dialect& dialect_;
    QString connection_;
    bool inTransaction_ = false;
};

}  // namespace

std::unique_ptr<Store> OpenStore(const Location& location) {
    auto store = std::make_unique<SqlStore>(
        location, location.kind == Location::Kind::Sqlite ? kSqlite : kPostgresql);
    store->Open();
    return store;
}

}  // namespace history
