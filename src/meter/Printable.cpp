/*
 * Printable copies printable ASCII as it is and writes every other byte as \x plus two hex digits.
 * A tab becomes "\x09", and a backslash becomes "\x5c", so every escape in the output is
 * unambiguous.
 */
#include "meter/Printable.h"

namespace meter {
namespace {

constexpr char kFirstPrintable = ' ';
constexpr char kLastPrintable = '~';
constexpr char kEscape = '\\';
constexpr std::string_view kHexDigits = "0123456789abcdef";

}  // namespace

std::string Printable(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        if (c >= kFirstPrintable && c <= kLastPrintable && c != kEscape) {
            text += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        text += "\\x";
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

}  // namespace meter
