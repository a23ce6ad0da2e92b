#pragma once
// Each run's outcome in the system's log (platform::LogEvent: the Windows Event Log), for
// the lab's IT to see beside the run's record: the commands that change or check a board.

#include <string>

namespace cli {

// The event of a run of `command` (its name) that ended with `status` (kExit...); `failure`
// is the error that ended it, if one did. Other commands log nothing.
void LogRunOutcome(const std::string& command, int status, const std::string& failure);

}  // namespace cli
