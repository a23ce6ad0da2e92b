/*
 * Runs the meter's side of a calibration run: it opens the chosen meter for the run, or starts a
 * simulated meter server, measures listed channels as found before they are cleared and as left
 * after they are written, and writes the run's record, PDF report and history entry. Everything
 * learnt per channel is kept in the file-scope State, one ChannelRecord per channel.
 * MeasureAsFound, VerifyAsLeft, MeterStateOf, AsLeftText and WriteMeterRecord all share that
 * state, and each returns early until OpenRunMeter has succeeded. TMeterForm is the live panel: it
 * follows the output the main window drives, turns the bench meter's readings into judged points,
 * and offers a one-point correction and an automatic end-point trim of the listed channels. It
 * reaches the main window only through MeterHost's callbacks. ResetMeterRun deletes the panel and
 * drops the state.
 */
#include "program/MeterUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "calibration/Counts.h"
#include "calibration/Decision.h"
#include "meter/MeterError.h"
#include "platform/Files.h"
#include "procedure/Restore.h"
#include "procedure/Runs.h"
#include "procedure/WriteTables.h"
#include "program/BenchMeter.h"
#include "program/RunState.h"
#include "program/Texts.h"
#include "program/WaitUnit.h"
#include "record/Clock.h"
#include "record/MeterRun.h"
#include "record/Pdf.h"
#include "record/Registered.h"
#include "toolkit/Application.h"
#include "toolkit/DesignFont.h"
#include "toolkit/Errors.h"
#include "toolkit/Screen.h"

// The meter chosen on the command line; empty means the run has no meter, and OpenRunMeter then
// returns false. Code past that point dereferences it without checking.
std::optional<MeterChoice> MeterOption;
// The single panel: null until ShowMeterForm makes it, and set back to null by the panel's
// destructor and by ResetMeterRun.
TMeterForm* MeterForm = nullptr;

namespace {

// The unit of the wait window's estimates; QuarterSeconds rounds up to it.
constexpr int kQuarterSecondMs = 250;
// The most points a fit measures: four, then two in each confirming pass.
constexpr size_t kMostFitCodes = 4 + 2 * (procedure::kMostFitPasses - 1);
// Bounds each wait on the simulated meter: the leads command, the server's start, each wait for
// its first line, and its ending before it is killed.
constexpr int kServerStartMs = 10000;
constexpr int kFormMargin = 8;
constexpr int kFormWidth = 440;

// The toolkit's application object, used for the message boxes and questions asked here.
toolkit::Application& App() {
    return *toolkit::Application::Instance();
}

// The program's texts (CR LF line ends) as Qt texts.
QString Text(const std::string& text) {
    // Only CR LF pairs are turned into LF; a lone CR is left as it is.
    return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// `praxen-sim serve-meter` beside the program, on a free port, for this process alone.
class SimulatedMeterProcess {
  public:
    // Two steps, in order: first the tool's "leads" command for "slot:0", whose output is
    // discarded and whose exit status is not looked at. Then the server, started on port 0, which
    // must announce its port as its first line of standard output.
    explicit SimulatedMeterProcess(uint32_t slot) {
        const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/praxen-sim");
        // Its leads on the board in use; with --switch the scanner moves them on it.
        QProcess leads;
        leads.setStandardOutputFile(QProcess::nullDevice());
        leads.start(tool, {QStringLiteral("leads"), QStringLiteral("%1:0").arg(slot)});
        leads.waitForFinished(kServerStartMs);
        // The server's error output goes straight to this process's error output, so only its
        // standard output is read for the port line.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(
            tool, {QStringLiteral("serve-meter"), QStringLiteral("--port"), QStringLiteral("0")});
        if (!process_.waitForStarted(kServerStartMs))
            throw std::runtime_error(
                "the simulated meter (" + tool.toStdString() +
                ") could not be started: " + process_.errorString().toStdString());
        // Waits until a whole line is there or a wait ends without new data. If no line comes,
        // readLine gives an empty text, and the check below throws.
        while (!process_.canReadLine() && process_.waitForReadyRead(kServerStartMs)) {
        }
        const QString line = QString::fromLocal8Bit(process_.readLine()).trimmed();
        if (!line.startsWith(QStringLiteral("port ")))
            throw std::runtime_error("the simulated meter did not start: it said \"" +
                                     line.toStdString() + "\"");
        // Drops the five characters of "port ": for example "port 5025" gives "5025".
        port_ = line.mid(5).toStdString();
    }
    // Asks the server to end, and kills it if it has not ended within the bound; the member
    // QProcess is destroyed after this.
    ~SimulatedMeterProcess() {
        process_.terminate();
        if (!process_.waitForFinished(kServerStartMs)) process_.kill();
    }
    SimulatedMeterProcess(const SimulatedMeterProcess&) = delete;
    SimulatedMeterProcess& operator=(const SimulatedMeterProcess&) = delete;
    std::string Resource() const { return "tcp:127.0.0.1:" + port_; }

  private:
    QProcess process_;
    std::string port_;
};

// What the run learnt of a listed channel with the meter.
struct ChannelRecord {
    // Points measured before the channel was cleared; empty when they were not measured, and
    // asFoundNote then says why.
    std::vector<procedure::VerifyPoint> asFound;
    // The hash of the board's table before clearing, taken even when the as-found measurement is
    // skipped.
    std::string sha256Before;
    std::string asFoundNote;
    std::optional<procedure::Fit> fit;  // of the last automatic trim
    int fitReadings = 0;
    // Compared with CalPoints later: the fit counts as the channel's only while the points there
    // still equal these.
    TCalPoint fitted;  // the fit rounded, as put into CalPoints
    // Set by VerifyAsLeft for every channel the write reported, whether or not it was then
    // measured.
    bool written = false;
    std::vector<procedure::VerifyPoint> asLeft;
    std::string asLeftNote;
};

// One per run. Members are destroyed in reverse order, so the bench meter goes before the
// simulated server process it talks to.
struct MeterRunState {
    std::unique_ptr<SimulatedMeterProcess> simulated;
    std::unique_ptr<TBenchMeter> bench;
    std::string resource;
    // Offset for scanner points; SwitchPoint combines it with the channel number.
    int switchBase = meter::kDefaultSwitchBase;
    procedure::CalibrationPlan plan;
    std::vector<double> testPoints;
    record::RunMeter recordMeter;
    procedure::BoardIdentity board;
    std::string started;
    std::string runId;  // the record's identifier, made when the run starts
    std::map<int32_t, ChannelRecord> channels;
    // Set by the first meter or drive fault while measuring as found; later channels then only get
    // a note.
    bool asFoundEnded = false;  // a meter fault in the set-up: no more as found
};
// Null until OpenRunMeter succeeds; HaveMeter also needs its bench.
std::unique_ptr<MeterRunState> State;

// Rounds up: 251 ms gives (251 + 249) / 250 = 2 quarter seconds, 250 ms gives 1, and 0 ms gives 0.
int32_t QuarterSeconds(uint32_t ms) {
    return static_cast<int32_t>((ms + kQuarterSecondMs - 1) / kQuarterSecondMs);
}

// Puts the meter on a channel: the scanner, or the technician asked. False when the
// technician would rather stop.
bool ConnectChannel(meter::Meter& m, int32_t channel) {
    // With the scanner, closes the channel's point offset by switchBase and always succeeds.
    // Without it, the technician is asked to move the leads, and answering no returns false.
    if (MeterOption->useSwitch) {
        m.Close(meter::SwitchPoint(channel, State->switchBase));
        return true;
    }
    return App().AskYesNo(Text(program::MoveLeadsText(channel, DeviceIndex)),
                          QString::fromLatin1(program::kMeterTitle), toolkit::MessageIcon::Question,
                          true);
}

// The channel measured at the test points as the board holds it now. Throws
// meter::MeterError or procedure::DriveError.
std::vector<procedure::VerifyPoint> VerifyChannel(meter::Meter& m, int32_t channel) {
    // The meter is set to the verify integration time with the range's meter range, then measured
    // at each test code. The channel's output is driven back to zero afterwards.
    const procedure::CalibrationPlan& plan = State->plan;
    const board::Board board = TheBoard();
    m.ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcVerify, true, true);
    procedure::Measurement measure{&board, &m, plan.range, static_cast<uint32_t>(channel),
                                   plan.settlingMs};
    measure.sampling = plan.sampling;
    std::vector<procedure::VerifyPoint> points =
        procedure::Verify(measure, plan.testCodes, plan.limitCounts, plan.judging);
    procedure::ZeroOutputs(board, *plan.range, {static_cast<uint32_t>(channel)});
    return points;
}

