#include "SetUp.h"

#include "Platform.h"
#include "Plausibility.h"
#include "Protocol.h"

namespace procedure {

EndPoints ReadEndPoints(const board::Board& board, uint32_t channel) {
    EndPoints points;
    uint16_t low = calibration::kDefaultLow;
    uint16_t high = calibration::kDefaultHigh;
    // Each read's status becomes the thread's last-error value, as a reader of the
    // library's calls expects.
    points.lowRead = board.ReadCalWord(channel, 0, low);
    platform::SetLastError(points.lowRead.Code());
    points.highRead = board.ReadCalWord(channel, board::kLastEntry, high);
    platform::SetLastError(points.highRead.Code());
    points.low = calibration::PlausibleLow(low);
    points.high = calibration::PlausibleHigh(high);
    return points;
}

std::vector<ChannelSetUp> ReadAndClear(const board::Board& board,
                                       const std::vector<uint32_t>& channels,
                                       const Progress& progress) {
    std::vector<ChannelSetUp> results;
    for (size_t i = 0; i < channels.size(); ++i) {
        ChannelSetUp result;
        result.channel = channels[i];
        result.points = ReadEndPoints(board, channels[i]);
        Report(progress, i, channels.size());
        result.cleared = board.ClearCalibration(channels[i]);
        results.push_back(result);
    }
    return results;
}

}  // namespace procedure
