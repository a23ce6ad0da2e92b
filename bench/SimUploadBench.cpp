// The simulated board's side of an upload: reading and checking one table file and storing
// it in the channel's calibration memory (the bench's upload delay set to zero).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "SimControl.h"
#include "calibration/CalTable.h"
#include "device/Karvolt.h"

namespace {

constexpr uint32_t kSlot = 0;
constexpr uint32_t kChannel = 3;

void BM_SimUpload(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("praxen-bench-" + std::to_string(::getpid()));
    praxensim::FreshBench((dir / "bench").string());
    const std::string file = (dir / "Cal.txt").string();
    {
        std::string text(calibration::kCalTableBytes, '\0');
        calibration::FillCalTable(
            0x0248, 0xFE31, std::span<char, calibration::kCalTableBytes>(text.data(), text.size()));
        std::ofstream(file, std::ios::binary) << text;
    }
    for (auto _ : state) {
        if (DACSetChannelCal(kSlot, kChannel, file.c_str()) != 0) {
            state.SkipWithError("upload refused");
            break;
        }
        praxensim::ClearCallLog();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * calibration::kCalTableBytes);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SimUpload)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
