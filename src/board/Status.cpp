/*
 * Turns a device-library status code into words through a fixed table of 20 system error numbers,
 * searched in order. A code not in the table gets a generic phrase. Describe joins the words with
 * the code as eight hex digits.
 */
#include "board/Status.h"

#include <array>
#include <cstdio>
#include <utility>

namespace board {
namespace {

// The system error numbers a device library of this kind returns.
constexpr std::array<std::pair<uint32_t, const char*>, 20> kWords{{
    {0, "success"},
    {1, "the board does not support this function"},
    {2, "the calibration file was not found"},
    {3, "the calibration file's folder was not found"},
    {5, "access to the board or the file was denied"},
    {6, "the board's handle is not valid"},
    {8, "the device library ran out of memory"},
    {13, "the calibration file is not a valid table"},
    {21, "the board is not ready"},
    {30, "the board gave back fewer bytes than asked for"},
    {31, "the board did not answer (a general failure)"},
    {50, "the board does not support this request"},
    {87, "a parameter was not accepted (channel, range or address)"},
    {121, "the board did not answer in time"},
    {122, "the buffer was too small for the answer"},
    {487, "the address lies outside the calibration memory"},
    {995, "the operation was aborted"},
    {1167, "the board is not connected"},
    {1359, "the device library failed inside (an internal error)"},
    {1460, "the board did not answer in time"},
}};

}  // namespace

std::string Status::Hex() const {
    // Sized from the literal, 11 bytes with its terminator, which holds any 32-bit value in %08X
    // form, such as 1167 as 0x0000048F.
    char text[sizeof "0x00000000"];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code_));
    return text;
}

std::string Status::Words() const {
    // Each code appears once in the table, so the first match is the only match.
    for (const auto& [code, words] : kWords)
        if (code == code_) return words;
    return "an error the device library did not explain";
}

std::string Status::Describe() const {
    return Words() + " (status " + Hex() + ")";
}

}  // namespace board
