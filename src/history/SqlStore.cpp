// Both back ends of the store: one SQL text for what they share, the few words where
// SQLite and PostgreSQL differ in a dialect.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QVariant>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>

#include "history/Store.h"

namespace history {
namespace {

// A writer waits this long for another bench's transaction rather than fail.
constexpr int kSqliteBusyMs = 30000;
// The advisory lock that makes or migrates the schema on PostgreSQL, one creator at a time.
constexpr qint64 kSchemaLock = 0x70726178656e;  // "praxen"
constexpr int kCertificateDigits = 6;
// zlib's best: a version 1 store's records are deflated once, when it is migrated.
constexpr int kDeflateLevel = 9;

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

// Rows a statement when storing. Qt's SQLite driver names every bound value and SQLite finds
// each name by a linear search, so a statement's cost grows with the square of its values:
// one row a statement, prepared once and run again, costs least there. PostgreSQL pays a
// round trip a statement: many rows a statement (far below its limit of bound values).
constexpr size_t kSqliteRowsPerInsert = 1;
constexpr size_t kPostgresqlRowsPerInsert = 256;

struct Dialect {
    const char* name;
    const char* driver;
    const char* begin;       // a transaction that takes the write lock at once
    const char* idColumn;    // the runs' key
    const char* schemaLock;  // one schema maker at a time, inside the transaction; or null
    const char* blob;        // bytes
    const char* clustered;   // a table kept in the order of its primary key, where there is one
    const char* size;        // the store's size in bytes
    const char* lockRow;     // a row read to be written, locked until the transaction ends
    size_t rowsPerInsert;    // rows a statement when storing
};
const Dialect kSqlite{"SQLite",
                      "QSQLITE",
                      "BEGIN IMMEDIATE",
                      "INTEGER PRIMARY KEY",
                      nullptr,
                      "BLOB",
                      " WITHOUT ROWID",
                      "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()",
                      "",
                      kSqliteRowsPerInsert};
const Dialect kPostgresql{"PostgreSQL",
                          "QPSQL",
                          "BEGIN",
                          "BIGSERIAL PRIMARY KEY",
                          "SELECT pg_advisory_xact_lock(?)",
                          "BYTEA",
                          "",
                          "SELECT pg_database_size(current_database())",
                          " FOR UPDATE",
                          kPostgresqlRowsPerInsert};

// Runs read from the store in pages of this many: memory stays small for any history.
constexpr int kRunsPerPage = 32;
// A point's phase and verdict are words that repeat in every run: kept once, by number.
constexpr char kPointColumns[] =
    "run_id, channel, phase, code, nominal_v, measured_v, error_v, error_counts, "
    "limit_counts, uncertainty_v, verdict";
constexpr char kRunColumns[] =
    "id, run_key, certificate_number, is_certificate, command, tool_version, asset, customer, "
    "location, description, slot, product_id, board_name, bench, meter_resource, meter_idn, "
    "meter_family, meter_register, technician, started, ended, temperature_c, "
    "humidity_percent, range_name, decision_rule";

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

// Version 2: the record's SHA-256 (and size) in a table of its own, the record itself
// (deflated) only where a version 1 store held it; a point's words by
// number, its rows in the order of (run, seq); the runs' index in the order an asset's
// history reads them; each asset's drift state per test point.
std::vector<QString> SchemaV2(const Dialect& d) {
    return {
        QStringLiteral("CREATE TABLE run_records ("
                       "run_id BIGINT PRIMARY KEY REFERENCES runs (id) ON DELETE CASCADE, "
                       "sha256 TEXT NOT NULL, bytes BIGINT NOT NULL, deflated %1)")
            .arg(QLatin1String(d.blob)),
        QStringLiteral("CREATE TABLE words (id %1, word TEXT NOT NULL UNIQUE)")
            .arg(QLatin1String(d.idColumn)),
        QStringLiteral("CREATE TABLE points ("
                       "run_id BIGINT NOT NULL REFERENCES runs (id) ON DELETE CASCADE, "
                       "seq INTEGER NOT NULL, channel INTEGER NOT NULL, "
                       "phase INTEGER NOT NULL REFERENCES words (id), code INTEGER NOT NULL, "
                       "nominal_v DOUBLE PRECISION NOT NULL, measured_v DOUBLE PRECISION NOT NULL, "
                       "error_v DOUBLE PRECISION NOT NULL, error_counts DOUBLE PRECISION NOT NULL, "
                       "limit_counts DOUBLE PRECISION NOT NULL, uncertainty_v DOUBLE PRECISION, "
                       "verdict INTEGER NOT NULL REFERENCES words (id), "
                       "PRIMARY KEY (run_id, seq))%1")
            .arg(QLatin1String(d.clustered)),
        QStringLiteral("DROP INDEX runs_asset"),
        QStringLiteral("CREATE INDEX runs_asset_order ON runs (asset, started_utc, id)"),
        QStringLiteral("CREATE TABLE assets ("
                       "asset TEXT PRIMARY KEY, runs BIGINT NOT NULL, newest_utc TEXT NOT NULL, "
                       "last_calibration_utc TEXT, last_verdict TEXT NOT NULL)"),
        // Each certificate number with the run it was issued to.
        QStringLiteral("CREATE TABLE certificate_numbers ("
                       "number TEXT PRIMARY KEY, run_key TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE asset_points ("
                       "asset TEXT NOT NULL, channel INTEGER NOT NULL, code INTEGER NOT NULL, "
                       "nominal_v DOUBLE PRECISION NOT NULL, "
                       "limit_counts DOUBLE PRECISION NOT NULL, found BIGINT NOT NULL, "
                       "last_found_utc TEXT, last_found_counts DOUBLE PRECISION NOT NULL, "
                       "left_utc TEXT, left_counts DOUBLE PRECISION NOT NULL, "
                       "samples BIGINT NOT NULL, sum_squared_years DOUBLE PRECISION NOT NULL, "
                       "sum_products DOUBLE PRECISION NOT NULL, "
                       "residuals DOUBLE PRECISION NOT NULL, "
                       "PRIMARY KEY (asset, channel, code))%1")
            .arg(QLatin1String(d.clustered)),
    };
}

// The reads of an asset's history, each served by an index in its own order (no sort).
std::string PageSql() {
    return std::string("SELECT ") + kRunColumns +
           " FROM runs WHERE asset = ? AND (started_utc > ? OR (started_utc = ? AND id > ?)) "
           "ORDER BY started_utc, id LIMIT " +
           std::to_string(kRunsPerPage);
}
std::string RecentSql(const std::string& limit) {
    return std::string("SELECT ") + kRunColumns +
           " FROM runs WHERE asset = ? AND started_utc >= ? ORDER BY asset DESC, started_utc "
           "DESC, id DESC" +
           limit;
}
// "(?, ?), (?, ?)": `rows` rows of `columns` values.
QString Rows(size_t rows, size_t columns) {
    QString row = QStringLiteral("(");
    for (size_t c = 0; c < columns; ++c) row += c == 0 ? "?" : ", ?";
    row += QLatin1Char(')');
    QString out;
    for (size_t r = 0; r < rows; ++r) out += (r == 0 ? QString() : QStringLiteral(", ")) + row;
    return out;
}
QString Marks(size_t n) {
    QString marks;
    for (size_t i = 0; i < n; ++i) marks += i == 0 ? "?" : ", ?";
    return marks;
}
QString ChannelsSql(size_t n) {
    return QStringLiteral(
               "SELECT run_id, channel, verdict, action, sha256_before, sha256_after FROM "
               "run_channels WHERE run_id IN (%1) ORDER BY run_id, channel")
        .arg(Marks(n));
}
QString PointsSql(size_t n) {
    return QStringLiteral("SELECT %1 FROM points WHERE run_id IN (%2) ORDER BY run_id, seq")
        .arg(QLatin1String(kPointColumns), Marks(n));
}
// The drift state's columns in version 2, a row per test point.
constexpr char kStateColumns[] =
    "channel, code, nominal_v, limit_counts, found, last_found_utc, last_found_counts, "
    "left_utc, left_counts, samples, sum_squared_years, sum_products, residuals";

// Version 3: each asset's drift state packed in its own row (`assets.states`), read whole
// with the asset: the due list reads one row an asset, not one a test point. The state is
// made from the asset's runs and can be made again from them.
constexpr char kAssetsSql[] =
    "SELECT asset, last_calibration_utc, runs, last_verdict FROM assets ORDER BY asset";
constexpr char kStatesSql[] = "SELECT states FROM assets WHERE asset = ?";
constexpr char kAllStatesSql[] =
    "SELECT asset, last_calibration_utc, runs, last_verdict, states FROM assets ORDER BY asset";

// The packed state: a layout number and the count of points (32 bits each), then per point,
// in the order of (channel, code), its fields of 64 bits (the channel and code of 32),
// little-endian; an instant as milliseconds since 1970 UTC, or the least number for none.
constexpr quint32 kStatesLayout = 1;
constexpr size_t kStatesHead = 8;
constexpr size_t kStateBytes = 96;
constexpr qint64 kNoInstant = std::numeric_limits<qint64>::min();

template <typename T>
void Put(QByteArray& out, T value) {
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}
template <typename T>
T Take(const char*& at) {
    T little;
    std::memcpy(&little, at, sizeof little);
    at += sizeof little;
    return qFromLittleEndian(little);
}
qint64 Millis(const QDateTime& t) {
    return t.isValid() ? t.toMSecsSinceEpoch() : kNoInstant;
}
QDateTime FromMillis(qint64 ms) {
    return ms == kNoInstant ? QDateTime() : QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

QByteArray PackStates(const PointStates& states) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(kStatesHead + kStateBytes * states.size()));
    Put<quint32>(out, kStatesLayout);
    Put<quint32>(out, static_cast<quint32>(states.size()));
    for (const auto& [key, st] : states) {
        Put<quint32>(out, st.channel);
        Put<quint32>(out, st.code);
        Put<double>(out, st.nominalVolts);
        Put<double>(out, st.limitCounts);
        Put<qint64>(out, st.found);
        Put<qint64>(out, Millis(st.lastFoundWhen));
        Put<double>(out, st.lastFoundCounts);
        Put<qint64>(out, Millis(st.leftWhen));
        Put<double>(out, st.leftCounts);
        Put<quint64>(out, st.drift.samples);
        Put<double>(out, st.drift.sumSquaredYears);
        Put<double>(out, st.drift.sumProducts);
        Put<double>(out, st.drift.residuals);
    }
    return out;
}

// Empty for a null (an asset noted, its state not yet written); nothing for a packing this
// program does not know or that is cut short.
std::optional<PointStates> UnpackStates(const QVariant& value) {
    PointStates states;
    if (value.isNull()) return states;
    const QByteArray bytes = value.toByteArray();
    if (static_cast<size_t>(bytes.size()) < kStatesHead) return std::nullopt;
    const char* at = bytes.constData();
    const quint32 layout = Take<quint32>(at);
    const quint32 count = Take<quint32>(at);
    if (layout != kStatesLayout ||
        static_cast<size_t>(bytes.size()) != kStatesHead + kStateBytes * count)
        return std::nullopt;
    for (quint32 i = 0; i < count; ++i) {
        PointState s;
        s.channel = Take<quint32>(at);
        s.code = Take<quint32>(at);
        s.nominalVolts = Take<double>(at);
        s.limitCounts = Take<double>(at);
        s.found = Take<qint64>(at);
        s.lastFoundWhen = FromMillis(Take<qint64>(at));
        s.lastFoundCounts = Take<double>(at);
        s.leftWhen = FromMillis(Take<qint64>(at));
        s.leftCounts = Take<double>(at);
        s.drift.samples = static_cast<size_t>(Take<quint64>(at));
        s.drift.sumSquaredYears = Take<double>(at);
        s.drift.sumProducts = Take<double>(at);
        s.drift.residuals = Take<double>(at);
        states[{s.channel, s.code}] = s;
    }
    return states;
}

std::atomic<int> connections{0};

class SqlStore final : public Store {
  public:
    SqlStore(const Location& location, const Dialect& dialect)
        : location_(location),
          dialect_(dialect),
          connection_(QStringLiteral("praxen-history-%1").arg(++connections)) {}

