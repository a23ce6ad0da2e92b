// verify and auto: the commands that measure with the bench meter and keep a run record.
#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "board/Protocol.h"
#include "calibration/Decision.h"
#include "calibration/Fit.h"
#include "calibration/FreeText.h"
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "cli/Session.h"
#include "lab/Lab.h"
#include "meter/Meter.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Calibrate.h"
#include "procedure/Journal.h"
#include "procedure/Measure.h"
#include "procedure/Runs.h"
#include "record/Clock.h"
#include "record/Errors.h"
#include "record/Filing.h"
#include "record/MeterRun.h"
#include "record/Pdf.h"
#include "record/Registered.h"
#include "record/RunRecord.h"

namespace cli {
namespace {

using record::ParsePaper;
using record::RegisteredMeterNamed;
using record::RegisteredResource;
using record::Run;
using record::RunChannel;
using record::RunMeter;
using record::RunPoint;

// These are the default integration times of the fit's readings and of the verifying readings;
// --nplc-adjust and --nplc-verify override them within 0.001 to kMostNplc.
constexpr double kNplcAdjust = 1;
constexpr double kNplcVerify = 10;
// The kMost constants are the upper bounds handed to ParseNumber and ParseWhole, so a larger value
// is refused as a usage error. Each lower bound is given at its call.
constexpr double kMostNplc = 100;
constexpr uint32_t kMostSettlingMs = 60000;
constexpr double kMostLimitCounts = 1000;
constexpr uint32_t kMostReadings = 1000;
constexpr double kMostNoiseTargetCounts = 10;
constexpr double kMostAddedMicrovolts = 1e6;
constexpr double kMostPpm = 1e5;
// Multiplying by this turns µV into V, as for --extra-uncertainty-uv. Dividing by it turns V into
// µV, as in PrintBinaryNeeds' figures.
constexpr double kMicro = 1e-6;

// A meter run as the command line gives it: its settings and the board options.
struct MeterRun : record::RunSettings {
    // These options find and open the board. Finish also reads json from them, and
    // RestoreCommandLine reads simulate and the library path.
    BoardOptions board;
};

// verify and auto share every option here. adjusting adds auto's fit and table options, which
// ReadMeterRun reads only when adjusting is true.
void AddMeterOptions(Parser& parser, bool adjusting) {
    auto& q = parser.Qt();
    q.addOptions({
        {QStringLiteral("meter"),
         QString::fromStdString("The meter: the name of a meter in meters.toml (praxen-cal "
                                "meters list), or " +
                                meter::ResourceForms() + " (required)."),
         QStringLiteral("name|resource")},
        {QStringLiteral("allow-overdue"),
         QStringLiteral("Run with a registered meter past its due date; the report says so.")},
        {QStringLiteral("certificate"),
         QStringLiteral("Make a draft calibration certificate, which praxen-cal approve issues: "
                        "needs the lab profile (lab.toml), a registered meter, --asset, "
                        "--technician and --temperature.")},
        {QStringLiteral("asset"),
         QStringLiteral("The board's asset or serial number as the lab labels it (the device "
                        "library reads none)."),
         QStringLiteral("id")},
        {QStringLiteral("customer"), QStringLiteral("The customer, for the record."),
         QStringLiteral("name")},
        {QStringLiteral("customer-address"),
         QStringLiteral("The customer's address or contact, for the certificate (default: the "
                        "lab profile's [customers] entry of --customer)."),
         QStringLiteral("text")},
        {QStringLiteral("limit-source"),
         QStringLiteral("Where the limit comes from, for the certificate (default: the "
                        "lab profile's procedure.limit_source, else its procedure)."),
         QStringLiteral("text")},
        {QStringLiteral("location"),
         QStringLiteral("Where the calibration is done (default: the lab profile's location)."),
         QStringLiteral("place")},
        {QStringLiteral("pdf"), QStringLiteral("Write the report as PDF to <out> too."),
         QStringLiteral("out")},
        {QStringLiteral("paper"),
         QStringLiteral("The PDF's paper: A4 or Letter (default: the lab profile's, else A4)."),
         QStringLiteral("size")},
        {QStringLiteral("meter-model"),
         QString::fromStdString("The meter's command set in place of the one *IDN? picks: " +
                                meter::FamilyKeys() + "."),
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
        {QStringLiteral("decision"),
         QStringLiteral("The decision rule: guarded (default: the acceptance zone shrunk by the "
                        "uncertainty U) or simple (|error| <= limit, with the TUR stated)."),
         QStringLiteral("rule")},
        {QStringLiteral("meter-calibrated"),
         QStringLiteral("The meter's calibration date, YYYY-MM-DD, or its local time, "
                        "YYYY-MM-DDTHH:MM: picks the data sheet's 24-hour (a time within 24 "
                        "hours needed), 90-day or 1-year figure (default: 1 year)."),
         QStringLiteral("date")},
        {QStringLiteral("acal"),
         QStringLiteral("Run the meter's auto-calibration (ACAL DCV) before the run, where its "
                        "row has one; the record says when. A row whose figures hold only "
                        "after it (the 3458A) states none without it.")},
        {QStringLiteral("meter-accuracy"),
         QStringLiteral("The meter's accuracy as ppm of reading and ppm of range, for a meter "
                        "whose row states none (or in place of the row's)."),
         QStringLiteral("ppm,ppm")},
        {QStringLiteral("extra-uncertainty-uv"),
         QStringLiteral("A standard uncertainty (k = 1) in µV added to every point's budget "
                        "(leads, thermal EMF, ...)."),
         QStringLiteral("uv")},
        {QStringLiteral("max-readings"),
         QStringLiteral("The most readings at a point (default 16; at least 2 are taken)."),
         QStringLiteral("n")},
        {QStringLiteral("noise-target"),
         QStringLiteral("Readings are taken until the standard deviation of their mean is at "
                        "most this, in counts (default 0.05)."),
         QStringLiteral("counts")},
    });
    AddHistoryOptions(parser, false);  // --asset is the certificate's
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
            {QStringLiteral("accept-cleared"),
             QStringLiteral("Calibrate a channel that holds no calibration (its backup then "
                            "restores none).")},
        });
}

// A free-text option as it will stand on the terminal, the report and the certificate: no
// control character (no forged line, no escape sequence) and no text turned around.
std::optional<std::string> FreeText(const Parser& parser, const char* name) {
    // An absent option comes back as nullopt so that each caller picks its own default. A present
    // value that calibration::FreeTextFault finds anything in becomes a usage error naming the
    // option.
    const auto value = parser.Value(name);
    if (!value) return value;
    if (const std::string fault = calibration::FreeTextFault(*value); !fault.empty())
        throw UsageError("--" + std::string(name) + ": holds " + fault);
    return value;
}

// The profile, the item, the authorisation and the paper: read before anything else.
void ReadLab(const Parser& parser, MeterRun& run) {
    // run.profile may stay empty here, and only the certificate check demands it. A
    // lab::ConfigError, though, stops the command as a usage error.
    try {
        run.profile = lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw UsageError(std::string("the lab profile: ") + e.what());
    }
    run.certificate = parser.IsSet("certificate");
    run.allowOverdue = parser.IsSet("allow-overdue");
    run.asset = ReadAsset(parser);
    run.customer = FreeText(parser, "customer").value_or("");
    run.customerAddress = FreeText(parser, "customer-address").value_or("");
    run.limitSource = FreeText(parser, "limit-source").value_or("");
    // --location falls back to the profile's location, and to an empty string when there is no
    // profile.
    run.location = FreeText(parser, "location").value_or(run.profile ? run.profile->location : "");
    run.pdf = parser.Value("pdf");
    // Standard output carries the summary or the --json document, so a PDF aimed there is refused
    // before anything starts.
    if (run.pdf == platform::kStandardOutput)
        throw UsageError("--pdf -: standard output holds the run's results; name a file");
    run.paper = ParsePaper(parser.Value("paper"), run.profile);
}

// What a certificate needs, every missing thing named at once.
void RequireCertificateFields(const MeterRun& run) {
    // Every missing need is gathered into one error. For example, a missing asset and technician
    // give "--certificate needs --asset, --technician".
    const record::CertificateNeeds needs = record::MissingForCertificate(run);
    if (!needs.Any()) return;
    std::vector<std::string> missing;
    if (needs.profile)
        missing.push_back("the lab profile (" + lab::UserConfigFolder() + "/" + lab::kProfileFile +
                          " or " + lab::kSystemConfigFolder + "/" + lab::kProfileFile + ")");
    if (needs.registeredMeter)
        missing.push_back("a registered meter (--meter NAME of meters.toml)");
    if (needs.asset) missing.push_back("--asset");
    if (needs.technician) missing.push_back("--technician");
    if (needs.temperature) missing.push_back("--temperature (the ambient, °C)");
    std::string text;
    // The ", " goes only between items, never before the first.
    for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
    throw UsageError("--certificate needs " + text);
}

// Every argument checked before the board is touched.
MeterRun ReadMeterRun(const Parser& parser, bool adjusting) {
    // Every argument is read and checked here, before the meter or the board is opened, so a bad
    // option ends the command having changed nothing.
    MeterRun run;
    run.board = parser.Board();
    const auto resource = parser.Value("meter");
    if (!resource) throw UsageError("--meter is required (for example --meter tcp:127.0.0.1:5025)");
    ReadLab(parser, run);
    // A word that looks like a register name is looked up in meters.toml, and its resource is
    // taken from the entry. Anything else is parsed as a resource form, and a meter::MeterError
    // there becomes a usage error.
    if (lab::LooksLikeRegisterName(*resource)) {
        run.registered = RegisteredMeterNamed(*resource);
        run.resource = RegisteredResource(*run.registered);
    } else {
        try {
            run.resource = meter::ParseResource(*resource);
        } catch (const meter::MeterError& e) {
            throw UsageError(std::string("--meter: ") + e.what());
        }
    }
    // --meter-model must name a known family. The manual family is allowed only together with a
    // manual resource.
    if (const auto model = parser.Value("meter-model")) {
        if (meter::FindFamily(*model) == nullptr)
            throw UsageError("--meter-model: '" + *model + "' is no meter model (" +
                             meter::FamilyKeys() + ")");
        if (meter::FindFamily(*model) == &meter::ManualFamily() &&
            run.resource.kind != meter::Resource::Kind::Manual)
            throw UsageError("--meter-model: 'manual' is for --meter manual, not an instrument");
        run.meterOptions.model = *model;
    }
    const auto range = parser.Value("range");
    if (!range) throw UsageError("--range is required (±10V, 0-10V, ±5V, 0-5V)");
    procedure::CalibrationPlan& plan = run.plan;
    // plan.range keeps the address of what ParseRange returns, so that object must outlive the
    // plan.
    plan.range = &ParseRange(*range);
    const auto testPoints = parser.Value("test-points");
    run.testPoints = testPoints ? ParseTestPoints(*testPoints) : record::DefaultTestPoints();
    // Each percent becomes a code in the same order, so run.testPoints and plan.testCodes match
    // index by index.
    for (double p : run.testPoints) plan.testCodes.push_back(calibration::CodeAtPercent(p));
    // An option that is not given leaves the plan's default in place; a given value is checked
    // against the bounds shown.
    if (const auto v = parser.Value("limit"))
        plan.limitCounts = ParseNumber("--limit", *v, 0, kMostLimitCounts);
    if (const auto v = parser.Value("settle"))
        plan.settlingMs = ParseWhole("--settle", *v, 0, kMostSettlingMs);
    plan.settlingAdvice = "try a longer --settle";
    plan.nplcAdjust = kNplcAdjust;
    plan.nplcVerify = kNplcVerify;
    if (const auto v = parser.Value("nplc-verify"))
        plan.nplcVerify = ParseNumber("--nplc-verify", *v, 0.001, kMostNplc);
    // For verify these options are never read, even when they are present.
    if (adjusting) {
        if (const auto v = parser.Value("nplc-adjust"))
            plan.nplcAdjust = ParseNumber("--nplc-adjust", *v, 0.001, kMostNplc);
        if (const auto v = parser.Value("fit-points"))
            plan.fitPoints = static_cast<int>(ParseWhole(
                "--fit-points", *v, procedure::kLeastFitPoints, procedure::kMostFitPoints));
        if (const auto v = parser.Value("departure-limit"))
            plan.departureLimitCounts = ParseNumber("--departure-limit", *v, 0, kMostLimitCounts);
    }
    run.useSwitch = parser.IsSet("switch");
    if (run.useSwitch) {
        // A family is known here only for a manual meter or a given --meter-model. Otherwise
        // family stays nullptr and nothing is refused at this point.
        const meter::Family* family =
            run.resource.kind == meter::Resource::Kind::Manual ? &meter::ManualFamily()
            : run.meterOptions.model ? meter::FindFamily(*run.meterOptions.model)
                                     : nullptr;
        if (family != nullptr && !meter::HasSwitch(*family))
            throw UsageError(record::NoSwitch(*family));
    }
    if (const auto v = parser.Value("switch-base"))
        run.switchBase = static_cast<int>(ParseWhole("--switch-base", *v, 1, 9999));
    // Both stay false for verify whatever the flags say.
    plan.keepFailed = adjusting && parser.IsSet("keep-failed");
    plan.acceptCleared = adjusting && parser.IsSet("accept-cleared");
    run.technician = FreeText(parser, "technician").value_or("");
    if (const auto v = parser.Value("temperature"))
        run.temperatureC = ParseNumber("--temperature", *v, 0, record::kMostAmbientC);
    if (const auto v = parser.Value("humidity"))
        run.humidityPercent = ParseNumber("--humidity", *v, 0, record::kMostHumidityPercent);
    if (const auto v = parser.Value("decision")) {
        const auto rule = calibration::ParseDecisionRule(*v);
        if (!rule)
            throw UsageError("--decision: '" + *v + "' is no decision rule (guarded, simple)");
        plan.judging.rule = *rule;
    }
    if (const auto v = parser.Value("meter-calibrated")) {
        const QString text = QString::fromStdString(*v);
        // The form is chosen by an exact pattern match. The time parse is always attempted but
        // used only when withTime holds, and it reads local time.
        const bool withTime =
            QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}$"))
                .match(text)
                .hasMatch();
        const QDateTime at =
            QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm"));  // local time
        const QDate date =
            withTime ? at.date() : QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        // The date-only text must match its own pattern and make a real date; a day past the
        // month's end matches the pattern but gives an invalid QDate. The timed form needs a valid
        // QDateTime.
        if ((!withTime && !QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"))
                               .match(text)
                               .hasMatch()) ||
            !date.isValid() || (withTime && !at.isValid()))
            throw UsageError("--meter-calibrated: '" + *v +
                             "' is no date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM)");
        // A later date is refused outright. A time later today passes the date test and is caught
        // by the second test.
        if (date > QDate::currentDate() || (withTime && at > QDateTime::currentDateTime()))
            throw UsageError("--meter-calibrated: " + *v + " lies in the future");
        run.meterCalibrated = date;
        if (withTime) run.meterCalibratedAt = at;
    }
    run.autoCalibrate = parser.IsSet("acal");
    if (const auto v = parser.Value("meter-accuracy")) {
        // The text splits at the first comma, so "35,5" gives 35 ppm of reading and 5 ppm of
        // range, each from 0 to kMostPpm. Any further comma stays in the second part for
        // ParseNumber to judge.
        const size_t comma = v->find(',');
        if (comma == std::string::npos)
            throw UsageError("--meter-accuracy: give PPM_READING,PPM_RANGE (for example 35,5)");
        run.accuracyGiven = true;
        run.meterAccuracy =
            meter::Accuracy{ParseNumber("--meter-accuracy", v->substr(0, comma), 0, kMostPpm),
                            ParseNumber("--meter-accuracy", v->substr(comma + 1), 0, kMostPpm)};
    }
    // The µV value is scaled to volts, so 10 gives 1e-5 V.
    if (const auto v = parser.Value("extra-uncertainty-uv"))
        plan.judging.addedVolts =
            ParseNumber("--extra-uncertainty-uv", *v, 0, kMostAddedMicrovolts) * kMicro;
    if (const auto v = parser.Value("max-readings"))
        plan.sampling.most = static_cast<int>(
            ParseWhole("--max-readings", *v, procedure::kLeastReadings, kMostReadings));
    if (const auto v = parser.Value("noise-target"))
        plan.sampling.targetCounts = ParseNumber("--noise-target", *v, 0, kMostNoiseTargetCounts);
    // Runs only after every option is read. record::ApplyRegister is told which of --switch-base,
    // --meter-accuracy and --meter-calibrated were given explicitly.
    if (run.registered)
        record::ApplyRegister(run, {parser.IsSet("switch-base"), parser.IsSet("meter-accuracy"),
                                    parser.IsSet("meter-calibrated")});
    // The certificate check comes after the register has been applied, so it sees the registered
    // meter and all the values read.
    if (run.certificate) RequireCertificateFields(run);
    run.history = ReadHistoryOptions(parser, false);
    // The history's asset is set from run.asset, so the history and the certificate name the same
    // asset.
    run.history.asset = run.asset;
    // Without a scanner the operator is asked on the terminal to move the leads, and a manual
    // meter's readings are typed there. With no terminal, either case is refused before starting.
    if (!run.useSwitch && !HaveTerminal())
        throw UsageError(
            "without --switch the leads are moved by hand, and there is no terminal to ask on");
    if (run.resource.kind == meter::Resource::Kind::Manual && !HaveTerminal())
        throw UsageError("--meter manual needs a terminal to type the readings on");
    return run;
}

