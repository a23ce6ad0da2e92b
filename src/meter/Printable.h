#pragma once
// A meter's reply as text that is safe to show anywhere: on a terminal, in a record, in a
// report. The meter's bytes are not ours; an escape sequence would recolour the terminal and
// a NUL would cut the message short.

#include <string>
#include <string_view>

namespace meter {

// Printable ASCII as it is; every other byte, and the backslash that starts an escape, as
// \xNN (two lower-case hex digits), so that the text maps back to the bytes unambiguously.
std::string Printable(std::string_view bytes);

}  // namespace meter
