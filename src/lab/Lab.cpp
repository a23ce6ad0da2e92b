/*
 * Reads and checks the laboratory's two TOML files and answers questions about the meters they
 * register. ReadConfig takes the bytes, Utf8Text turns them into UTF-8, and Parse hands them to
 * toml++, turning a syntax error into a ConfigError that names a key. ParseProfile and
 * ParseRegister then walk the tables with one Reader per table; each Reader refuses unknown keys
 * as it is built and reports any fault as FILE:LINE: KEY: what. Dates are kept as YYYY-MM-DD
 * strings and compared through Days. CheckIdentity and Describe weigh a meter's *IDN? answer
 * against its register entry.
 */
#include "lab/Lab.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <utility>

#include "calibration/FreeText.h"
#include "platform/Files.h"

namespace lab {
namespace {

// The most ReadConfig reads of one file: 1 << 20, that is 1,048,576 bytes.
constexpr size_t kMostConfigBytes = size_t{1} << 20;
constexpr int kMostScannerBase = 9999;
constexpr double kMostPpm = 1e5;
// interval_months is accepted from 1 to this; a value outside fails rather than being clamped.
constexpr int kMostIntervalMonths = 120;
// What a certificate's figures may be for: a meter's DC ranges, and a laboratory's air.
constexpr double kLeastRangeVolts = 0.001;
constexpr double kMostRangeVolts = 1000;
constexpr double kLeastTemperatureC = -40;
constexpr double kMostTemperatureC = 80;
// band_c and band_24h_c share these bounds, both ends included, as Number checks them.
constexpr double kLeastBandC = 0.1;
constexpr double kMostBandC = 50;

// Lowers byte by byte; the cast to unsigned char keeps bytes above 0x7F from reaching std::tolower
// as negative values, which would be undefined.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Drops whitespace at both ends only: "  a b " gives "a b", and text of spaces alone gives an
// empty string.
std::string Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return std::string(text);
}

// "FILE:LINE: KEY: what", the one form of every message.
[[noreturn]] void Fail(const std::string& file, int line, const std::string& key,
                       const std::string& what) {
    // For example "lab.toml:12: procedure.version: missing"; ConfigError carries that whole line
    // as its message.
    throw ConfigError(file + ":" + std::to_string(line) + ": " + key + ": " + what);
}

// toml++'s recorded line for the node; Reader::Line raises a table's line to at least 1.
int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}

// One table's values, each error naming the file, the line and the key with its prefix.
class Reader {
  public:
    // A key outside `known` is refused first: a misspelt key is the fault, not the one missing.
    Reader(const toml::table& table, std::string file, std::string prefix,
           std::initializer_list<std::string_view> known)
        : table_(table), file_(std::move(file)), prefix_(std::move(prefix)) {
        // Checks keys in the table's own order and stops at the first unknown one, before any
        // getter on this Reader can run.
        for (auto&& [key, node] : table_)
            if (std::find(known.begin(), known.end(), key.str()) == known.end())
                Fail(file_, LineOf(node), Key(key.str()), "unknown key");
    }

    // Prefixes the key for messages: with prefix "customers.acme.", Key("address") is
    // customers.acme.address.
    std::string Key(std::string_view key) const { return prefix_ + std::string(key); }
    // A missing key has no line of its own, so its message points at the line of the table that
    // should hold it.
    int Line() const { return std::max(1, LineOf(table_)); }

