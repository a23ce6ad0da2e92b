// The control interface: the same bench, under the same lock, as the library's calls.

#include "SimControl.h"

#include <cmath>
#include <random>
#include <stdexcept>

#include "Bench.h"
#include "BoardModel.h"
#include "Limits.h"
#include "Session.h"

namespace praxensim {
namespace {

using store::Bench;

constexpr uint32_t kFreshUploadMs = 0;
constexpr double kMeterResolutionVolts = 1e-6;

constexpr struct {
    Fault fault;
    const char* name;
} kFaultNames[] = {{Fault::QueryFails, "query"},
                   {Fault::ReadFails, "read"},
                   {Fault::ClearFails, "clear"},
                   {Fault::UploadFails, "upload"},
                   {Fault::Unplugged, "unplugged"}};

Bench OpenBench() {
    return Bench(session::CurrentDir());
}

const store::Board* BoardIn(const Bench& bench, uint32_t slot) {
    if (slot >= model::kSlots || !bench.state().boards[slot]) return nullptr;
    return &*bench.state().boards[slot];
}

// A channel that exists on the board (not just in its memory).
const store::Board* OutputBoard(const Bench& bench, uint32_t slot, uint32_t channel) {
    const store::Board* b = BoardIn(bench, slot);
    if (!b || channel >= static_cast<uint32_t>(b->Channels())) return nullptr;
    return b;
}

double Gaussian(double sigma) {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return std::normal_distribution<double>(0.0, sigma)(rng);
}

}  // namespace

std::string BenchDir() {
    return session::CurrentDir();
}

void UseBench(const std::string& dir) {
    session::PointAt(dir);
    OpenBench();  // made on first use
}

void ResetBench() {
    Bench(session::CurrentDir(), Bench::Open::Reset, store::kDefaultUploadMs);
    session::ClearCalls();
}

void FreshBench(const std::string& dir) {
    session::PointAt(dir);
    Bench(dir, Bench::Open::Reset, kFreshUploadMs);
    session::ClearCalls();
}

void EmptyBench() {
    Bench bench = OpenBench();
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) bench.state().boards[slot].reset();
    bench.SaveState();
    for (uint32_t slot = 0; slot < model::kSlots; ++slot) bench.RemoveBoardFiles(slot);
    session::ClearCalls();
}

bool AddBoard(uint32_t slot, uint32_t productId, const std::string& name, int fullScaleVolts,
              uint32_t seed) {
    if (!limits::SlotOk(slot) || !limits::FullScaleOk(fullScaleVolts)) return false;
    if (!name.empty() && !limits::NameOk(name)) return false;
    Bench bench = OpenBench();
    if (bench.state().boards[slot]) return false;
    bench.RemoveBoardFiles(slot);  // whatever an earlier board there left behind
    store::Board b;
    b.productId = productId;
    b.name = name.empty() ? store::DefaultName(productId) : name;
    b.fullScaleVolts = fullScaleVolts;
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
    bench.state().boards[slot]->Set(fault, on);
    bench.SaveState();
    return true;
}

std::optional<Fault> FaultFromName(const std::string& name) {
    for (const auto& f : kFaultNames)
        if (name == f.name) return f.fault;
    return std::nullopt;
}

const char* FaultName(Fault fault) {
    for (const auto& f : kFaultNames)
        if (fault == f.fault) return f.name;
    return "?";
}

void SetMeterNoise(double sigmaVolts) {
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

void SetUploadMs(uint32_t ms) {
    if (!limits::UploadMsOk(ms))
        throw std::invalid_argument("the upload time must be at most 60000 ms");
    Bench bench = OpenBench();
    bench.state().uploadMs = ms;
    bench.SaveState();
}

BenchSettings Settings() {
    const Bench bench = OpenBench();
    const auto& s = bench.state();
    return {s.noiseSigmaVolts, s.bowCounts, s.uploadMs};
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
    const auto& s = bench.state();
    double volts = 0;
    if (!b->Unplugged()) {
        const model::Output out{b->fullScaleVolts, b->bipolar, s.bowCounts};
        volts = model::Volts(model::ChannelErrors(b->seed, channel), out,
                             bench.ReadOutputs(slot)[channel]);
    }
    if (s.noiseSigmaVolts > 0) volts += Gaussian(s.noiseSigmaVolts);
    return std::round(volts / kMeterResolutionVolts) * kMeterResolutionVolts;
}

std::optional<ChannelErrors> TrueErrors(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    const store::Board* b = BoardIn(bench, slot);
    if (!b || channel >= model::kChannelsInMemory) return std::nullopt;
    const auto e = model::ChannelErrors(b->seed, channel);
    return ChannelErrors{e.rawAtMin, e.rawAtMax};
}

std::optional<std::vector<uint16_t>> StoredTable(uint32_t slot, uint32_t channel) {
    const Bench bench = OpenBench();
    if (!BoardIn(bench, slot) || channel >= model::kChannelsInMemory) return std::nullopt;
    return bench.Table(slot, channel);
}

bool StoreTable(uint32_t slot, uint32_t channel, const std::vector<uint16_t>& table) {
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