// Puts the meter on a channel; false when the operator did not answer.
bool Connect(meter::Meter& m, const MeterRun& options, uint32_t slot, uint32_t channel,
             std::string& why) {
    // With the scanner the channel's point comes from meter::SwitchPoint and the switch base, and
    // the call always returns true. Without it the operator is asked, and a refusal fills why.
    if (options.useSwitch) {
        m.Close(meter::SwitchPoint(static_cast<int>(channel), options.switchBase));
        return true;
    }
    if (AskToMoveLeads(slot, channel)) return true;
    why = "the leads were not moved";
    return false;
}

// The point that decides a channel's verdict, or would, when it were binary: the
// conditional one nearest its limit.
void PrintBinaryNeeds(const Run& run, const RunChannel& c, const char* phase, double countVolts) {
    // Only this channel's points of the given phase are scanned; information points and verdicts
    // that do not parse are skipped. Each verdict gives the U it would need to become binary, and
    // the smallest need is kept.
    const RunPoint* nearest = nullptr;
    double need = 0;
    bool notStated = false;
    for (const RunPoint& p : run.points) {
        if (p.channel != c.channel || p.phase != phase || p.information) continue;
        const auto verdict = calibration::ParseVerdict(p.verdict);
        if (!verdict) continue;
        if (*verdict == calibration::Verdict::NotStated) notStated = true;
        const auto u =
            calibration::UncertaintyForBinaryVerdict(*verdict, p.errorCounts, p.limitCounts);
        // The strict comparison keeps the first point reached when two needs tie.
        if (u && (nearest == nullptr || *u < need)) {
            nearest = &p;
            need = *u;
        }
    }
    if (nearest != nullptr) {
        const bool pass = nearest->verdict == "conditional pass";
        // need*countVolts/kMicro turns counts into µV. If a count were 300 µV, a need of 0.5 count
        // would print 150 µV. The measured U is shown both ways for comparison.
        std::fprintf(Results(),
                     "            a %s at code 0x%04X (%+.4f V) needs U %s %.2f count: %s %.0f µV "
                     "(it is %.2f count, %.0f µV)\n",
                     pass ? "pass" : "fail", nearest->code, nearest->nominal, pass ? "≤" : "<",
                     need, pass ? "≤" : "<", need * countVolts / kMicro,
                     nearest->uncertaintyVolts.value_or(0) / countVolts,
                     nearest->uncertaintyVolts.value_or(0) / kMicro);
    }
    // The hint is printed once per channel when any of its points is not stated, naming the row's
    // reason recorded for the meter.
    if (notStated)
        std::fprintf(Results(),
                     "            a verdict needs the meter's accuracy at these conditions "
                     "(--meter-accuracy PPM_READING,PPM_RANGE, or a row that states it: %s)\n",
                     run.meter.accuracyNotStated.c_str());
}