QString Volts(double volts) {
    return Text(program::VoltsText(volts));
}

// The expanded uncertainty shown both as stated and converted into counts of the run's range.
QString UncertaintyText(const procedure::VerifyPoint& p) {
    return Text(program::UncertaintyText(
        p.uncertainty.stated,
        calibration::ErrorCounts(*State->plan.range, p.uncertainty.expandedVolts),
        p.uncertainty.k));
}

// The meter --meter names, opened for `plan`: the simulated meter started (anew), else a
// meter of the register or a resource string. Throws.
std::unique_ptr<meter::Meter> OpenChosenMeter(MeterRunState& state,
                                              procedure::CalibrationPlan& plan,
                                              record::RunMeter& record) {
    // The model given on the command line, if any, overrides what the meter reports.
    meter::Options options;
    options.model = MeterOption->model;
    record::MeterChoice choice;
    if (MeterOption->meter == kSimulatedMeter) {
        // Resetting first ends any earlier server before the new one starts. Assigning a new
        // pointer straight away would build the new server while the old one still runs.
        state.simulated.reset();
        state.simulated = std::make_unique<SimulatedMeterProcess>(DeviceIndex);
        choice.resource = meter::ParseResource(state.simulated->Resource());
    } else {
        choice = record::ChooseMeter(MeterOption->meter);
    }
    // The resource and switch base go into the given state even when the caller later discards the
    // meter it opens.
    state.resource = choice.resource.ToString();
    state.switchBase = choice.switchBase;
    std::unique_ptr<meter::Meter> m;
    {
        // The block lasts only while the meter is opened and recorded.
        toolkit::InputBlock block;
        // A certificate's U at the ambient the technician gave.
        m = record::OpenRecordedMeter(
            choice, options, plan, record,
            MeterOption->certificate ? MeterOption->certificate->temperatureC : std::nullopt);
    }
    const meter::Family* family = m->Identity().family;
    // A family the meter does not name passes; only a known family without a scanner command is
    // refused when the scanner is asked for.
    if (MeterOption->useSwitch && family != nullptr && !meter::HasSwitch(*family))
        throw std::runtime_error("--switch: the " + std::string(family->title) +
                                 " row has no scanner command");
    return m;
}

}  // namespace

// ---------------------------------------------------------------- the run's meter

std::string CheckMeterChoice(const MeterChoice& choice, bool simulatedBoard) {
    // Returns an empty text when the choice can run, otherwise the message to show. Checks in
    // order: a simulated meter needs the simulated board; the meter must resolve from the register
    // or a resource; a manual resource is refused; then any model given must exist, must not be
    // the manual one, and must have a scanner command when the scanner is asked for.
    if (choice.meter == kSimulatedMeter) {
        if (!simulatedBoard)
            return "--meter simulated reads the simulated board: give --simulate too.";
        return {};
    }
    meter::Resource resource;
    try {
        resource = record::ChooseMeter(choice.meter).resource;
    } catch (const std::exception& e) {  // record::RequestError, lab::ConfigError
        return e.what();
    }
    if (resource.kind == meter::Resource::Kind::Manual)
        return "--meter manual: the program reads no meter by hand; without --meter, type the "
               "error in mV.";
    if (choice.model && meter::FindFamily(*choice.model) == nullptr)
        return "--meter-model: '" + *choice.model + "' is no meter model (" + meter::FamilyKeys() +
               ").";
    if (choice.model && meter::FindFamily(*choice.model) == &meter::ManualFamily())
        return "--meter-model: 'manual' is for a meter read by hand, not an instrument.";
    if (choice.model && choice.useSwitch && !meter::HasSwitch(*meter::FindFamily(*choice.model)))
        return "--switch: the " + std::string(meter::FindFamily(*choice.model)->title) +
               " row has no scanner command; without --switch the leads are moved by hand.";
    return {};
}

// True only after OpenRunMeter has succeeded and before ResetMeterRun.
bool HaveMeter() {
    return State && State->bench;
}

