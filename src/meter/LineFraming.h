#pragma once
// Replies framed by line ends on a byte stream (FdLink's sockets and serial lines, the COM
// ports of Windows): what comes in is gathered until a line end is there, however the
// reply was split on the way.

#include <cstddef>
#include <optional>
#include <string>

namespace meter::detail {

// The most that one reply may hold on any transport; no SCPI reply of ours comes near it.
inline constexpr size_t kMaxReplyBytes = 1 << 16;

// Takes the first line out of `buffer`, its "\n" or "\r\n" removed, leaving what follows
// for the next reply; nothing while no line end has come. Throws MeterError (Garbage), the
// buffer emptied, once more than kMaxReplyBytes have come without a line end.
std::optional<std::string> TakeLine(std::string& buffer);

}  // namespace meter::detail
