/*
 * Builds every user-visible string: fixed help texts, captions, questions and reports made from
 * channel lists, statuses and measurements. A few private helpers carry most of the work.
 * JoinLines and kLineEnd give CR LF line ends, PluralSuffix, DacsText and DacsWord pick "DAC" or
 * "DACs", and ChannelList makes "2, 5". FailureLines renders one line per failed channel, and
 * Format is a printf into std::string for numeric texts. The rest are pure functions of their
 * arguments that share these helpers; none keeps state.
 */
#include "program/Texts.h"

#include <cstdio>

#include "board/Status.h"
#include "calibration/Counts.h"
#include "calibration/Plausibility.h"
#include "platform/Platform.h"

namespace program {
namespace {

// Every multi-line text here joins its lines with CR LF, never a bare LF.
constexpr const char* kLineEnd = "\r\n";
constexpr int64_t kMsPerQuarterSecond = 250;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kSecondsPerMinute = 60;
constexpr int64_t kMinutesPerHour = 60;
constexpr int64_t kMsPerMinute = kMsPerSecond * kSecondsPerMinute;
constexpr int64_t kMsPerHour = kMsPerMinute * kMinutesPerHour;
// 250 ms × 345,600 quarter seconds = 86,400,000 ms, the same as 24 × 60 × 60 × 1000.
constexpr int64_t kMsPerDay = kMsPerQuarterSecond * kQuarterSecondsPerDay;
// Channels 0..9 use their digit as the accelerator, and channels 10..15 use the hex letter from
// kHexDigits.
constexpr int32_t kDecimalChannels = 10;  // 0..9 take their digit as the accelerator
constexpr int32_t kChannels = 16;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// The separator goes only between lines: an empty entry gives a blank line, and the last line gets
// no line end.
std::string JoinLines(std::initializer_list<const char*> lines) {
    std::string text;
    bool first = true;
    for (const char* line : lines) {
        if (!first) text += kLineEnd;
        text += line;
        first = false;
    }
    return text;
}

// "1 DAC" for one, "0 DACs" or "3 DACs" otherwise.
std::string DacsText(size_t count) {
    const auto n = static_cast<int32_t>(count);
    return std::to_string(n) + " DAC" + PluralSuffix(n);
}

// "DAC 3: status 0x0000001F, the board did not answer …", one line per channel.
std::string FailureLines(const std::vector<ChannelFailure>& failed) {
    // Each entry starts with a line end, so a non-empty result begins with CR LF and reads well
    // after a caller's trailing colon. An empty list gives an empty string.
    std::string lines;
    for (const ChannelFailure& failure : failed) {
        lines += kLineEnd;
        lines += "DAC " + std::to_string(failure.channel) + ": " + failure.reason;
    }
    return lines;
}

std::string StatusLines(const std::vector<ChannelStatus>& failed) {
    std::vector<ChannelFailure> failures;
    // Each (channel, status) pair is turned into words through StatusFailure before the lines are
    // built.
    for (const auto& [channel, status] : failed) failures.push_back(StatusFailure(channel, status));
    return FailureLines(failures);
}

// Only the word, without the count: "DAC" for 1, "DACs" otherwise.
std::string DacsWord(size_t count) {
    return "DAC" + PluralSuffix(static_cast<int32_t>(count));
}

// printf into a std::string, for the texts with numbers in them.
template <typename... Args>
std::string Format(const char* format, Args... args) {
    // snprintf with a null buffer and size 0 only returns the length it needs. A negative result
    // (format error) or zero gives an empty string.
    const int size = std::snprintf(nullptr, 0, format, args...);
    if (size <= 0) return {};
    // One extra byte holds snprintf's terminating NUL, which resize then drops. For example,
    // "%+.2f" of 0.5 needs 5 characters, so the buffer is 6 and the result is "+0.50".
    std::string text(static_cast<size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, args...);
    text.resize(static_cast<size_t>(size));
    return text;
}

// Indexed by level: 0 Max, 1 Mid, 2 Min, the same order as RangeChoice::levelCaptions.
constexpr std::array<const char*, 3> kLevelNames{"Max", "Mid", "Min"};

}  // namespace

std::string PluralSuffix(int32_t count) {
    // Any count other than exactly 1, including 0 and negatives, takes "s".
    return count == 1 ? "" : "s";
}

std::string InstructionsText() {
    return JoinLines({
        "Select a DAC. Select a level to set that DAC to its minimum, middle, or maximum value, "
        "and measure the error.",
        "",
        "The max is affected only by the high cal point, the min only by the low cal point, and "
        "the mid by both. Adjust the high and low cal points:",
        "• A few counts at a time with the ± buttons.",
        "• By typing new count values.",
        "• By typing the error in mV and clicking the Correct mV Error button. For example, if "
        "+5V comes out as +4.985V, then type in \"-15\" and click Correct mV Error.",
        "",
        "Repeat for all levels of the selected DAC, and repeat for all DACs listed.",
        "",
        "Click \"Write All Cal To Device\", and wait(about 15 seconds per DAC).",
    });
}

std::string ChannelMemoText() {
    // The two CR LF pairs leave a blank line between the two paragraphs.
    return std::string(
               "You can check only one channel this time, and re-run the program to calibrate "
               "each channel, or you can check any/all channels to calibrate them all at once.") +
           kLineEnd + kLineEnd +
           "This program will remove the calibration on the selected channels, in order to "
           "replace it with a fresh calibration. If the calibration process isn't completed, then "
           "the channels will be left uncalibrated.";
}

std::string ChannelCheckCaption(int32_t channel) {
    const std::string number = std::to_string(channel);
    // Channel 3 gives "Ch &3", and channel 12 gives "Ch 12 (&C)" because kHexDigits[12] is 'C'.
    if (channel >= 0 && channel < kDecimalChannels) return "Ch &" + number;
    if (channel >= kDecimalChannels && channel < kChannels) {
        return "Ch " + number + " (&" + kHexDigits[channel] + ")";
    }
    return "Ch " + number;  // no board has such a channel; no accelerator to give it
}

// One row per entry of calibration::kOutputRanges, in its order. The top values step by 32, and
// each row has its own modal result.
const std::array<RangeChoice, 4> kRangeChoices = {{
    {&calibration::kOutputRanges[0], 8, 4, {"Max (+10V)", "Mid (0V)", "Min (-10V)"}},
    {&calibration::kOutputRanges[1], 40, 5, {"Max (+10V)", "Mid (+5V)", "Min (0V)"}},
    {&calibration::kOutputRanges[2], 72, 6, {"Max (+5V)", "Mid (0V)", "Min (-5V)"}},
    {&calibration::kOutputRanges[3], 104, 7, {"Max (+5V)", "Mid (+2.5V)", "Min (0V)"}},
}};

std::string EstimateText(int64_t msSinceMidnight, int32_t quarterSeconds) {
    // Reduce first so that no sum can overflow, then keep the time of day in 0..kMsPerDay.
    int64_t ms = msSinceMidnight % kMsPerDay + quarterSeconds * kMsPerQuarterSecond % kMsPerDay;
    ms %= kMsPerDay;
    // % keeps the dividend's sign, so a negative msSinceMidnight is brought back into 0..kMsPerDay
    // here.
    if (ms < 0) ms += kMsPerDay;
    const auto hours = static_cast<int>(ms / kMsPerHour);
    const auto minutes = static_cast<int>(ms % kMsPerHour / kMsPerMinute);
    const auto seconds = static_cast<int>(ms % kMsPerMinute / kMsPerSecond);
    // Sized for a two-digit hour; after the reduction above the hour is at most 23, so the text
    // always fits.
    char text[sizeof "Estimated Done: 00:00:00"];
    std::snprintf(text, sizeof text, "Estimated Done: %d:%.2d:%.2d", hours, minutes, seconds);
    return text;
}

std::string CalWrittenText(const std::vector<int32_t>& channels) {
    // For example, "Cal written to 3 DACs:" CR LF "0, 1, 5".
    return "Cal written to " + DacsText(channels.size()) + ":" + kLineEnd + ChannelList(channels);
}

std::string WriteEventRun(bool all, int32_t channel) {
    // A single-channel write goes through WriteOneCaption, so a negative channel gives
    // "praxen-abscal Write DAC".
    return std::string("praxen-abscal ") +
           (all ? std::string("Write All Cal To Device") : WriteOneCaption(channel));
}

std::string WriteEventDetail(const std::vector<int32_t>& written,
                             const std::vector<ChannelFailure>& failed) {
    std::string text;
    // The written part comes first, then each failure joined by "; ". When nothing was written and
    // nothing failed, the text is empty.
    if (!written.empty()) text = DacsWord(written.size()) + " " + ChannelList(written) + " written";
    for (const ChannelFailure& failure : failed)
        text += (text.empty() ? "" : "; ") + std::string("DAC ") + std::to_string(failure.channel) +
                " not written: " + failure.reason;
    return text;
}

std::string StatusReason(uint32_t status) {
    const board::Status s(status);
    // Puts the status's hex form and its words into one clause.
    return "status " + s.Hex() + ", " + s.Words();
}

ChannelFailure StatusFailure(int32_t channel, uint32_t status) {
    return {channel, StatusReason(status)};
}

std::string ChannelList(const std::vector<int32_t>& channels) {
    std::string list;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (i != 0) list += ", ";
        list += std::to_string(channels[i]);
    }
    return list;
}