// Builds the state in a local and moves it into State only at the end. A failure therefore leaves
// State as it was, and the user is shown why.
bool OpenRunMeter(const calibration::OutputRange& range) {
    if (!MeterOption) return false;
    auto state = std::make_unique<MeterRunState>();
    state->plan.range = &range;
    state->testPoints = record::DefaultTestPoints();
    // Each default test point, a percentage, becomes a code of the range.
    for (double p : state->testPoints)
        state->plan.testCodes.push_back(calibration::CodeAtPercent(p));
    try {
        // The board is queried inside the same try, so a board fault is reported like a meter
        // fault.
        const board::BoardInfo info = TheBoard().Query();
        state->board = {DeviceIndex, info.productId, info.name};
        std::unique_ptr<meter::Meter> m = OpenChosenMeter(*state, state->plan, state->recordMeter);
        state->bench = std::make_unique<TBenchMeter>(
            std::move(m), std::chrono::milliseconds(state->plan.settlingMs));
    } catch (const std::exception& e) {  // record::StepFailure, meter::MeterError, no process
        App().ShowException(Text(program::MeterNotOpenedText(MeterOption->meter, e.what())));
        return false;
    }
    // The start time and run identifier are taken once the meter is open, and kept for every
    // record written in this run.
    state->started = record::Now();
    state->runId = record::NewRunId();
    State = std::move(state);
    return true;
}

// Opens the meter again on a copy of the plan and a fresh meter record, so a failure or a
// different instrument leaves the run's plan and record untouched. The resource and switch base
// are still rewritten, and with the simulated meter the old server ends and a new one starts.
// Returns an empty text on success.
std::string ReconnectRunMeter() {
    if (!HaveMeter() || MeterForm == nullptr) return "the run has no meter";
    procedure::CalibrationPlan plan = State->plan;
    record::RunMeter record;
    std::unique_ptr<meter::Meter> m;
    try {
        m = OpenChosenMeter(*State, plan, record);
    } catch (const std::exception& e) {  // record::StepFailure, meter::MeterError, no process
        return e.what();
    }
    // Another meter on the same resource would make the run's record a lie.
    if (m->Identity().idn != State->bench->Identity().idn)
        return program::OtherMeterText(m->Identity().idn, State->bench->Identity().idn);
    auto bench =
        std::make_unique<TBenchMeter>(std::move(m), std::chrono::milliseconds(plan.settlingMs));
    // The panel moves to the new bench before State drops the old one, so it can still disconnect
    // from the old bench and turn its live readings off.
    MeterForm->UseBench(*bench);
    State->bench = std::move(bench);
    return {};
}

// One verify pass over the test codes plus two more points, in quarter seconds; 0 without a meter.
int32_t AsFoundEstimate() {
    if (!HaveMeter()) return 0;
    const procedure::CalibrationPlan& plan = State->plan;
    return QuarterSeconds(
        procedure::PassMilliseconds(plan.testCodes.size() + 2, plan.nplcVerify, plan.settlingMs));
}

int32_t AsLeftEstimate() {
    return AsFoundEstimate();
}

// The record is made by operator[] if the channel has none yet, and its hash is taken before
// anything else. After a fault, the meter is not tried again for any later channel of the set-up.
void MeasureAsFound(int32_t channel) {
    if (!HaveMeter()) return;
    ChannelRecord& record = State->channels[channel];
    record.sha256Before = procedure::BoardTableSha256(TheBoard(), static_cast<uint32_t>(channel));
    if (State->asFoundEnded) {
        record.asFoundNote = "not measured as found: the meter failed before";
        return;
    }
    try {
        TBenchMeter::Lease m(*State->bench);
        if (!ConnectChannel(*m, channel)) {
            record.asFoundNote = "not measured as found: the leads were not moved";
            return;
        }
        record.asFound = VerifyChannel(*m, channel);
    } catch (const std::runtime_error& e) {  // meter::MeterError, procedure::DriveError
        // Marks the whole as-found stage as ended, so the warning below is shown for the first
        // fault only.
        State->asFoundEnded = true;
        record.asFoundNote = std::string("not measured as found: ") + e.what();
        App().MessageBox(Text(program::AsFoundFailedText(channel, e.what())), App().Title(),
                         toolkit::MessageIcon::Warning);
    }
}

// The panel is made once and asked to dock. SetDocked keeps it floating when the host gives no
// dock callback or its window has no room. Each call shows it again.
void ShowMeterForm(const MeterHost& host) {
    if (!HaveMeter() || host.window == nullptr) return;
    if (MeterForm == nullptr) {
        MeterForm = new TMeterForm(*State->bench, host);
        MeterForm->SetDocked(true);
    }
    MeterForm->show();
}

// One lease on the bench is held for the whole loop. Each written channel is marked written and
// its old as-left points are cleared before anything is decided, so a channel never keeps points
// from an earlier write. After the first fault, every remaining channel only gets a note.
void VerifyAsLeft(const std::vector<uint32_t>& written) {
    if (!HaveMeter()) return;
    bool failed = false;
    {
        TBenchMeter::Lease m(*State->bench);
        for (size_t i = 0; i < written.size(); ++i) {
            const auto channel = static_cast<int32_t>(written[i]);
            ChannelRecord& record = State->channels[channel];
            record.written = true;
            record.asLeft.clear();
            if (failed) {
                record.asLeftNote = "not measured as left: the meter failed before";
                continue;
            }
            if (StopRequested) {
                record.asLeftNote = "not measured as left: the program was asked to stop";
                continue;
            }
            // Remaining channels times one pass: for example, 3 channels left at 12 quarter
            // seconds each shows 36.
            WaitForm->ShowEstimate(static_cast<int32_t>(written.size() - i) * AsLeftEstimate());
            try {
                if (!ConnectChannel(*m, channel)) {
                    record.asLeftNote = "not measured as left: the leads were not moved";
                    continue;
                }
                record.asLeft = VerifyChannel(*m, channel);
                record.asLeftNote.clear();
            } catch (const std::runtime_error& e) {  // meter::MeterError, procedure::DriveError
                failed = true;
                record.asLeftNote = std::string("not measured as left: ") + e.what();
            }
        }
    }
}

// A written channel shows Verified, with its worst error and pass, once it has as-left points. An
// unwritten one shows TrimmedFromMeter only while CalPoints still hold the rounded fit, so editing
// a point by hand after the trim drops the state. Any other case returns empty.
std::optional<program::DacState> MeterStateOf(int32_t channel) {
    if (!HaveMeter()) return std::nullopt;
    const auto found = State->channels.find(channel);
    if (found == State->channels.end()) return std::nullopt;
    const ChannelRecord& record = found->second;
    program::DacState state;
    if (record.written) {
        if (record.asLeft.empty()) return std::nullopt;
        state.step = program::DacState::Step::Verified;
        state.worstCounts = procedure::WorstError(record.asLeft);
        state.pass = procedure::AllWithinLimit(record.asLeft, State->plan.limitCounts);
        return state;
    }
    const TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
    if (!record.fit || record.fitted.Low != point.Low || record.fitted.High != point.High)
        return std::nullopt;
    state.step = program::DacState::Step::TrimmedFromMeter;
    state.worstCounts = record.fit->lastMove;
    return state;
}

