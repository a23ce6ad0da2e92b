/*
 * Computes an output channel's voltage from the board model and adds age drift when the bench has
 * a drift rate. It also gives what the meter's input sees when the lag fault is on, by following
 * the channel's last recorded move. NoteMove has to run before an output takes its new code, so
 * that InputVolts has a starting voltage and time to lag from.
 */
#include "Output.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "BoardModel.h"

namespace praxensim::store {
namespace {

// One year is 365.25 days of 86400 seconds, so the bench's age in seconds becomes fractional
// years.
constexpr double kSecondsPerYear = 365.25 * 86400;

}  // namespace

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

double OutputVolts(const Bench& bench, const Board& b, uint32_t slot, uint32_t channel) {
    // A board off the bus reads 0 V before any model error or drift is applied.
    if (b.Unplugged()) return 0;
    const model::Output out{b.fullScaleVolts, b.bipolar, bench.state().bowCounts};
    const double volts =
        model::Volts(model::ChannelErrors(b.seed, channel), out, bench.ReadOutputs(slot)[channel]);
    const double drift = bench.state().driftPpmPerYear;
    // A zero drift rate returns before the clock is read, so the result then does not depend on
    // the wall time.
    if (drift == 0) return volts;
    // The bench's age by the wall clock, which faketime moves on for runs a month apart.
    const double years =
        std::max(0.0, std::difftime(std::time(nullptr),
                                    static_cast<std::time_t>(bench.state().madeSeconds))) /
        kSecondsPerYear;
    return model::Drifted(volts, model::ChannelDrift(b.seed, channel, drift), years,
                          b.fullScaleVolts);
}

double InputVolts(const Bench& bench, const Board& b, uint32_t slot, uint32_t channel) {
    const double volts = OutputVolts(bench, b, slot, channel);
    const auto& meter = bench.state().meter;
    // With lag off, or the board unplugged, the input is the output itself.
    if (!meter.Has(MeterFault::Lag) || b.Unplugged()) return volts;
    const Move move = bench.ReadMoves(slot)[channel];
    // An atMs of 0 means no move has been noted for this channel, so there is nothing to follow.
    if (move.atMs == 0) return volts;
    return model::Lagged(volts, move.fromVolts, static_cast<double>(NowMs() - move.atMs),
                         meter.lagMs);
}

void NoteMove(Bench& bench, const Board& b, uint32_t slot, uint32_t channel) {
    if (!bench.state().meter.Has(MeterFault::Lag)) return;
    Moves moves = bench.ReadMoves(slot);
    // The start point is the input as seen now, which may still be settling from an earlier move,
    // so quick successive moves chain instead of jumping.
    moves[channel] = {InputVolts(bench, b, slot, channel), NowMs()};
    bench.StoreMoves(slot, moves);
}

}  // namespace praxensim::store
