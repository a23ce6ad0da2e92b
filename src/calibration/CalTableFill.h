#pragma once
// The two ways FillCalTable can run, open to the tests so that both are checked on any
// machine. Not part of the library's interface.

#include <span>

#include "CalTable.h"

namespace calibration::detail {

// Plain C++, one line at a time; runs everywhere.
void FillCalTablePortable(int32_t low, int32_t high, std::span<char, kCalTableBytes> out);

// Sixteen lines at a time with AVX2. Returns false, writing nothing, where the build or
// the processor has no AVX2.
bool FillCalTableAvx2(int32_t low, int32_t high, std::span<char, kCalTableBytes> out);

}  // namespace calibration::detail
