#pragma once
// praxen-cal and the history store: its options, an asset's last calibration at the start
// of a run, and the history command (the filing of a run is record's, record/Filing.h).
// Without Qt SQL (PRAXEN_HAVE_HISTORY unset) the options stay and say so.

#include <optional>
#include <string>

#include "cli/Session.h"
#include "record/Filing.h"

namespace cli {

using record::HistoryOptions;

// --history, and --asset where the command records one.
void AddHistoryOptions(Parser& parser, bool asset);
HistoryOptions ReadHistoryOptions(const Parser& parser, bool asset);
// --asset, checked: printable, 1 to 64 bytes; empty when not given. record::RequestError
// otherwise.
std::string ReadAsset(const Parser& parser);

// At the start of a run on a known asset: its last calibration and due date, on standard
// error. A store that cannot be read is said and the run goes on.
void PrintAssetStatus(const HistoryOptions& options);

int HistoryCommand(const QStringList& arguments);

}  // namespace cli