// Where simple acceptance ran with less than 4 : 1 between the limit and U.
void WarnOfLowRatio(const Run& run) {
    // Only runs under the simple rule are checked, at measured points that have a ratio. The
    // warning counts the points under kLeastTestUncertaintyRatio and names the lowest. It goes to
    // standard error, not to Results().
    if (run.decisionRule != "simple") return;
    const RunPoint* lowest = nullptr;
    int below = 0;
    for (const RunPoint& p : run.points) {
        if (p.information || !p.ratio || *p.ratio >= calibration::kLeastTestUncertaintyRatio)
            continue;
        ++below;
        if (lowest == nullptr || *p.ratio < *lowest->ratio) lowest = &p;
    }
    if (lowest != nullptr)
        std::fprintf(stderr,
                     "warning: simple acceptance with a test uncertainty ratio below 4 : 1 at %d "
                     "points (lowest %.1f : 1, channel %u, code 0x%04X): a pass there may lie "
                     "beyond the limit\n",
                     below, *lowest->ratio, lowest->channel, lowest->code);
}

// A channel whose trial table was rolled back.
bool AdjustmentNotKept(const Run& run) {
    // A channel counts as not kept when its adjustment was rolled back to the backup.
    return std::any_of(run.channels.begin(), run.channels.end(),
                       [](const RunChannel& c) { return c.adjustment == "rolled back"; });
}

