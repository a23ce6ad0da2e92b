/*
 * Parses one SCPI program line into message units and matches their headers against patterns
 * written as the manuals write them. ParseMessage splits at ';' outside quotes and takes the
 * header up to the first blank. It marks queries and common commands, and it carries the previous
 * unit's path without its last node into the next relative header. Names turns a pattern into
 * nodes with long and short forms, some optional, and matches them against a unit's upper-cased
 * path by backtracking.
 */
#include "ScpiMessage.h"

#include <cctype>

namespace praxensim::meter {
namespace {

// The byte is cast to unsigned char so that bytes above 127 are not passed to isspace as negative
// values.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Splits at `sep` outside quoted strings; false when a quote is left open.
bool SplitOutsideQuotes(std::string_view s, char sep, std::vector<std::string_view>& parts) {
    // While a quote is open, only its own character closes it, so an apostrophe inside "..." is
    // plain text.
    char quote = 0;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == sep) {
            parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece is always pushed, so "a;" gives "a" and an empty piece, which the callers
    // trim and then drop or flag.
    parts.push_back(s.substr(start));
    return quote == 0;
}

// longForm is the whole name upper-cased. shortForm keeps every character that is not lower case,
// for example "VOLTage" gives VOLTAGE and VOLT, and "NPLCycles" gives NPLCYCLES and NPLC.
struct Node {
    std::string longForm, shortForm;
    bool optional = false;
};

// For example, "[SENSe:]VOLTage[:DC]:RANGe" gives SENSE (optional), VOLTAGE, DC (optional) and
// RANGE. Empty names between colons are skipped, so the colons at bracket edges leave no nodes.
std::vector<Node> Nodes(std::string_view pattern) {
    std::vector<Node> nodes;
    auto add = [&](std::string_view part, bool optional) {
        while (!part.empty()) {
            const size_t colon = part.find(':');
            const std::string_view name = part.substr(0, colon);
            if (!name.empty()) {
                Node n{Upper(name), {}, optional};
                for (char c : name)
                    if (!std::islower(static_cast<unsigned char>(c))) n.shortForm += c;
                nodes.push_back(n);
            }
            part = colon == std::string_view::npos ? std::string_view{} : part.substr(colon + 1);
        }
    };
    while (!pattern.empty()) {
        if (pattern.front() == '[') {
            const size_t close = pattern.find(']');
            add(pattern.substr(1, close - 1), true);
            pattern.remove_prefix(close + 1);
        } else {
            const size_t open = pattern.find('[');
            add(pattern.substr(0, open), false);
            pattern = open == std::string_view::npos ? std::string_view{} : pattern.substr(open);
        }
    }
    return nodes;
}

// Matching first tries to consume path part j with node i, then, if node i is optional, to skip
// it. With the pattern above, VOLT:RANG skips SENSE, matches VOLT, skips DC and matches RANG.
bool Match(const std::vector<Node>& nodes, size_t i, const std::vector<std::string>& parts,
           size_t j) {
    if (i == nodes.size()) return j == parts.size();
    const Node& n = nodes[i];
    const bool here = j < parts.size() && (parts[j] == n.longForm || parts[j] == n.shortForm) &&
                      Match(nodes, i + 1, parts, j + 1);
    return here || (n.optional && Match(nodes, i + 1, parts, j));
}

}  // namespace

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

std::optional<std::string> Unquoted(std::string_view param) {
    if (param.size() >= 2 && (param.front() == '\'' || param.front() == '"') &&
        param.back() == param.front())
        return std::string(param.substr(1, param.size() - 2));
    return std::nullopt;
}

std::vector<MessageUnit> ParseMessage(std::string_view line) {
    std::vector<std::string_view> texts;
    const bool balanced = SplitOutsideQuotes(line, ';', texts);
    std::vector<MessageUnit> units;
    std::vector<std::string> prefix;  // the path a relative header continues
    for (size_t k = 0; k < texts.size(); ++k) {
        const std::string_view text = Trim(texts[k]);
        if (text.empty()) continue;
        MessageUnit u;
        // Only the last unit is flagged on an unbalanced line, because the open quote swallowed
        // every ';' after it.
        u.syntaxError = !balanced && k + 1 == texts.size();
        const size_t blank = text.find_first_of(" \t");
        std::string_view header = text.substr(0, blank);
        const std::string_view rest =
            blank == std::string_view::npos ? std::string_view{} : Trim(text.substr(blank + 1));
        if (header.ends_with('?')) {
            u.query = true;
            header.remove_suffix(1);
        }
        if (header.starts_with('*')) {
            u.common = true;
            u.path.push_back(Upper(header));
        } else {
            const bool absolute = header.starts_with(':');
            if (absolute) header.remove_prefix(1);
            // A relative header starts from the previous unit's prefix. An absolute one starts
            // from the root.
            if (!absolute) u.path = prefix;
            for (;;) {
                const size_t colon = header.find(':');
                u.path.push_back(Upper(header.substr(0, colon)));
                if (colon == std::string_view::npos) break;
                header.remove_prefix(colon + 1);
            }
            // The prefix becomes this path without its last node, while common units leave it as
            // it was. For example, "VOLT:RANG 10;*CLS;NPLC 1" gives NPLC the path VOLT:NPLC.
            prefix.assign(u.path.begin(), u.path.end() - 1);
        }
        if (!rest.empty()) {
            std::vector<std::string_view> params;
            SplitOutsideQuotes(rest, ',', params);
            for (std::string_view p : params) {
                p = Trim(p);
                // An empty parameter, as in "RANG 10,", is flagged but still kept, so the count of
                // parameters stays true.
                if (p.empty()) u.syntaxError = true;
                u.params.emplace_back(p);
            }
        }
        units.push_back(std::move(u));
    }
    return units;
}

// The query flag has to agree on both sides, so a setting pattern never names its query form. The
// nodes are rebuilt from the pattern on each call.
bool Names(const MessageUnit& unit, std::string_view pattern) {
    const bool query = pattern.ends_with('?');
    if (query != unit.query) return false;
    if (query) pattern.remove_suffix(1);
    // A common unit holds exactly one path entry, its upper-cased header, so a common pattern is
    // compared whole.
    if (pattern.starts_with('*')) return unit.common && unit.path.front() == Upper(pattern);
    return !unit.common && Match(Nodes(pattern), 0, unit.path, 0);
}

}  // namespace praxensim::meter
