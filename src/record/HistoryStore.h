#pragma once
// The history store as the record files runs in it, where this build has one
// (PRAXEN_HAVE_HISTORY): the store named, opened, and a run folder stored.

#ifdef PRAXEN_HAVE_HISTORY
#include <memory>
#include <optional>
#include <string>

#include "history/Location.h"
#include "history/Store.h"
#include "record/RunRecord.h"

namespace record {

// --history, else the lab profile's, else SQLite in the state folder. Throws RequestError.
history::Location HistoryLocation(const std::optional<std::string>& option);
// Throws StepFailure.
std::unique_ptr<history::Store> OpenHistory(const history::Location& where);

// A run record as the history stores it: `json` is the record's bytes as read (FromJson
// of them gave `run`), `folderName` and `bench` make the key of a record without an
// identifier. Throws RecordError for a record without a start.
history::RunEntry StoredRun(const Run& run, const std::string& json, const std::string& folderName,
                            const std::string& bench);

// The run in `runFolder` (its RUN.json, through FromJson) into the store, and its pending
// mark removed. True when stored now, false when the store had it already. Throws
// history::StoreError, RecordError and platform::ReadError.
bool StoreRunFolder(history::Store& store, const std::string& runFolder);

}  // namespace record
#endif
