#pragma once
// A finished run filed in the history store: where the store is (--history, else the lab
// profile's `history =`, else SQLite in the state folder), the run marked pending, stored
// and the mark removed; an asset's last calibration; the store's certificate numbers.
// Without Qt SQL (PRAXEN_HAVE_HISTORY unset) every part says there is no history.

#include <optional>
#include <string>

namespace record {

inline constexpr char kWithoutHistory[] =
    "this praxen-cal was built without Qt SQL: it keeps no history";

struct HistoryOptions {
    std::optional<std::string> location;  // --history, else the profile's, else SQLite
    std::string asset;
};

// The lab profile's `history =` and `interval_months` (12 without a profile); a profile
// that cannot be read is a RequestError.
std::optional<std::string> ProfileHistory();
int ProfileIntervalMonths();

// An asset ID, checked: printable, 1 to 64 bytes. RequestError otherwise.
std::string CheckedAsset(const std::string& id);
// What an asset ID lacks ("give an ID of 1 to 64 printable characters"), or "" when it is one.
std::string AssetFault(const std::string& id);
// A location that cannot name a store is a RequestError, before anything is touched.
void CheckHistoryLocation(const std::optional<std::string>& location);

// An asset's last calibration and due date in one line (empty without an asset); a store
// that cannot be read is said in the line.
std::string AssetStatus(const HistoryOptions& options);

// After RUN.json in `runFolder` is final: the run marked pending, stored, the mark removed.
// A failure is said on standard error with the way to store it later, and returned (empty
// when the run is stored); the run goes on.
std::string StoreFinishedRun(const HistoryOptions& options, const std::string& runFolder);

// The next certificate number of `prefix` from the store ("ECL-000042"), issued to the
// run `runId` (the store keeps whose it is): unique across every bench that writes to it.
// For the certificate, before it is rendered. Throws StepFailure when the store cannot
// give one (or there is no history in this build).
std::string NextCertificateNumber(const HistoryOptions& options, const std::string& prefix,
                                  const std::string& runId);

// After an approval rewrote RUN.json in `runFolder`: the stored draft becomes the approved
// certificate (its number and record). A failure is returned in words (empty when filed).
std::string FileApproval(const HistoryOptions& options, const std::string& runFolder);

}  // namespace record