void PrintSummary(const Run& run, const std::string& folder, const std::string& recordFailure) {
    // auto is summed up on its as-left points, verify on its as-found ones.
    const char* phase = run.command == "auto" ? record::kAsLeft : record::kAsFound;
    const calibration::OutputRange* range = calibration::FindRange(run.range);
    // When the range is not found, a count is taken as 1 V, so the µV figures are not meaningful
    // then, but the counts still print.
    const double countVolts = range != nullptr ? range->spanVolts / calibration::kLastCode : 1;
    for (const RunChannel& c : run.channels) {
        // worst stays empty when the channel has no measured point of the phase. Otherwise it is
        // the largest |error| among them.
        std::optional<double> worst;
        for (const RunPoint& p : run.points)
            if (p.channel == c.channel && !p.information && p.phase == phase)
                worst = std::max(worst.value_or(0), std::fabs(p.errorCounts));
        // snprintf cuts the text to fit the 64 bytes and always ends it.
        char error[64];
        if (worst)
            std::snprintf(error, sizeof error, "worst error %.2f counts", *worst);
        else
            std::snprintf(error, sizeof error, "no %s points measured", phase);
        // c.passed wins over the verdict text. Any verdict that is not conditional pass or not
        // stated shows as FAIL.
        const std::string verdict = c.passed                          ? "pass"
                                    : c.verdict == "conditional pass" ? "COND"
                                    : c.verdict == "not stated"       ? "UNSTATED"
                                                                      : "FAIL";
        std::fprintf(Results(), "channel %2u: %-6s %s, %s%s%s\n", c.channel, verdict.c_str(),
                     c.action.c_str(), error, c.note.empty() ? "" : ": ", c.note.c_str());
        if (c.verdict == "conditional pass" || c.verdict == "not stated" || c.verdict == "fail")
            PrintBinaryNeeds(run, c, phase, countVolts);
    }
    WarnOfLowRatio(run);
    const std::string stopped = StoppedBy();
    // The closing line's precedence: passed but not kept, then passed, then interrupted, then
    // undecided, else FAILED. An interrupted run whose channels all passed still reports as
    // passed.
    std::fprintf(Results(), "%s (%s decision rule); %s %s\n",
                 run.Passed() && AdjustmentNotKept(run)
                     ? "all passed as left, but an adjustment was not kept"
                 : run.Passed()    ? "all passed"
                 : run.interrupted ? stopped.c_str()
                 : run.Undecided() ? "no fail, but not every verdict is a plain pass"
                                   : "FAILED",
                 run.decisionRule.c_str(),
                 recordFailure.empty() ? "record in" : "the record is incomplete in",
                 folder.c_str());
    if (!recordFailure.empty()) std::fprintf(Results(), "%s\n", recordFailure.c_str());
}

