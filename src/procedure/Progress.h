#pragma once
// How a step of the run tells its caller where it is: called just before the blocking
// work of item `index` (0-based) of `count`. An empty callback is allowed.

#include <cstddef>
#include <functional>

namespace procedure {

using Progress = std::function<void(size_t index, size_t count)>;

inline void Report(const Progress& progress, size_t index, size_t count) {
    if (progress) progress(index, count);
}

}  // namespace procedure
