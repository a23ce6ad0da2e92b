#pragma once
// The simulated board's control interface, for tests and for praxen-sim. Not part of the
// device library's interface: the program never calls it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace praxensim {

// Where the bench lives: PRAXEN_SIM_DIR, else ${XDG_STATE_HOME:-~/.local/state}/praxen-sim.
std::string BenchDir();

// Points this process (library calls included) at `dir` and makes it a fresh bench:
// one 16-channel board (product ID 0x8070) in slot 0 with its factory calibration,
// no faults, no noise, no bow, upload time 0, an empty call log.
void FreshBench(const std::string& dir);

// Removes every board and clears the call log (an empty bench).
void EmptyBench();

// Adds a board; false (and nothing changed) when the slot is taken or out of 0..31, or
// the full scale is not 10 or 5. A seed of 0 derives the board's errors from the slot.
bool AddBoard(uint32_t slot, uint32_t productId, const std::string& name = "",
              int fullScaleVolts = 10, uint32_t seed = 0);
bool RemoveBoard(uint32_t slot);

struct BoardInfo {
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string name;
    int channels = 0;  // 16, 12, 8, 4; 0 for a product outside the family
    int fullScaleVolts = 10;
    bool bipolar = false;
    bool unplugged = false;
};
std::vector<BoardInfo> Boards();

// Faults a board can be given.
enum class Fault { QueryFails, ReadFails, ClearFails, UploadFails, Unplugged };
bool SetFault(uint32_t slot, Fault fault, bool on);
std::optional<Fault> FaultFromName(const std::string& name);  // "query", "read", ...
const char* FaultName(Fault fault);

// Bench settings.
void SetMeterNoise(double sigmaVolts);
void SetBowCounts(double counts);  // nonlinearity: the bow at mid-scale, in counts
void SetUploadMs(uint32_t ms);

// The raw code a channel's output is at now, and what a voltmeter on it reads (volts).
std::optional<uint16_t> RawOutput(uint32_t slot, uint32_t channel);
std::optional<double> MeterVolts(uint32_t slot, uint32_t channel);

// The raw codes that give a channel's true minimum and maximum output (fractional).
struct ChannelErrors {
    double rawAtMin = 0;
    double rawAtMax = 0;
};
std::optional<ChannelErrors> TrueErrors(uint32_t slot, uint32_t channel);

// A channel's stored calibration table (65,536 entries).
std::optional<std::vector<uint16_t>> StoredTable(uint32_t slot, uint32_t channel);
// Overwrites a channel's stored table (tests set up implausible end points with it).
bool StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table);

// The log of device-library calls made through this process's library since the bench
// was made fresh or the log cleared.
struct Call {
    std::string function;            // "DACDirect", ...
    std::vector<uint64_t> args;      // the integer arguments, in order (pointers: 0/1 for nil/set)
    std::string text;                // the file name of DACSetChannelCal
    uint32_t result = 0;
};
std::vector<Call> CallLog();
void ClearCallLog();

}  // namespace praxensim
