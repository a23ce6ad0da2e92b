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
// What the recovery put back.
std::string RecoveredText(uint32_t slot, const std::vector<int32_t>& channels);
// The channels the recovery could not put back.
std::string RecoveryFailedText(const std::vector<ChannelFailure>& failed);
// The set-up stopped because the run's journal could not be written.
std::string JournalFailedText(const std::string& reason, const std::vector<int32_t>& untouched);

// "Show Report" found no program to show the report with.
std::string NoViewerText(const std::string& report);

// A path as one word for a POSIX shell: in single quotes.
std::string ShellQuoted(const std::string& path);

// The report after the set-up when some channels' calibration could not be removed.
std::string ClearFailedText(const std::vector<ChannelStatus>& failed);

// Where a listed channel stands, as its note in the DAC list shows it.
struct DacState {
    enum class Step { SetUp, Trimmed, TrimmedFromMeter, Written, Verified, Failed };
    Step step = Step::SetUp;
    double worstCounts = 0;  // TrimmedFromMeter, Verified: the worst error, in counts
    bool pass = false;       // Verified: every as-left point within the limit
};
// "set up", "trimmed", "meter 0.04", "written", "pass 0.21", "fail 1.30", "failed"
std::string DacStateText(const DacState& state);

// A write's outcome in the system's log: "praxen-abscal Write All Cal To Device", "praxen-abscal
// Write DAC 3"; "DACs 0, 5 written; DAC 9 not written: status 0x…, …" (one line).
std::string WriteEventRun(bool all, int32_t channel);
std::string WriteEventDetail(const std::vector<int32_t>& written,
                             const std::vector<ChannelFailure>& failed);

// The buttons that write or revert the current channel alone (-1: none is current).
std::string WriteOneCaption(int32_t channel);
std::string RevertCaption(int32_t channel);
// After "Write DAC N": what was written, and with a meter its as left.
std::string WroteOneText(int32_t channel, const std::string& asLeft);

// "DAC 3 as left: worst error 0.21 counts at 7 points, within the limit of 0.5 count."
std::string AsLeftVerdictText(int32_t channel, double worstCounts, size_t points, bool pass,
                              double limitCounts);

// The Meter window and the run's meter.
// The captions of the Meter window's rows, top to bottom, and of its buttons.
inline constexpr char kMeterTitle[] = "Meter";
inline constexpr char kCorrectFromMeterCaption[] = "&Correct From Meter";
inline constexpr char kTrimAllCaption[] = "Trim &All Automatically";
// Docked in the main window's frame it floats on its own; on its own it docks again where
// the screen has room for both (no accelerators: docked, its keys would be the main window's).
inline constexpr char kFloatCaption[] = "Float";
inline constexpr char kDockCaption[] = "Dock";
// The question before a channel is measured, when the leads are moved by hand.
std::string MoveLeadsText(int32_t channel, uint32_t slot);
// The meter could not be opened at the set-up: `meter` as the user named it.
std::string MeterNotOpenedText(const std::string& meter, const std::string& why);
// A channel's as-found measurement failed; the set-up goes on without.
std::string AsFoundFailedText(int32_t channel, const std::string& why);
// "+1.234567 V"
std::string VoltsText(double volts);
// A point's expanded uncertainty, in counts, with its coverage factor k (Student's t where
// few readings weigh, else 2), or why there is none.
std::string UncertaintyText(bool stated, double counts, double k);
// "+0.0123 mV = +0.04 counts"
std::string ErrorText(double errorVolts, double errorCounts);
// "+0.33 counts": the live reading's error beside the level buttons.
std::string LevelErrorText(double errorCounts);
// "DAC 1 at Max, raw code FE31"; through a table, "DAC 1 at Mid: its table's entry for
// code 80AB".
std::string OutputText(int32_t channel, int level, uint16_t code, bool throughTable);
// The output's nominal voltage; through a table, the nominal voltage of its code.
std::string NominalText(double volts, uint16_t code, bool throughTable);
// The status line under the Meter window's buttons for the output driven now.
std::string OutputStatusText(int32_t channel, bool holdsTable, bool oneSide);
// How the reading shown came about.
std::string SettlingText();
std::string NoReadingText(const std::string& why);
std::string LiveReadingText(size_t readings, double nplc, double apertureMs, double rangeVolts);
std::string CorrectedFromText(int readings);
// "pass, U (k = 2) = 0.12 counts, limit 0.5 count"
std::string VerdictText(const std::string& verdict, const std::string& uncertainty,
                        double limitCounts);
// While "Correct From Meter" reads.
std::string ReadingMeterText(int32_t channel, int level);
std::string CorrectedText(int side, int32_t channel, double errorMillivolts);
// "Trimming DAC 5 automatically (2 of 3); Esc stops after DAC 5."
std::string TrimmingText(int32_t channel, int index, size_t count);
std::string StoppingText(int32_t channel);
// The point "Trim All Automatically" reads now.
std::string TrimPointText(int32_t channel, uint16_t code);
// After "Trim All Automatically": the channels trimmed, and why it stopped early.
std::string TrimmedText(const std::vector<int32_t>& trimmed, bool stopAsked, bool leadsRefused);
std::string FitFailedText(const std::vector<int32_t>& channels);
std::string TrimMeterFailedText(int32_t channel, const std::string& why);
// The connection to the meter went away (`why`: the meter's own words, or empty).
inline constexpr char kReconnectCaption[] = "&Reconnect";
std::string MeterLostText(const std::string& why);
std::string ReconnectHintText();
std::string ReconnectedText();
std::string NotReconnectedText(const std::string& why);
// The meter that answers on the run's resource is another.
std::string OtherMeterText(const std::string& found, const std::string& expected);

}  // namespace program
