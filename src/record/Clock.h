#pragma once
// The record's clock.

#include <string>

namespace record {

// Now, local, ISO 8601 with offset.
std::string Now();
// Now in UTC, "YYYY-MM-DDTHH:MM:SSZ": a signature's time.
std::string NowUtc();

}  // namespace record