std::string AsLeftText(int32_t channel) {
    if (!HaveMeter()) return {};
    // operator[] adds an empty record for a channel never seen, which then reads "not measured as
    // left".
    const ChannelRecord& record = State->channels[channel];
    if (record.asLeft.empty())
        return "DAC " + std::to_string(channel) + " " +
               (record.asLeftNote.empty() ? std::string("not measured as left")
                                          : record.asLeftNote) +
               ".";
    // Only points not marked as information are counted as judged.
    const auto judged = static_cast<size_t>(
        std::count_if(record.asLeft.begin(), record.asLeft.end(),
                      [](const procedure::VerifyPoint& p) { return !p.information; }));
    return program::AsLeftVerdictText(
        channel, procedure::WorstError(record.asLeft), judged,
        procedure::AllWithinLimit(record.asLeft, State->plan.limitCounts), State->plan.limitCounts);
}

// Returns the HTML report's path. On a failure it returns empty and sets `failure`; without a
// meter it returns empty and leaves `failure` untouched. `historyWarning` is set only when a
// finished run is stored.
std::string WriteMeterRecord(std::string& failure, std::string& historyWarning) {
    if (!HaveMeter()) return {};
    const std::string folder = RunFolder();
    if (folder.empty()) {
        failure = "the run has no folder";
        return {};
    }
    const procedure::CalibrationPlan& plan = State->plan;
    record::RunSettings settings;
    settings.plan = plan;
    settings.testPoints = State->testPoints;
    settings.asset = MeterOption->history.asset;
    if (const auto& details = MeterOption->certificate) {
        // The lab, the item and the conditions as praxen-cal's auto --certificate takes them.
        settings.certificate = true;
        settings.profile = details->profile;
        settings.customer = details->customer;
        settings.customerAddress = details->customerAddress;
        settings.location = details->profile ? details->profile->location : std::string();
        settings.technician = details->technician;
        settings.temperatureC = details->temperatureC;
        settings.humidityPercent = details->humidityPercent;
        settings.paper = record::ParsePaper(std::nullopt, details->profile);
    }
    // The identifier and start time are put back from the state, so every record written during
    // one run carries the same ones.
    record::Run run = record::NewRecord("desktop", settings, State->board, DacCount);
    run.id = State->runId;
    run.started = State->started;
    run.ended = record::Now();
    // Issued once every listed channel is written; before, the record says the run goes on.
    const bool allWritten = std::all_of(ListedChannels.begin(), ListedChannels.end(),
                                        [](int32_t c) { return State->channels[c].written; });
    run.meter = State->recordMeter;
    run.backupFolder = BackupFolder;
    for (const int32_t channel : ListedChannels) {
        const ChannelRecord& record = State->channels[channel];
        const TCalPoint& point = CalPoints.at(static_cast<size_t>(channel));
        procedure::ChannelResult result;
        result.channel = static_cast<uint32_t>(channel);
        result.backupFile = BackupFileOf(channel);
        result.sha256Before = record.sha256Before;
        result.done = record.written;
        procedure::ChannelOutcome& out = result.outcome;
        out.asFound = record.asFound;
        out.asLeft = record.asLeft;
        std::string note = record.asFoundNote;
        auto add = [&note](const std::string& more) {
            if (more.empty()) return;
            note += (note.empty() ? "" : "; ") + more;
        };
        // The fit stands in the record only where the points written are its own.
        if (record.fit && record.fitted.Low == point.Low && record.fitted.High == point.High) {
            out.fit = *record.fit;
            out.fitReadings = record.fitReadings;
        } else {
            out.fit.low = point.Low;
            out.fit.high = point.High;
            const TCalPoint& read = ReadPoints.at(static_cast<size_t>(channel));
            if (point.Low == read.Low && point.High == read.High)
                add("the end points were left as set up, not trimmed");
            else
                add(record.fit ? "the end points were trimmed by hand after the automatic trim"
                               : "the end points were trimmed by hand");
        }
        if (!record.written) {
            add("not written");
        } else {
            // The hash after writing is that of the linear table between the two points as they
            // stand now.
            result.sha256After =
                procedure::TableSha256(procedure::LinearTable(point.Low, point.High));
            out.trialMeasured = !out.asLeft.empty();
            out.trialWorst = procedure::WorstError(out.asLeft);
            // A written channel without as-left points is kept, with the reason it was not
            // measured as its failure; one point beyond the limit also keeps it.
            if (out.asLeft.empty()) {
                out.action = procedure::Action::Kept;
                out.failure = record.asLeftNote;
            } else if (procedure::AllWithinLimit(out.asLeft, plan.limitCounts)) {
                out.action = procedure::Action::Calibrated;
            } else {
                out.action = procedure::Action::Kept;
                out.failure = "an as-left point is beyond the limit";
            }
        }
        result.note = note;
        record::AddRunChannel(run, result, plan.limitCounts);
    }
    // With any listed channel unwritten, the end time is cleared, so the record stays a draft.
    // With all written but no as-left measurement, it becomes a report numbered after the run
    // folder's name.
    if (run.certificate.isCertificate && !allWritten) {
        run.ended.clear();  // a draft only of the finished run: approve refuses this one
    } else if (run.certificate.isCertificate && !run.MeasuredAsLeft()) {
        // A failed attempt: a report, never a certificate.
        run.certificate.isCertificate = false;
        run.certificate.draft = false;
        run.certificate.number = platform::Utf8(platform::FsPath(folder).filename());
    }
    // A report is issued when it is finished; a certificate when it is approved.
    if (allWritten && !run.certificate.isCertificate) run.certificate.issued = run.ended;
    std::string sha256;
    try {
        // The hash returned here is printed into the PDF; a file error ends the call with nothing
        // written to the history.
        sha256 = record::WriteRunRecord(run, folder);
    } catch (const platform::FileError& e) {
        failure = e.what();
        return {};
    }
    // The same record as PDF, on the lab's paper; without it the report stands all the same.
    try {
        // With certificate details, the PDF uses the paper chosen for the certificate; otherwise
        // it uses the lab profile's paper.
        record::WritePdf(run, sha256, folder + "/report.pdf",
                         MeterOption->certificate
                             ? run.certificate.paper
                             : record::ParsePaper(std::nullopt, lab::LoadProfile()));
    } catch (const std::exception& e) {  // lab::ConfigError, platform::FileError
        std::fprintf(stderr, "praxen-abscal: the report's PDF was not written: %s\n", e.what());
    }
    // Only the finished run goes into the history: the record after the set-up has no as left.
    if (allWritten) {
        historyWarning = record::StoreFinishedRun(MeterOption->history, folder);
        if (MeterForm != nullptr && MeterForm->AssetLabel != nullptr)
            MeterForm->AssetLabel->setText(Text(record::AssetStatus(MeterOption->history)));
    }
    return folder + "/report.html";
}

