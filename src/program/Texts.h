#pragma once
// The program's fixed texts and the texts built from values. All UTF-8; line ends are
// CR LF as the program's own texts have them.

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "calibration/Ranges.h"

namespace program {

// Empty for exactly 1, "s" otherwise (0, negative, 2 and more).
std::string PluralSuffix(int32_t count);

// The main window's instructions: ten lines joined by CR LF, no line end after the last.
std::string InstructionsText();

// The channel dialog's memo text.
std::string ChannelMemoText();

// "Ch &3", "Ch 12 (&C)": the check box caption of channel n (0..15).
std::string ChannelCheckCaption(int32_t channel);

// The rows of the range dialog.
struct RangeChoice {
    const calibration::OutputRange* range;  // its caption is the button's
    int32_t top;
    int32_t modalResult;
    std::array<const char*, 3> levelCaptions;  // Max, Mid, Min
};
extern const std::array<RangeChoice, 4> kRangeChoices;

// The wait window's text: "Estimated Done: H:MM:SS" for the time of day that lies
// `quarterSeconds` (1/345,600 of a day each) after `msSinceMidnight`; the date and the
// fraction of a second are dropped.
inline constexpr int32_t kQuarterSecondsPerDay = 345600;
std::string EstimateText(int64_t msSinceMidnight, int32_t quarterSeconds);

// "Cal written to N DAC(s):" CR LF "0, 1, 5".
std::string CalWrittenText(const std::vector<int32_t>& channels);

// A channel and the library's status for it.
using ChannelStatus = std::pair<int32_t, uint32_t>;

// A channel and why it failed, in words.
struct ChannelFailure {
    int32_t channel = 0;
    std::string reason;
};
// "status 0x0000048F, the board is not connected"
std::string StatusReason(uint32_t status);
ChannelFailure StatusFailure(int32_t channel, uint32_t status);

// The report of a write in which some channels failed: the channels written, the failed
// ones with their reason, and how to try again.
std::string CalWritePartlyFailedText(const std::vector<int32_t>& written,
                                     const std::vector<ChannelFailure>& failed);

// "2, 5": channel numbers as a list.
std::string ChannelList(const std::vector<int32_t>& channels);

// The question when backing up some channels' tables failed.
std::string BackupFailedText(const std::vector<ChannelFailure>& failed);

// A channel whose end points could not both be read: why (the first failed read's reason),
// and which points fell back to their defaults.
struct UnreadEndPoints {
    ChannelFailure failure;
    bool lowDefault = true;   // entry 0 was not read
    bool highDefault = true;  // entry 0xFFFF was not read
};

// The report after the set-up when some channels' end points could not be read: it names
// only the default points that are in use, for each channel.
std::string EndPointsUnreadText(const std::vector<UnreadEndPoints>& failed);

// The error when a level could not be driven to the board.
std::string DriveFailedText(int32_t channel, uint32_t status);

// The question when the window is closed with channels still uncalibrated; names the
// backup folder when there is one, and the command that restores it (`libraryOption` is
// the program's own choice of device library: "--simulate", "--device-library 'PATH'" or
// empty).
// `backedUp`: the channels whose table is in the backup folder; the others are named as
// having none.
std::string LeaveUncalibratedText(const std::vector<int32_t>& channels,
                                  const std::string& backupFolder, const std::string& libraryOption,
                                  const std::set<int32_t>& backedUp);

// The question at start when the last run on the board ended before it was done.
std::string RecoveryQuestionText(uint32_t slot, const std::vector<int32_t>& channels);
// Channels on the board whose write the run's journal could not note.
std::string NotRecordedText(const std::vector<int32_t>& channels, const std::string& reason);
// The journals that recovery cannot act on (unreadable, of another board), a sentence each.
std::string RecoveryProblemsText(const std::vector<std::string>& problems);
// What the recovery did: the channels put back, and those that could not be.
std::string RecoveryFailedText(const std::vector<ChannelFailure>& failed);
// The set-up stopped because the run's journal could not be written.
std::string JournalFailedText(const std::string& reason, const std::vector<int32_t>& untouched);

// A path as one word for a POSIX shell: in single quotes.
std::string ShellQuoted(const std::string& path);

// The report after the set-up when some channels' calibration could not be removed.
std::string ClearFailedText(const std::vector<ChannelStatus>& failed);

}  // namespace program
