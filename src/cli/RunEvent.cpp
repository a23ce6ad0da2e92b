#include "cli/RunEvent.h"

#include <array>

#include "cli/Session.h"
#include "platform/EventLog.h"

namespace cli {
namespace {

// The commands that drive a board; listing, reports and the history are no runs.
constexpr std::array<const char*, 5> kRunCommands = {"backup", "restore", "recover", "verify",
                                                     "auto"};

std::string Outcome(int status) {
    switch (status) {
        case kExitOk:
            return "ended well";
        case kExitUndecided:
            return "ended with no point failed, but with conditional or unstated verdicts";
        case kExitUsage:
            return "was refused: a bad command line";
        case kExitBoard:
            return "found no board it could take";
        case kExitHangup:
        case kExitInterrupted:
        case kExitTerminated:
            return "was stopped before it was done";
        default:
            return "failed";
    }
}

}  // namespace

void LogRunOutcome(const std::string& command, int status, const std::string& failure) {
    bool run = false;
    for (const char* name : kRunCommands) run = run || command == name;
    if (!run) return;
    const platform::EventKind kind = status == kExitOk          ? platform::EventKind::Information
                                     : status == kExitUndecided ? platform::EventKind::Warning
                                                                : platform::EventKind::Error;
    std::string text = "praxen-cal " + command + " " + Outcome(status) + " (status " +
                       std::to_string(status) + ")";
    if (!failure.empty()) text += ": " + failure;
    platform::LogEvent(kind, text + ".");
}

}  // namespace cli