// The panel goes before the state because it points at the state's bench. Its destructor also
// clears MeterForm.
void ResetMeterRun() {
    delete MeterForm;
    MeterForm = nullptr;
    State.reset();
}

// ---------------------------------------------------------------- the window

TMeterForm::TMeterForm(TBenchMeter& bench, MeterHost host)
    : QWidget(host.window, Qt::Tool), bench_(&bench), host_(std::move(host)) {
    // The window is a tool window owned by the host window; its font is the host's.
    setWindowTitle(QString::fromLatin1(program::kMeterTitle));
    setFont(host_.window->font());
    // The main window keeps the focus: the technician trims there.
    setAttribute(Qt::WA_ShowWithoutActivating);

    auto* grid = new QGridLayout;
    // Each call appends a caption and a value label at the next free grid row, and stores the
    // value label through the reference.
    auto row = [&](const char* caption, QLabel*& value) {
        const int r = grid->rowCount();
        grid->addWidget(new QLabel(QString::fromUtf8(caption), this), r, 0,
                        Qt::AlignLeft | Qt::AlignTop);
        value = new QLabel(this);
        value->setTextInteractionFlags(Qt::NoTextInteraction);
        grid->addWidget(value, r, 1);
    };
    row("Meter:", IdentityLabel);
    row("Output:", OutputLabel);
    row("Reading:", ReadingLabel);
    row("Nominal:", NominalLabel);
    row("Error:", ErrorLabel);
    row("Verdict:", VerdictLabel);
    // The asset row exists only when an asset is named; otherwise AssetLabel stays null, and both
    // this file and WriteMeterRecord check for that.
    if (!MeterOption->history.asset.empty()) {
        row("Asset:", AssetLabel);
        AssetLabel->setWordWrap(true);
    }
    grid->setColumnStretch(1, 1);
    // A long reading, fault or identity wraps within the window.
    ReadingLabel->setWordWrap(true);
    IdentityLabel->setWordWrap(true);

    // The default button while floating; SetDocked turns that off when docked.
    CorrectButton = new QPushButton(QString::fromLatin1(program::kCorrectFromMeterCaption), this);
    TrimAllButton = new QPushButton(QString::fromLatin1(program::kTrimAllCaption), this);
    CorrectButton->setDefault(true);
    ReconnectButton = new QPushButton(QString::fromLatin1(program::kReconnectCaption), this);
    // Shown only while the meter is lost.
    ReconnectButton->hide();
    DockButton = new QPushButton(QString::fromLatin1(program::kDockCaption), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(CorrectButton);
    buttons->addWidget(TrimAllButton);
    buttons->addWidget(ReconnectButton);
    buttons->addStretch(1);
    buttons->addWidget(DockButton);

    StatusLabel = new QLabel(this);
    StatusLabel->setWordWrap(true);
    // Room for two lines from the start: a longer status must not squeeze the values.
    StatusLabel->setMinimumHeight(2 * StatusLabel->fontMetrics().lineSpacing());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFormMargin, kFormMargin, kFormMargin, kFormMargin);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    layout->addWidget(StatusLabel);
    layout->addStretch(1);
    // The fixed width is also what RoomToDock asks the host window to have room for.
    setFixedWidth(kFormWidth);

    // The board's last calibration and due date, when the technician named its asset.
    if (AssetLabel != nullptr) AssetLabel->setText(Text(record::AssetStatus(MeterOption->history)));
    ReadingLabel->setText(QStringLiteral("\u2014"));

    // The buttons' accelerators work from the main window too: the technician trims there.
    for (QPushButton* button : {CorrectButton, TrimAllButton, ReconnectButton}) {
        const QKeySequence key = QKeySequence::mnemonic(button->text());
        button->setShortcut(QKeySequence());
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::ApplicationShortcut);
        toolkit::On(shortcut, &QShortcut::activated, this, [button] {
            if (button->isEnabled() && button->isVisible()) button->click();
        });
    }
    toolkit::On(CorrectButton, &QPushButton::clicked, this, [this] { CorrectFromMeterClick(); });
    toolkit::On(TrimAllButton, &QPushButton::clicked, this, [this] { TrimAllClick(); });
    toolkit::On(ReconnectButton, &QPushButton::clicked, this, [this] { ReconnectClick(); });
    toolkit::On(DockButton, &QPushButton::clicked, this, [this] { DockButtonClick(); });
    // Connects to the bench's signals and shows the channel and level the host drives now.
    UseBench(*bench_);
}

// Clears the global only when it points here, so a panel deleted by its owner leaves no dangling
// pointer.
TMeterForm::~TMeterForm() {
    if (MeterForm == this) MeterForm = nullptr;
}

// Needs State. For a cleared channel, the maximum and minimum levels give the range's ends, and
// any other level the midpoint: a range of -10 to +10 V gives 0 V.
double TMeterForm::LevelNominal() const {
    const calibration::OutputRange& range = *State->plan.range;
    // A channel that holds a table (written, or never cleared) puts out its code's nominal
    // voltage; only a cleared one puts out the level's at its raw points.
    if (UncalibratedChannels.count(channel_) == 0) return calibration::NominalVolts(range, code_);
    switch (level_) {
        case calibration::kLevelMax:
            return range.MaxVolts();
        case calibration::kLevelMin:
            return range.MinVolts();
        default:
            return (range.MaxVolts() + range.MinVolts()) / 2;
    }
}

void TMeterForm::OutputDriven(int32_t channel, int level, uint16_t code) {
    // Remembered for the live reading, the correction and the buttons.
    channel_ = channel;
    level_ = level;
    code_ = code;
    if (MeterOption->useSwitch)
        bench_->SetSwitchPoint(meter::SwitchPoint(channel, State->switchBase));
    // A new generation makes OnReading drop readings taken before this output was driven, and the
    // window of live readings starts empty.
    generation_ = bench_->OutputChanged();
    live_.clear();
    livePoint_.reset();
    const bool throughTable = UncalibratedChannels.count(channel) == 0;
    OutputLabel->setText(Text(program::OutputText(channel, level, code, throughTable)));
    NominalLabel->setText(Text(program::NominalText(LevelNominal(), code, throughTable)));
    ReadingLabel->setText(Text(program::SettlingText()));
    ErrorLabel->clear();
    if (host_.showLevelError) host_.showLevelError(level, {});
    VerdictLabel->clear();
    const bool cleared = UncalibratedChannels.count(channel) != 0;
    const bool oneSide = level != calibration::kLevelMid;
    EnableButtons();
    // While the meter is lost, the lost text replaces the settling text, and the status keeps the
    // reconnect hint.
    if (lost_) {
        ReadingLabel->setText(Text(program::MeterLostText({})));
        return;
    }
    // During a trim, the status belongs to the trim.
    if (!trimming_)
        StatusLabel->setText(Text(program::OutputStatusText(channel, !cleared, oneSide)));
}