// RUN.json, RUN.csv and report.html written whole; the summary on the terminal whatever
// the disk does; the exit status.
int Finish(Run& run, const std::string& folder, const MeterRun& options,
           const procedure::RunResult& result, std::string recordFailure) {
    // ended, backupFolder and interrupted are set before the record is written, so RUN.json holds
    // them.
    run.ended = record::Now();
    run.backupFolder = result.backupFolder;
    run.interrupted = result.stopped == procedure::StopReason::Asked;
    // A run without as-left measurements is never a certificate. It takes the folder's name as its
    // number when it has none, as a certificate run does after StartRecord.
    if (!run.MeasuredAsLeft()) {  // a failed attempt: a report, never a certificate
        run.certificate.isCertificate = false;
        run.certificate.draft = false;
        if (run.certificate.number.empty())
            run.certificate.number = platform::Utf8(platform::FsPath(folder).filename());
    }
    // A report is issued when it is finished; a certificate when it is approved.
    if (!run.certificate.isCertificate) run.certificate.issued = run.ended;
    // recordWritten turns true once WriteRunRecord succeeds. A PDF that fails after that still
    // lets the run into the history, but it sets recordFailure and so fails the status.
    bool recordWritten = false;
    try {
        const std::string sha256 = record::WriteRunRecord(run, folder);
        recordWritten = true;
        if (options.pdf) record::WritePdf(run, sha256, *options.pdf, options.paper);
    } catch (const std::exception& e) {  // platform::FileError, a PDF not written
        // The first failure is kept, so a failure noted earlier by Control's recorded callback
        // wins over this one.
        if (recordFailure.empty()) recordFailure = e.what();
    }
    // The JSON goes to standard output before the summary, which is written through Results().
    if (options.board.json) std::fputs(ToJson(run).c_str(), stdout);
    PrintSummary(run, folder, recordFailure);
    // Only a final record goes into the history; the last words of the run say if it waits.
    if (recordWritten) record::StoreFinishedRun(options.history, folder);
    // A flush that fails is noted here; Main's close of standard output then turns the status into
    // a failure.
    if (std::fflush(stdout) != 0) NoteOutputClosed();
    // Status precedence: a stop request, then a record failure, then an adjustment not kept, then
    // pass, undecided or fail.
    if (run.interrupted) return StoppedStatus();
    if (!recordFailure.empty()) return kExitFailed;
    // An adjustment not kept is a failure of the run, though the item as left conforms.
    if (AdjustmentNotKept(run)) return kExitFailed;
    return run.Passed() ? kExitOk : run.Undecided() ? kExitUndecided : kExitFailed;
}

