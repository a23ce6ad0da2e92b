/*
 * Checks whether a text is acceptable free text by decoding it one UTF-8 code point at a time.
 * FreeTextFault drives the loop: NextCodePoint consumes bytes from the front of the view and fails
 * on malformed input, and each decoded value is checked against the control and bidirectional
 * ranges. The first failure ends the scan with its reason, and a text that runs out cleanly,
 * including an empty one, gives an empty string.
 */
#include "calibration/FreeText.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace calibration {
namespace {

// One code point from the front of `text` (consumed), or nothing where the bytes are not
// well-formed UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
std::optional<char32_t> NextCodePoint(std::string_view& text) {
    // Reads text[0] without a check, so callers must pass a non-empty view, as FreeTextFault's
    // loop does.
    const auto lead = static_cast<unsigned char>(text[0]);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        length = 1, value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A lead byte that promises more bytes than remain, such as a lone 0xE2 at the end, is refused
    // rather than read past the end.
    if (text.size() < static_cast<size_t>(length)) return std::nullopt;
    for (int i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // least catches overlong forms: 0xC0 0x80 decodes to 0, below 0x80, and is refused.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    text.remove_prefix(static_cast<size_t>(length));
    return value;
}

bool IsControl(char32_t c) {
    // Tab, newline and carriage return fall below 0x20, so they count as controls too.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Embeddings and overrides (U+202A..U+202E) and isolates (U+2066..U+2069).
bool IsBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string CodePointName(char32_t c) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

}  // namespace

std::string FreeTextFault(std::string_view text) {
    while (!text.empty()) {
        const auto c = NextCodePoint(text);
        // Only the first fault is reported; the scan stops there.
        if (!c) return "not UTF-8";
        if (IsControl(*c)) return "a control character (" + CodePointName(*c) + ")";
        if (IsBidiControl(*c)) return "a bidirectional control (" + CodePointName(*c) + ")";
    }
    return {};
}

}  // namespace calibration