void TMeterForm::ShowPoint(const procedure::VerifyPoint& p, const QString& how) {
    ReadingLabel->setText(Volts(p.measured) + QStringLiteral("   ") + how);
    NominalLabel->setText(
        Text(program::NominalText(p.nominal, p.code, UncalibratedChannels.count(channel_) == 0)));
    ErrorLabel->setText(Text(program::ErrorText(p.errorVolts, p.errorCounts)));
    // The error beside the main window's level buttons is left alone during a trim.
    if (host_.showLevelError && !trimming_)
        host_.showLevelError(level_, program::LevelErrorText(p.errorCounts));
    VerdictLabel->setText(
        Text(program::VerdictText(calibration::VerdictName(p.verdict),
                                  UncertaintyText(p).toStdString(), State->plan.limitCounts)));
}

void TMeterForm::OnReading(quint64 generation, double volts, double rangeVolts, double nplc) {
    // Drops readings of an earlier output, before any channel is shown, and during a trim, which
    // reads the meter itself.
    if (generation != generation_ || channel_ < 0 || trimming_) return;
    // Any fresh reading ends the lost state by itself, with no reconnect needed.
    if (lost_) {
        // The transport found the meter again by itself.
        lost_ = false;
        ReconnectButton->hide();
        StatusLabel->clear();
        EnableButtons();
    }
    live_.push_back(volts);
    // A rolling window of at most max(sampling.most, 2) readings: with most = 5, the sixth reading
    // pushes out the first.
    const auto most = static_cast<size_t>(std::max(State->plan.sampling.most, 2));
    if (live_.size() > most) live_.erase(live_.begin());
    procedure::Sample sample;
    sample.volts = live_;
    double sum = 0;
    for (double v : live_) sum += v;
    sample.mean = sum / static_cast<double>(live_.size());
    sample.stddev = calibration::SampleStddev(live_);
    // Judged like a sampled point, with the window's mean and spread, at the meter's range
    // reported with the reading.
    livePoint_ =
        procedure::JudgePoint(*State->plan.range, code_, LevelNominal(), sample, rangeVolts, false,
                              State->plan.limitCounts, State->plan.judging);
    // The integration time in ms is nplc / line frequency × 1000: 1 NPLC at 50 Hz gives 20 ms.
    ShowPoint(*livePoint_, Text(program::LiveReadingText(
                               live_.size(), nplc, nplc / procedure::kLineHz * 1000, rangeVolts)));
}

void TMeterForm::UseBench(TBenchMeter& bench) {
    // Only a different bench is disconnected and set not live. In the constructor, bench_ already
    // points at the given bench, so this is skipped.
    if (bench_ != &bench) {
        disconnect(bench_, nullptr, this, nullptr);
        bench_->SetLive(false);
    }
    bench_ = &bench;
    connect(bench_, &TBenchMeter::Reading, this, &TMeterForm::OnReading);
    connect(bench_, &TBenchMeter::ReadingFailed, this, &TMeterForm::OnReadingFailed);
    lost_ = false;
    ReconnectButton->hide();
    // The identity has no blanks: it may wrap after each of its commas (a zero-width space),
    // within the window, and reads as the meter gave it.
    QString identity = Text(bench_->Identity().idn);
    identity.replace(QLatin1Char(','), QStringLiteral(",\u200B"));
    IdentityLabel->setText(identity + QStringLiteral("\n") + Text(State->resource));
    // Live readings run only while the panel is visible; showEvent and hideEvent keep that true
    // later.
    bench_->SetLive(isVisible());
    const int32_t channel = host_.currentChannel();
    const int level = host_.currentLevel();
    // The code shown comes from CalPoints through the level, as the host drives it. Nothing is
    // driven here; only the panel's state is set.
    if (channel >= 0 && level >= 0) {
        const TCalPoint& p = CalPoints.at(static_cast<size_t>(channel));
        OutputDriven(channel, level, calibration::LevelCode(level, p.Low, p.High));
    }
    EnableButtons();
}

// Correct needs a cleared channel at its maximum or minimum level; none of the buttons but Dock
// react to trimming alone. Dock stays enabled when docked, so the panel can float again, and
// otherwise needs room.
void TMeterForm::EnableButtons() {
    const bool cleared = UncalibratedChannels.count(channel_) != 0;
    const bool oneSide = level_ == calibration::kLevelMax || level_ == calibration::kLevelMin;
    CorrectButton->setEnabled(!lost_ && !trimming_ && cleared && oneSide);
    TrimAllButton->setEnabled(!lost_ && !trimming_);
    DockButton->setEnabled(!trimming_ && (docked_ || RoomToDock()));
}

// Clears everything judged from the lost meter and offers Reconnect.
void TMeterForm::MeterLost(const QString& why) {
    lost_ = true;
    ReadingLabel->setText(Text(program::MeterLostText(why.toStdString())));
    ErrorLabel->clear();
    if (host_.showLevelError) host_.showLevelError(level_, {});
    VerdictLabel->clear();
    livePoint_.reset();
    EnableButtons();
    ReconnectButton->show();
    StatusLabel->setText(Text(program::ReconnectHintText()));
    Regrow();
}

// Docked, the host is asked to dock it again, so its frame takes the new size.
void TMeterForm::Regrow() {
    // Room for lines that wrapped, within the screen.
    if (docked_) {
        host_.dock(this);
        return;
    }
    adjustSize();
    toolkit::KeepOnScreen(this);
}

// The host's own width leaves out the docked panel. For example, a host 1000 wide with the panel
// docked counts 1000 - 440 = 560, and room needs at least 560 + 440 = 1000.
bool TMeterForm::RoomToDock() const {
    const QWidget* owner = host_.window;
    const int ownWidth = owner->width() - (docked_ ? width() : 0);
    return toolkit::ClientRoom(owner).width() >= ownWidth + kFormWidth;
}