// The channels that the run ended before, into the record.
void AddRest(Run& run, const procedure::RunResult& result, const MeterRun& options) {
    // The channels already in run.channels came through the recorded callback; the rest are taken
    // from result.channels in order from that index. For example, 3 recorded of 8 adds 5. On a
    // stop request each of them gets a note saying it was stopped before this channel.
    for (size_t i = run.channels.size(); i < result.channels.size(); ++i) {
        procedure::ChannelResult rest = result.channels[i];
        if (result.stopped == procedure::StopReason::Asked)
            rest.note = StoppedBy() + " before this channel";
        record::AddRunChannel(run, rest, options.plan.limitCounts);
    }
}

// The command that puts a backup back, for the system's shell to take as it is printed,
// with the board options that found this board.
std::string RestoreCommandLine(const BoardOptions& board, const std::string& backup) {
    // Only --simulate and --device-library are carried over, and every path is shell-quoted so
    // that the printed line can be pasted as it stands.
    std::string line = "praxen-cal restore";
    if (board.simulate) line += " --simulate";
    if (board.libraryPath) line += " --device-library " + platform::ShellQuoted(*board.libraryPath);
    return line + " " + platform::ShellQuoted(backup);
}

// A new run folder with RUN.json in it, before the board is touched.
std::string StartRecord(Run& run, const MeterRun& options) {
    try {
        const std::string folder = procedure::MakeRunFolder(run.slot);
        // The name is what follows the last '/'; with no '/', npos+1 wraps to 0 and the whole
        // string is kept. A certificate run gets an empty number, left for approve to issue.
        const std::string name = folder.substr(folder.find_last_of('/') + 1);
        run.certificate.number = options.certificate ? std::string() : name;
        record::WriteRunJson(run, folder);
        return folder;
    } catch (const std::exception& e) {  // platform::FileError, no folder
        // Any failure to make the folder or write RUN.json ends the command here, before the board
        // is touched.
        throw Failure(kExitFailed,
                      std::string(e.what()) + "; without a run record nothing was started");
    }
}

