#include "WriteTables.h"

#include <unistd.h>

#include <span>

#include "CalTable.h"
#include "Files.h"

namespace procedure {

void BuildTableFile(int32_t low, int32_t high, const std::string& path) {
    std::string text(calibration::kCalTableBytes, '\0');
    calibration::FillCalTable(
        low, high, std::span<char, calibration::kCalTableBytes>(text.data(), text.size()));
    platform::WriteFileAtomically(text, path);
}

WriteResult WriteTables(const board::Board& board, const std::vector<ChannelPoints>& channels,
                        const std::string& path, const Progress& progress) {
    WriteResult result;
    for (size_t i = 0; i < channels.size(); ++i) {
        const ChannelPoints& channel = channels[i];
        try {
            BuildTableFile(channel.low, channel.high, path);
        } catch (const platform::FileError& e) {
            result.failed.push_back({channel.channel, true, board::Status(), e.what()});
            continue;
        }
        Report(progress, i, channels.size());
        const board::Status status = board.UploadTable(channel.channel, path);
        // The library has read the file by the end of the call and its pause.
        ::unlink(path.c_str());
        if (status.Ok())
            result.written.push_back(channel.channel);
        else
            result.failed.push_back({channel.channel, false, status, status.Describe()});
    }
    return result;
}

}  // namespace procedure
