/*
 * Reads praxen-cal's option values strictly. Local helpers check that a text is all digits, read
 * up to nine digits as a number and cut a text at a separator. The public readers build on them
 * for channel lists, slots, output ranges, test-point lists and bounded numbers. Each returns a
 * checked value or throws UsageError quoting the option and the text given.
 */
#include "cli/Arguments.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "board/Protocol.h"
#include "calibration/Decimal.h"

namespace cli {
namespace {

// Empty text is refused here, so an empty item, such as the one between two commas, never reads as
// zero.
bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Nine digits at most keep the value below 1,000,000,000, inside uint32_t, so from_chars cannot
// overflow; a ten-digit text such as 0000000001 is refused though its value is small.
std::optional<uint32_t> Whole(std::string_view text) {
    uint32_t value = 0;
    if (!AllDigits(text) || text.size() > 9) return std::nullopt;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Every separator splits, so 'a,,b' gives 'a', '', 'b' and an empty text gives one empty part; the
// pieces are views into text and live no longer than it.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

}  // namespace

// Each comma-separated item is a channel or a first-last range, expanded into single channels:
// '0-3,8' gives 0, 1, 2, 3, 8.
std::vector<uint32_t> ParseChannels(std::string_view text) {
    const std::string bad = "--channels: '" + std::string(text) +
                            "' is not a channel list (channels 0 to 15, as 0-15, 2,5 or 0-3,8)";
    std::vector<uint32_t> channels;
    for (std::string_view part : Split(text, ',')) {
        const std::vector<std::string_view> ends = Split(part, '-');
        // '1-2-3' has three ends and is refused; a lone '5' has one, so front and back are both 5.
        if (ends.size() > 2) throw UsageError(bad);
        const std::optional<uint32_t> first = Whole(ends.front());
        const std::optional<uint32_t> last = Whole(ends.back());
        // A reversed range such as '5-2', a channel at or above kMaxChannels, or '-3', whose empty
        // first end Whole rejects, is refused.
        if (!first || !last || *first > *last || *last >= board::kMaxChannels)
            throw UsageError(bad);
        for (uint32_t c = *first; c <= *last; ++c) channels.push_back(c);
    }
    // Sorting puts repeats side by side, so one pass finds '2,2' as well as overlaps such as
    // '0-3,2'.
    std::sort(channels.begin(), channels.end());
    if (std::adjacent_find(channels.begin(), channels.end()) != channels.end())
        throw UsageError("--channels: '" + std::string(text) + "' names a channel twice");
    return channels;
}

uint32_t ParseSlot(std::string_view text) {
    const std::optional<uint32_t> slot = Whole(text);
    if (!slot || *slot >= board::kSlots)
        throw UsageError("--board: '" + std::string(text) + "' is not a slot (0 to 31)");
    return *slot;
}

const calibration::OutputRange& ParseRange(std::string_view text) {
    const calibration::OutputRange* range = calibration::FindRange(text);
    if (range == nullptr)
        throw UsageError("--range: '" + std::string(text) +
                         "' is not a range (±10V, 0-10V, ±5V, 0-5V, or pm10, 0-10, pm5, 0-5)");
    return *range;
}

std::vector<double> ParseTestPoints(std::string_view text) {
    const std::vector<std::string_view> entries = Split(text, ',');
    // The count is checked before any entry is read, so an overlong list is reported by its size.
    if (entries.size() > kMostTestPoints)
        throw UsageError("--test-points: " + std::to_string(entries.size()) + " points; at most " +
                         std::to_string(kMostTestPoints) + " are taken");
    std::vector<double> points;
    for (std::string_view part : entries) {
        const std::optional<double> p = calibration::ParseDecimal(part);
        if (!p || *p > 100)
            throw UsageError("--test-points: '" + std::string(text) +
                             "' is not a list of percentages from 0 to 100 (as 1,10,50,90,99)");
        points.push_back(*p);
    }
    return points;
}

double ParseNumber(std::string_view option, std::string_view text, double low, double high) {
    const std::optional<double> value = calibration::ParseDecimal(text);
    if (!value || *value < low || *value > high) {
        char range[64];
        // %g keeps the bounds short in the message: low 0.5 and high 100 read '0.5 to 100'.
        std::snprintf(range, sizeof range, "%g to %g", low, high);
        throw UsageError(std::string(option) + ": '" + std::string(text) +
                         "' is not a number from " + range);
    }
    return *value;
}

uint32_t ParseWhole(std::string_view option, std::string_view text, uint32_t low, uint32_t high) {
    const std::optional<uint32_t> value = Whole(text);
    if (!value || *value < low || *value > high)
        throw UsageError(std::string(option) + ": '" + std::string(text) +
                         "' is not a whole number from " + std::to_string(low) + " to " +
                         std::to_string(high));
    return *value;
}

}  // namespace cli
