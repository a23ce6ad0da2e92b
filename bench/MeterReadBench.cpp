// The meter layer's cost per reading: a reading from praxen-sim serve-meter over TCP and
// behind its simulated Prologix-style GPIB adapter (time scale 1, so the meter integrates
// for the real NPLC / 50 Hz), less that integration time. What is left is the client, the
// loopback, the adapter's "++read eoi" and the simulated meter's own work; the goals are
// under 1 ms over TCP and under 5 ms behind the adapter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "SimControl.h"
#include "SimMeterProcess.h"
#include "device/Karvolt.h"
#include "meter/Meter.h"

namespace {

constexpr double kMainsHz = 50.0;

constexpr int kGpibAddress = 22;

void MeterReadOverhead(benchmark::State& state, bool prologix) {
    const double nplc = static_cast<double>(state.range(0)) / 100.0;
    std::string dir =
        (std::filesystem::temp_directory_path() / "praxen-meter-bench-XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    praxensim::FreshBench(dir);
    DACDirect(0, 0, 0x8000);
    {
        std::vector<std::string> options{"--idle-seconds", "60"};
        if (prologix) options.insert(options.end(), {"--prologix", std::to_string(kGpibAddress)});
        metertest::SimMeterServer server(PRAXEN_SIM_EXE, dir, options);
        const std::string resource =
            prologix ? "prologix-tcp:127.0.0.1:" + std::to_string(server.port()) + ":" +
                           std::to_string(kGpibAddress)
                     : server.Resource();
        auto m = meter::Open(meter::ParseResource(resource));
        m->ConfigureDcVolts(10, nplc, false, true);
        const auto integration = std::chrono::duration<double>(nplc / kMainsHz);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(m->Read().volts);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            state.SetIterationTime((took - integration).count());
        }
        state.counters["integration_ms"] = integration.count() * 1000;
    }
    std::filesystem::remove_all(dir);
}
void BM_MeterReadOverhead(benchmark::State& state) {
    MeterReadOverhead(state, false);
}
void BM_MeterReadOverheadPrologix(benchmark::State& state) {
    MeterReadOverhead(state, true);
}
// NPLC 0.02 and 1, as hundredths.
BENCHMARK(BM_MeterReadOverhead)->Arg(2)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeterReadOverheadPrologix)
    ->Arg(2)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