    const toml::node* Node(std::string_view key) { return table_.get(key); }
    // An absent optional string reads as empty, the same as one written as ""; a present value
    // must be a string and pass FreeTextFault, whether required or not.
    std::string String(std::string_view key, bool required) {
        const toml::node* node = Node(key);
        if (node == nullptr) {
            if (required) Fail(file_, Line(), Key(key), "missing");
            return {};
        }
        const auto value = node->value<std::string>();
        // The is_string test makes a number or a date written where text is wanted fail as "not a
        // string".
        if (!node->is_string() || !value) Fail(file_, LineOf(*node), Key(key), "not a string");
        if (required && value->empty()) Fail(file_, LineOf(*node), Key(key), "empty");
        if (const std::string fault = calibration::FreeTextFault(*value); !fault.empty())
            Fail(file_, LineOf(*node), Key(key), "holds " + fault);
        return *value;
    }
    // A TOML date (2026-03-01) or a string of that form; as YYYY-MM-DD.
    std::string Date(std::string_view key) {
        const toml::node* node = Node(key);
        if (node == nullptr) Fail(file_, Line(), Key(key), "missing");
        std::optional<std::chrono::year_month_day> ymd;
        if (const auto* d = node->as_date()) {
            const toml::date& v = d->get();
            ymd = std::chrono::year_month_day{std::chrono::year{v.year},
                                              std::chrono::month{v.month}, std::chrono::day{v.day}};
        } else if (const auto text = node->value<std::string>(); node->is_string()) {
            ymd = ParseDate(*text);
        }
        if (!ymd || !ymd->ok()) Fail(file_, LineOf(*node), Key(key), "not a date (YYYY-MM-DD)");
        return FormatDate(*ymd);
    }
    // Absent gives nullopt, leaving to the caller whether the key is required. Integers count, so
    // range_v = 10 is read as 10.0; both bounds are inclusive.
    std::optional<double> Number(std::string_view key, double least, double most) {
        const toml::node* node = Node(key);
        if (node == nullptr) return std::nullopt;
        const auto value = node->value<double>();
        if (!(node->is_integer() || node->is_floating_point()) || !value || *value < least ||
            *value > most)
            Fail(file_, LineOf(*node), Key(key),
                 "not a number from " + Text(least) + " to " + Text(most));
        return *value;
    }
    // Read as int64_t and range-checked before the cast to int, so 5000000000 fails here instead
    // of wrapping; 12.0 is refused because it is not an integer.
    std::optional<int> Whole(std::string_view key, int least, int most) {
        const toml::node* node = Node(key);
        if (node == nullptr) return std::nullopt;
        const auto value = node->value<int64_t>();
        if (!node->is_integer() || !value || *value < least || *value > most)
            Fail(
                file_, LineOf(*node), Key(key),
                "not a whole number from " + std::to_string(least) + " to " + std::to_string(most));
        return static_cast<int>(*value);
    }
    // The missing message shows the header to add, for example "missing (a table [procedure])".
    const toml::table& Table(std::string_view key) {
        const toml::node* node = Node(key);
        if (node == nullptr) Fail(file_, Line(), Key(key), "missing (a table [" + Key(key) + "])");
        if (!node->is_table()) Fail(file_, LineOf(*node), Key(key), "not a table");
        return *node->as_table();
    }

    // Checks the shape only: ten characters, '-' at 4 and 7, digits elsewhere, so stoi always gets
    // digits. Month 13 passes here and is refused by the callers' ok() test.
    static std::optional<std::chrono::year_month_day> ParseDate(std::string_view text) {
        if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
        for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        const auto number = [&](size_t at, size_t n) {
            return std::stoi(std::string(text.substr(at, n)));
        };
        return std::chrono::year_month_day{std::chrono::year{number(0, 4)},
                                           std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                           std::chrono::day{static_cast<unsigned>(number(8, 2))}};
    }
    // Writes the year as %04d and the month and day as two digits: year 5, month 3, day 1 give
    // 0005-03-01.
    static std::string FormatDate(const std::chrono::year_month_day& ymd) {
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        return text;
    }

  private:
    // %g keeps bounds short in messages: 1e5 prints as 100000 and 0.001 as 0.001.
    static std::string Text(double value) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    // Held by reference: the table must outlive the Reader, as root does in ParseProfile and
    // ParseRegister.
    const toml::table& table_;
    std::string file_;
    std::string prefix_;
};

