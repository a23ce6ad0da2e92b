// The history's cost: storing a 16-channel run as praxen-cal does at a run's end (the
// store opened, its schema checked, the run in one transaction), in SQLite and in a
// PostgreSQL server of the benchmark's own on a Unix socket, against the run's own time;
// and the history at a lab's scale: a store filled through its own API with
// $PRAXEN_BENCH_RUNS runs over $PRAXEN_BENCH_ASSETS assets (default 2,000 over 20: CI's smoke
// run; 100,000 over 1,000 by hand), then an asset's history, the due list and the site,
// each with its peak memory, and the store's size per run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDate>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "PgServer.h"
#include "history/Analysis.h"
#include "history/Location.h"
#include "history/Store.h"
#include "record/HistoryStore.h"
#include "record/RunRecord.h"

namespace {

constexpr int kChannels = 16;
constexpr int kPoints = 7;  // 1, 10, 50, 90, 99 % and codes 0 and 65535
// A whole 16-channel auto in ±10V against the simulated meter at time scale 1 (bench
// README, praxen-auto-bench at 0 µV): the fastest such run there is.
constexpr double kRunSeconds = 76.6;
constexpr int kHistoryRuns = 100;
constexpr int kBudgetTerms = 6;
constexpr int kTemplates = 8;   // records that differ in every reading
constexpr size_t kBatch = 200;  // runs a transaction while filling
constexpr double kCountVolts = 20.0 / 65536;

// A version 3 record of a 16-channel auto as praxen-cal writes it: every point with its
// readings and its uncertainty budget.
std::string Record(int seed) {
    record::Run run;
    run.command = "auto";
    run.toolVersion = "1.0.0";
    run.productId = 0x8070;
    run.boardName = "PX-DA16 Simulated";
    run.range = "±10V";
    run.meter.resource = "tcp:127.0.0.1:5025";
    run.meter.idn = "PRAXEN,SIM-DMM 34401A-style,0,1.0";
    run.meter.family = "34401A";
    run.meter.rangeVolts = 10;
    run.limitCounts = 2;
    run.testPoints = {1, 10, 50, 90, 99};
    run.decisionRule = "guarded";
    run.technician = "A. Person";
    run.item = {"LAB-0001", "Example Customer", "Bench 3", "16-channel output board"};
    run.certificate.number = "ECL-000001";
    run.started = "2026-01-01T09:00:00+01:00";
    run.ended = "2026-01-01T09:01:17+01:00";
    run.temperatureC = 23.1;
    const uint16_t codes[kPoints] = {0, 655, 6554, 32768, 58982, 64880, 65535};
    unsigned noise = static_cast<unsigned>(seed) * 2654435761u + 1;
    auto next = [&noise] {
        noise = noise * 1664525u + 1013904223u;
        return static_cast<double>(noise >> 8) / (1 << 24) - 0.5;
    };
    for (uint32_t c = 0; c < kChannels; ++c) {
        record::RunChannel ch;
        ch.channel = c;
        ch.action = "calibrated";
        ch.verdict = "pass";
        ch.sha256Before = std::string(64, 'a');
        ch.sha256After = std::string(64, 'b');
        ch.backupFile = "ch" + std::to_string(c) + ".cal";
        ch.low = -10 + next() * 1e-3;
        ch.high = 10 + next() * 1e-3;
        ch.converged = true;
        ch.fitReadings = 6;
        run.channels.push_back(ch);
        for (const char* phase : {"as-found", "as-left"})
            for (int i = 0; i < kPoints; ++i) {
                record::RunPoint p;
                p.phase = phase;
                p.channel = c;
                p.code = codes[i];
                p.nominal = -10 + 20.0 * codes[i] / 65535;
                p.errorCounts = next() * 0.8;
                p.errorVolts = p.errorCounts * kCountVolts;
                p.measured = p.nominal + p.errorVolts;
                p.limitCounts = 2;
                p.information = i == 0 || i == kPoints - 1;
                p.verdict = p.information ? "information" : "pass";
                p.readings = 2 + (seed + i) % 3;
                p.stddevVolts = 2e-6 * (1 + next());
                p.uncertaintyVolts = 4e-5 * (1 + 0.1 * next());
                p.ratio = 2 * kCountVolts / *p.uncertaintyVolts;
                const char* names[kBudgetTerms] = {"meter accuracy",    "meter resolution",
                                                   "repeatability",     "temperature",
                                                   "rounding to codes", "added"};
                for (int t = 0; t < kBudgetTerms; ++t)
                    p.budget.push_back({names[t], t == 2 ? "A" : "B", 1e-5 * (1 + next()),
                                        t == 4 ? 1.7320508 : 2, 5e-6 * (1 + next())});
                run.points.push_back(p);
            }
    }
    return record::ToJson(run);
}

const history::RunEntry& Template(int i) {
    static const std::vector<history::RunEntry> templates = [] {
        std::vector<history::RunEntry> t;
        for (int s = 0; s < kTemplates; ++s) {
            const std::string json = Record(s);
            t.push_back(record::StoredRun(record::FromJson(json), json, "f", "bench-1"));
        }
        return t;
    }();
    return templates[static_cast<size_t>(i) % templates.size()];
}

// A run of `asset`, `month` months into its history: as found drifting by 0.03 counts a
// month, left near 0. Made in `r`, whose strings' room is used again.
void MakeRun(history::RunEntry& r, const std::string& key, const std::string& asset, int month) {
    r = Template(month);
    r.key = key;
    r.certificateNumber = "ECL-" + key;
    r.asset = asset;
    r.started =
        QDate(2020, 1, 1).addMonths(month).startOfDay(Qt::UTC).toString(Qt::ISODate).toStdString();
    r.ended = r.started;
    for (history::StoredPoint& p : r.points)
        if (p.phase == "as-found") p.errorCounts += 0.03 * month;
}
history::RunEntry SixteenChannels(const std::string& key, const std::string& asset, int month) {
    history::RunEntry r;
    MakeRun(r, key, asset, month);
    return r;
}

std::unique_ptr<pgtest::PgServer> server;
std::string scratch;

std::string Location(int backend, const std::string& name) {
    if (backend == 0) return scratch + "/" + name + ".sqlite";
    server->CreateDatabase(name);
    return server->Uri(name);
}
const char* Backend(int backend) {
    return backend == 0 ? "SQLite" : "PostgreSQL";
}

int EnvNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// praxen-cal as a lab runs it, on the filled store: its exit status and peak resident
// memory in MB (wait4's ru_maxrss), its output thrown away.
struct Child {
    int status = -1;
    double peakMb = 0;
    double cpuSeconds = 0;  // the child's own, user and system
};
// The commands are started by a helper forked at the benchmark's start, while it is small:
// a child's peak memory counts the pages of the process it was forked from.
int toSpawner = -1, fromSpawner = -1;

void Spawner(int in, int out) {
    for (;;) {
        uint32_t size = 0;
        if (::read(in, &size, sizeof size) != sizeof size) ::_exit(0);
        std::string line(size, '\0');
        if (::read(in, line.data(), size) != static_cast<ssize_t>(size)) ::_exit(0);
        std::vector<std::string> args;
        for (size_t at = 0, next; at <= line.size(); at = next + 1) {
            next = line.find('\n', at);
            if (next == std::string::npos) next = line.size();
            args.push_back(line.substr(at, next - at));
        }
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        const double cpu =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        const Child c{WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                      static_cast<double>(usage.ru_maxrss) / 1024, cpu};
        if (::write(out, &c, sizeof c) != sizeof c) ::_exit(1);
    }
}

void StartSpawner() {
    int down[2], up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return;
    if (::fork() == 0) {
        ::close(down[1]);
        ::close(up[0]);
        Spawner(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    toSpawner = down[1];
    fromSpawner = up[0];
}

Child RunCal(std::vector<std::string> args) {
    args.insert(args.begin(), PRAXEN_CAL_EXE);
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : "\n") + a;
    const auto size = static_cast<uint32_t>(line.size());
    Child c;
    if (::write(toSpawner, &size, sizeof size) != sizeof size ||
        ::write(toSpawner, line.data(), size) != static_cast<ssize_t>(size) ||
        ::read(fromSpawner, &c, sizeof c) != sizeof c)
        return {};
    return c;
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
    state.SetLabel(Backend(static_cast<int>(state.range(0))));
    // The share of the run's own time, in percent, by the wall clock (goal: under 1).
    state.counters["pct_of_run"] = elapsed.count() / n / kRunSeconds * 100;
}
BENCHMARK(BM_StoreRun)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A store filled once per back end: runs of every asset a month apart, in batches.
struct Filled {
    history::Location where;
    int runs = 0;
    int assets = 0;
    double fillSeconds = 0;
    double bytesPerRun = 0;
};
// $PRAXEN_BENCH_STORE names a folder where the SQLite store is kept after the benchmark and
// used again by the next run of the same size (its fill and size as first measured).
const Filled& Fill(int backend) {
    static std::unique_ptr<Filled> filled[2];
    if (filled[backend]) return *filled[backend];
    auto f = std::make_unique<Filled>();
    f->runs = EnvNumber("PRAXEN_BENCH_RUNS", 2000);
    f->assets = EnvNumber("PRAXEN_BENCH_ASSETS", 20);
    const char* keep = backend == 0 ? std::getenv("PRAXEN_BENCH_STORE") : nullptr;
    const std::string kept = keep != nullptr
                                 ? std::string(keep) + "/lab-" + std::to_string(f->runs) + "-" +
                                       std::to_string(f->assets) + ".sqlite"
                                 : std::string();
    f->where = history::ParseLocation(kept.empty() ? Location(backend, "lab") : kept, "");
    const auto store = history::OpenStore(f->where);
    if (!kept.empty() && store->RunCount() >= f->runs) {
        std::ifstream notes(kept + ".fill");
        notes >> f->fillSeconds >> f->bytesPerRun;
        f->runs = static_cast<int>(store->RunCount());
        std::fprintf(stderr, "%s: %d runs over %d assets kept in %s\n", Backend(backend), f->runs,
                     f->assets, kept.c_str());
        filled[backend] = std::move(f);
        return *filled[backend];
    }
    const int64_t empty = store->SizeBytes();
    const auto start = std::chrono::steady_clock::now();
    // The batch's runs made in place: the fill measures the store, not the making of runs.
    std::vector<history::RunEntry> batch(kBatch);
    size_t used = 0;
    const int perAsset = f->runs / f->assets;
    for (int month = 0; month < perAsset; ++month)
        for (int a = 0; a < f->assets; ++a) {
            const std::string asset = "LAB-" + std::to_string(10000 + a);
            MakeRun(batch[used++], asset + "/" + std::to_string(month), asset, month);
            if (used == kBatch) {
                store->StoreRuns(batch);
                used = 0;
            }
        }
    if (used > 0)
        store->StoreRuns({batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(used)});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    f->fillSeconds = elapsed.count();
    f->runs = static_cast<int>(store->RunCount());
    f->bytesPerRun = static_cast<double>(store->SizeBytes() - empty) / f->runs;
    std::fprintf(stderr, "%s: %d runs over %d assets stored in %.1f s, %.1f kB a run\n",
                 Backend(backend), f->runs, f->assets, f->fillSeconds, f->bytesPerRun / 1000);
    if (!kept.empty()) std::ofstream(kept + ".fill") << f->fillSeconds << " " << f->bytesPerRun;
    filled[backend] = std::move(f);
    return *filled[backend];
}

void Counters(benchmark::State& state, const Filled& f, double peakMb) {
    state.counters["runs"] = f.runs;
    state.counters["assets"] = f.assets;
    state.counters["kB_per_run"] = f.bytesPerRun / 1000;
    state.counters["fill_s"] = f.fillSeconds;
    state.counters["peak_MB"] = peakMb;
}

// One praxen-cal command on the filled store, timed whole (the process's start too).
void Command(benchmark::State& state, const std::vector<std::string>& args, const char* goal) {
    const int backend = static_cast<int>(state.range(0));
    const Filled& f = Fill(backend);
    std::vector<std::string> all = args;
    all.insert(all.end(),
               {"--history", f.where.kind == history::Location::Kind::Sqlite ? f.where.file
                                                                             : server->Uri("lab")});
    double peak = 0, cpu = 0;
    int n = 0;
    for (auto _ : state) {
        const Child c = RunCal(all);
        cpu += c.cpuSeconds;
        ++n;
        if (c.status != 0 && !(args[1] == "--due" && c.status == 1)) {
            state.SkipWithError(
                ("praxen-cal failed with status " + std::to_string(c.status)).c_str());
            return;
        }
        peak = std::max(peak, c.peakMb);
    }
    Counters(state, f, peak);
    // Wall time depends on the machine's load; the child's processor time less so.
    state.counters["child_cpu_ms"] = n > 0 ? cpu / n * 1000 : 0;
    state.SetLabel(std::string(Backend(backend)) + " " + goal);
}

// `history ASSET`: the asset's drift over its runs, its last 20 listed, as text and page.
void BM_AssetHistory(benchmark::State& state) {
    Command(state,
            {"history",
             "LAB-" + std::to_string(10000 + Fill(static_cast<int>(state.range(0))).assets / 2),
             "--html", scratch + "/asset.html"},
            "(goal: under 200 ms for 100 runs of the asset)");
}
BENCHMARK(BM_AssetHistory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// `history --due`: every asset's due date from the states the store keeps.
void BM_Due(benchmark::State& state) {
    Command(state, {"history", "--due"}, "(goal: under 500 ms)");
}
BENCHMARK(BM_Due)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// `history --site`: the index, a page per asset and the due list.
void BM_Site(benchmark::State& state) {
    Command(state, {"history", "--site", scratch + "/site-" + std::to_string(state.range(0))},
            "(goal: under 30 s for 1,000 assets)");
}
BENCHMARK(BM_Site)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/praxen-history-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    scratch = pattern;
    ::setenv("XDG_CONFIG_HOME", (scratch + "/config").c_str(), 1);  // no lab profile
    server = std::make_unique<pgtest::PgServer>(true);              // syncing, as a lab's server
    ::setenv("PGPASSFILE", server->PassFile().c_str(), 1);
    StartSpawner();
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.reset();
    std::filesystem::remove_all(scratch);
    return 0;
}