    ~SqlStore() override {
        statements_.clear();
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

    void StoreApproval(const RunEntry& approved) override {
        Transaction t(*this);
        QSqlQuery q = Prepare(
            "UPDATE runs SET certificate_number = ?, is_certificate = 1 "
            "WHERE run_key = ? AND certificate_number IS NULL");
        q.addBindValue(Q(approved.certificateNumber));
        q.addBindValue(Q(approved.key));
        Run(q, "storing the approval");
        if (q.numRowsAffected() != 1)
            throw StoreError(Describe() + ": the run " + approved.key +
                             " is not in the store as a draft");
        q.finish();
        // The approved record in place of the draft's: its SHA-256 and size.
        const QByteArray bytes = QByteArray::fromStdString(approved.record);
        QSqlQuery r = Prepare(
            "UPDATE run_records SET sha256 = ?, bytes = ? WHERE run_id = "
            "(SELECT id FROM runs WHERE run_key = ?)");
        r.addBindValue(QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        r.addBindValue(static_cast<qint64>(bytes.size()));
        r.addBindValue(Q(approved.key));
        Run(r, "storing the approved record's reference");
        t.Commit();
    }

    bool StoreRun(const RunEntry& run) override {
        Transaction t(*this);
        if (!Insert(run, false)) return false;
        t.Commit();
        return true;
    }

    size_t StoreRuns(const std::vector<RunEntry>& runs) override {
        Transaction t(*this);
        size_t stored = 0;
        for (const RunEntry& run : runs) stored += Insert(run, true) ? 1 : 0;
        t.Commit();
        return stored;
    }

    // The run, inside the transaction that the caller holds; false when the store has it.
    bool Insert(const RunEntry& run, bool batch) {
        const std::string sha256 = Sha256Of(run);
        if (AlreadyStored(run, sha256)) return false;
        QSqlQuery& q = Statement(
            "INSERT INTO runs (run_key, certificate_number, is_certificate, command, "
            "tool_version, asset, customer, location, description, slot, product_id, "
            "board_name, bench, meter_resource, meter_idn, meter_family, meter_register, "
            "technician, started, started_utc, ended, temperature_c, humidity_percent, "
            "range_name, decision_rule, stored) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id");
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
                                  QVariant(QDateTime::currentDateTimeUtc().toString(Qt::ISODate))})
            q.addBindValue(v);
        if (!q.exec()) {
            const QString error = q.lastError().text();
            RollBack();
            // Another bench's sync of the same run got there first.
            if (error.contains(QLatin1String("run_key"))) {
                if (!batch && AlreadyStored(run, sha256)) return false;
                throw StoreError(Describe() + ": the run " + run.key +
                                 " was stored by another bench meanwhile; store the runs again");
            }
            if (!run.certificateNumber.empty() && error.contains(QLatin1String("certificate")))
                throw StoreError(Describe() + ": the certificate number " + run.certificateNumber +
                                 " belongs to another run already");
            throw StoreError(Describe() + ": storing the run: " + error.trimmed().toStdString());
        }
        if (!q.next()) throw StoreError(Describe() + ": storing the run gave no key");
        const qint64 id = q.value(0).toLongLong();
        q.finish();  // SQLite commits no transaction with a statement still open
        StoreRecord(id, run.record, sha256, false);
        InsertRows(
            "INSERT INTO run_channels (run_id, channel, verdict, action, sha256_before, "
            "sha256_after) VALUES ",
            6, run.channels.size(),
            [&](size_t i, QSqlQuery& c) {
                const StoredChannel& ch = run.channels[i];
                c.addBindValue(id);
                c.addBindValue(static_cast<qint64>(ch.channel));
                c.addBindValue(Q(ch.verdict));
                c.addBindValue(Q(ch.action));
                c.addBindValue(Q(ch.sha256Before));
                c.addBindValue(Q(ch.sha256After));
            },
            "storing the channels");
        // The words' numbers first: a word new to the store is a statement of its own.
        std::vector<std::pair<qint64, qint64>> words;
        words.reserve(run.points.size());
        for (const StoredPoint& pt : run.points)
            words.emplace_back(WordId(pt.phase), WordId(pt.verdict));
        InsertRows(
            "INSERT INTO points (run_id, seq, channel, phase, code, nominal_v, measured_v, "
            "error_v, error_counts, limit_counts, uncertainty_v, verdict) VALUES ",
            12, run.points.size(),
            [&](size_t i, QSqlQuery& p) {
                const StoredPoint& pt = run.points[i];
                p.addBindValue(id);
                p.addBindValue(static_cast<qint64>(i));
                p.addBindValue(static_cast<qint64>(pt.channel));
                p.addBindValue(words[i].first);
                p.addBindValue(static_cast<qint64>(pt.code));
                p.addBindValue(pt.nominalVolts);
                p.addBindValue(pt.measuredVolts);
                p.addBindValue(pt.errorVolts);
                p.addBindValue(pt.errorCounts);
                p.addBindValue(pt.limitCounts);
                p.addBindValue(OrNull(pt.uncertaintyVolts));
                p.addBindValue(words[i].second);
            },
            "storing the points");
        if (!run.asset.empty()) FollowAsset(run);
        return true;
    }

