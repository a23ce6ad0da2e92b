/*
 * Turns a finished command's exit status into a run outcome and logs it with record::LogRunEvent,
 * but only for the five commands listed as runs. LogRunOutcome is the entry point and Outcome maps
 * the status.
 */
#include "cli/RunEvent.h"

#include <array>

#include "cli/Session.h"
#include "record/RunEvent.h"

namespace cli {
namespace {

// The commands that drive a board; listing, reports and the history are no runs.
constexpr std::array<const char*, 5> kRunCommands = {"backup", "restore", "recover", "verify",
                                                     "auto"};

// Any status not named here, kExitFailed among them, counts as Failed. Hang-up, interrupt and
// termination all become Stopped.
record::RunOutcome Outcome(int status) {
    switch (status) {
        case kExitOk:
            return record::RunOutcome::EndedWell;
        case kExitUndecided:
            return record::RunOutcome::Undecided;
        case kExitUsage:
            return record::RunOutcome::Refused;
        case kExitBoard:
            return record::RunOutcome::NoBoard;
        case kExitHangup:
        case kExitInterrupted:
        case kExitTerminated:
            return record::RunOutcome::Stopped;
        default:
            return record::RunOutcome::Failed;
    }
}

}  // namespace

void LogRunOutcome(const std::string& command, int status, const std::string& failure) {
    bool run = false;
    for (const char* name : kRunCommands) run = run || command == name;
    if (!run) return;
    record::LogRunEvent(
        {"praxen-cal " + command, Outcome(status), "status " + std::to_string(status), failure});
}

}  // namespace cli
