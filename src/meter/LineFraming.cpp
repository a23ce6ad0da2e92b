/*
 * TakeLine splits the first line off the shared buffer, drops a trailing '\r', and throws Garbage
 * after emptying the buffer if 64 KiB pass with no '\n'.
 */
#include "meter/LineFraming.h"

#include "meter/MeterError.h"

namespace meter::detail {

std::optional<std::string> TakeLine(std::string& buffer) {
    if (const size_t end = buffer.find('\n'); end != std::string::npos) {
        std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    if (buffer.size() > kMaxReplyBytes) {
        buffer.clear();
        throw MeterError(MeterError::Kind::Garbage, "a reply of over 64 KiB without a line end");
    }
    return std::nullopt;
}

}  // namespace meter::detail
