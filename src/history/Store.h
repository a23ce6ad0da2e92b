#pragma once
// The history store: every run's results, one interface over SQLite (embedded, the
// default) and PostgreSQL (a lab's server), both through Qt SQL's drivers. The schema is
// versioned (table schema_version), made and migrated by the tool; a store of a newer
// schema is refused. Every run is stored in one transaction, with bound values only.

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "history/Location.h"
#include "history/RunEntry.h"

namespace history {

// The schema this build writes and reads.
inline constexpr int kSchemaVersion = 1;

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
    std::string lastCalibration;  // started of the last auto or desktop run, or empty
    int runs = 0;
};

class Store {
  public:
    virtual ~Store() = default;
    // "SQLite FILE" or "PostgreSQL URI".
    virtual std::string Describe() const = 0;
    virtual int SchemaVersion() = 0;
    // In one transaction. True when stored now, false when the run was stored already (a
    // sync that ran twice). Throws StoreError.
    virtual bool StoreRun(const RunEntry& run) = 0;
    // The next certificate number of `prefix`, "PREFIX-000042": one sequence per prefix,
    // taken in a transaction of its own, distinct across every bench that writes to the
    // store, never given twice (a number taken and not used stays a gap).
    virtual std::string NextCertificateNumber(const std::string& prefix) = 0;
    // A stored draft certificate approved: its number and its record become the approved
    // run's, in one transaction. Throws StoreError when the run is not stored, or is
    // approved already.
    virtual void StoreApproval(const RunEntry& approved) = 0;
    // An asset's runs, oldest first, with their channels and points (not the record).
    virtual std::vector<RunEntry> RunsOfAsset(const std::string& asset) = 0;
    virtual std::vector<AssetSummary> Assets() = 0;
    virtual std::optional<AssetSummary> Asset(const std::string& asset) = 0;
    // The number of runs stored, of all assets and none.
    virtual int64_t RunCount() = 0;
};

// Opens (and makes or migrates) the store. Throws StoreError, SchemaTooNewError.
std::unique_ptr<Store> OpenStore(const Location& location);

}  // namespace history
