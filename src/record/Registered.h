#pragma once
// The lab's files as praxen-cal's options use them: a meter of the register by name, its
// resource, the paper of a PDF. Each error is a RequestError naming file, line and key.

#include <optional>
#include <string>

#include "lab/Lab.h"
#include "meter/Resource.h"

namespace record {

lab::RegisteredMeter RegisteredMeterNamed(const std::string& name);
meter::Resource RegisteredResource(const lab::RegisteredMeter& entry);
// --paper, else the profile's, else A4.
std::string ParsePaper(const std::optional<std::string>& option,
                       const std::optional<lab::LabProfile>& profile);

}  // namespace record