std::string CalWritePartlyFailedText(const std::vector<int32_t>& written,
                                     const std::vector<ChannelFailure>& failed) {
    // With no channel written, the report opens with a fixed sentence in place of an empty list.
    std::string text =
        written.empty() ? std::string("No DAC was written.") : CalWrittenText(written);
    text += kLineEnd;
    text += kLineEnd;
    text +=
        "The cal could not be written to " + DacsText(failed.size()) + ":" + FailureLines(failed);
    text += kLineEnd;
    text += kLineEnd;
    text += "To try again, click \"Write All Cal To Device\" again.";
    return text;
}

// The status of each channel is turned into words through StatusLines, one line per channel.
std::string ClearFailedText(const std::vector<ChannelStatus>& failed) {
    return "The calibration of " + DacsText(failed.size()) +
           " could not be removed:" + StatusLines(failed) + kLineEnd + kLineEnd +
           "Those DACs still carry their old calibration, and you will be trimming them through "
           "it.";
}

// The pronoun follows the count: "its" for exactly one failed channel, "their" otherwise.
std::string BackupFailedText(const std::vector<ChannelFailure>& failed) {
    return "The calibration tables of " + DacsText(failed.size()) +
           " could not be backed up:" + FailureLines(failed) + kLineEnd + kLineEnd +
           "Without a backup " + (failed.size() == 1 ? "its" : "their") +
           " present calibration cannot be restored." + kLineEnd + kLineEnd +
           "Remove their calibration anyway?";
}

