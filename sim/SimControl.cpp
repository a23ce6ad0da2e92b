// The control interface: the same bench, under the same lock, as the library's calls.

#include "SimControl.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <stdexcept>

#include "Bench.h"
#include "BoardModel.h"
#include "Limits.h"
#include "Output.h"
#include "Session.h"

namespace praxensim {
namespace {

using store::Bench;
using store::InputVolts;
using store::OutputVolts;

// FreshBench makes uploads take no time, where ResetBench uses store::kDefaultUploadMs.
constexpr uint32_t kFreshUploadMs = 0;
// MeterVolts rounds to this grid, so 2.5000004 V reads 2.500000 V.
constexpr double kMeterResolutionVolts = 1e-6;

template <typename F>
struct Named {
    F fault;
    const char* name;
};

// Matching is exact and case-sensitive, returns the first entry in table order, and gives nothing
// for an unknown name.
template <typename F, size_t N>
std::optional<F> ByName(const Named<F> (&table)[N], const std::string& name) {
    for (const auto& f : table)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

// Returns "?" for a value the table lacks.
template <typename F, size_t N>
const char* NameIn(const Named<F> (&table)[N], F fault) {
    for (const auto& f : table)
        if (fault == f.fault) return f.name;
    return "?";
}

// The order here is also the order of BoardInfo::faults in Boards().
constexpr Named<Fault> kFaultNames[] = {
    {Fault::QueryFails, "query"},   {Fault::ReadFails, "read"},      {Fault::ClearFails, "clear"},
    {Fault::UploadFails, "upload"}, {Fault::Unplugged, "unplugged"}, {Fault::FlipsWord, "flip"}};

// The order here is also the order of MeterSetup::faults built by SetupOf.
constexpr Named<MeterFault> kMeterFaultNames[] = {
    {MeterFault::Silent, "silent"}, {MeterFault::Garbage, "garbage"}, {MeterFault::Close, "close"},
    {MeterFault::Split, "split"},   {MeterFault::Slow, "slow"},       {MeterFault::Wrong, "wrong"},
    {MeterFault::Lag, "lag"}};

// Every control call opens the bench anew at the session's current folder. It edits state() in
// memory, and a change lasts only if the call then saves it.
Bench OpenBench() {
    return Bench(session::CurrentDir());
}

const store::Board* BoardIn(const Bench& bench, uint32_t slot) {
    // Checks the slot range before indexing; an empty slot also gives null.
    if (slot >= model::kSlots || !bench.state().boards[slot]) return nullptr;
    return &*bench.state().boards[slot];
}

// A channel that exists on the board (not just in its memory).
const store::Board* OutputBoard(const Bench& bench, uint32_t slot, uint32_t channel) {
    const store::Board* b = BoardIn(bench, slot);
    // Also rejects a channel beyond Channels(), so a board with 0 channels has no outputs here.
    // TrueErrors and StoredTable bound channels by kChannelsInMemory instead.
    if (!b || channel >= static_cast<uint32_t>(b->Channels())) return nullptr;
    return b;
}

// Expands the fault bits into a list and copies the leads, the Wrong offset and the lag.
MeterSetup SetupOf(const store::MeterState& m) {
    MeterSetup setup{m.leadsSlot, m.leadsChannel, {}, m.wrongOffsetVolts, m.lagMs};
    for (const auto& f : kMeterFaultNames)
        if (m.Has(f.fault)) setup.faults.push_back(f.fault);
    return setup;
}

}  // namespace

std::string BenchDir() {
    return session::CurrentDir();
}

void UseBench(const std::string& dir) {
    // Pointing first makes OpenBench open the new folder.
    session::PointAt(dir);
    OpenBench();  // made on first use
}

void ResetBench() {
    // The temporary's construction with Open::Reset does the reset at the current folder; the
    // session is not repointed.
    Bench(session::CurrentDir(), Bench::Open::Reset, store::kDefaultUploadMs);
    session::ClearCalls();
}

void FreshBench(const std::string& dir) {
    // Points first so that this Bench and later library calls use `dir`.
    session::PointAt(dir);
    Bench(dir, Bench::Open::Reset, kFreshUploadMs);
    session::ClearCalls();
}

void EmptyBench() {
    Bench bench = OpenBench();
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) bench.state().boards[slot].reset();
    // Saves before deleting files, the same order RemoveBoard uses.
    bench.SaveState();
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) bench.RemoveBoardFiles(slot);
    session::ClearCalls();
}

