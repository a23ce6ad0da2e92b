#pragma once
// The record's clock.

#include <string>

namespace record {

// Now, local, ISO 8601 with offset.
std::string Now();

}  // namespace record
