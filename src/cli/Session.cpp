/*
 * Shared plumbing for the praxen-cal commands: parsing arguments with Qt's command-line parser,
 * loading the device library and opening a locked board, catching stop requests, and writing to
 * the terminal. The signal and console handlers only record the first stop signal in stopSignal.
 * SignalStopRequested reports that signal or a failed write to stderr, and StoppedStatus and
 * StoppedBy turn the signal into an exit status and a message. Parse must run before Value,
 * Positionals or Board read a Parser. SetJsonOutput decides whether Results writes to stdout or
 * stderr.
 */
#include "cli/Session.h"

#include <signal.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
// windows.h's macro would rename cli::LoadLibrary here and not where it is called.
#undef LoadLibrary
#else
#include <sys/ioctl.h>
#endif

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "board/Protocol.h"
#include "cli/Arguments.h"
#include "platform/Platform.h"
#include "procedure/Recovery.h"

namespace cli {
namespace {

// These are written from signal handlers and, on Windows, from the console handler's own thread,
// hence volatile sig_atomic_t. stopSignal stays 0 until the first signal and then holds its
// number. outputClosed is set once a write to stderr has failed.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t outputClosed = 0;

#ifdef _WIN32
// This must differ from SIGINT and SIGTERM so the switches in StoppedStatus and StoppedBy can tell
// a closed console apart.
constexpr int kHangup = 1;  // SIGHUP's number: a closed console is a hang-up
#else
constexpr int kHangup = SIGHUP;
#endif

// Only the first signal is kept, so a Ctrl+C during a SIGTERM stop does not change the status that
// StoppedStatus reports.
void OnStopSignal(int signal) {
    if (stopSignal == 0) stopSignal = signal;
}

#ifdef _WIN32
// How long a closing console, a logoff or a shutdown waits for the run to reach its next
// safe point: the system ends the process soon after the handler returns.
constexpr DWORD kCloseGraceMs = 4000;

// Ctrl+C, Ctrl+Break and a closing console are the console's stop requests (SIGINT is
// raised only for Ctrl+C). Runs on a thread of its own.
BOOL WINAPI OnConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            // Ctrl+Break is recorded as SIGINT, so both report kExitInterrupted.
            OnStopSignal(SIGINT);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The sleep that follows keeps the handler from returning while the main thread stops
            // the run. TRUE tells the system the event was handled.
            OnStopSignal(kHangup);
            ::Sleep(kCloseGraceMs);
            return TRUE;
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            OnStopSignal(SIGTERM);
            ::Sleep(kCloseGraceMs);
            return TRUE;
        default:
            // Returning FALSE passes other events on to the next handler in the chain.
            return FALSE;
    }
}
#endif

// Converts UTF-8 literals for Qt; every option name and help text goes through it.
QString L(const char* text) {
    return QString::fromUtf8(text);
}

}  // namespace

// Every command gets --help and --json. Only a command built with `board` set also gets
// --simulate, --device-library, --board and --channels, and Board() reads those only in that case.
Parser::Parser(const char* command, const char* synopsis, const char* description, bool board)
    : command_(command), board_(board) {
    parser_.setApplicationDescription(L(description));
    parser_.addHelpOption();
    // This only shapes the help text's usage line and argument list. How the positionals are
    // parsed does not depend on it.
    parser_.addPositionalArgument(L(command), L(synopsis) + L("\n"), L(command));
    // Every command: one JSON document on standard output, a failure's too.
    parser_.addOption({L("json"), L("Machine-readable output on standard output.")});
    if (!board) return;
    parser_.addOptions({
        {L("simulate"), L("Work with the simulated board installed beside the tool.")},
        {L("device-library"),
         L("Load the device library from <path> (also: $PRAXEN_DEVICE_LIBRARY)."), L("path")},
        {L("board"), L("The board's slot, 0 to 31 (default: the board start-up would resolve)."),
         L("slot")},
        {L("channels"), L("Channels as 0-15, 2,5 or 0-3,8 (default: every channel of the board)."),
         L("list")},
    });
}