bool AddBoard(uint32_t slot, uint32_t productId, const std::string& name, int fullScaleVolts,
              uint32_t seed) {
    // All arguments are checked before the bench is opened, so bad input changes nothing.
    if (!limits::SlotOk(slot) || !limits::FullScaleOk(fullScaleVolts)) return false;
    if (!name.empty() && !limits::NameOk(name)) return false;
    Bench bench = OpenBench();
    // A taken slot returns false before any file is touched.
    if (bench.state().boards[slot]) return false;
    bench.RemoveBoardFiles(slot);  // whatever an earlier board there left behind
    store::Board b;
    b.productId = productId;
    b.name = name.empty() ? store::DefaultName(productId) : name;
    b.fullScaleVolts = fullScaleVolts;
    // A seed of 0 means "derive from the slot", so slot 3 with seed 0 gets SeedForSlot(3).
    b.seed = seed != 0 ? seed : model::SeedForSlot(slot);
    bench.state().boards[slot] = b;
    bench.SaveState();
    return true;
}

bool RemoveBoard(uint32_t slot) {
    Bench bench = OpenBench();
    if (!BoardIn(bench, slot)) return false;
    bench.state().boards[slot].reset();
    bench.SaveState();  // first, so that a crash leaves at worst unused files
    bench.RemoveBoardFiles(slot);
    return true;
}

// Lists boards in slot order, skipping empty slots.
std::vector<BoardInfo> Boards() {
    const Bench bench = OpenBench();
    std::vector<BoardInfo> boards;
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) {
        const auto& b = bench.state().boards[slot];
        if (!b) continue;
        BoardInfo info{slot,           b->productId,      b->name,
                       b->Channels(),  b->fullScaleVolts, b->bipolar,
                       b->Unplugged(), b->seed,           {}};
        for (const auto& f : kFaultNames)
            if (b->Has(f.fault)) info.faults.push_back(f.fault);
        boards.push_back(std::move(info));
    }
    return boards;
}

bool SetFault(uint32_t slot, Fault fault, bool on) {
    Bench bench = OpenBench();
    if (!BoardIn(bench, slot)) return false;
    // Unplugged is one of these faults, so this call also plugs and unplugs boards.
    bench.state().boards[slot]->Set(fault, on);
    bench.SaveState();
    return true;
}

std::optional<Fault> FaultFromName(const std::string& name) {
    return ByName(kFaultNames, name);
}

const char* FaultName(Fault fault) {
    return NameIn(kFaultNames, fault);
}

void SetMeterNoise(double sigmaVolts) {
    // Settings are validated before the bench is opened, so an out-of-range value throws and
    // leaves the bench unchanged.
    if (!limits::NoiseOk(sigmaVolts))
        throw std::invalid_argument("the meter noise must lie from 0 to 1 V");
    Bench bench = OpenBench();
    bench.state().noiseSigmaVolts = sigmaVolts;
    bench.SaveState();
}

void SetBowCounts(double counts) {
    if (!limits::BowOk(counts))
        throw std::invalid_argument("the bow must lie from -10000 to 10000 counts");
    Bench bench = OpenBench();
    bench.state().bowCounts = counts;
    bench.SaveState();
}

void SetDriftPpmPerYear(double ppmPerYear) {
    if (!limits::DriftOk(ppmPerYear))
        throw std::invalid_argument("the drift must lie from -100000 to 100000 ppm a year");
    Bench bench = OpenBench();
    bench.state().driftPpmPerYear = ppmPerYear;
    bench.SaveState();
}

std::optional<ChannelDriftRates> ChannelDrift(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    // Uses OutputBoard, so a channel only in memory gives nothing.
    const store::Board* b = OutputBoard(bench, slot, channel);
    if (!b) return std::nullopt;
    const model::DriftRates r =
        model::ChannelDrift(b->seed, channel, bench.state().driftPpmPerYear);
    return ChannelDriftRates{r.gainPpmPerYear, r.offsetPpmPerYear};
}

void SetUploadMs(uint32_t ms) {
    if (!limits::UploadMsOk(ms))
        throw std::invalid_argument("the upload time must be at most 60000 ms");
    Bench bench = OpenBench();
    bench.state().uploadMs = ms;
    bench.SaveState();
}

void SetSettleMs(uint32_t ms) {
    if (!limits::SettleMsOk(ms))
        throw std::invalid_argument("the settle time must be at most 1000 ms");
    Bench bench = OpenBench();
    bench.state().settleMs = ms;
    bench.SaveState();
}

BenchSettings Settings() {
    const Bench bench = OpenBench();
    const auto& s = bench.state();
    return {s.noiseSigmaVolts, s.bowCounts, s.uploadMs, s.settleMs, s.driftPpmPerYear};
}

