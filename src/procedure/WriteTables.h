#pragma once
// Writing the new calibration: for each channel, the table file from its two points,
// uploaded to the board and then removed, so that one table's worth of free space is
// enough for any number of channels.

#include <cstdint>
#include <string>
#include <vector>

#include "Board.h"
#include "Progress.h"

namespace procedure {

struct ChannelPoints {
    uint32_t channel = 0;
    int32_t low = 0;   // 0..0xFFFF: entry 0 of the table
    int32_t high = 0;  // 0..0xFFFF: entry 0xFFFF
};

// Writes the linear table from `low` to `high` to `path`, whole or not at all.
// Throws platform::FileError.
void BuildTableFile(int32_t low, int32_t high, const std::string& path);

struct WriteFailure {
    uint32_t channel = 0;
    bool fileFailed = false;  // the table file could not be written (nothing was uploaded)
    board::Status status;     // the upload's status when the file was written
    std::string reason;       // the file error's text, or the status in words
};

struct WriteResult {
    std::vector<uint32_t> written;
    std::vector<WriteFailure> failed;
};

// For each channel in order: build its table file at `path`, report progress, upload it
// (the board's settle pause follows), remove the file. A file that cannot be written
// fails that channel like a refused upload, and the others go on.
WriteResult WriteTables(const board::Board& board, const std::vector<ChannelPoints>& channels,
                        const std::string& path, const Progress& progress);

}  // namespace procedure
