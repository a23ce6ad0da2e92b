#pragma once
// The rule for every free-text field that reaches a terminal, a report or a certificate (a
// technician's name, a customer, an asset ID, the lab profile's and the meter register's
// texts): UTF-8 with no control character and no bidirectional embedding, override or
// isolate. Those could move a terminal's cursor, forge a line of a printed record, or show a
// text in another order than it was written.

#include <string>
#include <string_view>

namespace calibration {

// Why `text` is no free text ("a control character (U+001B)", "not UTF-8"), or "" when it is.
std::string FreeTextFault(std::string_view text);

}  // namespace calibration