// Docking is refused without a dock callback, and first docking also needs room. Undocking makes
// it a tool window of the host again; placed_ is reset, so the next show places it beside the
// host, and it is shown again if it was visible.
void TMeterForm::SetDocked(bool docked) {
    if (!host_.dock) docked = false;
    if (docked && !docked_ && !RoomToDock()) docked = false;
    if (docked != docked_) {
        const bool wasShown = isVisible();
        docked_ = docked;
        if (docked) {
            host_.dock(this);
        } else {
            host_.dock(nullptr);
            setParent(host_.window, Qt::Tool);
            // Beside the main window once shown.
            placed_ = false;
            if (wasShown) show();
        }
    }
    CorrectButton->setDefault(!docked_);
    UpdateFocusPolicy();
    DockButton->setText(
        QString::fromLatin1(docked_ ? program::kFloatCaption : program::kDockCaption));
    EnableButtons();
}

// Docked, the buttons take no focus; floating, they take Tab and clicks.
void TMeterForm::UpdateFocusPolicy() {
    // Docked, the main window's keyboard rules stay its own: its Tab order (which would
    // otherwise run on into these buttons) and its default button; they take clicks and
    // their accelerators.
    const Qt::FocusPolicy policy = docked_ ? Qt::NoFocus : Qt::StrongFocus;
    for (QPushButton* button : {CorrectButton, TrimAllButton, ReconnectButton, DockButton})
        button->setFocusPolicy(policy);
}

void TMeterForm::DockButtonClick() {
    if (trimming_) return;
    SetDocked(!docked_);
    // A panel just undocked leaves the keyboard with the main window.
    if (!docked_) host_.window->activateWindow();
}

void TMeterForm::ReconnectClick() {
    std::string why;
    {
        const toolkit::BusyCursor busy;
        // On success, ReconnectRunMeter has already called UseBench, which ends the lost state and
        // hides the button.
        why = ReconnectRunMeter();
    }
    if (!why.empty()) {
        StatusLabel->setText(Text(program::NotReconnectedText(why)));
        return;
    }
    StatusLabel->setText(Text(program::ReconnectedText()));
    Regrow();
}

// A lost link outside a trim marks the meter lost once, whatever the generation. Other failures
// are shown only for the current output, not while lost, and not during a trim.
void TMeterForm::OnReadingFailed(quint64 generation, const QString& why, bool linkLost) {
    if (linkLost && !trimming_) {
        if (!lost_) MeterLost(why);
        return;
    }
    if (lost_ || generation != generation_ || trimming_) return;
    ReadingLabel->setText(Text(program::NoReadingText(why.toStdString())));
}

void TMeterForm::CorrectFromMeterClick() {
    // Acts only on a shown channel at its maximum or minimum level; the maximum corrects the high
    // point, the minimum the low one.
    if (trimming_ || channel_ < 0) return;
    if (level_ != calibration::kLevelMax && level_ != calibration::kLevelMin) return;
    const int side = level_ == calibration::kLevelMax ? kSideHigh : kSideLow;
    const int32_t channel = channel_;
    procedure::VerifyPoint point;
    try {
        toolkit::InputBlock block;
        const toolkit::BusyCursor busy;
        StatusLabel->setText(Text(program::ReadingMeterText(channel, level_)));
        // Painted now, since the readings below hold the event loop.
        StatusLabel->repaint();
        TBenchMeter::Lease m(*bench_);
        const board::Board board = TheBoard();
        procedure::Measurement measure{&board, &*m, State->plan.range,
                                       static_cast<uint32_t>(channel), State->plan.settlingMs};
        measure.sampling = State->plan.sampling;
        // Repeated readings at the level's code, as praxen-cal takes them at a point.
        const procedure::Sample sample = measure.SampleAt(code_);
        point = procedure::JudgePoint(*State->plan.range, code_, LevelNominal(), sample,
                                      measure.rangeVolts, false, State->plan.limitCounts,
                                      State->plan.judging);
    } catch (const meter::MeterError& e) {
        StatusLabel->clear();
        // Faults other than a lost link go on to the caller unchanged. A lost link marks the panel
        // first, then goes on as a runtime error with the lost text.
        if (e.kind() != meter::MeterError::Kind::LinkLost) throw;
        MeterLost(Text(e.what()));
        throw std::runtime_error(program::MeterLostText(e.what()));
    }
    // Kept as the last correction taken from the meter.
    lastCorrection_ = point;
    // As typing the error and clicking "Correct mV Error" would do it.
    host_.correctByMillivolts(channel, side, point.errorVolts * 1000);
    ShowPoint(point, Text(program::CorrectedFromText(point.readings)));
    StatusLabel->setText(Text(program::CorrectedText(side, channel, point.errorVolts * 1000)));
}

void TMeterForm::ShowTrimReading(int32_t channel, uint16_t code, double volts) {
    // Remembered so the stop message can name the channel under way.
    trimChannel_ = channel;
    OutputLabel->setText(Text(program::TrimPointText(channel, code)));
    NominalLabel->setText(Volts(calibration::NominalVolts(*State->plan.range, code)));
    ReadingLabel->setText(Volts(volts));
    ErrorLabel->clear();
    VerdictLabel->clear();
    // Painted now: the trim holds the event loop until it ends.
    App().ProcessMessages();
}

// Only sets a flag: the trim loop looks at it before each channel, so the channel under way still
// ends.
void TMeterForm::AskStop() {
    if (!trimming_) return;
    stopAsked_ = true;
    StatusLabel->setText(Text(program::StoppingText(trimChannel_)));
}