    std::string NextCertificateNumber(const std::string& prefix,
                                      const std::string& runKey) override {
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
        const std::string number =
            prefix + "-" +
            QStringLiteral("%1").arg(n, kCertificateDigits, 10, QLatin1Char('0')).toStdString();
        QSqlQuery issued =
            Prepare("INSERT INTO certificate_numbers (number, run_key) VALUES (?, ?)");
        issued.addBindValue(Q(number));
        issued.addBindValue(Q(runKey));
        Run(issued, "noting whose the certificate number is");
        t.Commit();
        return number;
    }

    // The run's identifier stored already: false when it is not; true when the record
    // stored under it has the same SHA-256; another record under it is refused, and so is
    // a run whose certificate number the store issued to another run (both looked up in one
    // statement).
    bool AlreadyStored(const RunEntry& run, const std::string& sha256) {
        QSqlQuery& q = Statement(
            "SELECT (SELECT c.sha256 FROM runs r JOIN run_records c ON c.run_id = r.id WHERE "
            "r.run_key = ?), (SELECT run_key FROM certificate_numbers WHERE number = ?)");
        q.addBindValue(Q(run.key));
        q.addBindValue(OrNull(run.certificateNumber));
        Run(q, "looking for the run");
        const bool read = q.next();
        const QVariant stored = read ? q.value(0) : QVariant();
        const QVariant issuedTo = read ? q.value(1) : QVariant();
        q.finish();
        if (!read) throw StoreError(Describe() + ": looking for the run gave no row");
        if (!stored.isNull()) {
            if (S(stored) == sha256) return true;
            RollBack();
            throw StoreError(Describe() + ": another record of the run " + run.key +
                             " is stored already; this one is not stored");
        }
        if (!issuedTo.isNull() && S(issuedTo) != run.key)
            throw StoreError(Describe() + ": the certificate number " + run.certificateNumber +
                             " was issued to another run");
        return false;
    }