std::optional<uint16_t> RawOutput(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    if (!OutputBoard(bench, slot, channel)) return std::nullopt;
    return bench.ReadOutputs(slot)[channel];
}

std::optional<double> MeterVolts(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    const store::Board* b = OutputBoard(bench, slot, channel);
    if (!b) return std::nullopt;
    // Noise is added before rounding to the meter's 1 uV grid.
    const double volts =
        OutputVolts(bench, *b, slot, channel) + Noise(bench.state().noiseSigmaVolts);
    return std::round(volts / kMeterResolutionVolts) * kMeterResolutionVolts;
}

double Noise(double sigmaVolts) {
    // The negated test also catches NaN, along with zero and negative sigmas, all giving no noise.
    if (!(sigmaVolts > 0)) return 0;
    // Each thread seeds its generator once from random_device, so draws are not repeatable from
    // run to run.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::normal_distribution<double>(0.0, sigmaVolts)(rng);
}

std::optional<MeterFault> MeterFaultFromName(const std::string& name) {
    return ByName(kMeterFaultNames, name);
}

const char* MeterFaultName(MeterFault fault) {
    return NameIn(kMeterFaultNames, fault);
}

MeterSetup MeterState() {
    return SetupOf(OpenBench().state().meter);
}

bool SetLeads(uint32_t slot, uint32_t channel) {
    // A slot with no board is accepted; readings from it are then 0 V.
    if (!limits::SlotOk(slot) || !limits::ChannelOk(channel)) return false;
    Bench bench = OpenBench();
    bench.state().meter.leadsSlot = slot;
    bench.state().meter.leadsChannel = channel;
    bench.SaveState();
    return true;
}

void SetMeterFault(MeterFault fault, bool on, double value) {
    // The offset is range-checked even when Wrong is being turned off, while the lag is checked
    // only when Lag is turned on.
    if (fault == MeterFault::Wrong && !limits::MeterOffsetOk(value))
        throw std::invalid_argument("the meter's offset must lie from -100 to 100 V");
    if (fault == MeterFault::Lag && on && !limits::MeterLagOk(value))
        throw std::invalid_argument("the meter's lag must be more than 0 and at most 600000 ms");
    Bench bench = OpenBench();
    auto& m = bench.state().meter;
    // The bit number is the enum's position, so Lag (the seventh) is 1 << 6.
    const uint32_t bit = 1u << static_cast<unsigned>(fault);
    m.faults = on ? (m.faults | bit) : (m.faults & ~bit);
    // Turning Wrong off keeps the old offset; turning Lag off zeroes lagMs.
    if (fault == MeterFault::Wrong && on) m.wrongOffsetVolts = value;
    if (fault == MeterFault::Lag) m.lagMs = on ? value : 0;
    bench.SaveState();
}

MeterInput ReadMeterInput() {
    const Bench bench = OpenBench();
    const auto& m = bench.state().meter;
    const store::Board* b = OutputBoard(bench, m.leadsSlot, m.leadsChannel);
    // Leads on an empty slot or a missing channel read 0 V.
    const double volts = b ? InputVolts(bench, *b, m.leadsSlot, m.leadsChannel) : 0.0;
    return MeterInput{volts, bench.state().noiseSigmaVolts, SetupOf(m)};
}

std::optional<ChannelErrors> TrueErrors(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    const store::Board* b = BoardIn(bench, slot);
    // Bounds the channel by memory, not by Channels(), so channels a smaller board lacks still
    // have errors.
    if (!b || channel >= model::kChannelsInMemory) return std::nullopt;
    const auto e = model::ChannelErrors(b->seed, channel);
    return ChannelErrors{e.rawAtMin, e.rawAtMax, e.bowWeight, e.sWeight};
}

std::optional<std::vector<uint16_t>> StoredTable(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    if (!BoardIn(bench, slot) || channel >= model::kChannelsInMemory) return std::nullopt;
    return bench.Table(slot, channel);
}

bool StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table) {
    // The table must have exactly kEntriesPerChannel entries; this is checked before the bench is
    // opened.
    if (table.size() != model::kEntriesPerChannel || channel >= model::kChannelsInMemory)
        return false;
    Bench bench = OpenBench();
    if (!BoardIn(bench, slot)) return false;
    bench.StoreTable(slot, channel, table);
    return true;
}

std::vector<Call> CallLog() {
    return session::Calls();
}
void ClearCallLog() {
    session::ClearCalls();
}

}  // namespace praxensim
