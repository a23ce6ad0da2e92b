#pragma once
// Writing the new calibration: for each channel, the table from its two points uploaded
// through a table file that is removed again (one table's worth of free space is enough for
// any number of channels), and read back word for word.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/Board.h"
#include "procedure/Progress.h"

namespace procedure {

class Journal;

struct ChannelPoints {
    uint32_t channel = 0;
    int32_t low = 0;   // 0..0xFFFF: entry 0 of the table
    int32_t high = 0;  // 0..0xFFFF: entry 0xFFFF
};

// The linear table from `low` to `high` (0..0xFFFF each).
std::vector<uint16_t> LinearTable(int32_t low, int32_t high);

struct WriteFailure {
    uint32_t channel = 0;
    std::optional<board::Status> refused;  // the upload's status when the board refused it
    std::string reason;  // the file error, the read-back's difference, or the status in words
};

struct WriteResult {
    std::vector<uint32_t> written;  // uploaded and read back word for word
    std::vector<WriteFailure> failed;
    std::vector<uint32_t> notDone;     // a stop came, or the journal could not be written, first
    std::vector<uint32_t> unrecorded;  // written, but the journal could not say so
    std::string journalFailure;
};

// For each channel in order: report progress, upload its table (the board's settle pause
// follows) and read it back. A file that cannot be written, or a read-back that differs,
// fails that channel like a refused upload, and the others go on. With a journal, each
// upload is written down before and after; a journal that cannot be written ends the loop
// before the next upload, as `stop` does.
WriteResult WriteTables(const board::Board& board, const std::vector<ChannelPoints>& channels,
                        const std::string& path, const Progress& progress,
                        Journal* journal = nullptr, const std::function<bool()>& stop = {});

}  // namespace procedure
