#pragma once
// A meter without an interface: the operator sets it up as told and types each reading.
// Typed text is checked (a number in volts, an optional "V"; "OL" for an overload) and
// asked again until it is one. There is no deadline: the operator takes the time needed.

#include <memory>

#include "meter/Meter.h"

namespace meter::detail {

std::unique_ptr<Meter> OpenManual(const Options& options);

}  // namespace meter::detail