// A channel's failure line is listed whatever its flags. A channel with neither default in use
// gets no clause below.
std::string EndPointsUnreadText(const std::vector<UnreadEndPoints>& failed) {
    std::vector<ChannelFailure> failures;
    for (const UnreadEndPoints& f : failed) failures.push_back(f.failure);
    const std::string low = calibration::FormatCount(calibration::kDefaultLow);
    const std::string high = calibration::FormatCount(calibration::kDefaultHigh);
    // A clause for each kind of fallback that occurred: both points, the low one, the high one.
    const std::pair<std::pair<bool, bool>, std::string> kinds[] = {
        {{true, true}, "the default points " + low + " (low) and " + high + " (high) are"},
        {{true, false}, "the default low point " + low + " is"},
        {{false, true}, "the default high point " + high + " is"},
    };
    std::string told;
    // One clause per kind of fallback, in the fixed order both, low, high; kinds with no channel
    // are skipped.
    for (const auto& [which, words] : kinds) {
        std::vector<int32_t> channels;
        for (const UnreadEndPoints& f : failed)
            if (std::pair{f.lowDefault, f.highDefault} == which)
                channels.push_back(f.failure.channel);
        if (channels.empty()) continue;
        told += (told.empty() ? "" : "; ") + words + " in use for ";
        // When one kind covers every failed channel, the clause ends "it" or "them" instead of
        // naming the channels again.
        if (channels.size() == failed.size())
            told += channels.size() == 1 ? "it" : "them";
        else
            told += DacsWord(channels.size()) + " " + ChannelList(channels);
    }
    // Clauses start with a lowercase "the", and only the first letter of the whole sentence is
    // raised. For example, DAC 3 with both defaults and DAC 7 with the low default give "The
    // default points … are in use for DAC 3; the default low point … is in use for DAC 7."
    if (!told.empty()) told.front() = 'T';
    // With no clause (every channel had both points read), the text ends after the failure lines
    // with no period.
    return "The present end points of " + DacsText(failed.size()) +
           " could not be read:" + FailureLines(failures) + kLineEnd + kLineEnd + told +
           (told.empty() ? "" : ".");
}

std::string DriveFailedText(int32_t channel, uint32_t status) {
    return "The output of DAC " + std::to_string(channel) +
           " did not reach the board: " + board::Status(status).Describe();
}