// A code point as UTF-8.
void AppendUtf8(std::string& out, uint32_t c) {
    // One to four bytes by the code point's size; U+00E9 takes the two-byte branch: 0xC0 | 3 gives
    // 0xC3, then 0x80 | 0x29 gives 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // From Utf8Text this branch is reached only by code points joined from surrogate pairs,
        // 0x10000 to 0x10FFFF.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The file's text as UTF-8: UTF-8 as it is (its byte-order mark dropped), UTF-16 with its
// byte-order mark (what Windows' Notepad saves as "Unicode") turned into UTF-8; UTF-16
// without one is refused with what to do.
std::string Utf8Text(std::string_view bytes, const std::string& file) {
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    // The UTF-8 byte-order mark is three bytes and is dropped before toml++ sees the text.
    if (bytes.starts_with(kUtf8Mark)) return std::string(bytes.substr(kUtf8Mark.size()));
    const bool little = bytes.starts_with("\xFF\xFE");
    const bool big = bytes.starts_with("\xFE\xFF");
    if (!little && !big) {
        // Without a mark, any zero byte is taken as a sign of UTF-16; otherwise the bytes pass
        // through untouched.
        if (bytes.find('\0') != std::string_view::npos)
            throw ConfigError(file +
                              ":1: (file): the file is not UTF-8 (UTF-16 without a byte-order "
                              "mark?): save it as UTF-8");
        return std::string(bytes);
    }
    // Reads the 16-bit unit at `at` in the mark's byte order: FF FE 41 00 gives 0x0041, 'A'.
    const auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(little ? a | b << 8 : a << 8 | b);
    };
    const auto bad = [&] {
        return ConfigError(file + ":1: (file): the UTF-16 text is broken: save it as UTF-8");
    };
    // UTF-16 comes in two-byte units, so an odd length is broken text.
    if (bytes.size() % 2 != 0) throw bad();
    std::string out;
    // Starts at 2 to step past the byte-order mark.
    for (size_t at = 2; at < bytes.size(); at += 2) {
        uint32_t c = unit(at);
        if (c >= 0xD800 && c < 0xDC00) {  // a surrogate pair
            // The low half needs the bytes at at+2 and at+3; when at+3 is past the end, the pair
            // is cut off.
            if (at + 3 >= bytes.size()) throw bad();
            const uint32_t low = unit(at + 2);
            if (low < 0xDC00 || low >= 0xE000) throw bad();
            // Joins the halves: D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. `at`
            // steps 2 here and 2 more in the loop, past both units.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        } else if (c >= 0xDC00 && c < 0xE000) {
            throw bad();
        }
        AppendUtf8(out, c);
    }
    return out;
}

toml::table Parse(std::string_view bytes, const std::string& file) {
    const std::string utf8 = Utf8Text(bytes, file);
    const std::string_view text = utf8;
    try {
        return toml::parse(text, file);
    } catch (const toml::parse_error& e) {
        // toml++ names no key in a syntax error: the key is what stands before '=' on its line.
        const auto line = static_cast<size_t>(e.source().begin.line);
        size_t at = 0;
        for (size_t n = 1; n < line && at != std::string_view::npos; ++n) {
            at = text.find('\n', at);
            if (at != std::string_view::npos) ++at;
        }
        std::string key = "(syntax)";
        if (at != std::string_view::npos) {
            // When no newline follows, find gives npos and substr stops at the text's end. In a
            // line `paper = A4`, the key reported is paper.
            const std::string_view whole = text.substr(at, text.find('\n', at) - at);
            // A line with nothing before '=', or with no '=' at all, keeps (syntax).
            if (const size_t equals = whole.find('=');
                equals != std::string_view::npos && !Trim(whole.substr(0, equals)).empty())
                key = Trim(whole.substr(0, equals));
        }
        throw ConfigError(file + ":" + std::to_string(line) + ": " + key + ": " +
                          std::string(e.description()));
    }
}

std::string ReadConfig(const std::string& path) {
    try {
        return platform::ReadRegularFile(path, kMostConfigBytes);
    } catch (const platform::ReadError& e) {
        throw ConfigError(path + ":0: (file): " + e.Reason());
    }
}

// As sys_days, dates are whole day counts, so subtracting two gives days and comparing them orders
// them. This error names no file or line.
std::chrono::sys_days Days(const std::string& date) {
    const auto ymd = Reader::ParseDate(date);
    if (!ymd || !ymd->ok()) throw ConfigError("'" + date + "' is no date (YYYY-MM-DD)");
    return std::chrono::sys_days{*ymd};
}

}  // namespace

