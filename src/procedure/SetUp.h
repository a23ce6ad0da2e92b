#pragma once
// The set-up of a calibration run on a board: reading the channels' present end points
// and removing their calibration.

#include <cstdint>
#include <vector>

#include "Board.h"
#include "Progress.h"

namespace procedure {

// A channel's present end points as a starting point for trimming: entries 0 and 0xFFFF
// of its table, each replaced by its default when implausible or unread.
struct EndPoints {
    int32_t low = 0;
    int32_t high = 0;
    board::Status lowRead;  // the library's status for each read
    board::Status highRead;
    bool Read() const { return lowRead.Ok() && highRead.Ok(); }
    // The first failed read's status (success when both were read).
    board::Status Failure() const { return lowRead.Ok() ? highRead : lowRead; }
};
EndPoints ReadEndPoints(const board::Board& board, uint32_t channel);

struct ChannelSetUp {
    uint32_t channel = 0;
    EndPoints points;
    board::Status cleared;  // the clearing call's status
};

// For each channel in order: read its end points, report progress, remove its
// calibration (the board's settle pause follows). A channel's end points are read before
// its calibration is removed.
std::vector<ChannelSetUp> ReadAndClear(const board::Board& board,
                                       const std::vector<uint32_t>& channels,
                                       const Progress& progress);

}  // namespace procedure
