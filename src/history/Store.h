#pragma once
// The history store: every run's results, one interface over SQLite (embedded, the
// default) and PostgreSQL (a lab's server), both through Qt SQL's drivers. The schema is
// versioned (table schema_version), made and migrated by the tool; a store of a newer
// schema is refused. Every run is stored in one transaction, with bound values only.
// Beside the runs the store keeps each asset's drift state per test point (`PointState`),
// brought up to date by the transaction that stores a run, so that an asset's drift, the
// due list and the site never read every run's points again.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/Analysis.h"
#include "history/Location.h"
#include "history/RunEntry.h"

namespace history {

// The schema this build writes and reads.
inline constexpr int kSchemaVersion = 3;

// The store could not be opened, read or written; the text names the store and why (and
// never a password: none reaches us).
class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};
// The store's schema is newer than this build knows.
class SchemaTooNewError : public StoreError {
  public:
    using StoreError::StoreError;
};

// What the history knows of an asset at a glance.
struct AssetSummary {
    std::string asset;
    std::string lastCalibration;  // started of the last auto or desktop run (UTC), or empty
    int runs = 0;
    std::string lastVerdict;  // that run's, the worst of its channels
};

class Store {
  public:
    virtual ~Store() = default;
    // "SQLite FILE" or "PostgreSQL URI".
    virtual std::string Describe() const = 0;
    virtual int SchemaVersion() = 0;
    // In one transaction. True when stored now, false when the run was stored already: its
    // identifier and its record's SHA-256 both match (a sync that ran twice). Another record
    // under a stored identifier, or a certificate number the store issued to another run,
    // is refused. Throws StoreError.
    virtual bool StoreRun(const RunEntry& run) = 0;
    // Many runs in one transaction (a lab's old runs brought in): all of them or none; the
    // number stored now. Throws StoreError.
    virtual size_t StoreRuns(const std::vector<RunEntry>& runs) = 0;
    // The next certificate number of `prefix`, "PREFIX-000042", issued to the run `runKey`:
    // one sequence per prefix, taken in a transaction of its own, distinct across every
    // bench that writes to the store, never given twice, and kept with the run it went to
    // (a number taken for a run that is never stored stays a gap with its run named).
    virtual std::string NextCertificateNumber(const std::string& prefix,
                                              const std::string& runKey) = 0;
    // An asset's runs, oldest first, with their channels and points (not the record),
    // handed over one at a time: a few at a time in memory, whatever the asset's count.
    virtual void ForEachRunOfAsset(const std::string& asset,
                                   const std::function<void(const RunEntry&)>& each) = 0;
    // All of them at once: for small histories and tests.
    std::vector<RunEntry> RunsOfAsset(const std::string& asset);
    // The last `last` runs started at or after `since` (invalid: any), oldest first, with
    // their channels and points.
    virtual std::vector<RunEntry> RecentRunsOfAsset(const std::string& asset, size_t last,
                                                    const QDateTime& since) = 0;
    // The asset's drift state per test point, as of its newest run.
    virtual PointStates PointStatesOf(const std::string& asset) = 0;
    // Every asset by name, with its drift state. `each` must not use the store: the rows
    // are still being read.
    virtual void ForEachAsset(
        const std::function<void(const AssetSummary&, const PointStates&)>& each) = 0;
    // What the back end plans for each read of an asset's history (SQLite's EXPLAIN QUERY
    // PLAN, PostgreSQL's EXPLAIN): the query, then its plan's lines.
    virtual std::vector<std::string> PlanOfReads(const std::string& asset) = 0;
    // A run's record is referred to by its SHA-256 (the record itself stays in the run's
    // folder); empty when the store has no run of that key. Throws StoreError.
    virtual std::string RecordSha256(const std::string& key) = 0;
    // The record itself where the store holds it (the runs of a version 1 store, checked
    // against its SHA-256); else empty. Throws StoreError.
    virtual std::string Record(const std::string& key) = 0;
    // The size of the store in bytes, where the back end tells it (else 0).
    virtual int64_t SizeBytes() = 0;
    // A stored draft certificate approved: its number and its record become the approved
    // run's, in one transaction. Throws StoreError when the run is not stored, or is
    // approved already.
    virtual void StoreApproval(const RunEntry& approved) = 0;
    virtual std::vector<AssetSummary> Assets() = 0;
    virtual std::optional<AssetSummary> Asset(const std::string& asset) = 0;
    // The number of runs stored, of all assets and none.
    virtual int64_t RunCount() = 0;
};

// Opens (and makes or migrates) the store. Throws StoreError, SchemaTooNewError.
std::unique_ptr<Store> OpenStore(const Location& location);

}  // namespace history
