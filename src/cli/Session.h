#pragma once
// What every praxen-cal command shares: exit statuses, the common options, the device
// library chosen as the desktop program chooses it, the board and its lock, Ctrl+C, and
// the terminal (progress, questions).

#include <QCommandLineParser>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Board.h"
#include "board/BoardLock.h"
#include "board/Library.h"
#include "procedure/Backup.h"

namespace cli {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1,         // something failed; the output and the record say what
    kExitUsage = 2,          // a bad command line
    kExitBoard = 3,          // the board is locked by another program, or not found
    kExitUndecided = 4,      // no point failed, but some verdicts are conditional or not stated
    kExitHangup = 129,       // stopped by SIGHUP (the terminal went away)
    kExitInterrupted = 130,  // stopped by Ctrl+C (SIGINT)
    kExitTerminated = 143    // stopped by SIGTERM
};

inline constexpr char kToolName[] = "praxen-cal";

// Failures that end a command with their exit status and message.
class Failure : public std::runtime_error {
  public:
    Failure(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus Status() const { return status_; }

  private:
    ExitStatus status_;
};

// The options every command that touches the board has.
struct BoardOptions {
    std::optional<std::string> libraryPath;
    bool simulate = false;
    std::optional<uint32_t> slot;
    std::optional<std::vector<uint32_t>> channels;
    bool json = false;
};

// A subcommand's parser: --help, --json and the board options added; `Parse` reads the arguments
// after the command's name and throws UsageError. True when --help was asked for (the
// help is printed then).
class Parser {
  public:
    Parser(const char* command, const char* synopsis, const char* description, bool board);
    QCommandLineParser& Qt() { return parser_; }
    // `positionals` arguments after the name, or from `positionals` up to `most`.
    bool Parse(const QStringList& arguments, int positionals, int most = -1);
    BoardOptions Board() const;
    std::optional<std::string> Value(const char* name) const;
    bool IsSet(const char* name) const { return parser_.isSet(QString::fromLatin1(name)); }
    std::vector<std::string> Positionals() const;

  private:
    QCommandLineParser parser_;
    std::string command_;
    bool board_ = false;
};

// The board a command works on, with its lock held while it lives.
struct Target {
    std::shared_ptr<board::Library> library;
    procedure::BoardIdentity identity;
    int channelCount = 0;
    std::vector<uint32_t> channels;  // what --channels named, or every channel of the board
    std::optional<board::BoardLock> lock;
    board::Board Board() const { return board::Board(*library, identity.slot); }
};

// Loads the device library as the desktop program does (--device-library,
// $PRAXEN_DEVICE_LIBRARY, --simulate, else the maker's). Throws Failure (1).
std::shared_ptr<board::Library> LoadLibrary(const BoardOptions& options);
// The board of --board (else the one start-up would resolve), queried, its channels
// checked and its lock taken. Throws Failure (3: locked, not found; 2: a channel the
// board lacks).
Target OpenTarget(const BoardOptions& options, std::optional<uint32_t> slot = std::nullopt);

// With the board's lock held: a run on this board that ended before it was done. Says on
// standard error which channels it may have left without calibration (read back: a channel
// that holds a table a run verified, uploaded or restored is not) and that
// `praxen-cal recover` puts their backup back, each journal that cannot be read, and an
// unfinished run of another board than the slot's; closes the unfinished journals whose
// channels are all safe. True while a channel is at risk or a journal cannot be read.
bool WarnOfUnfinishedRun(const Target& target);

procedure::Tool ThisTool();

// SIGINT, SIGTERM and SIGHUP are one request to stop, noted from the moment they are
// caught and acted on between channels: the current channel is finished or restored and
// the record written. SIGPIPE is ignored: an output that was closed is noticed where it is
// written (NoteOutputClosed) and ends the run the same way.
void CatchStopSignals();
bool SignalStopRequested();
void NoteOutputClosed();
// The exit status of a stopped run: 130 (SIGINT), 143 (SIGTERM), 129 (SIGHUP), 1 for a
// closed output; what stopped it in words.
int StoppedStatus();
std::string StoppedBy();

// Progress on standard error: a bar that rewrites itself on such a terminal, plain lines
// otherwise, with an estimate from the channels done so far.
class ProgressLine {
  public:
    explicit ProgressLine(size_t channels);
    void Show(size_t index, uint32_t channel, const std::string& phase);
    void Done();
    void Say(const std::string& line);

  private:
    size_t count_;
    bool terminal_;
    bool open_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The width of the terminal on standard error, 80 when it tells none.
inline constexpr size_t kDefaultTerminalWidth = 80;
size_t TerminalWidth();
// `line` cut short (ending in "~") so that it takes less than `width` columns.
std::string FitToWidth(const std::string& line, size_t width);
// A prompt begins at the start of an empty line, whatever the progress line left there.
void StartCleanLine();

// Asks on the terminal to move the leads and waits for Enter; false when standard input
// ended or Ctrl+C came.
bool AskToMoveLeads(uint32_t slot, uint32_t channel);
bool HaveTerminal();

// Where a command's results go: standard output, or standard error when --json keeps
// standard output for the one JSON document. Progress and diagnostics go to stderr always.
void SetJsonOutput(bool json);
std::FILE* Results();
// The JSON document of a command that failed: {"error": {"message": ..., "status": N}}.
std::string ErrorJson(const std::string& message, int status);

}  // namespace cli