// Exact, case-sensitive comparison; the first match in register order wins, and nullptr means
// none.
const RegisteredMeter* MeterRegister::Find(std::string_view name) const {
    for (const RegisteredMeter& m : meters)
        if (m.name == name) return &m;
    return nullptr;
}

// Same rule as MeterRegister::Find: exact name, first match, nullptr when none.
const Customer* LabProfile::FindCustomer(std::string_view name) const {
    for (const Customer& c : customers)
        if (c.name == name) return &c;
    return nullptr;
}

// Joined in register order; an empty register gives "none".
std::string MeterRegister::Names() const {
    std::string names;
    for (const RegisteredMeter& m : meters) names += (names.empty() ? "" : ", ") + m.name;
    return names.empty() ? "none" : names;
}

#ifdef _WIN32
// %APPDATA%\praxen-abscal (the roaming profile: a lab's settings follow its users);
// XDG_CONFIG_HOME, when it names a folder, still wins (the tests keep their own).
std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is taken; a relative one falls back to APPDATA.
    if (config != nullptr && platform::FsPath(config).is_absolute())
        return std::string(config) + "\\praxen-abscal";
    const char* appData = std::getenv("APPDATA");
    return std::string(appData != nullptr ? appData : "") + "\\praxen-abscal";
}
#else
std::string UserConfigFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Only an XDG_CONFIG_HOME starting with '/' is taken; otherwise the folder sits under
    // $HOME/.config.
    if (config != nullptr && *config == '/') return std::string(config) + "/praxen-abscal";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/praxen-abscal";
}
#endif

std::optional<std::string> FindConfigFile(const std::string& name) {
    // The user folder is tried first, so its file wins even when the system folder holds one too.
    // exists gets an error_code, so a folder it cannot look into counts as not holding the file
    // instead of throwing.
    for (const std::string& folder : {UserConfigFolder(), std::string(kSystemConfigFolder)}) {
        std::error_code error;
        const std::string path = folder + "/" + name;
        if (std::filesystem::exists(platform::FsPath(path), error)) return path;
    }
    return std::nullopt;
}

LabProfile ParseProfile(std::string_view text, const std::string& file) {
    const toml::table root = Parse(text, file);
    // Unknown top-level keys are refused before any field is read; the fields are then read in
    // order and the first fault throws.
    Reader r(root, file, "",
             {"name", "address", "accreditation", "location", "certificate_prefix", "paper",
              "history", "interval_months", "procedure", "customers"});
    LabProfile p;
    p.file = file;
    p.name = r.String("name", true);
    p.address = r.String("address", true);
    p.accreditation = r.String("accreditation", false);
    p.location = r.String("location", false);
    p.certificatePrefix = r.String("certificate_prefix", true);
    // Required, so never empty here; any character outside letters, digits, '-' and '_' fails.
    // root.get is not null because the required read above has already failed on an absent key.
    for (char c : p.certificatePrefix)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            Fail(file, LineOf(*root.get("certificate_prefix")), "certificate_prefix",
                 "letters, digits, '-' and '_' only (it begins every certificate's number)");
    p.paper = r.String("paper", false);
    // Absent and empty both mean A4.
    if (p.paper.empty()) p.paper = "A4";
    // The check is case-sensitive, so "a4" fails. It is reached with a non-A4 value only when
    // paper was given, so root.get finds the key.
    if (p.paper != "A4" && p.paper != "Letter")
        Fail(file, LineOf(*root.get("paper")), "paper", "'" + p.paper + "' is not A4 or Letter");
    p.history = r.String("history", false);
    // Absent gives kDefaultIntervalMonths; 0 or 121 fails.
    p.intervalMonths =
        r.Whole("interval_months", 1, kMostIntervalMonths).value_or(kDefaultIntervalMonths);
    // The [procedure] table is required, and its messages carry the "procedure." prefix.
    Reader procedure(r.Table("procedure"), file, "procedure.",
                     {"reference", "version", "limit_source"});
    p.procedureReference = procedure.String("reference", true);
    p.procedureVersion = procedure.String("version", true);
    p.limitSource = procedure.String("limit_source", false);
    // Optional: each key under [customers] is a customer's name, and its value is that customer's
    // table.
    if (const toml::node* customers = r.Node("customers")) {
        if (!customers->is_table()) Fail(file, LineOf(*customers), "customers", "not a table");
        for (auto&& [key, node] : *customers->as_table()) {
            const std::string name(key.str());
            // The name is checked before its value, so a bad name fails even when its table is
            // fine; an empty quoted key fails as an empty name.
            if (const std::string fault = calibration::FreeTextFault(name);
                !fault.empty() || name.empty())
                Fail(file, LineOf(node), "customers",
                     name.empty() ? "a customer's name is empty"
                                  : "a customer's name holds " + fault);
            const std::string where = "customers." + name;
            if (!node.is_table()) Fail(file, LineOf(node), where, "not a table [" + where + "]");
            Reader c(*node.as_table(), file, where + ".", {"address", "contact"});
            // address is required; contact is optional and empty when absent.
            p.customers.push_back({name, c.String("address", true), c.String("contact", false)});
        }
    }
    return p;
}

