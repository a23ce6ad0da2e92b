#include "history/Location.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <array>

namespace history {
namespace {

// The URI parameters passed on to libpq, other than host, port, dbname and user. Neither
// password nor options (which could set anything on the server) is among them.
constexpr std::array kPassedOn = {"sslmode",     "sslcert",          "sslkey",
                                  "sslrootcert", "sslcrl",           "connect_timeout",
                                  "passfile",    "application_name", "target_session_attrs",
                                  "gssencmode",  "requiressl",       "service"};
// A server that does not answer leaves the run to `history sync` within this time.
constexpr char kDefaultConnectTimeout[] = "10";

bool PassedOn(const std::string& key) {
    for (const char* k : kPassedOn)
        if (key == k) return true;
    return false;
}

// Qt hands these values to libpq unquoted, after the quoted ones: a blank, a quote or a
// backslash in one could add a parameter of its own.
bool PlainValue(const std::string& value) {
    for (char c : value)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\'' || c == '\\' || c == ';' ||
            c == '=')
            return false;
    return !value.empty();
}

Location ParsePostgresql(const std::string& text) {
    // libpq takes a socket folder as a percent-encoded host ("%2Frun%2Fpostgresql"), which
    // is no host name to QUrl: it is read here and the URL parsed without it.
    QString uri = QString::fromStdString(text);
    QString socketHost;
    const qsizetype authority = uri.indexOf(QLatin1String("://")) + 3;
    const qsizetype at = uri.indexOf(QLatin1Char('@'), authority);
    const qsizetype end = uri.indexOf(QRegularExpression(QStringLiteral("[/?]")), authority);
    const qsizetype hostStart = at >= 0 && (end < 0 || at < end) ? at + 1 : authority;
    if (uri.mid(hostStart, 3).compare(QLatin1String("%2F"), Qt::CaseInsensitive) == 0) {
        const qsizetype hostEnd = end < 0 ? uri.size() : end;
        socketHost = QUrl::fromPercentEncoding(uri.mid(hostStart, hostEnd - hostStart).toUtf8());
        uri.remove(hostStart, hostEnd - hostStart);
    }
    // Never echo the URI in an error: it is refused because it may hold a secret.
    const QUrl url(uri, QUrl::StrictMode);
    if (!url.isValid())
        throw LocationError(
            "--history: not a PostgreSQL URI (postgresql://[user@][host][:port]"
            "/database[?host=/socket/folder])");
    if (!url.password().isEmpty())
        throw LocationError(
            "--history: the URI carries a password; put it in ~/.pgpass (or the file "
            "$PGPASSFILE names, mode 0600) instead, and name the store without it");
    Location l;
    l.kind = Location::Kind::Postgresql;
    l.text = text;
    l.host = socketHost.isEmpty() ? url.host(QUrl::FullyDecoded).toStdString()
                                  : socketHost.toStdString();
    l.port = url.port(-1);
    l.user = url.userName(QUrl::FullyDecoded).toStdString();
    QString path = url.path(QUrl::FullyDecoded);
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    l.database = path.toStdString();
    const QUrlQuery query(url);
    for (const auto& [k, v] : query.queryItems(QUrl::FullyDecoded)) {
        const std::string key = k.toStdString();
        const std::string value = v.toStdString();
        if (key == "password")
            throw LocationError(
                "--history: the URI carries a password; put it in ~/.pgpass (or the file "
                "$PGPASSFILE names, mode 0600) instead, and name the store without it");
        if (key == "host") {
            l.host = value;
        } else if (key == "port") {
            bool ok = false;
            l.port = v.toInt(&ok);
            if (!ok || l.port <= 0 || l.port > 65535)
                throw LocationError("--history: port '" + value + "' is no port");
        } else if (key == "dbname") {
            l.database = value;
        } else if (key == "user") {
            l.user = value;
        } else if (!PassedOn(key)) {
            throw LocationError("--history: the URI's parameter '" + key +
                                "' is not passed on (host, port, dbname, user, sslmode, "
                                "sslcert, sslkey, sslrootcert, sslcrl, connect_timeout, "
                                "passfile, application_name, target_session_attrs, "
                                "gssencmode, service)");
        } else if (!PlainValue(value)) {
            throw LocationError("--history: the value of the URI's parameter '" + key +
                                "' holds a blank, a quote or a backslash");
        } else {
            l.options[key] = value;
        }
    }
    if (!l.options.count("connect_timeout")) l.options["connect_timeout"] = kDefaultConnectTimeout;
    return l;
}

}  // namespace

Location ParseLocation(const std::optional<std::string>& text, const std::string& defaultFile) {
    if (!text || text->empty()) {
        Location l;
        l.file = defaultFile;
        l.text = l.file;
        return l;
    }
    if (text->rfind("postgresql://", 0) == 0 || text->rfind("postgres://", 0) == 0)
        return ParsePostgresql(*text);
    Location l;
    l.file = text->rfind("sqlite:", 0) == 0 ? text->substr(7) : *text;
    if (l.file.empty()) throw LocationError("--history: sqlite: names no file");
    l.text = l.file;
    return l;
}

}  // namespace history