// What the terminal front end gives a run: progress, stop requests, the meter put on each
// channel, and each finished channel recorded at once.
procedure::RunControl Control(Run& run, const std::string& folder, const MeterRun& options,
                              const Target& target, meter::Meter& m, ProgressLine& progress,
                              std::string& recordFailure) {
    // The callbacks hold references to run, progress, options, target, m and recordFailure. These
    // must outlive every use of control, as the commands' locals do while RunVerify or RunAuto
    // runs. folder is copied into recorded.
    procedure::RunControl control;
    control.runId = run.id;  // the journal and the record name the run alike
    control.phase = [&progress](size_t i, uint32_t channel, const char* phase) {
        progress.Show(i, channel, phase);
    };
    // Each call polls the stop flag that CatchStopSignals set up.
    control.stop = [] { return SignalStopRequested(); };
    control.connect = [&](uint32_t channel, std::string& why) {
        return Connect(m, options, target.identity.slot, channel, why);
    };
    // Without the scanner the leads were moved by hand: a channel the meter does not follow
    // is asked for again.
    if (!options.useSwitch)
        control.retry = [&](uint32_t channel, const std::string& why) {
            // With the scanner, retry stays empty.
            progress.Say(why);
            return AskToMoveLeads(target.identity.slot, channel);
        };
    control.backedUp = [&run, &progress, &options](const std::string& backup) {
        // The backup folder goes into the record as soon as it exists, and the operator is told
        // the exact command that puts it back.
        run.backupFolder = backup;
        progress.Say("backup in " + backup + " (" + RestoreCommandLine(options.board, backup) +
                     " puts it back)");
    };
    control.recorded = [&, folder](const procedure::ChannelResult& result) {
        // Each finished channel's settling warnings are shown, then the channel is added and
        // RUN.json is rewritten at once. A FileError sets recordFailure and returns false, which
        // ends the run before the next channel.
        for (const std::string& fault : result.outcome.settlingFaults)
            progress.Say("warning: " + fault);
        record::AddRunChannel(run, result, options.plan.limitCounts);
        try {
            record::WriteRunJson(run, folder);
            return true;
        } catch (const platform::FileError& e) {
            recordFailure = std::string(e.what()) + "; the run stopped before the next channel";
            return false;
        }
    };
    return control;
}

}  // namespace