namespace {

// [meters.NAME.accuracy]: range_v, the intervals "24h", "90d", "1y", "2y" and per_degree,
// each { ppm_reading = X, ppm_range = Y }, and temperature_c, band_c, band_24h_c.
CertifiedAccuracy ReadCertified(const toml::table& table, const std::string& file,
                                const std::string& where) {
    Reader a(table, file, where + ".",
             {"range_v", "24h", "90d", "1y", "2y", "per_degree", "temperature_c", "band_c",
              "band_24h_c"});
    CertifiedAccuracy c;
    // The table's own line, kept for messages raised after reading.
    c.line = a.Line();
    const auto range = a.Number("range_v", kLeastRangeVolts, kMostRangeVolts);
    // range_v is required here even though Number allows absence; it must lie from 0.001 to 1000
    // V.
    if (!range) Fail(file, a.Line(), where + ".range_v", "missing: the range the figures are for");
    c.rangeVolts = *range;
    // An absent interval gives nullopt; a present one must be a table with both ppm terms, each
    // from 0 to 100000.
    auto figure = [&](std::string_view key) -> std::optional<CertifiedFigure> {
        const toml::node* node = a.Node(key);
        if (node == nullptr) return std::nullopt;
        if (!node->is_table())
            Fail(file, LineOf(*node), a.Key(key), "not a table { ppm_reading = …, ppm_range = … }");
        Reader f(*node->as_table(), file, a.Key(key) + ".", {"ppm_reading", "ppm_range"});
        const auto reading = f.Number("ppm_reading", 0, kMostPpm);
        const auto ofRange = f.Number("ppm_range", 0, kMostPpm);
        // Names the term that is missing; when neither is given, it names ppm_reading.
        if (!reading || !ofRange)
            Fail(file, LineOf(*node), a.Key(key) + (reading ? ".ppm_range" : ".ppm_reading"),
                 "missing: a figure is given by both terms");
        return CertifiedFigure{*reading, *ofRange};
    };
    c.hours24 = figure("24h");
    c.days90 = figure("90d");
    c.year1 = figure("1y");
    c.years2 = figure("2y");
    c.perDegree = figure("per_degree");
    // The 1-year figure is the only interval required.
    if (!c.year1) Fail(file, a.Line(), where + ".1y", "missing: the 1-year figure is needed");
    // A longer interval never holds a smaller figure: one that does is a slip of the pen.
    const std::pair<const char*, const std::optional<CertifiedFigure>*> intervals[] = {
        {"24h", &c.hours24}, {"90d", &c.days90}, {"1y", &c.year1}, {"2y", &c.years2}};
    const char* shorterKey = nullptr;
    const CertifiedFigure* shorter = nullptr;
    // Each present figure is compared with the nearest shorter present one, skipping gaps: with
    // 90d = {30, 5} and 1y = {25, 5}, 1y fails as smaller than the 90d figure. Either term being
    // smaller is enough to fail.
    for (const auto& [key, value] : intervals) {
        if (!*value) continue;
        // Only a present figure is compared, and its key is then present, so a.Node(key) below is
        // not null.
        if (shorter != nullptr &&
            ((*value)->ppmReading < shorter->ppmReading || (*value)->ppmRange < shorter->ppmRange))
            Fail(file, LineOf(*a.Node(key)), a.Key(key),
                 std::string("smaller than the ") + shorterKey +
                     " figure: a longer interval's figure is never the smaller");
        shorterKey = key;
        shorter = &**value;
    }
    // These three stay nullopt when absent.
    c.temperatureC = a.Number("temperature_c", kLeastTemperatureC, kMostTemperatureC);
    c.bandC = a.Number("band_c", kLeastBandC, kMostBandC);
    c.band24HoursC = a.Number("band_24h_c", kLeastBandC, kMostBandC);
    return c;
}

}  // namespace

