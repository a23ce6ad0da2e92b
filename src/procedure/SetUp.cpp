/*
 * Removes each channel's calibration on the board in order. The journal records Clearing before
 * each board call and Cleared only after a call that succeeded. With a null journal, only the
 * board calls happen.
 */
#include "procedure/SetUp.h"

#include "platform/Files.h"
#include "procedure/Journal.h"

namespace procedure {

ClearResult ClearChannels(const board::Board& board, const std::vector<uint32_t>& channels,
                          const std::function<void(size_t index)>& before, Journal* journal) {
    ClearResult result;
    for (size_t i = 0; i < channels.size(); ++i) {
        if (before) before(i);
        try {
            if (journal != nullptr) journal->Set(channels[i], Step::Clearing);
        } catch (const platform::FileError& e) {
            result.journalFailure = e.what();
            break;
        }
        // The status is kept whether or not the board accepted the removal, and a refusal does not
        // end the loop.
        const board::Status status = board.ClearCalibration(channels[i]);
        result.channels.push_back({channels[i], status});
        try {
            // A refused removal may still have changed the table: the step stays at risk.
            if (journal != nullptr && status.Ok()) journal->Set(channels[i], Step::Cleared);
        } catch (const platform::FileError& e) {
            // Ends the loop with this channel already listed in result.channels.
            result.journalFailure = e.what();
            break;
        }
    }
    return result;
}

}  // namespace procedure