std::string NoViewerText(const std::string& report) {
    return "No program could be found to show the report. It is here:" + std::string(kLineEnd) +
           report;
}

std::string ShellQuoted(const std::string& path) {
    // Passes straight through to platform::ShellQuoted.
    return platform::ShellQuoted(path);
}

std::string LeaveUncalibratedText(const std::vector<int32_t>& channels,
                                  const std::string& backupFolder, const std::string& libraryOption,
                                  const std::set<int32_t>& backedUp) {
    std::vector<int32_t> saved;
    std::vector<int32_t> unsaved;
    // A channel counts as saved only if it is in backedUp and a backup folder is named. With an
    // empty folder, every channel is unsaved.
    for (const int32_t channel : channels)
        (backedUp.contains(channel) && !backupFolder.empty() ? saved : unsaved).push_back(channel);
    std::string text = "Leave " + DacsWord(channels.size()) + " " + ChannelList(channels) +
                       " without calibration?";
    if (!saved.empty()) {
        const bool all = unsaved.empty();
        text += kLineEnd;
        text += kLineEnd;
        text += all ? std::string("Their calibration")
                    : "The calibration of " + DacsWord(saved.size()) + " " + ChannelList(saved);
        text += " before this run is backed up in:";
        text += kLineEnd;
        text += backupFolder;
        text += kLineEnd;
        text += kLineEnd;
        // For example, with 2 and 5 saved out of 2, 5, 9 and the option "--simulate", the command
        // reads "praxen-cal restore --simulate --channels 2,5" followed by the quoted folder.
        text += "To restore it later: praxen-cal restore ";
        if (!libraryOption.empty()) text += libraryOption + " ";
        // When every channel is saved, no --channels option is given, so the restore covers the
        // whole folder.
        if (!all) {
            // One word for the shell: "2,5".
            std::string list;
            for (const int32_t channel : saved)
                list += (list.empty() ? "" : ",") + std::to_string(channel);
            text += "--channels " + list + " ";
        }
        text += ShellQuoted(backupFolder);
    }
    // The "no backup" sentence appears only when some backup exists to compare against. With no
    // folder and nothing saved, the question stands alone.
    if (!unsaved.empty() && (!saved.empty() || !backupFolder.empty())) {
        text += kLineEnd;
        text += kLineEnd;
        text += DacsWord(unsaved.size()) + " " + ChannelList(unsaved) +
                (unsaved.size() == 1 ? " has" : " have") + " no backup.";
    }
    return text;
}

std::string RecoveryQuestionText(uint32_t slot, const std::vector<int32_t>& channels) {
    return "The last run on the board in slot " + std::to_string(slot) +
           " ended before it was done: " + DacsWord(channels.size()) + " " + ChannelList(channels) +
           " may be without calibration. Upload " + (channels.size() == 1 ? "its" : "their") +
           " backup now?";
}

std::string RecoveredText(uint32_t slot, const std::vector<int32_t>& channels) {
    return "The backup of " + DacsWord(channels.size()) + " " + ChannelList(channels) +
           " was uploaded to the board in slot " + std::to_string(slot) + ": " +
           (channels.size() == 1 ? "its" : "their") +
           " calibration is as it was before the run that ended.";
}

std::string NotRecordedText(const std::vector<int32_t>& channels, const std::string& reason) {
    return DacsWord(channels.size()) + " " + ChannelList(channels) +
           (channels.size() == 1 ? " is" : " are") +
           " written, but not recorded: the run's journal could not be written (" + reason + ").";
}

std::string RecoveryProblemsText(const std::vector<std::string>& problems) {
    std::string text = "Not everything the last runs on this board left can be put right:";
    for (const std::string& problem : problems)
        text += std::string(kLineEnd) + "• " + problem + ".";
    return text + kLineEnd + kLineEnd +
           "Nothing was uploaded for these; praxen-cal recover tells the same from a terminal.";
}

std::string RecoveryFailedText(const std::vector<ChannelFailure>& failed) {
    return "The backup of " + DacsText(failed.size()) +
           " could not be uploaded:" + FailureLines(failed) + kLineEnd + kLineEnd +
           "The next start asks again; praxen-cal recover tries it from a terminal.";
}

std::string JournalFailedText(const std::string& reason, const std::vector<int32_t>& untouched) {
    std::string text = "The run's journal could not be written: " + reason + ".";
    // With no untouched channels, only the first sentence is returned.
    if (!untouched.empty())
        text += std::string(kLineEnd) + kLineEnd + "The calibration of " +
                DacsWord(untouched.size()) + " " + ChannelList(untouched) + " was not removed.";
    return text;
}

