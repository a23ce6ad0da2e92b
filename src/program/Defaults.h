#pragma once
// The range and channels chosen last for a board, by its product ID: the next run's
// defaults in the range and channel dialogs, which the user still has to confirm. Kept
// with QSettings in the user's configuration folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RunDefaults {
    std::string range;  // the range button's caption, "±10V" …
    std::vector<int32_t> channels;
};

// What was chosen last for boards of `productId`; nothing when never.
std::optional<RunDefaults> LoadRunDefaults(uint32_t productId);
void SaveRunDefaults(uint32_t productId, const RunDefaults& defaults);