// Everything is checked first, then stop signals are caught. The meter is opened before the board,
// then the record is started, the points are measured and Finish writes the record and gives the
// status. A procedure::RunError becomes a Failure with kExitFailed.
int VerifyCommand(const QStringList& arguments) {
    Parser parser("verify", "Measure channels as found, against a limit; changes no calibration.",
                  "Drives each test point, waits for settling, reads the meter and judges the "
                  "error against the limit. Changes no calibration; the outputs end at the "
                  "range's 0 V code.",
                  true);
    AddMeterOptions(parser, false);
    if (parser.Parse(arguments, 0)) return kExitOk;
    MeterRun options = ReadMeterRun(parser, false);
    CatchStopSignals();
    // The meter first: one that is not the registered meter is refused before the board.
    RunMeter meterRecord;
    const std::unique_ptr<meter::Meter> m = record::OpenMeter(options, false, meterRecord);
    const Target target = OpenTarget(options.board);
    // For verify an unfinished earlier run is only reported: verify changes no calibration.
    WarnOfUnfinishedRun(target);
    Run run = record::NewRecord("verify", options, target.identity, target.channelCount);
    run.meter = meterRecord;
    const std::string folder = StartRecord(run, options);
    const board::Board board = target.Board();
    ProgressLine progress(target.channels.size());
    std::string recordFailure;
    procedure::RunControl control =
        Control(run, folder, options, target, *m, progress, recordFailure);
    procedure::RunResult result;
    try {
        result = procedure::RunVerify(board, *m, options.plan, target.channels, control);
    } catch (const procedure::RunError& e) {
        throw Failure(kExitFailed, e.what());
    }
    progress.Done();
    AddRest(run, result, options);
    return Finish(run, folder, options, result, recordFailure);
}

int AutoCommand(const QStringList& arguments) {
    Parser parser(
        "auto", "Calibrate channels against the meter, one transaction per channel.",
        "Backs up, verifies as found, clears, measures and fits the end points with "
        "confirming passes, uploads the table from the fitted line and verifies as left. "
        "A channel that fails after its clear gets its backup back (restore-last) unless "
        "--keep-failed is given. Ctrl+C, SIGTERM or SIGHUP stop after the current "
        "channel; a run that ended before it was done is put right by praxen-cal recover.",
        true);
    AddMeterOptions(parser, true);
    if (parser.Parse(arguments, 0)) return kExitOk;
    MeterRun options = ReadMeterRun(parser, true);
    // The asset's status is printed before the meter or the board is opened.
    PrintAssetStatus(options.history);
    CatchStopSignals();
    RunMeter meterRecord;
    const std::unique_ptr<meter::Meter> m = record::OpenMeter(options, true, meterRecord);
    const Target target = OpenTarget(options.board);
    // An unfinished earlier run stops auto, since a new backup would capture those channels in
    // their unfinished state.
    if (WarnOfUnfinishedRun(target))
        throw Failure(kExitFailed,
                      "nothing was changed: a backup taken now would hold those channels as they "
                      "are; recover first");
    Run run = record::NewRecord("auto", options, target.identity, target.channelCount);
    run.meter = meterRecord;
    const std::string folder = StartRecord(run, options);
    const board::Board board = target.Board();
    ProgressLine progress(target.channels.size());
    // The private folder holds the table file Cal.txt and lives until the command returns, past
    // RunAuto.
    const platform::PrivateFolder temp(platform::TempPath(), "praxen-cal-");
    options.plan.tablePath = temp.Path() + "/Cal.txt";
    std::string recordFailure;
    procedure::RunControl control =
        Control(run, folder, options, target, *m, progress, recordFailure);
    procedure::RunResult result;
    try {
        result = procedure::RunAuto(board, target.identity, *m, options.plan, target.channels,
                                    folder, procedure::DefaultBackupsFolder(), ThisTool(), control);
    } catch (const procedure::RunError& e) {
        // On a RunError the progress line is closed, ended is stamped and RUN.json is rewritten as
        // far as the disk allows. A FileError here is dropped so that the RunError's message is
        // the one reported.
        progress.Done();
        run.ended = record::Now();
        try {
            record::WriteRunJson(run, folder);
        } catch (const platform::FileError&) {
        }
        // When the backup held no calibration, the message adds that --accept-cleared goes on
        // regardless.
        const bool cleared = dynamic_cast<const procedure::ClearedBackupError*>(&e) != nullptr;
        throw Failure(kExitFailed,
                      std::string(e.what()) +
                          (cleared ? "; --accept-cleared calibrates them all the same" : ""));
    }
    progress.Done();
    // As in verify: the channels the run never reached are recorded, then Finish gives the status.
    AddRest(run, result, options);
    return Finish(run, folder, options, result, recordFailure);
}

}  // namespace cli