MeterRegister ParseRegister(std::string_view text, const std::string& file) {
    const toml::table root = Parse(text, file);
    // Only meters is allowed at the top, and r.Table requires it to be a table.
    Reader r(root, file, "", {"meters"});
    MeterRegister reg;
    reg.file = file;
    const toml::table& meters = r.Table("meters");
    for (auto&& [key, node] : meters) {
        const std::string name(key.str());
        const std::string where = "meters." + name;
        // Checked before anything else about the entry: a name such as GPIB0::22::INSTR or manual
        // would be read as a resource string.
        if (!LooksLikeRegisterName(name))
            Fail(file, LineOf(node), where,
                 "a meter's name holds no ':' and is not 'manual' (those are resource strings)");
        if (!node.is_table()) Fail(file, LineOf(node), where, "not a table [" + where + "]");
        Reader m(*node.as_table(), file, where + ".",
                 {"resource", "model", "serial", "asset", "certificate", "calibrated", "due",
                  "scanner_base", "accuracy_ppm_reading", "accuracy_ppm_range", "calibrated_by",
                  "accuracy"});
        RegisteredMeter e;
        e.name = name;
        e.file = file;
        e.line = m.Line();
        e.resource = m.String("resource", true);
        e.model = m.String("model", true);
        e.serial = m.String("serial", true);
        e.asset = m.String("asset", true);
        e.certificate = m.String("certificate", true);
        e.calibratedBy = m.String("calibrated_by", false);
        // Both dates come back in the YYYY-MM-DD form, so Days below cannot fail on them.
        e.calibrated = m.Date("calibrated");
        e.due = m.Date("due");
        // The due date must be strictly later, so one equal to the calibration date fails.
        // get("due") is not null because Date has already succeeded.
        if (Days(e.due) <= Days(e.calibrated))
            Fail(file, LineOf(*node.as_table()->get("due")), where + ".due",
                 e.due + " is not after the calibration date " + e.calibrated);
        e.scannerBase = m.Whole("scanner_base", 1, kMostScannerBase);
        e.accuracyPpmReading = m.Number("accuracy_ppm_reading", 0, kMostPpm);
        e.accuracyPpmRange = m.Number("accuracy_ppm_range", 0, kMostPpm);
        // The two row terms come together or not at all; one alone fails, naming the other.
        if (e.accuracyPpmReading.has_value() != e.accuracyPpmRange.has_value())
            Fail(file, e.line,
                 where + (e.accuracyPpmReading ? ".accuracy_ppm_range" : ".accuracy_ppm_reading"),
                 "missing: the accuracy is given by both terms or by neither");
        if (const toml::node* node = m.Node("accuracy")) {
            if (!node->is_table())
                Fail(file, LineOf(*node), where + ".accuracy",
                     "not a table [" + where + ".accuracy]");
            // By the check above, a present accuracy_ppm_reading means both row terms are present,
            // so giving the table as well fails here.
            if (e.accuracyPpmReading)
                Fail(file, LineOf(*node), where + ".accuracy",
                     "the accuracy is given by accuracy_ppm_reading and accuracy_ppm_range or "
                     "by [" +
                         where + ".accuracy], not by both");
            e.certified = ReadCertified(*node->as_table(), file, where + ".accuracy");
        }
        // Appended in the order the meters table is iterated; Find and Names follow that order.
        reg.meters.push_back(e);
    }
    return reg;
}

