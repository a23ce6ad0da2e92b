/*
 * Turns a RunEvent into one sentence and logs it through platform::LogEvent, with the log kind
 * picked from the outcome; for example, run "praxen-cal auto", Failed, "status 1" and detail "x"
 * give "praxen-cal auto failed (status 1): x.".
 */
#include "record/RunEvent.h"

#include "platform/EventLog.h"

namespace record {
namespace {

// Failed has no words of its own: it breaks out to the shared "failed" below, which also covers
// any value outside the six named ones.
const char* OutcomeWords(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::EndedWell:
            return "ended well";
        case RunOutcome::Undecided:
            return "ended with no point failed, but with conditional or unstated verdicts";
        case RunOutcome::Refused:
            return "was refused: a bad command line";
        case RunOutcome::NoBoard:
            return "found no board it could take";
        case RunOutcome::Stopped:
            return "was stopped before it was done";
        case RunOutcome::Failed:
            break;
    }
    return "failed";
}

}  // namespace

std::string EventText(const RunEvent& event) {
    std::string text = event.run + " " + OutcomeWords(event.outcome);
    if (!event.status.empty()) text += " (" + event.status + ")";
    if (!event.detail.empty()) text += ": " + event.detail;
    return text + ".";
}

void LogRunEvent(const RunEvent& event) {
    // Only EndedWell is information and only Undecided a warning; Refused, NoBoard, Stopped and
    // Failed all log as errors.
    const platform::EventKind kind =
        event.outcome == RunOutcome::EndedWell   ? platform::EventKind::Information
        : event.outcome == RunOutcome::Undecided ? platform::EventKind::Warning
                                                 : platform::EventKind::Error;
    platform::LogEvent(kind, EventText(event));
}

}  // namespace record
