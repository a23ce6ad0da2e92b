// verify and auto: the commands that measure with the bench meter and keep a run record.
#include <QJsonDocument>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Arguments.h"
#include "Calibrate.h"
#include "Commands.h"
#include "Files.h"
#include "Fit.h"
#include "Measure.h"
#include "Meter.h"
#include "Platform.h"
#include "Protocol.h"
#include "Restore.h"
#include "RunRecord.h"
#include "Session.h"

namespace cli {
namespace {

constexpr double kNplcAdjust = 1;
constexpr double kNplcVerify = 10;
constexpr double kMostNplc = 100;
constexpr uint32_t kMostSettlingMs = 60000;
constexpr double kMostLimitCounts = 1000;
constexpr char kDefaultTestPoints[] = "1,10,50,90,99";

struct MeterRun {
    BoardOptions board;
    meter::Resource resource;
    meter::Options meterOptions;
    const calibration::OutputRange* range = nullptr;
    std::vector<double> testPoints;
    std::vector<uint16_t> testCodes;
    double limitCounts = procedure::kDefaultLimitCounts;
    uint32_t settlingMs = procedure::kDefaultSettlingMs;
    double nplcAdjust = kNplcAdjust;
    double nplcVerify = kNplcVerify;
    bool useSwitch = false;
    int switchBase = meter::kDefaultSwitchBase;
    int fitPoints = procedure::kLeastFitPoints;
    double departureLimitCounts = procedure::kDefaultDepartureLimitCounts;
    bool keepFailed = false;
    std::string technician;
    std::optional<double> temperatureC;
    std::optional<double> humidityPercent;
};

void AddMeterOptions(Parser& parser, bool adjusting) {
    auto& q = parser.Qt();
    q.addOptions({
        {QStringLiteral("meter"),
         QStringLiteral("The meter: tcp:HOST[:PORT], serial:DEVICE[:BAUD], usbtmc:/dev/usbtmcN or "
                        "manual (required)."),
         QStringLiteral("resource")},
        {QStringLiteral("meter-model"),
         QStringLiteral("The meter's command set in place of the one *IDN? picks."),
         QStringLiteral("key")},
        {QStringLiteral("range"),
         QStringLiteral(
             "The output range: ±10V, 0-10V, ±5V, 0-5V (or pm10, 0-10, pm5, 0-5) (required)."),
         QStringLiteral("range")},
        {QStringLiteral("test-points"),
         QStringLiteral("Test points in percent of the code range (default 1,10,50,90,99)."),
         QStringLiteral("list")},
        {QStringLiteral("limit"), QStringLiteral("The limit in counts (default 1)."),
         QStringLiteral("counts")},
        {QStringLiteral("settle"),
         QStringLiteral("Settling before each reading in ms (default 50)."), QStringLiteral("ms")},
        {QStringLiteral("nplc-verify"),
         QStringLiteral("Integration time of verifying readings (default 10)."),
         QStringLiteral("nplc")},
        {QStringLiteral("switch"),
         QStringLiteral(
             "Connect each channel with the meter's scanner (ROUT:CLOS) instead of asking.")},
        {QStringLiteral("switch-base"),
         QStringLiteral("The scanner point of channel 0 (default 101)."), QStringLiteral("n")},
        {QStringLiteral("technician"), QStringLiteral("Who runs it, for the record."),
         QStringLiteral("name")},
        {QStringLiteral("temperature"),
         QStringLiteral("Ambient temperature in °C, for the record."), QStringLiteral("celsius")},
        {QStringLiteral("humidity"),
         QStringLiteral("Relative humidity in percent, for the record."),
         QStringLiteral("percent")},
    });
    if (adjusting)
        q.addOptions({
            {QStringLiteral("nplc-adjust"),
             QStringLiteral("Integration time of the fit's readings (default 1)."),
             QStringLiteral("nplc")},
            {QStringLiteral("fit-points"),
             QStringLiteral("Raw codes measured across the span for the table, 2 to 64 (default "
                            "2: the straight line through the end points; more: a map that "
                            "corrects the nonlinearity)."),
             QStringLiteral("k")},
            {QStringLiteral("departure-limit"),
             QStringLiteral("The most the map may depart from the straight line before it is "
                            "taken for a meter or wiring fault (default 16)."),
             QStringLiteral("counts")},
            {QStringLiteral("keep-failed"),
             QStringLiteral("Keep a channel's new table even when it fails, instead of restoring "
                            "its backup.")},
        });
}

// Every argument checked before the board is touched.
MeterRun ReadMeterRun(const Parser& parser, bool adjusting) {
    MeterRun run;
    run.board = parser.Board();
    const auto resource = parser.Value("meter");
    if (!resource) throw UsageError("--meter is required (for example --meter tcp:127.0.0.1:5025)");
    try {
        run.resource = meter::ParseResource(*resource);
    } catch (const meter::MeterError& e) {
        throw UsageError(std::string("--meter: ") + e.what());
    }
    if (const auto model = parser.Value("meter-model")) {
        if (meter::FindFamily(*model) == nullptr)
            throw UsageError("--meter-model: '" + *model + "' is no meter model (" +
                             meter::FamilyKeys() + ")");
        run.meterOptions.model = *model;
    }
    const auto range = parser.Value("range");
    if (!range) throw UsageError("--range is required (±10V, 0-10V, ±5V, 0-5V)");
    run.range = &ParseRange(*range);
    run.testPoints = ParseTestPoints(parser.Value("test-points").value_or(kDefaultTestPoints));
    for (double p : run.testPoints) run.testCodes.push_back(calibration::CodeAtPercent(p));
    if (const auto v = parser.Value("limit"))
        run.limitCounts = ParseNumber("--limit", *v, 0, kMostLimitCounts);
    if (const auto v = parser.Value("settle"))
        run.settlingMs = ParseWhole("--settle", *v, 0, kMostSettlingMs);
    if (const auto v = parser.Value("nplc-verify"))
        run.nplcVerify = ParseNumber("--nplc-verify", *v, 0.001, kMostNplc);
    if (adjusting) {
        if (const auto v = parser.Value("nplc-adjust"))
            run.nplcAdjust = ParseNumber("--nplc-adjust", *v, 0.001, kMostNplc);
        if (const auto v = parser.Value("fit-points"))
            run.fitPoints = static_cast<int>(ParseWhole(
                "--fit-points", *v, procedure::kLeastFitPoints, procedure::kMostFitPoints));
        if (const auto v = parser.Value("departure-limit"))
            run.departureLimitCounts = ParseNumber("--departure-limit", *v, 0, kMostLimitCounts);
    }
    run.useSwitch = parser.IsSet("switch");
    if (const auto v = parser.Value("switch-base"))
        run.switchBase = static_cast<int>(ParseWhole("--switch-base", *v, 1, 9999));
    run.keepFailed = adjusting && parser.IsSet("keep-failed");
    run.technician = parser.Value("technician").value_or("");
    if (const auto v = parser.Value("temperature"))
        run.temperatureC = ParseNumber("--temperature", *v, 0, 60);
    if (const auto v = parser.Value("humidity"))
        run.humidityPercent = ParseNumber("--humidity", *v, 0, 100);
    if (!run.useSwitch && !HaveTerminal())
        throw UsageError(
            "without --switch the leads are moved by hand, and there is no terminal to ask on");
    if (run.resource.kind == meter::Resource::Kind::Manual && !HaveTerminal())
        throw UsageError("--meter manual needs a terminal to type the readings on");
    return run;
}

double MeterRangeVolts(const calibration::OutputRange& range) {
    return std::max(-range.MinVolts(), range.MaxVolts());
}

// The meter, opened and set up for verifying; the record's meter part filled in.
std::unique_ptr<meter::Meter> OpenMeter(const MeterRun& options, bool adjusting, Run& record) {
    std::unique_ptr<meter::Meter> m;
    try {
        m = meter::Open(options.resource, options.meterOptions);
        const meter::Settings s =
            m->ConfigureDcVolts(MeterRangeVolts(*options.range), options.nplcVerify, true, true);
        RunMeter& r = record.meter;
        r.resource = options.resource.ToString();
        r.idn = m->Identity().idn;
        r.family = m->Identity().family != nullptr ? std::string(m->Identity().family->title) : "";
        r.warning = m->Identity().warning;
        r.rangeVolts = s.rangeVolts;
        r.nplcAdjust = adjusting ? options.nplcAdjust : 0;
        r.nplcVerify = s.nplc;
        r.autozero = s.autozero;
        r.impedance = !s.highImpedance   ? "unknown"
                      : *s.highImpedance ? "high (over 10 GOhm)"
                                         : "10 MOhm";
        if (const auto accuracy = m->Accuracy(s)) {
            r.accuracyPpmReading = accuracy->ppmOfReading;
            r.accuracyPpmRange = accuracy->ppmOfRange;
        }
        if (!r.warning.empty()) std::fprintf(stderr, "warning: %s\n", r.warning.c_str());
    } catch (const meter::MeterError& e) {
        throw Failure(kExitFailed, std::string("The meter could not be set up: ") + e.what());
    }
    return m;
}

// Puts the meter on a channel; false when the operator did not answer.
bool Connect(meter::Meter& m, const MeterRun& options, uint32_t slot, uint32_t channel) {
    if (options.useSwitch) {
        m.Close(meter::SwitchPoint(static_cast<int>(channel), options.switchBase));
        return true;
    }
    return AskToMoveLeads(slot, channel);
}

Run NewRecord(const char* command, const MeterRun& options, const Target& target) {
    Run run;
    run.command = command;
    run.toolVersion = PRAXEN_VERSION;
    run.slot = target.identity.slot;
    run.productId = target.identity.productId;
    run.boardName = target.identity.name;
    run.range = options.range->caption;
    run.settlingMs = options.settlingMs;
    run.limitCounts = options.limitCounts;
    run.testPoints = options.testPoints;
    if (run.command == "auto") {
        run.fitPoints = options.fitPoints;
        run.departureLimitCounts = options.departureLimitCounts;
    }
    run.technician = options.technician;
    run.temperatureC = options.temperatureC;
    run.humidityPercent = options.humidityPercent;
    run.started = Now();
    return run;
}

void AddPoints(Run& run, const char* phase, uint32_t channel, double limit,
               const std::vector<procedure::VerifyPoint>& points) {
    for (const auto& p : points)
        run.points.push_back({phase, channel, p.code, p.nominal, p.measured, p.errorVolts,
                              p.errorCounts, limit, p.information, p.pass});
}

std::string ReadSha(const board::Board& board, uint32_t channel) {
    board::Status status;
    const auto table = procedure::ReadTable(board, channel, status);
    return table ? procedure::TableSha256(*table) : "unread: " + status.Describe();
}

// RUN.json, RUN.csv and report.html in a new run folder; the folder.
std::string WriteRecord(Run& run, const BoardOptions& options) {
    run.ended = Now();
    std::string error;
    const std::string folder =
        procedure::MakeStampedFolder(procedure::StateFolder() + "/runs", run.slot, error);
    if (folder.empty()) throw Failure(kExitFailed, error + "; the run record was not written");
    try {
        platform::WriteNewFile(ToJson(run), folder + "/RUN.json");
        platform::WriteNewFile(ToCsv(run), folder + "/RUN.csv");
        platform::WriteNewFile(ToHtml(run), folder + "/report.html");
    } catch (const platform::FileError& e) {
        throw Failure(kExitFailed, std::string(e.what()) + "; the run record is incomplete");
    }
    if (options.json) std::fputs(ToJson(run).c_str(), stdout);
    return folder;
}

void PrintSummary(const Run& run, const std::string& folder) {
    const char* phase = run.command == "auto" ? "as-left" : "as-found";
    for (const RunChannel& c : run.channels) {
        std::optional<double> worst;
        for (const RunPoint& p : run.points)
            if (p.channel == c.channel && !p.information && p.phase == phase)
                worst = std::max(worst.value_or(0), std::fabs(p.errorCounts));
        char error[64];
        if (worst)
            std::snprintf(error, sizeof error, "worst error %.2f counts", *worst);
        else
            std::snprintf(error, sizeof error, "no %s points measured", phase);
        std::fprintf(stderr, "channel %2u: %-6s %s, %s%s%s\n", c.channel,
                     c.passed ? "pass" : "FAIL", c.action.c_str(), error,
                     c.note.empty() ? "" : ": ", c.note.c_str());
    }
    std::fprintf(stderr, "%s; record in %s\n",
                 run.Passed()      ? "all passed"
                 : run.interrupted ? "stopped"
                                   : "FAILED",
                 folder.c_str());
}

int Finish(Run& run, const MeterRun& options) {
    const std::string folder = WriteRecord(run, options.board);
    PrintSummary(run, folder);
    if (run.interrupted) return kExitInterrupted;
    return run.Passed() ? kExitOk : kExitFailed;
}

void PrepareRange(const Target& target, const calibration::OutputRange& range) {
    const board::Status status = target.Board().PrepareRange(range.bipolar);
    if (!status.Ok())
        throw Failure(kExitFailed, "The board's range could not be set: " + status.Describe());
}

void MarkRest(Run& run, const Target& target, size_t from) {
    for (size_t i = from; i < target.channels.size(); ++i) {
        RunChannel c;
        c.channel = target.channels[i];
        c.action = "not done";
        c.note = "stopped by Ctrl+C before this channel";
        run.channels.push_back(c);
    }
}

// True, with the channels from `next` on marked as not done, once Ctrl+C has come.
bool StopBefore(Run& run, const Target& target, size_t next) {
    if (!Interrupted()) return false;
    run.interrupted = true;
    MarkRest(run, target, next);
    return true;
}

}  // namespace

int VerifyCommand(const QStringList& arguments) {
    Parser parser("verify", "Measure channels as found, against a limit; changes no calibration.",
                  "Drives each test point, waits for settling, reads the meter and judges the "
                  "error against the limit. Changes no calibration; the outputs end at the "
                  "range's 0 V code.",
                  true);
    AddMeterOptions(parser, false);
    if (parser.Parse(arguments, 0)) return kExitOk;
    const MeterRun options = ReadMeterRun(parser, false);
    const Target target = OpenTarget(options.board);
    Run run = NewRecord("verify", options, target);
    const std::unique_ptr<meter::Meter> m = OpenMeter(options, false, run);
    CatchInterrupt();
    PrepareRange(target, *options.range);
    const board::Board board = target.Board();
    ProgressLine progress(target.channels.size());
    for (size_t i = 0; i < target.channels.size(); ++i) {
        if (StopBefore(run, target, i)) break;
        RunChannel c;
        c.channel = target.channels[i];
        c.sha256Before = ReadSha(board, c.channel);
        progress.Show(i, c.channel, "verifying");
        procedure::Measurement measure{&board, m.get(), options.range, c.channel,
                                       options.settlingMs};
        try {
            if (!Connect(*m, options, target.identity.slot, c.channel)) {
                c.action = "not done";
                c.note = "the leads were not moved";
            } else {
                const auto points =
                    procedure::Verify(measure, options.testCodes, options.limitCounts);
                AddPoints(run, "as-found", c.channel, options.limitCounts, points);
                c.asFoundPass = c.passed = procedure::AllPass(points);
            }
        } catch (const std::runtime_error& e) {  // meter::MeterError, procedure::DriveError
            c.note = e.what();
        }
        procedure::ZeroOutputs(board, *options.range, {c.channel});
        c.sha256After = ReadSha(board, c.channel);
        if (c.sha256After != c.sha256Before) {
            c.passed = false;
            c.note +=
                (c.note.empty() ? "" : "; ") + std::string("the table changed during verification");
        }
        run.channels.push_back(c);
    }
    progress.Done();
    return Finish(run, options);
}

int AutoCommand(const QStringList& arguments) {
    Parser parser("auto", "Calibrate channels against the meter, one transaction per channel.",
                  "Backs up, verifies as found, clears, measures and fits the end points with "
                  "confirming passes, uploads the table from the fitted line and verifies as left. "
                  "A channel that fails after its clear gets its backup back (restore-last) unless "
                  "--keep-failed is given. Ctrl+C stops after the current channel.",
                  true);
    AddMeterOptions(parser, true);
    if (parser.Parse(arguments, 0)) return kExitOk;
    const MeterRun options = ReadMeterRun(parser, true);
    const Target target = OpenTarget(options.board);
    Run run = NewRecord("auto", options, target);
    const std::unique_ptr<meter::Meter> m = OpenMeter(options, true, run);
    CatchInterrupt();
    const board::Board board = target.Board();
    ProgressLine progress(target.channels.size());

    const procedure::Backup backup = procedure::BackUp(
        board, target.identity, target.channels, procedure::DefaultBackupsFolder(), ThisTool(),
        [&](size_t i, size_t) { progress.Show(i, target.channels[i], "backing up"); });
    progress.Done();
    run.backupFolder = backup.folder;
    if (!backup.AllOk()) {
        std::string why = backup.error;
        for (const auto& c : backup.channels)
            if (!c.Ok()) why += "channel " + std::to_string(c.channel) + ": " + c.error + "; ";
        throw Failure(kExitFailed, "The backup failed, so nothing was changed: " + why);
    }
    procedure::BackupManifest manifest;
    try {
        manifest = procedure::ReadManifest(backup.folder);
    } catch (const procedure::BackupError& e) {
        throw Failure(
            kExitFailed,
            std::string("The new backup cannot be read back, so nothing was changed: ") + e.what());
    }
    PrepareRange(target, *options.range);
    const platform::PrivateFolder temp(platform::TempPath(), "praxen-cal-");
    procedure::CalibrationPlan plan;
    plan.range = options.range;
    plan.testCodes = options.testCodes;
    plan.limitCounts = options.limitCounts;
    plan.settlingMs = options.settlingMs;
    plan.nplcAdjust = options.nplcAdjust;
    plan.nplcVerify = options.nplcVerify;
    plan.fitPoints = options.fitPoints;
    plan.departureLimitCounts = options.departureLimitCounts;
    plan.keepFailed = options.keepFailed;
    plan.tablePath = temp.Path() + "/Cal.txt";

    for (size_t i = 0; i < target.channels.size(); ++i) {
        if (StopBefore(run, target, i)) break;
        RunChannel c;
        c.channel = target.channels[i];
        const procedure::ChannelBackup& saved = *manifest.Find(c.channel);
        c.backupFile = saved.file;
        c.sha256Before = saved.sha256;
        progress.Show(i, c.channel, "connecting");
        bool connected = false;
        try {
            connected = Connect(*m, options, target.identity.slot, c.channel);
            if (!connected) c.note = "the leads were not moved";
        } catch (const meter::MeterError& e) {
            c.note = std::string("the meter could not be switched to the channel: ") + e.what();
        }
        if (!connected) {
            c.action = "not done";
            run.channels.push_back(c);
            if (StopBefore(run, target, i + 1)) break;
            continue;
        }
        std::vector<uint16_t> table;
        try {
            table = procedure::LoadBackupTable(manifest, saved);
        } catch (const procedure::BackupError& e) {
            c.action = "not done";
            c.note = std::string(e.what()) + "; the calibration was not touched";
            run.channels.push_back(c);
            continue;
        }
        const procedure::ChannelOutcome out = procedure::CalibrateChannel(
            board, *m, c.channel, plan, table,
            [&](const char* phase) { progress.Show(i, c.channel, phase); });
        AddPoints(run, "as-found", c.channel, options.limitCounts, out.asFound);
        AddPoints(run, "as-left", c.channel, options.limitCounts, out.asLeft);
        c.asFoundPass = !out.asFound.empty() && procedure::AllPass(out.asFound);
        c.asLeftPass = !out.asLeft.empty() && procedure::AllPass(out.asLeft);
        c.low = out.fit.low;
        c.high = out.fit.high;
        c.fitPasses = out.fit.passes;
        c.fitLastMove = out.fit.lastMove;
        c.converged = out.fit.converged;
        c.noiseLimited = out.fit.noiseLimited;
        c.fitReadings = out.fitReadings;
        const procedure::Linearity& lin = out.linearity;
        for (size_t k = 0; k < lin.points.size(); ++k)
            c.map.push_back({static_cast<uint16_t>(lin.points[k].raw), lin.volts[k],
                             lin.points[k].nominal, lin.departures[k]});
        c.largestDeparture = out.largestDeparture;
        c.action = procedure::ActionName(out.action);
        c.passed = out.Passed();
        switch (out.action) {
            case procedure::Action::Calibrated:
                break;
            case procedure::Action::None:
                c.note = out.failure + "; the calibration was not touched";
                break;
            case procedure::Action::Kept:
                c.note = out.failure + "; the new table was kept";
                break;
            case procedure::Action::Restored:
                c.note = out.failure + "; the backup was uploaded again";
                break;
            case procedure::Action::Uncalibrated:
                c.note = out.failure + "; restoring the backup failed too (" + out.restoreFailure +
                         "): the channel is left without calibration; its backup is " +
                         backup.folder + "/" + saved.file;
                std::fprintf(stderr, "channel %u: %s\n", c.channel, c.note.c_str());
                break;
        }
        procedure::ZeroOutputs(board, *options.range, {c.channel});
        c.sha256After = ReadSha(board, c.channel);
        run.channels.push_back(c);
    }
    progress.Done();
    return Finish(run, options);
}

}  // namespace cli
