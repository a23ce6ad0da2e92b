#pragma once
// The size rule for the system message font.

#include <cstdint>

namespace program {

// S = height * -0.75 rounded to the nearest integer, halves to even (-14 -> 10, -18 -> 14).
int32_t MessageFontSize(int32_t messageFontHeight);

}  // namespace program