std::string DacStateText(const DacState& state) {
    switch (state.step) {
        case DacState::Step::SetUp:
            return "set up";
        case DacState::Step::Trimmed:
            return "trimmed";
        case DacState::Step::TrimmedFromMeter:
            // The worst error is printed with two decimals, for example "meter 0.04".
            return Format("meter %.2f", state.worstCounts);
        case DacState::Step::Written:
            return "written";
        case DacState::Step::Verified:
            // pass only chooses between the two format strings; both print the same number.
            return Format(state.pass ? "pass %.2f" : "fail %.2f", state.worstCounts);
        case DacState::Step::Failed:
            return "failed";
    }
    // Reached only for a step value outside the enumerators.
    return {};
}

std::string WriteOneCaption(int32_t channel) {
    // A negative channel means none is current, and the caption carries no number.
    return channel < 0 ? std::string("Write DAC") : "Write DAC " + std::to_string(channel);
}

std::string RevertCaption(int32_t channel) {
    return channel < 0 ? std::string("Revert DAC") : "Revert DAC " + std::to_string(channel);
}

std::string WroteOneText(int32_t channel, const std::string& asLeft) {
    // CalWrittenText of a single channel gives "Cal written to 1 DAC:" CR LF "3". The as-left
    // text, when given, follows on its own line.
    std::string text = CalWrittenText({channel});
    if (!asLeft.empty()) text += kLineEnd + asLeft;
    return text;
}

std::string AsLeftVerdictText(int32_t channel, double worstCounts, size_t points, bool pass,
                              double limitCounts) {
    // %g drops trailing zeros, so a limit of 0.5 prints as "0.5" and 1 as "1".
    return Format(
        "DAC %d as left: worst error %.2f counts at %zu points, %s the limit of %g "
        "count.",
        channel, worstCounts, points, pass ? "within" : "beyond", limitCounts);
}

std::string MoveLeadsText(int32_t channel, uint32_t slot) {
    return "Put the meter's leads on DAC " + std::to_string(channel) + " (slot " +
           std::to_string(slot) + ")." + kLineEnd + kLineEnd + "Measure it now?";
}

std::string MeterNotOpenedText(const std::string& meter, const std::string& why) {
    return "The meter could not be opened (" + meter + "): " + why + ". Nothing has been changed";
}

std::string AsFoundFailedText(int32_t channel, const std::string& why) {
    return "DAC " + std::to_string(channel) + " could not be measured as found: " + why + "." +
           kLineEnd + kLineEnd + "The set-up goes on without measuring the DACs as found.";
}

std::string VoltsText(double volts) {
    return Format("%+.6f V", volts);
}

std::string UncertaintyText(bool stated, double counts, double k) {
    if (!stated) return "U not stated (no accuracy of the meter)";
    const std::string factor = Format("%.2f", k);
    // The factor is compared as printed, so any k that rounds to 2.00 (1.996, for example) gets
    // the short form "U (k = 2) = …". Other values show their two decimals.
    if (factor == "2.00") return Format("U (k = 2) = %.2f counts", counts);
    return "U (k = " + factor + Format(") = %.2f counts", counts);
}

std::string ErrorText(double errorVolts, double errorCounts) {
    // Volts are scaled by 1000, so an error of 0.0000123 V prints "+0.0123 mV".
    return Format("%+.4f mV = %+.2f counts", errorVolts * 1000, errorCounts);
}

std::string LevelErrorText(double errorCounts) {
    return Format("%+.2f counts", errorCounts);
}

std::string OutputText(int32_t channel, int level, uint16_t code, bool throughTable) {
    // A level outside 0..2 is shown as "?" instead of indexing past kLevelNames.
    const char* name = level >= 0 && level < 3 ? kLevelNames[static_cast<size_t>(level)] : "?";
    const std::string dac = "DAC " + std::to_string(channel) + " at " + name;
    if (throughTable) return dac + ": its table's entry for code " + calibration::FormatCount(code);
    return dac + ", raw code " + calibration::FormatCount(code);
}

std::string NominalText(double volts, uint16_t code, bool throughTable) {
    if (!throughTable) return VoltsText(volts);
    return VoltsText(volts) + ", the nominal voltage of code " + calibration::FormatCount(code);
}

