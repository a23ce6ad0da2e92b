#pragma once
// The set-up of a calibration run on a board: removing the channels' calibration, each
// removal written down in the run's journal before and after it.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/Board.h"

namespace procedure {

class Journal;

struct ChannelClear {
    uint32_t channel = 0;
    board::Status cleared;  // the clearing call's status
};

struct ClearResult {
    std::vector<ChannelClear> channels;  // the channels that were cleared or tried
    std::string journalFailure;          // the journal could not be written: the rest untried
};

// For each channel in order: `before(index)` (the caller reads what it needs first and
// shows progress), then the channel's calibration removed (the board's settle pause
// follows). A journal that cannot be written before a removal ends the loop there.
ClearResult ClearChannels(const board::Board& board, const std::vector<uint32_t>& channels,
                          const std::function<void(size_t index)>& before, Journal* journal);

}  // namespace procedure
