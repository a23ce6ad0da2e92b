#pragma once
// Runs that wait to be stored: a run's folder holds HISTORY-PENDING from the moment its
// record is final until the history has it, so that a store that fails (a server away, a
// disk full) or a tool that is killed loses nothing; `praxen-cal history sync` stores them.

#include <string>
#include <vector>

#include "history/Store.h"

namespace history {

inline constexpr char kPendingFile[] = "HISTORY-PENDING";

// Writes the marker (with why, when known); throws platform::FileError.
void MarkPending(const std::string& runFolder, const std::string& why);
void ClearPending(const std::string& runFolder);
bool IsPending(const std::string& runFolder);
// The run folders under `runsFolder` that wait, oldest first.
std::vector<std::string> PendingRuns(const std::string& runsFolder);

}  // namespace history