std::string OutputStatusText(int32_t channel, bool holdsTable, bool oneSide) {
    if (holdsTable)
        return "DAC " + std::to_string(channel) +
               " holds a table: the reading is through it, against its code's nominal voltage.";
    // With no table and a one-sided level (Max or Min), the status line is empty.
    if (oneSide) return {};
    return "Mid depends on both points: choose Max or Min to correct from the meter.";
}

std::string SettlingText() {
    return "settling…";
}

std::string NoReadingText(const std::string& why) {
    return "no reading: " + why;
}

std::string LiveReadingText(size_t readings, double nplc, double apertureMs, double rangeVolts) {
    return Format("mean of %zu, NPLC %g (%g ms), %g V range", readings, nplc, apertureMs,
                  rangeVolts);
}

std::string CorrectedFromText(int readings) {
    return "(corrected from " + std::to_string(readings) + " readings)";
}

std::string VerdictText(const std::string& verdict, const std::string& uncertainty,
                        double limitCounts) {
    return verdict + ", " + uncertainty + Format(", limit %g count", limitCounts);
}

std::string ReadingMeterText(int32_t channel, int level) {
    const char* name = level >= 0 && level < 3 ? kLevelNames[static_cast<size_t>(level)] : "?";
    return "Reading the meter at DAC " + std::to_string(channel) + " " + name + "…";
}

std::string CorrectedText(int side, int32_t channel, double errorMillivolts) {
    // Side 1 (kSideHigh) prints "high"; any other value prints "low".
    return Format("Corrected the %s point of DAC %d for an error of %+.4f mV.",
                  side == 1 ? "high" : "low", channel, errorMillivolts);
}

std::string TrimmingText(int32_t channel, int index, size_t count) {
    const std::string dac = "DAC " + std::to_string(channel);
    // index counts from zero, so index 1 of 3 reads "(2 of 3)".
    return "Trimming " + dac + " automatically (" + std::to_string(index + 1) + " of " +
           std::to_string(count) + "); Esc stops after " + dac + ".";
}

std::string StoppingText(int32_t channel) {
    // A negative channel gives the text without a number.
    if (channel < 0) return "Stopping after this DAC…";
    return "Stopping after DAC " + std::to_string(channel) + "…";
}

std::string TrimPointText(int32_t channel, uint16_t code) {
    // Codes below 0x8000 are labelled near Min, and 0x8000 and above near Max.
    constexpr uint16_t kMidCode = 0x8000;
    return "DAC " + std::to_string(channel) + " being trimmed, raw code " +
           calibration::FormatCount(code) + (code < kMidCode ? " (near Min)" : " (near Max)");
}

std::string TrimmedText(const std::vector<int32_t>& trimmed, bool stopAsked, bool leadsRefused) {
    // Both stop notes can be appended, each as its own sentence after the list.
    std::string text = trimmed.empty() ? std::string("No DAC was trimmed.")
                                       : "Trimmed automatically: " + DacsWord(trimmed.size()) +
                                             " " + ChannelList(trimmed) + ".";
    if (stopAsked) text += " Stopped before the next DAC.";
    if (leadsRefused) text += " Stopped: the leads were not moved.";
    return text;
}

std::string FitFailedText(const std::vector<int32_t>& channels) {
    return "The fit of " + DacsWord(channels.size()) + " " + ChannelList(channels) +
           " did not converge, or its range's ends lie beyond the raw codes: check the leads. "
           "Their points are unchanged.";
}

std::string TrimMeterFailedText(int32_t channel, const std::string& why) {
    const std::string dac = "DAC " + std::to_string(channel);
    return "The meter failed while " + dac + " was trimmed: " + why + ". The points of " + dac +
           " and of the DACs after it are unchanged";
}

std::string MeterLostText(const std::string& why) {
    std::string text = "the connection to the meter is lost";
    // An empty why leaves off the parentheses.
    if (!why.empty()) text += " (" + why + ")";
    return text;
}

std::string ReconnectHintText() {
    return "Check the meter and its cable, then click Reconnect. Correct From Meter and Trim All "
           "Automatically need the meter.";
}

std::string ReconnectedText() {
    return "Reconnected: the same meter answers again.";
}

std::string NotReconnectedText(const std::string& why) {
    return "Not reconnected: " + why + ".";
}

std::string OtherMeterText(const std::string& found, const std::string& expected) {
    return "another meter answers there (" + found + ", not " + expected + ")";
}

}  // namespace program
