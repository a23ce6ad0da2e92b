// Filling one calibration table, beside the memory-speed floor (a plain memset of the same
// buffer) and the naive way (the floating-point steps and snprintf, line by line).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "calibration/CalTable.h"
#include "calibration/Counts.h"

namespace {

using calibration::kCalLineBytes;
using calibration::kCalTableBytes;
using calibration::kCalTableLines;
using calibration::kLastCode;

constexpr int32_t kLow = 0x0248;  // the default end points: every line differs from its neighbour
constexpr int32_t kHigh = 0xFE31;

void BM_FillCalTable(benchmark::State& state) {
    std::vector<char> buffer(kCalTableBytes);
    const std::span<char, kCalTableBytes> table(buffer.data(), kCalTableBytes);
    for (auto _ : state) {
        calibration::FillCalTable(kLow, kHigh, table);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCalTableBytes);
}
BENCHMARK(BM_FillCalTable);

void BM_Memset(benchmark::State& state) {
    std::vector<char> buffer(kCalTableBytes);
    int fill = 0;
    for (auto _ : state) {
        std::memset(buffer.data(), '$' + (fill++ & 1), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCalTableBytes);
}
BENCHMARK(BM_Memset);

void BM_SnprintfTable(benchmark::State& state) {
    std::vector<char> buffer(kCalTableBytes);
    for (auto _ : state) {
        const int32_t d = kHigh - kLow;
        for (int32_t i = 0; i < kCalTableLines; ++i) {
            const double t = i / kLastCode;
            const auto v = static_cast<double>(static_cast<long double>(d) * t + kLow);
            char line[kCalLineBytes + 1];  // room for snprintf's terminating zero
            std::snprintf(line, sizeof line, "$%04X\r\n", static_cast<unsigned>(std::nearbyint(v)));
            std::memcpy(buffer.data() + static_cast<size_t>(i) * kCalLineBytes, line,
                        kCalLineBytes);
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kCalTableBytes);
}
BENCHMARK(BM_SnprintfTable);

}  // namespace

BENCHMARK_MAIN();