// Returns true when help was printed and the command should do nothing more. Returns false when
// the line parsed and holds between `positionals` and `most` positional arguments. A `most` below
// `positionals` is raised to it, so most 0 means exactly `positionals`. Throws UsageError
// otherwise. Example: positionals 1, most 2 and three given names the third as unexpected.
bool Parser::Parse(const QStringList& arguments, int positionals, int most) {
    // QCommandLineParser::parse takes the first element as the program's name, so the tool's name
    // goes first and every element of `arguments` is parsed.
    QStringList all{L(kToolName)};
    all += arguments;
    const bool parsed = parser_.parse(all);
    // Any of the help options that Qt's parser gives (--help-all too) only helps, ahead of
    // everything else on the line.
    if (parser_.isSet(L("help")) || parser_.isSet(L("help-all"))) {
        QString help = parser_.helpText();
        // Qt's help text names the running executable. Replacing it with the tool's name keeps the
        // usage line the same however the tool was started.
        help.replace(QCoreApplication::arguments().constFirst(), L(kToolName));
        std::fputs(help.toUtf8().constData(), stdout);
        return true;
    }
    if (!parsed) throw UsageError(command_ + ": " + parser_.errorText().toStdString());
    const qsizetype given = parser_.positionalArguments().size();
    if (most < positionals) most = positionals;
    if (given > most)
        throw UsageError(command_ + ": unexpected argument '" +
                         parser_.positionalArguments().at(most).toStdString() + "'");
    if (given < positionals) throw UsageError(command_ + ": an argument is missing (see --help)");
    return false;
}

// nullopt tells an option that was not given apart from one given with an empty value.
std::optional<std::string> Parser::Value(const char* name) const {
    if (!parser_.isSet(L(name))) return std::nullopt;
    return parser_.value(L(name)).toStdString();
}

std::vector<std::string> Parser::Positionals() const {
    std::vector<std::string> out;
    for (const QString& p : parser_.positionalArguments())
        out.push_back(p.toLocal8Bit().toStdString());
    return out;
}

// For a command without board options, only json is filled in.
BoardOptions Parser::Board() const {
    BoardOptions o;
    o.json = IsSet("json");
    if (!board_) return o;
    o.simulate = IsSet("simulate");
    if (IsSet("device-library"))
        o.libraryPath = parser_.value(L("device-library")).toLocal8Bit().toStdString();
    if (const auto slot = Value("board")) o.slot = ParseSlot(*slot);
    if (const auto channels = Value("channels")) o.channels = ParseChannels(*channels);
    return o;
}

// board::ChooseLibrary picks the file from the --device-library path, --simulate, the environment
// variable and the executable's folder. A load failure is rethrown as Failure with a hint that
// matches where the chosen file came from.
std::shared_ptr<board::Library> LoadLibrary(const BoardOptions& options) {
    const std::string folder = QCoreApplication::applicationDirPath().toLocal8Bit().toStdString();
    const board::LibraryChoice choice = board::ChooseLibrary(
        options.libraryPath, options.simulate, std::getenv(board::kLibraryEnvironment), folder);
    try {
        return board::Library::Open(choice.file);
    } catch (const board::LoadError& e) {
        std::string hint;
        switch (choice.source) {
            case board::LibraryChoice::Source::Option:
            case board::LibraryChoice::Source::Environment:
                hint = "check the path given with --device-library or PRAXEN_DEVICE_LIBRARY";
                break;
            case board::LibraryChoice::Source::Simulated:
                hint = "the simulated board is not installed completely: install it again";
                break;
            case board::LibraryChoice::Source::System:
                hint = std::string("install the board maker's ") + board::kSystemLibraryName + " " +
                       board::kSystemLibraryPlace +
                       ", name it with --device-library PATH, or try --simulate";
                break;
        }
        throw Failure(kExitFailed, std::string(e.what()) + " (" + hint + ")");
    }
}

// The slot comes from --board first, then from `slot`, and only then from ResolveBoard. Any slot
// at kSlots or above is treated as no board found. The board must answer Query with a compatible
// product ID, and every --channels entry must lie below the board's channel count. Without
// --channels, every channel is taken in order. The lock is acquired last, so no lock is held when
// an earlier check throws.
Target OpenTarget(const BoardOptions& options, std::optional<uint32_t> slot) {
    Target target;
    target.library = LoadLibrary(options);
    const uint32_t device = options.slot ? *options.slot
                            : slot       ? *slot
                                         : board::ResolveBoard(*target.library);
    if (device >= board::kSlots)
        throw Failure(kExitBoard,
                      "No board found: none or several compatible boards are plugged in; name one "
                      "with --board (praxen-cal boards lists them)");
    target.identity.slot = device;
    const board::BoardInfo queried = board::Board(*target.library, device).Query();
    if (!queried.status.Ok() || !board::IsCompatibleProductId(queried.productId))
        throw Failure(kExitBoard,
                      "No compatible board in slot " + std::to_string(device) +
                          (queried.status.Ok() ? "" : ": " + queried.status.Describe()));
    target.identity.productId = queried.productId;
    target.identity.name = queried.name;
    // With a count of 0, every listed channel is refused, and with no list the channel list stays
    // empty.
    target.channelCount = board::DacCountForProductId(queried.productId);
    if (options.channels) {
        for (uint32_t c : *options.channels)
            if (c >= static_cast<uint32_t>(target.channelCount))
                throw Failure(kExitUsage, "--channels: the board in slot " +
                                              std::to_string(device) + " has channels 0 to " +
                                              std::to_string(target.channelCount - 1) + ", not " +
                                              std::to_string(c));
        target.channels = *options.channels;
    } else {
        for (int c = 0; c < target.channelCount; ++c)
            target.channels.push_back(static_cast<uint32_t>(c));
    }
    try {
        target.lock.emplace(board::BoardLock::Acquire(device, kToolName));
    } catch (const board::BoardLockError& e) {
        throw Failure(kExitBoard, e.what());
    }
    return target;
}

