#pragma once
// Where the history is: an SQLite file (the default, under the state folder) or a lab's
// PostgreSQL server named by a libpq URI. A password never comes from us: libpq reads it
// from ~/.pgpass or $PGPASSFILE, and a URI that carries one is refused, so that it is
// neither on a command line nor in a file of ours, nor in any message.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace history {

class LocationError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Location {
    enum class Kind { Sqlite, Postgresql };
    Kind kind = Kind::Sqlite;
    std::string file;  // SQLite
    // PostgreSQL, from the URI; empty or -1 when libpq's defaults apply.
    std::string host;
    int port = -1;
    std::string database;
    std::string user;
    std::map<std::string, std::string> options;  // the URI's other parameters
    std::string text;                            // as given, for messages (it holds no secret)
};

// The default store's name in the program's state folder
// (${XDG_STATE_HOME:-~/.local/state}/praxen-abscal).
inline constexpr char kSqliteFileName[] = "history.sqlite";

// "postgresql://…" or "postgres://…" (libpq's URI form), "sqlite:PATH" or a path to an
// SQLite file; nothing or empty for `defaultFile`. Throws LocationError for a URI that
// cannot be read, carries a password, or names a parameter we do not pass on.
Location ParseLocation(const std::optional<std::string>& text, const std::string& defaultFile);

}  // namespace history
