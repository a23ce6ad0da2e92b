// A whole praxen-cal auto against the simulated meter at NPLC 1 (fit) and 1 (verify), settling
// 50 ms, the board's full 1000 ms settle after each calibration call and the bench's
// 150 ms upload, time scale 1, at a given meter noise (each point is read until the noise of
// its mean is small enough). It reports the readings per channel (the fit with its
// confirming passes, and verifying) and the time against the floor: uploads + mandated
// pauses + codes x settling + each phase's readings x its own integration; the goal is
// within 1.1x of it.
// It also reports what the run's journal costs: the journal the run left, written whole
// (temp file, fsync, rename) as often as a run of that many channels writes it, timed on
// the same file system, as a share of the floor (the goal: under 1 %).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CalProcess.h"
#include "SimControl.h"
#include "SimMeterProcess.h"
#include "platform/Files.h"
#include "record/RunRecord.h"

namespace {

constexpr double kMainsHz = 50.0;
// The fit's and the verify's integration times, each counted for its own readings.
constexpr double kNplcAdjust = 1;
constexpr double kNplcVerify = 1;
constexpr double kSettlingMs = 50;
constexpr double kBoardSettleMs = 1000;
constexpr double kUploadMs = 150;

std::string Text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void BM_Auto(benchmark::State& state) {
    const auto channels = static_cast<int>(state.range(0));
    const double noiseVolts = static_cast<double>(state.range(1)) * 1e-6;
    for (auto _ : state) {
        state.PauseTiming();
        caltest::Sandbox box;
        praxensim::FreshBench(box.Bench());
        praxensim::SetUploadMs(static_cast<uint32_t>(kUploadMs));
        praxensim::SetMeterNoise(noiseVolts);
        metertest::SimMeterServer server(PRAXEN_SIM_EXE, box.Bench(), {"--idle-seconds", "600"});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const caltest::Result r = caltest::RunCal(
            PRAXEN_CAL_EXE,
            {"auto", "--simulate", "--meter", server.Resource(), "--range", "pm10", "--switch",
             "--channels", "0-" + std::to_string(channels - 1), "--nplc-adjust", Text(kNplcAdjust),
             "--nplc-verify", Text(kNplcVerify), "--settle", "50"},
            box, std::chrono::minutes(10));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.PauseTiming();
        if (r.status != 0) {
            state.SkipWithError(("praxen-cal auto failed: " + r.output).c_str());
            return;
        }
        const record::Run run = record::FromJson(caltest::LatestRun(box));
        // The settling is waited once a code, the integration once a reading: the first
        // fit measures four codes, each confirming pass two, every verify point one.
        double fitReadings = 0, fitCodes = 0, verifyReadings = 0;
        for (const record::RunChannel& c : run.channels) {
            fitReadings += c.fitReadings;
            fitCodes += 4 + 2 * std::max(0, c.fitPasses - 1);
        }
        for (const record::RunPoint& p : run.points) verifyReadings += std::max(1, p.readings);
        const double codes = fitCodes + static_cast<double>(run.points.size());
        // Integration with autozero on: twice NPLC / 50 Hz, at each phase's NPLC.
        const double fitIntegrationMs = 2 * kNplcAdjust / kMainsHz * 1000;
        const double verifyIntegrationMs = 2 * kNplcVerify / kMainsHz * 1000;
        const double floorMs = channels * (kUploadMs + 2 * kBoardSettleMs) + codes * kSettlingMs +
                               fitReadings * fitIntegrationMs +
                               verifyReadings * verifyIntegrationMs;
        state.counters["fit_readings_per_channel"] = fitReadings / channels;
        state.counters["verify_readings_per_channel"] = verifyReadings / channels;
        state.counters["floor_s"] = floorMs / 1000;
        state.counters["time_s"] = took.count();
        state.counters["time_over_floor"] = took.count() * 1000 / floorMs;
        // The start, the backup, then clearing, cleared, uploading, uploaded and verified
        // for each channel, and done.
        std::string runFolder;
        for (const auto& e :
             std::filesystem::directory_iterator(box.State() + "/praxen-abscal/runs"))
            runFolder = std::max(runFolder, e.path().string());
        std::ifstream in(runFolder + "/journal.json");
        std::stringstream journal;
        journal << in.rdbuf();
        const int writes = 3 + 5 * channels;
        const auto journalStart = std::chrono::steady_clock::now();
        for (int i = 0; i < writes; ++i)
            platform::WriteFileAtomically(journal.str(), runFolder + "/journal-bench.json", 0600);
        const std::chrono::duration<double> journalTook =
            std::chrono::steady_clock::now() - journalStart;
        state.counters["journal_writes"] = writes;
        state.counters["journal_s"] = journalTook.count();
        state.counters["journal_share_of_floor_pct"] = journalTook.count() * 1000 / floorMs * 100;
        state.ResumeTiming();
    }
}
// One channel for CI's smoke run; the whole 16-channel board for the figures.
// Arguments: channels, the meter's noise in µV (the readings per point follow it).
BENCHMARK(BM_Auto)->Args({1, 2})->Args({16, 0})->Args({16, 2})->Args({16, 20})->Iterations(1)->Unit(
    benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