// No file gives nullopt; a file that is found but cannot be read or parsed throws ConfigError.
std::optional<LabProfile> LoadProfile() {
    const auto path = FindConfigFile(kProfileFile);
    if (!path) return std::nullopt;
    return ParseProfile(ReadConfig(*path), *path);
}

// No file gives an empty register whose file is empty; a broken file throws.
MeterRegister LoadRegister() {
    const auto path = FindConfigFile(kRegisterFile);
    if (!path) return {};
    return ParseRegister(ReadConfig(*path), *path);
}

// "bench-dmm" passes; an empty name, "manual", or any text with ':' does not.
bool LooksLikeRegisterName(std::string_view text) {
    return !text.empty() && text.find(':') == std::string_view::npos && text != "manual";
}

IdentityCheck CheckIdentity(const RegisteredMeter& entry, std::string_view idn) {
    IdentityCheck check;
    std::vector<std::string> fields;
    size_t start = 0;
    // Splits on every comma and trims each field: "MAKER,MODEL 2000,1234567,A19" gives four
    // fields. An answer with no comma gives one field, so the model and serial stay empty.
    for (size_t comma = idn.find(',');; comma = idn.find(',', start)) {
        fields.push_back(Trim(idn.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    check.idnModel = fields.size() > 1 ? fields[1] : "";
    check.idnSerial = fields.size() > 2 ? fields[2] : "";
    // Keithley's meters answer "MODEL 2000"; the register may say "2000" or "Model 2000".
    auto bare = [](std::string model) {
        model = Lower(Trim(model));
        return model.starts_with("model ") ? model.substr(6) : model;
    };
    // An empty *IDN? model never matches, even against an empty register model.
    check.modelMatches = !check.idnModel.empty() && bare(check.idnModel) == bare(entry.model);
    // A 34401A answers 0 in place of a serial: nothing to compare with the label's.
    const bool noSerial =
        check.idnSerial.find_first_not_of('0') == std::string::npos;  // "", "0", "0000"
    // The *IDN? serial is already trimmed; the register's is trimmed here, and the two are
    // compared without regard to case.
    check.serial = noSerial ? IdentityCheck::Serial::NotAnswered
                   : Lower(check.idnSerial) == Lower(Trim(entry.serial))
                       ? IdentityCheck::Serial::Matches
                       : IdentityCheck::Serial::Differs;
    return check;
}

std::string IdentityCheck::Describe(const RegisteredMeter& entry) const {
    // A wrong model is reported first, whatever the serial says.
    if (!modelMatches)
        return "*IDN? names model \"" + idnModel + "\", the register's " + entry.name + " is a " +
               entry.model;
    switch (serial) {
        case Serial::Matches:
            return "model " + entry.model + " and serial " + entry.serial + " confirmed by *IDN?";
        case Serial::Differs:
            return "*IDN? names serial \"" + idnSerial + "\", the register's " + entry.name +
                   " is serial " + entry.serial;
        // Leaves the switch for the text about a meter that gave no serial.
        case Serial::NotAnswered:
            break;
    }
    return "model " + entry.model + " confirmed by *IDN?; its serial is not: the meter answers \"" +
           idnSerial + "\" in place of one, so serial " + entry.serial +
           " rests on its label alone";
}

// A due date two days after today gives 2, one day before gives -1; a malformed today throws
// ConfigError from Days.
int DaysToDue(const RegisteredMeter& entry, const std::string& today) {
    return static_cast<int>((Days(entry.due) - Days(today)).count());
}

std::string Today() {
    // Local time, not UTC, so the date turns at local midnight.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // localtime_s takes its arguments in the opposite order to localtime_r; both fill the caller's
    // tm.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace lab
