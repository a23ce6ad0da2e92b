#pragma once
// A program message as an IEEE 488.2 instrument reads it: message units separated by ';',
// each a header and its parameters. A header without a leading ':' after ';' continues the
// path of the unit before it (the root rule); a common command ('*') leaves the path alone.
// Headers match patterns written as the manuals write them, "[SENSe:]VOLTage[:DC]:RANGe",
// in the long or the short form (the upper-case part), in any case.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace praxensim::meter {

struct MessageUnit {
    std::vector<std::string> path;  // the header's nodes, upper case, the path applied
    bool common = false;            // "*IDN?" and the like: path holds "*IDN"
    bool query = false;
    std::vector<std::string> params;  // quotes kept, blanks around each trimmed
    bool syntaxError = false;         // an unbalanced quote or an empty parameter
};

// Splits one line into its units, the root rule applied. Empty units are dropped.
std::vector<MessageUnit> ParseMessage(std::string_view line);

// Whether the unit's header names `pattern` ("*IDN?", "SYSTem:ERRor[:NEXT]?").
bool Names(const MessageUnit& unit, std::string_view pattern);

// A parameter's text without its quotes, if quoted with ' or ".
std::optional<std::string> Unquoted(std::string_view param);

std::string Upper(std::string_view s);

}  // namespace praxensim::meter
