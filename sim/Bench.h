#pragma once
// The bench on disk: a folder holding the boards, their stored tables and outputs, the
// faults and the settings. Every access holds an flock()ed lock on the folder, and every
// file is replaced whole (temp file, fsync, rename), so that the program and praxen-sim
// can share one bench. Nothing is kept between two openings.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "BoardModel.h"
#include "Limits.h"
#include "SimControl.h"
#include "UniqueFd.h"

namespace praxensim::store {

inline constexpr uint32_t kDefaultUploadMs = 150;
inline constexpr uint32_t kDefaultProductId = 0x8070;
inline constexpr int kDefaultFullScaleVolts = 10;

// The bench cannot be read or written (a damaged file, a full disk, no permission).
class BenchError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct Board {
    uint32_t productId = kDefaultProductId;
    std::string name;
    int fullScaleVolts = kDefaultFullScaleVolts;
    uint32_t seed = 1;
    bool bipolar = false;
    uint32_t faults = 0;  // bit n: Fault n is on

    bool Has(Fault f) const { return (faults >> static_cast<unsigned>(f)) & 1u; }
    void Set(Fault f, bool on);
    bool Unplugged() const { return Has(Fault::Unplugged); }
    int Channels() const { return model::ChannelCount(productId); }
};

// The simulated meter: where its leads are, and its faults.
struct MeterState {
    uint32_t leadsSlot = 0;
    uint32_t leadsChannel = 0;
    uint32_t faults = 0;  // bit n: MeterFault n is on
    double wrongOffsetVolts = 0;
    double lagMs = 0;  // MeterFault::Lag's time constant

    bool Has(MeterFault f) const { return (faults >> static_cast<unsigned>(f)) & 1u; }
};

struct State {
    MeterState meter;
    double noiseSigmaVolts = 0;
    double bowCounts = 0;
    uint32_t uploadMs = kDefaultUploadMs;
    uint32_t settleMs = limits::kBoardSettleMs;  // what DACSettleMs tells the program
    double driftPpmPerYear = 0;
    int64_t madeSeconds = 0;  // when the bench was made (Unix time): what the drift runs from
    std::array<std::optional<Board>, model::kSlots> boards;
};

std::string DefaultName(uint32_t productId);
// The default bench: one 16-channel board in slot 0, made now.
State DefaultState(uint32_t uploadMs);

using Outputs = std::array<uint16_t, model::kChannelsInMemory>;

// When an output last moved to a new code, and from what the meter's input saw of it then:
// what the meter's lag follows. Kept only while the lag is on; atMs 0: not since.
struct Move {
    double fromVolts = 0;
    int64_t atMs = 0;  // Unix time, ms: the processes that share a bench share its clock
};
using Moves = std::array<Move, model::kChannelsInMemory>;

class Bench {
  public:
    enum class Open { Load, Reset };
    // Locks the bench in `dir`, creating it with the default bench on first use.
    // Reset throws away whatever is there (even a damaged bench) and starts over.
    explicit Bench(std::string dir, Open mode = Open::Load,
                   uint32_t resetUploadMs = kDefaultUploadMs);

    State& state() { return state_; }
    const State& state() const { return state_; }
    void SaveState();

    // A channel's stored table; a board never written to holds its factory calibration.
    std::vector<uint16_t> Table(uint32_t slot, uint32_t channel) const;
    void ReadEntries(uint32_t slot, uint32_t channel, uint32_t first, uint32_t count,
                     uint16_t* out) const;
    void StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table);

    Outputs ReadOutputs(uint32_t slot) const;
    void StoreOutputs(uint32_t slot, const Outputs& outputs);
    Moves ReadMoves(uint32_t slot) const;
    void StoreMoves(uint32_t slot, const Moves& moves);

    // Removes a slot's stored tables and outputs (the board itself lives in the state).
    void RemoveBoardFiles(uint32_t slot);

  private:
    std::string BoardDir(uint32_t slot) const;
    std::string TablePath(uint32_t slot, uint32_t channel) const;
    void LoadState();
    void ResetFiles();

    std::string dir_;
    UniqueFd lock_;
    State state_;
};

}  // namespace praxensim::store
