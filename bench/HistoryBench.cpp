// The history's cost: storing a 16-channel run as praxen-cal does at a run's end (the
// store opened, its schema checked, the run in one transaction), in SQLite and in a
// PostgreSQL server of the benchmark's own on a Unix socket, against the run's own time;
// and an asset's history of 100 runs read, analysed and rendered.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDate>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "PgServer.h"
#include "cli/HistoryReport.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Store.h"

namespace {

constexpr int kChannels = 16;
constexpr int kPoints = 7;  // 1, 10, 50, 90, 99 % and codes 0 and 65535
// A whole 16-channel auto in ±10V against the simulated meter at time scale 1 (bench
// README, praxen-auto-bench at 0 µV): the fastest such run there is.
constexpr double kRunSeconds = 76.6;
constexpr int kHistoryRuns = 100;

history::RunEntry SixteenChannels(const std::string& key, const std::string& asset, int month) {
    history::RunEntry r;
    r.key = key;
    r.command = "auto";
    r.asset = asset;
    r.customer = "Example Customer";
    r.productId = 0x8070;
    r.boardName = "PX-DA16 Simulated";
    r.bench = "bench-1";
    r.meterResource = "tcp:127.0.0.1:5025";
    r.meterIdn = "PRAXEN,SIM-DMM 34401A-style,0,1.0";
    r.technician = "A. Person";
    r.started =
        QDate(2020, 1, 1).addMonths(month).startOfDay(Qt::UTC).toString(Qt::ISODate).toStdString();
    r.ended = r.started;
    r.range = "±10V";
    r.decisionRule = "guarded";
    r.record = std::string(60000, ' ');  // about the size of such a RUN.json
    const uint32_t codes[kPoints] = {0, 655, 6554, 32768, 58982, 64880, 65535};
    for (uint32_t c = 0; c < kChannels; ++c) {
        r.channels.push_back({c, "pass", "calibrated", std::string(64, 'a'), std::string(64, 'b')});
        for (const char* phase : {"as-found", "as-left"})
            for (int i = 0; i < kPoints; ++i)
                r.points.push_back({c, phase, codes[i], -10 + 20.0 * codes[i] / 65535, 0,
                                    1e-4 * month, 0.03 * month + 0.01 * i, 1, 2e-5,
                                    i == 0 || i == kPoints - 1 ? "information" : "pass"});
    }
    return r;
}

std::unique_ptr<pgtest::PgServer> server;
std::string scratch;

std::string Location(int backend, const std::string& name) {
    if (backend == 0) return scratch + "/" + name + ".sqlite";
    server->CreateDatabase(name);
    return server->Uri(name);
}

void BM_StoreRun(benchmark::State& state) {
    static int round = 0;
    const history::Location where = history::ParseLocation(
        Location(static_cast<int>(state.range(0)), "store" + std::to_string(++round)), "");
    history::OpenStore(where);  // made once, as on any bench after its first run
    int n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ++n;
        const auto store = history::OpenStore(where);
        store->StoreRun(SixteenChannels("run-" + std::to_string(n), "LAB-1", n));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetLabel(state.range(0) == 0 ? "SQLite" : "PostgreSQL");
    // The share of the run's own time, in percent, by the wall clock (goal: under 1).
    state.counters["pct_of_run"] = elapsed.count() / n / kRunSeconds * 100;
}
BENCHMARK(BM_StoreRun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_AssetHistory(benchmark::State& state) {
    static int round = 0;
    const history::Location where = history::ParseLocation(
        Location(static_cast<int>(state.range(0)), "asset" + std::to_string(++round)), "");
    {
        const auto store = history::OpenStore(where);
        for (int i = 0; i < kHistoryRuns; ++i)
            store->StoreRun(SixteenChannels("run-" + std::to_string(i), "LAB-100", i));
    }
    for (auto _ : state) {
        const auto store = history::OpenStore(where);
        const history::AssetHistory h =
            history::Analyse("LAB-100", store->RunsOfAsset("LAB-100"), 12);
        benchmark::DoNotOptimize(cli::HistoryText(h));
        benchmark::DoNotOptimize(cli::HistoryHtml(h));
    }
    state.SetLabel(std::string(state.range(0) == 0 ? "SQLite" : "PostgreSQL") +
                   ", 100 runs of 16 channels (goal: under 200 ms)");
}
BENCHMARK(BM_AssetHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    char pattern[] = "/tmp/praxen-history-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    scratch = pattern;
    server = std::make_unique<pgtest::PgServer>(true);  // syncing, as a lab's server
    ::setenv("PGPASSFILE", server->PassFile().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.reset();
    std::filesystem::remove_all(scratch);
    return 0;
}
