#pragma once
// An output's voltage by the board's model, and what the simulated meter's input sees of
// it: the library's calls and the control interface both need them.

#include <cstdint>

#include "Bench.h"

namespace praxensim::store {

// Unix time in ms, the clock that Move::atMs keeps.
int64_t NowMs();

// The voltage an output gives now, by the board's model: 0 V when the board is off the bus.
double OutputVolts(const Bench& bench, const Board& b, uint32_t slot, uint32_t channel);

// What the meter's input sees of the output now: with the meter's lag on, the output's last
// move followed with that time constant.
double InputVolts(const Bench& bench, const Board& b, uint32_t slot, uint32_t channel);

// Before an output moves to a new code: while the meter's lag is on, where its input stood
// and when, for InputVolts to follow from.
void NoteMove(Bench& bench, const Board& b, uint32_t slot, uint32_t channel);

}  // namespace praxensim::store