    // The record's SHA-256 as the run gives it (the record made it, from the same bytes),
    // else computed here.
    static std::string Sha256Of(const RunEntry& run) {
        constexpr size_t kHexDigits = 64;
        if (run.recordSha256.size() == kHexDigits &&
            std::all_of(run.recordSha256.begin(), run.recordSha256.end(),
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
            return run.recordSha256;
        return Sha256(run.record);
    }
    static std::string Sha256(const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }

    void ForEachRunOfAsset(const std::string& asset,
                           const std::function<void(const RunEntry&)>& each) override {
        // Keyset pages in the order of runs_asset_order: no sort, no offset to skip.
        QString afterUtc = QStringLiteral("");  // not NULL: NULL compares with nothing
        qint64 afterId = -1;
        for (;;) {
            QSqlQuery& r = Statement(PageSql().c_str());
            r.setForwardOnly(true);
            r.addBindValue(Q(asset));
            r.addBindValue(afterUtc);
            r.addBindValue(afterUtc);
            r.addBindValue(afterId);
            Run(r, "reading the asset's runs");
            std::vector<std::pair<qint64, RunEntry>> page;
            while (r.next()) page.emplace_back(r.value(0).toLongLong(), RunFromRow(r));
            r.finish();
            if (page.empty()) return;
            afterUtc = Q(Utc(page.back().second.started));
            afterId = page.back().first;
            FillRuns(page);
            for (const auto& [id, run] : page) each(run);
            if (page.size() < static_cast<size_t>(kRunsPerPage)) return;
        }
    }

    std::vector<RunEntry> RecentRunsOfAsset(const std::string& asset, size_t last,
                                            const QDateTime& since) override {
        if (last == 0) return {};
        const std::string limit = last >= static_cast<size_t>(std::numeric_limits<qint64>::max())
                                      ? std::string()
                                      : " LIMIT " + std::to_string(last);
        QSqlQuery& r = Statement(RecentSql(limit).c_str());
        r.setForwardOnly(true);
        r.addBindValue(Q(asset));
        r.addBindValue(since.isValid() ? since.toUTC().toString(Qt::ISODate) : QStringLiteral(""));
        Run(r, "reading the asset's last runs");
        std::vector<std::pair<qint64, RunEntry>> page;
        while (r.next()) page.emplace_back(r.value(0).toLongLong(), RunFromRow(r));
        r.finish();
        std::reverse(page.begin(), page.end());
        std::vector<RunEntry> out;
        for (size_t at = 0; at < page.size(); at += kRunsPerPage) {
            std::vector<std::pair<qint64, RunEntry>> part(
                std::make_move_iterator(page.begin() + static_cast<std::ptrdiff_t>(at)),
                std::make_move_iterator(page.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                           page.size(), at + kRunsPerPage))));
            FillRuns(part);
            for (auto& [id, run] : part) out.push_back(std::move(run));
        }
        return out;
    }

