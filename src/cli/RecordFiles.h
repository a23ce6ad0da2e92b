#pragma once
// A run record read from its file for the commands that take one (report, approve): whole,
// never from a FIFO or a device, checked against the SHA-256 kept beside it.

#include <string>

#include "record/RunRecord.h"

namespace cli {

// A regular file's bytes; Failure (1) naming why not.
std::string ReadWhole(const std::string& path);

struct CheckedRecord {
    record::Run run;
    std::string sha256;      // of the file as read
    std::string keptSha256;  // RUN.json.sha256's, empty when there is none
};
// RUN.json at `path`, refused (Failure, 1) when its SHA-256 differs from the one kept
// beside it or when it is no record.
CheckedRecord ReadCheckedRecord(const std::string& path);

}  // namespace cli