// Names the tool to the procedures: its name and the PRAXEN_VERSION build macro.
procedure::Tool ThisTool() {
    return {kToolName, PRAXEN_VERSION};
}

// On POSIX, SIGINT, SIGTERM and SIGHUP only record the signal through OnStopSignal. SIGPIPE is
// ignored, so writing to a closed pipe fails with an error that ProgressLine::Show notices,
// instead of ending the process.
void CatchStopSignals() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a question waiting on the terminal ends
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
#endif
}

// True after any stop signal or after output to stderr failed; either one asks the run to stop.
bool SignalStopRequested() {
    return stopSignal != 0 || outputClosed != 0;
}

void NoteOutputClosed() {
    outputClosed = 1;
}

// Maps the recorded signal to its exit status. With no signal, as when only the output closed, the
// status is kExitFailed.
int StoppedStatus() {
    switch (stopSignal) {
        case SIGINT:
            return kExitInterrupted;
        case SIGTERM:
            return kExitTerminated;
        case kHangup:
            return kExitHangup;
        default:
            return kExitFailed;
    }
}

std::string StoppedBy() {
    switch (stopSignal) {
#ifdef _WIN32
        case SIGINT:
            return "stopped by Ctrl+C or Ctrl+Break";
        case SIGTERM:
            return "stopped by the logoff or shutdown";
        case kHangup:
            return "stopped: the console was closed";
#else
        case SIGINT:
            return "stopped by Ctrl+C (SIGINT)";
        case SIGTERM:
            return "stopped by SIGTERM";
        case kHangup:
            return "stopped by SIGHUP";
#endif
        default:
            // This default also covers the case of no signal at all.
            return outputClosed != 0 ? "stopped: the output was closed" : "stopped";
    }
}

// Plans recovery for this board from the runs folder and warns on stderr. Unreadable entries and
// notes about another board are only reported. When channels were left undone, it only points to
// recover and changes nothing. When nothing is undone but journals remain, Recover runs with an
// empty third argument and its notices are printed. Returns true when a run was left unfinished or
// an entry could not be read.
bool WarnOfUnfinishedRun(const Target& target) {
    const procedure::RecoveryPlan plan =
        procedure::PlanRecovery(target.Board(), target.identity, procedure::RunsFolder());
    const std::string slot = std::to_string(target.identity.slot);
    for (const std::string& problem : plan.unreadable)
        std::fprintf(stderr,
                     "warning: %s: what its run left undone cannot be told; check the board's "
                     "channels, then move the run's folder away\n",
                     problem.c_str());
    for (const std::string& other : plan.otherBoard)
        std::fprintf(stderr, "warning: %s\n", other.c_str());
    if (!plan.Empty())
        std::fprintf(stderr,
                     "warning: the last run on the board in slot %s ended before it was done: "
                     "channels %s may be without calibration or hold an unverified table; "
                     "'praxen-cal recover --board %s' puts their backup back\n",
                     slot.c_str(), procedure::ChannelNumbers(plan.Channels()).c_str(),
                     slot.c_str());
    else if (!plan.journals.empty()) {
        // Every channel they changed holds a table that a run verified, uploaded or restored.
        procedure::Recover(target.Board(), plan, {});
        for (const std::string& notice : plan.notices)
            std::fprintf(stderr, "warning: %s\n", notice.c_str());
    }
    return !plan.Empty() || !plan.unreadable.empty();
}

