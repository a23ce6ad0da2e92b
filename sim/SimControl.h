#pragma once
// The simulated board's control interface, for tests and for praxen-sim. Not part of the
// device library's interface: the program never calls it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace praxensim {

// Every function below works on the bench under its lock, like the library's own calls.
// A bench that cannot be read or written (damaged, no permission, disk full) throws
// std::runtime_error; a value out of range for a setting throws std::invalid_argument.

// The bench this process uses: the folder FreshBench or UseBench pointed it at, else
// PRAXEN_SIM_DIR, else ${XDG_STATE_HOME:-~/.local/state}/praxen-sim.
std::string BenchDir();

// Points this process at the bench in `dir` as it is (made on first use).
void UseBench(const std::string& dir);

// Puts the bench in use back to the default one (as on first use: an upload takes
// 150 ms) and clears the call log.
void ResetBench();

// Points this process (library calls included) at `dir` and makes it a fresh bench:
// one 16-channel board (product ID 0x8070) in slot 0 with its factory calibration,
// no faults, no noise, no bow, upload time 0, an empty call log.
void FreshBench(const std::string& dir);

// Removes every board and clears the call log (an empty bench).
void EmptyBench();

// Adds a board (unipolar, its factory calibration stored, outputs at raw code 0); false
// (and nothing changed) when the slot is taken or out of 0..31, the full scale is not 10
// or 5, or the name is longer than 255 bytes or holds a control character. An empty name
// gives a default one; a seed of 0 derives the board's errors from the slot.
bool AddBoard(uint32_t slot, uint32_t productId, const std::string& name = "",
              int fullScaleVolts = 10, uint32_t seed = 0);
bool RemoveBoard(uint32_t slot);

// Faults a board can be given. FlipsWord: an upload is accepted but one stored word (entry
// kFlippedEntry) differs from the file's, as worn memory would keep it.
enum class Fault { QueryFails, ReadFails, ClearFails, UploadFails, Unplugged, FlipsWord };
inline constexpr uint32_t kFlippedEntry = 0x1234;

struct BoardInfo {
    uint32_t slot = 0;
    uint32_t productId = 0;
    std::string name;
    int channels = 0;  // 16, 12, 8, 4; 0 for a product outside the family
    int fullScaleVolts = 10;
    bool bipolar = false;
    bool unplugged = false;
    uint32_t seed = 0;          // what its errors are derived from
    std::vector<Fault> faults;  // the faults that are on, Unplugged included
};
std::vector<BoardInfo> Boards();

bool SetFault(uint32_t slot, Fault fault, bool on);
std::optional<Fault> FaultFromName(const std::string& name);  // "query", "read", ...
const char* FaultName(Fault fault);

// Bench settings (their limits are in Limits.h).
// The meter's noise: a gaussian sigma of 0 to 1 V.
void SetMeterNoise(double sigmaVolts);
// A nonlinearity: the largest departure, in raw counts, of every output from a straight line
// between its true end points (none at them); each channel's shape (TrueErrors) comes from
// its board's seed. |counts| <= 10000.
void SetBowCounts(double counts);
// Drift with the bench's age: every channel's gain (ppm of its output) and offset (ppm of
// full scale) move by this many ppm a year, each in a direction of its own; 0 stops it
// (and an output is again what its errors make it).
void SetDriftPpmPerYear(double ppmPerYear);
struct ChannelDriftRates {
    double gainPpmPerYear = 0;
    double offsetPpmPerYear = 0;
};
// A channel's two rates at the bench's drift; nothing for a channel the board lacks.
std::optional<ChannelDriftRates> ChannelDrift(uint32_t slot, uint32_t channel);
// How long a table upload takes, up to 60,000 ms.
void SetUploadMs(uint32_t ms);
// The settle pause the library asks the program to take after a calibration call
// (DACSettleMs), at most the board's 1000 ms: tests shorten it.
void SetSettleMs(uint32_t ms);
struct BenchSettings {
    double noiseSigmaVolts = 0;
    double bowCounts = 0;
    uint32_t uploadMs = 0;
    uint32_t settleMs = 1000;
    double driftPpmPerYear = 0;
};
BenchSettings Settings();

