#pragma once
// A run's outcome in the system's log (platform::LogEvent: the Windows Event Log), worded
// alike for both front ends: "<run> <outcome>[ (<status>)][: <detail>]."

#include <string>

namespace record {

enum class RunOutcome { EndedWell, Undecided, Refused, NoBoard, Stopped, Failed };

struct RunEvent {
    std::string run;  // the program and what it ran: "praxen-cal auto"
    RunOutcome outcome = RunOutcome::Failed;
    std::string status;  // "status 1", or empty
    std::string detail;  // the error that ended it, the channels; may be empty
};

// The event's text, as the log shows it.
std::string EventText(const RunEvent& event);
// Ended well: information; undecided: a warning; anything else: an error.
void LogRunEvent(const RunEvent& event);

}  // namespace record