// Gives the width of the console window or terminal that stderr writes to. Falls back to
// kDefaultTerminalWidth when stderr is no terminal or the query fails.
size_t TerminalWidth() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0) return static_cast<size_t>(columns);
    }
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    return kDefaultTerminalWidth;
}

// Example: at width 80, a 100-character line becomes its first 78 characters plus '~', 79 columns
// in all, while a 79-character line is kept whole.
std::string FitToWidth(const std::string& line, size_t width) {
    // One column is left free: a line that fills the last one wraps on some terminals.
    if (width < 2 || line.size() < width) return line;
    return line.substr(0, width - 2) + "~";
}

// Whether the terminal takes escape codes is checked once. Every Show then either rewrites one
// line or prints one line per call.
ProgressLine::ProgressLine(size_t channels)
    : count_(channels), terminal_(platform::TerminalTakesEscapes()) {}

void ProgressLine::Show(size_t index, uint32_t channel, const std::string& phase) {
    constexpr int kBarWidth = 24;
    std::string estimate;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count();
    if (index > 0) {
        // The time left extrapolates the average time per finished channel. Example: 3 of 10 done
        // after 180 s leaves 180*7/3 = 420 s, shown as 7m0s. Nothing is estimated before the first
        // channel is done.
        const auto left = elapsed * static_cast<long>(count_ - index) / static_cast<long>(index);
        estimate =
            ", about " + std::to_string(left / 60) + "m" + std::to_string(left % 60) + "s left";
    }
    // snprintf cuts the text at 255 bytes, before FitToWidth shortens it further.
    char line[256];
    if (terminal_) {
        // The fill is the finished share of kBarWidth, and max keeps a count of 0 from dividing by
        // zero.
        const int filled = static_cast<int>(kBarWidth * index / std::max<size_t>(count_, 1));
        std::snprintf(line, sizeof line, "[%-*s] channel %u (%zu/%zu): %s%s", kBarWidth,
                      std::string(static_cast<size_t>(filled), '#').c_str(), channel, index + 1,
                      count_, phase.c_str(), estimate.c_str());
        // Shorter than the terminal is wide: a line that wraps cannot be rewritten in place.
        const std::string text = FitToWidth(line, TerminalWidth());
        // \r goes back to the line's start and ESC[K clears to its end, so the bar is redrawn in
        // place. open_ records that a line has been left without its newline.
        std::fputs(("\r\033[K" + text).c_str(), stderr);
        open_ = true;
    } else {
        std::fprintf(stderr, "channel %u (%zu/%zu): %s%s\n", channel, index + 1, count_,
                     phase.c_str(), estimate.c_str());
    }
    // A failed flush or an error on stderr, such as a closed pipe with SIGPIPE ignored, counts as
    // the output closing, and the run stops through SignalStopRequested.
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) NoteOutputClosed();
}

// Clears an unfinished bar line so the next text starts at the line's beginning; after plain lines
// it does nothing.
void ProgressLine::Done() {
    if (open_) std::fputs("\r\033[K", stderr);
    open_ = false;
}

// Clearing first keeps the message from being appended to the bar.
void ProgressLine::Say(const std::string& line) {
    Done();
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {
// With --json, stdout is kept for the one JSON document, so Results sends human-readable output to
// stderr.
bool jsonOutput = false;
}  // namespace

void SetJsonOutput(bool json) {
    jsonOutput = json;
}

std::FILE* Results() {
    return jsonOutput ? stderr : stdout;
}

// Produces {"error": {"message", "status"}}, indented, which is the form a failure takes on stdout
// under --json.
std::string ErrorJson(const std::string& message, int status) {
    const QJsonObject error{{L("message"), QString::fromStdString(message)}, {L("status"), status}};
    return QJsonDocument(QJsonObject{{L("error"), error}})
        .toJson(QJsonDocument::Indented)
        .toStdString();
}

// Only standard input is checked, because AskToMoveLeads reads the answer from it.
bool HaveTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

void StartCleanLine() {
    if (platform::TerminalTakesEscapes()) std::fputs("\r\033[K", stderr);
}

// Returns false at the end of input or when a stop arrived while it waited. The text typed before
// Enter is ignored.
bool AskToMoveLeads(uint32_t slot, uint32_t channel) {
    StartCleanLine();
    std::fprintf(stderr, "Move the meter's leads to slot %u, channel %u, and press Enter: ", slot,
                 channel);
    std::fflush(stderr);
    std::string line;
    const bool answered = static_cast<bool>(std::getline(std::cin, line));
    return answered && !SignalStopRequested();
}

}  // namespace cli
