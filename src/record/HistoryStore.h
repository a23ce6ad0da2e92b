#pragma once
// The history store as the record files runs in it, where this build has one
// (PRAXEN_HAVE_HISTORY): the store named, opened, and a run folder stored.

#ifdef PRAXEN_HAVE_HISTORY
#include <memory>
#include <optional>
#include <string>

#include "history/Location.h"
#include "history/Store.h"

namespace record {

// --history, else the lab profile's, else SQLite in the state folder. Throws RequestError.
history::Location HistoryLocation(const std::optional<std::string>& option);
// Throws StepFailure.
std::unique_ptr<history::Store> OpenHistory(const history::Location& where);

// The run in `runFolder` (its RUN.json) into the store, and its pending mark removed. True
// when stored now, false when the store had it already. Throws history::StoreError,
// RecordError and platform::ReadError.
bool StoreRunFolder(history::Store& store, const std::string& runFolder);

}  // namespace record
#endif
