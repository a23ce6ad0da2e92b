/*
 * Uploads a linear table to each listed channel in turn through one shared file at `path`, and
 * journals each upload before and after. Every channel ends in exactly one of written, failed or
 * notDone. A written channel whose final journal entry could not be saved is also listed in
 * unrecorded. A file or upload fault fails only its own channel, while a stop request or any
 * journal failure sends every remaining channel to notDone.
 */
#include "procedure/WriteTables.h"

#include <unistd.h>

#include "calibration/CalTable.h"
#include "platform/Files.h"
#include "procedure/Journal.h"
#include "procedure/Restore.h"
#include "procedure/Upload.h"

namespace procedure {

// Entry i is CalTableEntry(low, high, i) cast to 16 bits, for every i below kCalTableLines.
std::vector<uint16_t> LinearTable(int32_t low, int32_t high) {
    std::vector<uint16_t> table(calibration::kCalTableLines);
    for (int32_t i = 0; i < calibration::kCalTableLines; ++i)
        table[static_cast<size_t>(i)] =
            static_cast<uint16_t>(calibration::CalTableEntry(low, high, i));
    return table;
}

WriteResult WriteTables(const board::Board& board, const std::vector<ChannelPoints>& channels,
                        const std::string& path, const Progress& progress, Journal* journal,
                        const std::function<bool()>& stop) {
    WriteResult result;
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelPoints& channel = channels[i];
        // This is checked before each channel: if `stop` turns true at the third of five channels,
        // channels three to five all land in notDone, and so do all channels after a journal
        // failure.
        if ((stop && stop()) || !result.journalFailure.empty()) {
            result.notDone.push_back(channel.channel);
            continue;
        }
        const std::vector<uint16_t> table = LinearTable(channel.low, channel.high);
        try {
            // The Uploading record, with the table's hash, is saved before the board is touched.
            // If saving it fails, this channel is not uploaded.
            if (journal != nullptr)
                journal->Set(channel.channel, Step::Uploading, TableSha256(table));
        } catch (const platform::FileError& e) {
            result.journalFailure = e.what();
            result.notDone.push_back(channel.channel);
            continue;
        }
        // The estimate shows once the channel's table file exists.
        try {
            WriteTableFile(table, path);
        } catch (const platform::FileError& e) {
            result.failed.push_back({channel.channel, std::nullopt, e.what()});
            continue;
        }
        Report(progress, i, channels.size());
        const UploadResult upload = UploadTableFile(board, channel.channel, path, table);
        ::unlink(path.c_str());
        if (upload.Ok()) {
            result.written.push_back(channel.channel);
        } else {
            WriteFailure failure{channel.channel, std::nullopt, upload.reason};
            // Only a refusal carries the board's status. A file error, an unreadable table or a
            // differing read-back carries its reason alone.
            if (upload.failure == UploadResult::Failure::Refused) failure.refused = upload.status;
            result.failed.push_back(failure);
        }
        try {
            // The technician's table, read back: nothing is left to accept.
            if (journal != nullptr && upload.Ok()) journal->Set(channel.channel, Step::Verified);
        } catch (const platform::FileError& e) {
            result.journalFailure = e.what();
            result.unrecorded.push_back(channel.channel);
        }
    }
    return result;
}

}  // namespace procedure