void TMeterForm::TrimAllClick() {
    if (trimming_) return;
    trimming_ = true;
    stopAsked_ = false;
    CorrectButton->setEnabled(false);
    TrimAllButton->setEnabled(false);
    DockButton->setEnabled(false);
    // Docked, the main window's control that had the focus has it again afterwards.
    const QPointer<QWidget> focusedBefore = QApplication::focusWidget();
    const int32_t shownChannel = host_.currentChannel();
    const int shownLevel = host_.currentLevel();
    const procedure::CalibrationPlan& plan = State->plan;
    // One fit's worst case, the most points a fit measures at the adjust integration time, in
    // quarter seconds per channel.
    const int32_t perChannel = QuarterSeconds(
        procedure::PassMilliseconds(kMostFitCodes, plan.nplcAdjust, plan.settlingMs));
    std::vector<int32_t> trimmed;
    std::vector<int32_t> notConverged;
    std::string fault;
    std::string lostWhy;  // the connection to the meter went away
    int32_t faultChannel = -1;
    bool leadsRefused = false;
    {
        // Input to the main window is dropped; this window takes Esc and its close box.
        toolkit::InputBlock block(this);
        // The panel takes the keyboard so its Esc and close box can ask the trim to stop.
        if (isVisible()) activateWindow();
        // Docked, Esc reaches this panel only with the focus in it.
        if (docked_) setFocus(Qt::OtherFocusReason);
        TBenchMeter::Lease m(*bench_);
        const board::Board board = TheBoard();
        for (size_t i = 0; i < ListedChannels.size(); ++i) {
            WaitForm->ShowEstimate(static_cast<int32_t>(ListedChannels.size() - i) * perChannel);
            // Checked after the estimate is shown and before each channel, so a stop never ends a
            // channel half trimmed.
            if (stopAsked_ || StopRequested) break;
            const int32_t channel = ListedChannels[i];
            // The main window and this one show the channel being trimmed.
            host_.showChannel(channel, ZeroLevelIndex);
            StatusLabel->setText(
                Text(program::TrimmingText(channel, static_cast<int>(i), ListedChannels.size())));
            try {
                if (!ConnectChannel(*m, channel)) {
                    leadsRefused = true;
                    break;
                }
                // The trim reads at the adjust integration time; the meter goes back to the verify
                // one below.
                m->ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcAdjust, true, true);
                procedure::Measurement measure{&board, &*m, plan.range,
                                               static_cast<uint32_t>(channel), plan.settlingMs};
                measure.sampling = plan.sampling;
                measure.onReading = [this, channel](uint16_t code, double volts) {
                    ShowTrimReading(channel, code, volts);
                };
                const procedure::Fit fit = procedure::FitEndPoints(measure);
                // The output is driven back to zero whatever the fit gave.
                procedure::ZeroOutputs(board, *plan.range, {static_cast<uint32_t>(channel)});
                // A fit that did not converge or was clipped leaves CalPoints and the channel's
                // record as they were.
                if (!fit.converged || fit.clipped) {
                    notConverged.push_back(channel);
                    continue;
                }
                ChannelRecord& record = State->channels[channel];
                record.fit = fit;
                record.fitReadings = measure.readings;
                // Rounded to the nearest count, then clamped to the count range: a low point of
                // 12.6 gives 13.
                record.fitted = {calibration::ClampCount(std::llround(fit.low)),
                                 calibration::ClampCount(std::llround(fit.high))};
                CalPoints.at(static_cast<size_t>(channel)) = record.fitted;
                trimmed.push_back(channel);
            } catch (const meter::MeterError& e) {
                // Any fault ends the whole trim. A lost link is remembered so the meter is not set
                // up again and the message says it was lost.
                fault = e.what();
                faultChannel = channel;
                lostWhy = e.kind() == meter::MeterError::Kind::LinkLost ? e.what() : "";
                break;
            } catch (const std::runtime_error& e) {  // procedure::DriveError
                fault = e.what();
                faultChannel = channel;
                break;
            }
        }
        // Sets the verify integration time again, so the live readings that follow match a verify
        // pass.
        try {
            if (lostWhy.empty())
                m->ConfigureDcVolts(plan.range->MeterRangeVolts(), plan.nplcVerify, true, true);
        } catch (const meter::MeterError& e) {
            // Otherwise the live reading shows what the meter does now.
            if (e.kind() == meter::MeterError::Kind::LinkLost) lostWhy = e.what();
        }
    }
    WaitForm->hide();
    // Cleared before the host redrives the output, so the live reading and status work again.
    trimming_ = false;
    // A connection lost during the trim: the live reading tells whether it is back.
    EnableButtons();
    // Back to the channel and level the technician had chosen, with its counts as they are now.
    if (shownChannel >= 0) host_.showChannel(shownChannel, shownLevel);
    if (host_.currentChannel() >= 0) host_.outputLevel(host_.currentChannel());
    if (!docked_)
        CorrectButton->setFocus();
    else if (focusedBefore)
        focusedBefore->setFocus(Qt::OtherFocusReason);
    // The stop flag is read for the summary before it is reset.
    StatusLabel->setText(Text(program::TrimmedText(trimmed, stopAsked_, leadsRefused)));
    stopAsked_ = false;
    if (!notConverged.empty())
        App().MessageBox(Text(program::FitFailedText(notConverged)), App().Title(),
                         toolkit::MessageIcon::Warning);
    if (faultChannel >= 0)
        App().ShowException(Text(program::TrimMeterFailedText(
            faultChannel, lostWhy.empty() ? fault : program::MeterLostText(fault))));
    host_.window->activateWindow();
}

void TMeterForm::PlaceBesideOwner() {
    // Needs a parent on a screen; without a screen the panel stays where it is.
    QWidget* owner = parentWidget();
    const QScreen* screen = owner->screen();
    if (screen == nullptr) return;
    const QRect free = screen->availableGeometry();
    const QRect main = owner->frameGeometry();
    // This window's frame is not known before the window manager has drawn it: the owner's
    // stands in for it.
    const QRect client = owner->geometry();
    // The owner's frame margins, taken as this window's. For example, a frame at (100, 50) with
    // its client at (108, 80) gives margins of 8 on the left and 30 on top.
    const QMargins frame(client.left() - main.left(), client.top() - main.top(),
                         main.right() - client.right(), main.bottom() - client.bottom());
    const QSize inner = size().expandedTo(sizeHint());
    const QSize outer = inner.grownBy(frame);
    // Beside the main window, never over it: right, left, below, above, the first with room.
    const QPoint places[] = {
        {main.right() + 1, main.top()},
        {main.left() - outer.width(), main.top()},
        {main.left(), main.bottom() + 1},
        {main.left(), main.top() - outer.height()},
    };
    // The fallback used when no side fits: below the owner, no further left than the screen.
    QPoint at(std::max(free.left(), main.left()), main.bottom() + 1);
    for (const QPoint& place : places) {
        if (free.contains(QRect(place, outer))) {
            at = place;
            break;
        }
    }
    // No side with room for all of it: below, where most of it shows, still not over it,
    // and never past the screen's edge.
    setGeometry(QRect(at + QPoint(frame.left(), frame.top()), inner));
    toolkit::KeepOnScreen(this);
}

// Placed beside the owner once per floating spell; SetDocked resets placed_ when the panel floats
// again.
void TMeterForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_ && !docked_) {
        placed_ = true;
        adjustSize();
        PlaceBesideOwner();
    }
    bench_->SetLive(true);
}

// Stops live readings while hidden, so the meter is not polled for a panel nobody sees.
void TMeterForm::hideEvent(QHideEvent* event) {
    bench_->SetLive(false);
    QWidget::hideEvent(event);
}

// Closing during a trim asks it to stop; outside a trim the close goes on as usual.
void TMeterForm::closeEvent(QCloseEvent* event) {
    AskStop();
    QWidget::closeEvent(event);
}

// Esc during a trim asks it to stop and is not passed on; at other times the widget's own handling
// applies.
void TMeterForm::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && trimming_) {
        AskStop();
        return;
    }
    QWidget::keyPressEvent(event);
}