// The raw code a channel's output is at now, and what a voltmeter on it reads (volts, to
// the meter's 1 uV resolution, with the bench's noise; an unplugged board's outputs are
// dead and read 0 V). Nothing for an empty slot or a channel the board lacks.
std::optional<uint16_t> RawOutput(uint32_t slot, uint32_t channel);
std::optional<double> MeterVolts(uint32_t slot, uint32_t channel);

// The simulated SCPI meter (praxen-sim serve-meter). Its leads sit on one output of one
// board; its faults: no answer, junk for a reading, the connection closed at a reading,
// every reply in two segments, every reply 3 s late, readings off by a set voltage, readings
// that follow a move of the output under the leads with a set time constant (Lag: from the
// moment the board drove the new code, for moves made while it is on).
enum class MeterFault { Silent, Garbage, Close, Split, Slow, Wrong, Lag };
std::optional<MeterFault> MeterFaultFromName(const std::string& name);  // "silent", ...
const char* MeterFaultName(MeterFault fault);

struct MeterSetup {
    uint32_t leadsSlot = 0;
    uint32_t leadsChannel = 0;
    std::vector<MeterFault> faults;  // the faults that are on
    double wrongOffsetVolts = 0;     // what Wrong adds to every reading
    double lagMs = 0;                // Lag's time constant
};
MeterSetup MeterState();
// Puts the leads on a slot and channel (0..31, 0..15; false and nothing changed beyond);
// an output that is not there reads 0 V.
bool SetLeads(uint32_t slot, uint32_t channel);
// Switches a meter fault; for Wrong, `value` (|offset| <= 100 V) is what readings are off by
// from now on; for Lag, the time constant in ms (more than 0, at most 600,000). A value out
// of range throws std::invalid_argument.
void SetMeterFault(MeterFault fault, bool on, double value = 0);

// What the simulated meter's input sees now, read in one go under the bench's lock: the
// voltage of the output under the leads (the board's model, no noise, lagging when Lag is
// on; 0 V for no output or a dead board), the bench's noise sigma (the meter scales it with its
// integration time) and the meter's setup.
struct MeterInput {
    double volts = 0;
    double noiseSigmaVolts = 0;
    MeterSetup setup;
};
MeterInput ReadMeterInput();

// A draw of gaussian noise (the bench's noise model).
double Noise(double sigmaVolts);

// The raw codes that give a channel's true minimum and maximum output (fractional), and
// the mix of its bow's shape: bowWeight 4x(1-x) + sWeight 6 sqrt(3) x(1-x)(1-2x), x from 0
// at rawAtMin to 1 at rawAtMax, which the board scales to a largest magnitude of 1.
struct ChannelErrors {
    double rawAtMin = 0;
    double rawAtMax = 0;
    double bowWeight = 1;
    double sWeight = 0;
};
std::optional<ChannelErrors> TrueErrors(uint32_t slot, uint32_t channel);

// A channel's stored calibration table (65,536 entries).
std::optional<std::vector<uint16_t>> StoredTable(uint32_t slot, uint32_t channel);
// Overwrites a channel's stored table (tests set up implausible end points with it).
bool StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table);

// The log of device-library calls made through this process's library since the bench
// was made fresh or the log cleared.
struct Call {
    std::string function;        // "DACDirect", ...
    std::vector<uint64_t> args;  // the integer arguments, in order (pointers: 0/1 for nil/set)
    std::string text;            // the file name of DACSetChannelCal
    uint32_t result = 0;
};
std::vector<Call> CallLog();
void ClearCallLog();

}  // namespace praxensim
