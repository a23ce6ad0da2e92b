#pragma once
// A run as the history keeps it: who, what, where and when, and per channel and point what
// was found and left. The run record (src/record) makes it from a run's RUN.json; the
// history reads no record itself. Fields a record lacks stay empty (a run without an asset
// is stored, but belongs to no asset's history).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace history {

struct StoredPoint {
    uint32_t channel = 0;
    std::string phase;  // "as-found", "as-left"
    uint32_t code = 0;
    double nominalVolts = 0;
    double measuredVolts = 0;
    double errorVolts = 0;
    double errorCounts = 0;
    double limitCounts = 0;
    std::optional<double> uncertaintyVolts;  // U (k = 2)
    std::string verdict;
};

struct StoredChannel {
    uint32_t channel = 0;
    std::string verdict;
    std::string action;
    std::string sha256Before;
    std::string sha256After;
};

struct RunEntry {
    // The run's identifier: unique across the lab. A random UUID made when the run started;
    // for a record older than that, its bench, folder and start.
    std::string key;
    std::string command;  // "auto", "verify", "restore", "desktop"
    std::string toolVersion;
    std::string certificateNumber;  // empty: none
    bool isCertificate = false;
    std::string asset;
    std::string customer;
    std::string location;
    std::string description;
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string boardName;
    std::string bench;  // the host name
    std::string meterResource;
    std::string meterIdn;
    std::string meterFamily;
    std::string meterRegister;  // the register entry as a JSON object, or empty
    std::string technician;
    std::string started;  // ISO 8601 with offset
    std::string ended;
    std::optional<double> temperatureC;
    std::optional<double> humidityPercent;
    std::string range;
    std::string decisionRule;
    std::vector<StoredChannel> channels;
    std::vector<StoredPoint> points;
    std::string record;        // RUN.json itself, as its bytes were given
    std::string recordSha256;  // of those bytes, in hex (the store computes it when empty)
};

// This machine's name, as a run's bench.
std::string ThisBench();

}  // namespace history
