#pragma once
// The one way a table reaches a board: the table file uploaded, the channel's memory read
// back and compared with the table word for word. A table that the board accepted but
// holds otherwise is a failed upload, told with the first entry that differs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "board/Board.h"

namespace procedure {

struct UploadResult {
    enum class Failure {
        None,
        File,     // the table file could not be written (nothing was uploaded)
        Refused,  // the board refused the table
        Unread,   // the board took it, but it could not be read back
        Differs,  // the board holds another table than the one uploaded
    };
    Failure failure = Failure::None;
    board::Status status;           // the library's status of the refused call
    std::optional<uint32_t> entry;  // the first entry that differs
    std::string reason;             // the failure in words; empty on success
    bool Ok() const { return failure == Failure::None; }
};

// Writes `table` (65,536 entries) as a table file in the upload format at `path`, whole or
// not at all. Throws platform::FileError.
void WriteTableFile(std::span<const uint16_t> table, const std::string& path);

// Writes `table` as a table file at `path`, uploads it to `channel` (the board's settle
// follows), removes the file and checks the read-back.
UploadResult UploadTable(const board::Board& board, uint32_t channel,
                         std::span<const uint16_t> table, const std::string& path);

// Uploads a table file that exists already (a backup's, in the upload format) and checks
// the read-back against `table`, the file's content. The file stays.
UploadResult UploadTableFile(const board::Board& board, uint32_t channel, const std::string& file,
                             std::span<const uint16_t> table);

// The channel's memory read back and compared with `table`: None, Unread or Differs.
UploadResult CheckReadBack(const board::Board& board, uint32_t channel,
                           std::span<const uint16_t> table);

}  // namespace procedure
