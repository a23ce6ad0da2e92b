#pragma once
// praxen-cal and the history store: where it is, each finished run stored (or left
// pending), an asset's last calibration at the start of a run, and the history command.
// Without Qt SQL (PRAXEN_HAVE_HISTORY unset) the options stay and say so.

#include <optional>
#include <string>

#include "cli/Session.h"

namespace cli {

// The lab profile's `history =` and `interval_months` (12 without a profile); a profile
// that cannot be read is a usage error.
std::optional<std::string> ProfileHistory();
int ProfileIntervalMonths();

// --history, and --asset where the command records one.
void AddHistoryOptions(Parser& parser, bool asset);
struct HistoryOptions {
    std::optional<std::string> location;  // --history, else the profile's, else SQLite
    std::string asset;
};
HistoryOptions ReadHistoryOptions(const Parser& parser, bool asset);
// --asset, checked: printable, 1 to 64 bytes; empty when not given. UsageError otherwise.
std::string ReadAsset(const Parser& parser);
std::string CheckedAsset(const std::string& id);
// A --history that cannot name a store is a UsageError, before anything is touched.
void CheckHistoryLocation(const std::optional<std::string>& location);

// At the start of a run on a known asset: its last calibration and due date, on standard
// error. A store that cannot be read is said and the run goes on. AssetStatus gives the
// same line (empty without an asset).
void PrintAssetStatus(const HistoryOptions& options);
std::string AssetStatus(const HistoryOptions& options);

// After RUN.json in `runFolder` is final: the run marked pending, stored, the mark removed.
// A failure is said on standard error with the way to store it later, and returned (empty
// when the run is stored); the run goes on.
std::string StoreFinishedRun(const HistoryOptions& options, const std::string& runFolder);

// The next certificate number of `prefix` from the store ("ECL-000042"): unique across
// every bench that writes to it. For the certificate, before it is rendered. Throws
// Failure when the store cannot give one (or there is no history in this build).
std::string NextCertificateNumber(const HistoryOptions& options, const std::string& prefix);

int HistoryCommand(const QStringList& arguments);

}  // namespace cli
