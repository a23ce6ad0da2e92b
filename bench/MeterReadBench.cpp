// The meter layer's cost per reading: a reading from praxen-sim serve-meter over TCP
// (time scale 1, so the meter integrates for the real NPLC / 50 Hz), less that
// integration time. What is left is the client, the loopback and the simulated meter's
// own work; the goal is under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "SimControl.h"
#include "SimMeterProcess.h"
#include "device/Karvolt.h"
#include "meter/Meter.h"

namespace {

constexpr double kMainsHz = 50.0;

void BM_MeterReadOverhead(benchmark::State& state) {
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
        metertest::SimMeterServer server(PRAXEN_SIM_EXE, dir, {"--idle-seconds", "60"});
        auto m = meter::Open(meter::ParseResource(server.Resource()));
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
// NPLC 0.02 and 1, as hundredths.
BENCHMARK(BM_MeterReadOverhead)->Arg(2)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
