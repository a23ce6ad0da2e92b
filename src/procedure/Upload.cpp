/*
 * Gets a table onto one board channel and proves it arrived. UploadTable writes the table file,
 * and UploadTableFile has the board load it. Only when the board accepts it does CheckReadBack
 * compare the channel's memory with the table. Each stage stops at its first fault and returns one
 * UploadResult naming that failure alone.
 */
#include "procedure/Upload.h"

#include <unistd.h>

#include <cstdio>

#include "calibration/CalTable.h"
#include "platform/Files.h"
#include "procedure/Backup.h"

namespace procedure {

UploadResult CheckReadBack(const board::Board& board, uint32_t channel,
                           std::span<const uint16_t> table) {
    UploadResult result;
    board::Status status;
    const std::optional<std::vector<uint16_t>> back = ReadTable(board, channel, status);
    if (!back) {
        result.failure = UploadResult::Failure::Unread;
        result.status = status;
        result.reason = "the table could not be read back: " + status.Describe();
        return result;
    }
    // Only the first table.size() entries are compared, and the first mismatch ends the check. If
    // entry 5 holds 0x1234 where 0x1235 was uploaded, the reason reads "the board holds 0x1234 at
    // entry 0x0005, not the uploaded 0x1235".
    for (size_t i = 0; i < table.size(); ++i) {
        if ((*back)[i] == table[i]) continue;
        char text[96];
        std::snprintf(text, sizeof text,
                      "the board holds 0x%04X at entry 0x%04zX, not the uploaded 0x%04X",
                      (*back)[i], i, table[i]);
        result.failure = UploadResult::Failure::Differs;
        result.entry = static_cast<uint32_t>(i);
        result.reason = text;
        return result;
    }
    return result;
}

UploadResult UploadTableFile(const board::Board& board, uint32_t channel, const std::string& file,
                             std::span<const uint16_t> table) {
    // A refusal returns before any read-back, and the board's status is kept in the result for the
    // caller.
    const board::Status status = board.UploadTable(channel, file);
    if (!status.Ok()) {
        UploadResult result;
        result.failure = UploadResult::Failure::Refused;
        result.status = status;
        result.reason = "the board refused the table: " + status.Describe();
        return result;
    }
    return CheckReadBack(board, channel, table);
}

void WriteTableFile(std::span<const uint16_t> table, const std::string& path) {
    // The fixed-extent span requires `table` to hold exactly kCalTableLines entries.
    platform::WriteFileAtomically(
        calibration::FormatCalTable(
            std::span<const uint16_t, calibration::kCalTableLines>(table.data(), table.size())),
        path);
}

UploadResult UploadTable(const board::Board& board, uint32_t channel,
                         std::span<const uint16_t> table, const std::string& path) {
    try {
        WriteTableFile(table, path);
    } catch (const platform::FileError& e) {
        UploadResult result;
        result.failure = UploadResult::Failure::File;
        result.reason = e.what();
        return result;
    }
    UploadResult result = UploadTableFile(board, channel, path, table);
    // One table's worth of space is enough for any number of channels.
    ::unlink(path.c_str());
    // The file is removed even after a refused or differing upload, and the result is returned as
    // the upload left it.
    return result;
}

}  // namespace procedure