    PointStates PointStatesOf(const std::string& asset) override {
        QSqlQuery& q = Statement(kStatesSql);
        q.setForwardOnly(true);
        q.addBindValue(Q(asset));
        Run(q, "reading the asset's drift");
        PointStates states;
        if (q.next()) states = States(asset, q.value(0));
        q.finish();
        return states;
    }

    void ForEachAsset(
        const std::function<void(const AssetSummary&, const PointStates&)>& each) override {
        QSqlQuery q = Prepare(kAllStatesSql);
        q.setForwardOnly(true);
        Run(q, "reading the assets' drift");
        while (q.next()) {
            const AssetSummary a{S(q.value(0)), S(q.value(1)), q.value(2).toInt(), S(q.value(3))};
            each(a, States(a.asset, q.value(4)));
        }
    }

    std::vector<std::string> PlanOfReads(const std::string& asset) override {
        const bool sqlite = &dialect_ == &kSqlite;
        const QString explain = QLatin1String(sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ");
        const QString a = Q(asset);
        const std::vector<std::pair<QString, std::vector<QVariant>>> reads = {
            {Q(PageSql()), {a, QString(), QString(), qint64(-1)}},
            {Q(RecentSql(" LIMIT 20")), {a, QString()}},
            {ChannelsSql(2), {qint64(1), qint64(2)}},
            {PointsSql(2), {qint64(1), qint64(2)}},
            {QLatin1String(kStatesSql), {a}},
            {QLatin1String(kAllStatesSql), {}},
            {QLatin1String(kAssetsSql), {}},
        };
        // Sorting priced out: a plan without a sort shows an index that serves the order,
        // whatever the size of the tables today (PostgreSQL sorts a small table instead).
        if (!sqlite) Exec("SET enable_sort = off");
        std::vector<std::string> plans;
        for (const auto& [sql, values] : reads) {
            // PostgreSQL prepares no EXPLAIN: the values go in as the driver quotes them.
            QString text = sql;
            for (const QVariant& v : values) {
                QSqlField field(QStringLiteral("v"), v.metaType());
                field.setValue(v);
                const qsizetype at = text.indexOf(QLatin1Char('?'));
                text.replace(at, 1, Db().driver()->formatValue(field));
            }
            QSqlQuery q(Db());
            if (!q.exec(explain + text))
                throw StoreError(Describe() + ": planning a read: " +
                                 q.lastError().text().trimmed().toStdString());
            std::string plan = sql.toStdString() + "\n";
            // SQLite's plan: id, parent, notused, detail; PostgreSQL's: one line a row.
            while (q.next()) plan += "  " + S(q.value(sqlite ? 3 : 0)) + "\n";
            plans.push_back(plan);
        }
        if (!sqlite) Exec("RESET enable_sort");
        return plans;
    }

    std::string Record(const std::string& key) override {
        QSqlQuery q = Prepare(
            "SELECT c.sha256, c.deflated FROM runs r JOIN run_records c ON c.run_id = r.id "
            "WHERE r.run_key = ?");
        q.addBindValue(Q(key));
        Run(q, "reading the record");
        if (!q.next() || q.value(1).isNull()) return {};
        const QByteArray record = qUncompress(q.value(1).toByteArray());
        if (QString::fromLatin1(
                QCryptographicHash::hash(record, QCryptographicHash::Sha256).toHex()) !=
            q.value(0).toString())
            throw StoreError(Describe() + ": the record of " + key + " does not match its SHA-256");
        return record.toStdString();
    }

    std::string RecordSha256(const std::string& key) override {
        QSqlQuery q = Prepare(
            "SELECT c.sha256 FROM runs r JOIN run_records c ON c.run_id = r.id WHERE r.run_key = "
            "?");
        q.addBindValue(Q(key));
        Run(q, "reading the record's SHA-256");
        return q.next() ? S(q.value(0)) : std::string();
    }

    int64_t SizeBytes() override {
        QSqlQuery q = Prepare(dialect_.size);
        Run(q, "measuring the store");
        return q.next() ? q.value(0).toLongLong() : 0;
    }

    std::vector<AssetSummary> Assets() override {
        QSqlQuery q = Prepare(kAssetsSql);
        q.setForwardOnly(true);
        Run(q, "reading the assets");
        std::vector<AssetSummary> out;
        while (q.next())
            out.push_back({S(q.value(0)), S(q.value(1)), q.value(2).toInt(), S(q.value(3))});
        return out;
    }

    std::optional<AssetSummary> Asset(const std::string& asset) override {
        QSqlQuery q = Prepare(
            "SELECT asset, last_calibration_utc, runs, last_verdict FROM assets WHERE asset = ?");
        q.addBindValue(Q(asset));
        Run(q, "reading the asset");
        if (!q.next()) return std::nullopt;
        return AssetSummary{S(q.value(0)), S(q.value(1)), q.value(2).toInt(), S(q.value(3))};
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
        // Words taken in the transaction are gone with it.
        wordIds_.clear();
        words_.clear();
        wordsRead_ = false;
        QSqlQuery(Db()).exec(QStringLiteral("ROLLBACK"));
        // Released after the rollback: an aborted PostgreSQL transaction releases none.
        statements_.clear();
    }

    QSqlDatabase Db() const { return QSqlDatabase::database(connection_, false); }

    QSqlQuery Prepare(const char* sql) {
        QSqlQuery q(Db());
        if (!q.prepare(QLatin1String(sql)))
            throw StoreError(Describe() + ": " + q.lastError().text().trimmed().toStdString());
        return q;
    }

    // A statement prepared once a connection: the back end parses it once, and PostgreSQL's
    // driver spends no round trips preparing and releasing it again. Reset before it is
    // handed out; its caller reads its rows to the end and finishes it.
    QSqlQuery& Statement(const QString& sql) {
        auto at = statements_.find(sql);
        if (at == statements_.end()) {
            QSqlQuery q(Db());
            if (!q.prepare(sql))
                throw StoreError(Describe() + ": " + q.lastError().text().trimmed().toStdString());
            at = statements_.emplace(sql, std::move(q)).first;
        } else {
            at->second.finish();
        }
        return at->second;
    }
    QSqlQuery& Statement(const char* sql) { return Statement(QLatin1String(sql)); }

    // `rows` rows of `width` values each after `head` ("INSERT INTO t (a, b) VALUES "), as
    // many a statement as the back end takes best; `bind` binds row i's values in order.
    void InsertRows(const char* head, size_t width, size_t rows,
                    const std::function<void(size_t, QSqlQuery&)>& bind, const char* what) {
        for (size_t first = 0; first < rows; first += dialect_.rowsPerInsert) {
            const size_t n = std::min(dialect_.rowsPerInsert, rows - first);
            QSqlQuery& q = Statement(QLatin1String(head) + Rows(n, width));
            for (size_t i = first; i < first + n; ++i) bind(i, q);
            Run(q, what);
        }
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

    // Each version's step, from the one before; a store is brought up step by step, all
    // of them in one transaction.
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
        if (version < 2) ToVersion2();
        if (version < 3) ToVersion3();
        // A version 1 store had no drift states: made from its runs, in this version's form.
        if (version < 2) RebuildAssets();
        if (version < kSchemaVersion) {
            Exec("DELETE FROM schema_version");
            QSqlQuery q = Prepare("INSERT INTO schema_version (version) VALUES (?)");
            q.addBindValue(kSchemaVersion);
            Run(q, "noting the schema version");
        }
        t.Commit();
    }

    // Version 1 kept each record as text in its run's row and each point's words in full.
    void ToVersion2() {
        for (const QString& sql : SchemaV2(dialect_)) Exec(sql);
        Exec(
            "INSERT INTO words (word) SELECT phase FROM run_points UNION SELECT verdict FROM "
            "run_points");
        Exec(
            "INSERT INTO points (run_id, seq, channel, phase, code, nominal_v, measured_v, "
            "error_v, error_counts, limit_counts, uncertainty_v, verdict) SELECT p.run_id, "
            "p.seq, p.channel, f.id, p.code, p.nominal_v, p.measured_v, p.error_v, "
            "p.error_counts, p.limit_counts, p.uncertainty_v, v.id FROM run_points p JOIN "
            "words f ON f.word = p.phase JOIN words v ON v.word = p.verdict");
        Exec("DROP TABLE run_points");
        {
            // One record at a time: a store of any size fits.
            qint64 after = -1;
            for (;;) {
                QSqlQuery r =
                    Prepare("SELECT id, record FROM runs WHERE id > ? ORDER BY id LIMIT 64");
                r.addBindValue(after);
                Run(r, "reading the records");
                std::vector<std::pair<qint64, std::string>> records;
                while (r.next()) records.emplace_back(r.value(0).toLongLong(), S(r.value(1)));
                r.finish();
                if (records.empty()) break;
                for (const auto& [id, record] : records)
                    StoreRecord(id, record, Sha256(record), true);
                after = records.back().first;
            }
        }
        Exec("ALTER TABLE runs DROP COLUMN record");
    }

    // Version 2 kept the drift state in a row per test point (`asset_points`).
    void ToVersion3() {
        Exec(QStringLiteral("ALTER TABLE assets ADD COLUMN states %1")
                 .arg(QLatin1String(dialect_.blob)));
        // All read before any is written (a connection runs one statement at a time); a few
        // kB an asset.
        QSqlQuery q = Prepare((std::string("SELECT asset, ") + kStateColumns +
                               " FROM asset_points ORDER BY asset, channel, code")
                                  .c_str());
        q.setForwardOnly(true);
        Run(q, "reading the assets' drift");
        std::vector<std::pair<std::string, PointStates>> assets;
        while (q.next()) {
            if (assets.empty() || S(q.value(0)) != assets.back().first)
                assets.emplace_back(S(q.value(0)), PointStates());
            const PointState st = StateFromRow(q, 1);
            assets.back().second[{st.channel, st.code}] = st;
        }
        q.finish();
        for (const auto& [name, states] : assets) {
            QSqlQuery& u = Statement("UPDATE assets SET states = ? WHERE asset = ?");
            u.addBindValue(PackStates(states));
            u.addBindValue(Q(name));
            Run(u, "packing the asset's drift");
        }
        Exec("DROP TABLE asset_points");
    }

    void RebuildAssets() {
        std::vector<std::string> assets;
        {
            QSqlQuery q = Prepare("SELECT DISTINCT asset FROM runs WHERE asset IS NOT NULL");
            Run(q, "reading the assets");
            while (q.next()) assets.push_back(S(q.value(0)));
        }
        for (const std::string& asset : assets) {
            PointStates states;
            const AssetRow row = Rebuild(asset, states);
            WriteAsset(asset, row, states);
        }
    }

    struct AssetRow {
        qint64 runs = 0;
        std::string newest, lastCalibration, lastVerdict;
    };

    // The record's reference: its SHA-256 and size (the record stays in its run's folder,
    // never overwritten, with its RUN.json.sha256). `keep`: the record too, deflated, for a
    // record that a version 1 store held and that may be nowhere else.
    void StoreRecord(qint64 id, const std::string& record, const std::string& sha256, bool keep) {
        QSqlQuery& r = Statement(
            "INSERT INTO run_records (run_id, sha256, bytes, deflated) VALUES (?, ?, ?, ?)");
        r.addBindValue(id);
        r.addBindValue(Q(sha256));
        r.addBindValue(static_cast<qint64>(record.size()));
        r.addBindValue(keep ? QVariant(qCompress(QByteArray::fromStdString(record), kDeflateLevel))
                            : QVariant(QMetaType(QMetaType::QByteArray)));
        Run(r, "storing the record's reference");
    }

    // A word's number: the store's few words read once a connection, a new one added.
    qint64 WordId(const std::string& word) {
        auto at = wordIds_.find(word);
        if (at == wordIds_.end() && !wordsRead_) {
            ReadWords();
            at = wordIds_.find(word);
        }
        if (at != wordIds_.end()) return at->second;
        QSqlQuery& add =
            Statement("INSERT INTO words (word) VALUES (?) ON CONFLICT (word) DO NOTHING");
        add.addBindValue(Q(word));
        Run(add, "storing a word");
        QSqlQuery& q = Statement("SELECT id FROM words WHERE word = ?");
        q.addBindValue(Q(word));
        Run(q, "reading a word");
        if (!q.next()) throw StoreError(Describe() + ": the word '" + word + "' was not kept");
        const qint64 id = q.value(0).toLongLong();
        q.finish();
        wordIds_[word] = id;
        words_[id] = word;
        return id;
    }

    void ReadWords() {
        QSqlQuery& q = Statement("SELECT id, word FROM words");
        q.setForwardOnly(true);
        Run(q, "reading the words");
        while (q.next()) {
            const qint64 id = q.value(0).toLongLong();
            words_[id] = S(q.value(1));
            wordIds_[words_[id]] = id;
        }
        q.finish();
        wordsRead_ = true;
    }

    const std::string& Word(qint64 id) {
        if (words_.count(id) == 0) ReadWords();
        static const std::string unknown;
        const auto at = words_.find(id);
        return at == words_.end() ? unknown : at->second;
    }

    RunEntry RunFromRow(QSqlQuery& r) {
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
        return e;
    }

    // The channels and points of a page of runs, each run's in the order of its key.
    void FillRuns(std::vector<std::pair<qint64, RunEntry>>& page) {
        if (page.empty()) return;
        std::map<qint64, RunEntry*> byId;
        for (auto& [id, run] : page) byId[id] = &run;
        QSqlQuery& c = Statement(ChannelsSql(page.size()));
        c.setForwardOnly(true);
        for (const auto& [id, run] : page) c.addBindValue(id);
        Run(c, "reading the runs' channels");
        while (c.next())
            byId.at(c.value(0).toLongLong())
                ->channels.push_back({c.value(1).toUInt(), S(c.value(2)), S(c.value(3)),
                                      S(c.value(4)), S(c.value(5))});
        c.finish();
        QSqlQuery& p = Statement(PointsSql(page.size()));
        p.setForwardOnly(true);
        for (const auto& [id, run] : page) p.addBindValue(id);
        Run(p, "reading the runs' points");
        // Words are looked up after the rows: PostgreSQL's driver takes no other query while
        // one is being read.
        struct Words {
            RunEntry* run;
            size_t point;
            qint64 phase, verdict;
        };
        std::vector<Words> words;
        while (p.next()) {
            StoredPoint pt;
            pt.channel = p.value(1).toUInt();
            pt.code = p.value(3).toUInt();
            pt.nominalVolts = p.value(4).toDouble();
            pt.measuredVolts = p.value(5).toDouble();
            pt.errorVolts = p.value(6).toDouble();
            pt.errorCounts = p.value(7).toDouble();
            pt.limitCounts = p.value(8).toDouble();
            pt.uncertaintyVolts = Optional(p.value(9));
            RunEntry* run = byId.at(p.value(0).toLongLong());
            run->points.push_back(std::move(pt));
            words.push_back(
                {run, run->points.size() - 1, p.value(2).toLongLong(), p.value(10).toLongLong()});
        }
        p.finish();
        for (const Words& w : words) {
            w.run->points[w.point].phase = Word(w.phase);
            w.run->points[w.point].verdict = Word(w.verdict);
        }
    }

    static PointState StateFromRow(QSqlQuery& q, int first) {
        int i = first;
        PointState s;
        s.channel = q.value(i++).toUInt();
        s.code = q.value(i++).toUInt();
        s.nominalVolts = q.value(i++).toDouble();
        s.limitCounts = q.value(i++).toDouble();
        s.found = q.value(i++).toLongLong();
        s.lastFoundWhen = ParseInstant(S(q.value(i++)));
        s.lastFoundCounts = q.value(i++).toDouble();
        s.leftWhen = ParseInstant(S(q.value(i++)));
        s.leftCounts = q.value(i++).toDouble();
        s.drift.samples = static_cast<size_t>(q.value(i++).toLongLong());
        s.drift.sumSquaredYears = q.value(i++).toDouble();
        s.drift.sumProducts = q.value(i++).toDouble();
        s.drift.residuals = q.value(i++).toDouble();
        return s;
    }

    // The asset's summary and drift state with the run just stored: taken on from the
    // states when the run is the asset's newest, else (a run synced late) made again from
    // all of the asset's runs, in the order of their start.
    void FollowAsset(const RunEntry& run) {
        const std::string started = Utc(run.started);
        // The asset's row, locked (made first when new): another bench's run of the same asset
        // waits for this one (SQLite's writers wait for each other anyway).
        std::optional<AssetRow> held = LockAsset(run.asset);
        if (!held) {
            QSqlQuery& make = Statement(
                "INSERT INTO assets (asset, runs, newest_utc, last_verdict) VALUES (?, 0, '', '') "
                "ON CONFLICT (asset) DO NOTHING");
            make.addBindValue(Q(run.asset));
            Run(make, "noting the asset");
            held = LockAsset(run.asset);
            if (!held) throw StoreError(Describe() + ": the asset " + run.asset + " was not kept");
        }
        AssetRow row = *held;
        PointStates states;
        if (started >= row.newest) {
            states = PointStatesOf(run.asset);
            AddRun(states, run);
            row.runs += 1;
            row.newest = started;
            if (Calibrates(run)) {
                row.lastCalibration = started;
                row.lastVerdict = WorstVerdict(run);
            }
        } else {
            row = Rebuild(run.asset, states);
        }
        WriteAsset(run.asset, row, states);
    }

    std::optional<AssetRow> LockAsset(const std::string& asset) {
        QSqlQuery& a = Statement((std::string("SELECT runs, newest_utc, last_calibration_utc, "
                                              "last_verdict FROM assets WHERE asset = ?") +
                                  dialect_.lockRow)
                                     .c_str());
        a.addBindValue(Q(asset));
        Run(a, "reading the asset");
        std::optional<AssetRow> row;
        if (a.next())
            row = AssetRow{a.value(0).toLongLong(), S(a.value(1)), S(a.value(2)), S(a.value(3))};
        a.finish();
        return row;
    }

    // The asset's summary and states from all its runs.
    AssetRow Rebuild(const std::string& asset, PointStates& states) {
        AssetRow row;
        ForEachRunOfAsset(asset, [&](const RunEntry& r) {
            AddRun(states, r);
            row.runs += 1;
            row.newest = std::max(row.newest, Utc(r.started));
            if (Calibrates(r)) {
                row.lastCalibration = Utc(r.started);
                row.lastVerdict = WorstVerdict(r);
            }
        });
        return row;
    }

    void WriteAsset(const std::string& asset, const AssetRow& row, const PointStates& states) {
        QSqlQuery& a = Statement(
            "INSERT INTO assets (asset, runs, newest_utc, last_calibration_utc, last_verdict, "
            "states) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (asset) DO UPDATE SET runs = "
            "excluded.runs, newest_utc = excluded.newest_utc, last_calibration_utc = "
            "excluded.last_calibration_utc, last_verdict = excluded.last_verdict, states = "
            "excluded.states");
        a.addBindValue(Q(asset));
        a.addBindValue(row.runs);
        a.addBindValue(Q(row.newest));
        a.addBindValue(OrNull(row.lastCalibration));
        a.addBindValue(Q(row.lastVerdict));
        a.addBindValue(PackStates(states));
        Run(a, "noting the asset and its drift");
    }

    PointStates States(const std::string& asset, const QVariant& packed) const {
        std::optional<PointStates> states = UnpackStates(packed);
        if (!states)
            throw StoreError(Describe() + ": the drift state of " + asset +
                             " is damaged or in a packing this praxen-cal does not know");
        return std::move(*states);
    }

    Location location_;
    const Dialect& dialect_;
    QString connection_;
    bool inTransaction_ = false;
    std::map<std::string, qint64> wordIds_;
    std::map<qint64, std::string> words_;
    bool wordsRead_ = false;
    // Prepared once a connection, run again with new values; released on a rollback.
    std::map<QString, QSqlQuery> statements_;
};

}  // namespace

std::vector<RunEntry> Store::RunsOfAsset(const std::string& asset) {
    std::vector<RunEntry> runs;
    ForEachRunOfAsset(asset, [&runs](const RunEntry& run) { runs.push_back(run); });
    return runs;
}

std::unique_ptr<Store> OpenStore(const Location& location) {
    auto store = std::make_unique<SqlStore>(
        location, location.kind == Location::Kind::Sqlite ? kSqlite : kPostgresql);
    store->Open();
    return store;
}

}  // namespace history
