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
#include "cli/Arguments.h"
#include "cli/Commands.h"
#include "cli/History.h"
#include "cli/MeterRun.h"
#include "cli/Pdf.h"
#include "cli/Registered.h"
#include "cli/RunRecord.h"
#include "cli/Session.h"
#include "lab/Lab.h"
#include "meter/Meter.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Calibrate.h"
#include "procedure/Journal.h"
#include "procedure/Measure.h"
#include "procedure/Runs.h"

namespace cli {
namespace {

constexpr double kNplcAdjust = 1;
constexpr double kNplcVerify = 10;
constexpr double kMostNplc = 100;
constexpr uint32_t kMostSettlingMs = 60000;
constexpr double kMostLimitCounts = 1000;
constexpr char kDefaultTestPoints[] = "1,10,50,90,99";
constexpr uint32_t kMostReadings = 1000;
constexpr double kMostNoiseTargetCounts = 10;
constexpr double kMostAddedMicrovolts = 1e6;
constexpr double kMostPpm = 1e5;
constexpr double kMicro = 1e-6;
constexpr char kBeyondTheLimit[] = "an as-left point is beyond the limit";
constexpr char kTrialMissed[] = "the trial missed the limit; the table as found was put back";
// The record's phase of a rolled-back trial table's as-left points.
constexpr char kTrialPhase[] = "trial";
// A 6 1/2-digit step, for a row whose data sheet resolution we do not hold.
constexpr double kAssumedResolutionOfRange = 1e-6;

struct MeterRun {
    BoardOptions board;
    meter::Resource resource;
    meter::Options meterOptions;
    procedure::CalibrationPlan plan;  // tablePath set when the run starts
    std::vector<double> testPoints;
    bool useSwitch = false;
    int switchBase = meter::kDefaultSwitchBase;
    std::string technician;
    std::optional<double> temperatureC;
    std::optional<double> humidityPercent;
    std::optional<QDate> meterCalibrated;
    std::optional<QDateTime> meterCalibratedAt;      // when a time was given as well
    std::optional<meter::Accuracy> meterAccuracy;    // --meter-accuracy, else the register's
    bool accuracyGiven = false;                      // by --meter-accuracy
    std::optional<lab::RegisteredMeter> registered;  // --meter NAME
    std::optional<lab::LabProfile> profile;
    bool certificate = false;
    bool allowOverdue = false;
    std::string asset, customer, location, approvedByName, approvedByRole;
    std::string paper;               // of --pdf: --paper, else the profile's, else A4
    std::optional<std::string> pdf;  // --pdf OUT
    HistoryOptions history;
};

void AddMeterOptions(Parser& parser, bool adjusting) {
    auto& q = parser.Qt();
    q.addOptions({
        {QStringLiteral("meter"),
         QStringLiteral("The meter: the name of a meter in meters.toml (praxen-cal meters list), "
                        "or tcp:HOST[:PORT], serial:DEVICE[:BAUD[:FRAMING][:HANDSHAKE]], "
                        "usbtmc:/dev/usbtmcN, visa:RESOURCE (through an installed VISA library), "
                        "manual, or a VISA resource string (required)."),
         QStringLiteral("name|resource")},
        {QStringLiteral("allow-overdue"),
         QStringLiteral("Run with a registered meter past its due date; the report says so.")},
        {QStringLiteral("certificate"),
         QStringLiteral(
             "Issue a calibration certificate: needs the lab profile (lab.toml), a "
             "registered meter, --asset, --technician, --approved-by and --temperature.")},
        {QStringLiteral("asset"),
         QStringLiteral("The board's asset or serial number as the lab labels it (the device "
                        "library reads none)."),
         QStringLiteral("id")},
        {QStringLiteral("customer"), QStringLiteral("The customer, for the record."),
         QStringLiteral("name")},
        {QStringLiteral("location"),
         QStringLiteral("Where the calibration is done (default: the lab profile's location)."),
         QStringLiteral("place")},
        {QStringLiteral("approved-by"),
         QStringLiteral("Who authorises the certificate, as \"NAME, ROLE\"."),
         QStringLiteral("name, role")},
        {QStringLiteral("pdf"), QStringLiteral("Write the report as PDF to <out> too."),
         QStringLiteral("out")},
        {QStringLiteral("paper"),
         QStringLiteral("The PDF's paper: A4 or Letter (default: the lab profile's, else A4)."),
         QStringLiteral("size")},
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
        {QStringLiteral("decision"),
         QStringLiteral("The decision rule: guarded (default: the acceptance zone shrunk by the "
                        "uncertainty U) or simple (|error| <= limit, with the TUR stated)."),
         QStringLiteral("rule")},
        {QStringLiteral("meter-calibrated"),
         QStringLiteral("The meter's calibration date, YYYY-MM-DD, or its local time, "
                        "YYYY-MM-DDTHH:MM: picks the data sheet's 24-hour (a time within 24 "
                        "hours needed), 90-day or 1-year figure (default: 1 year)."),
         QStringLiteral("date")},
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
        });
}

// The profile, the item, the authorisation and the paper: read before anything else.
void ReadLab(const Parser& parser, MeterRun& run) {
    try {
        run.profile = lab::LoadProfile();
    } catch (const lab::ConfigError& e) {
        throw UsageError(std::string("the lab profile: ") + e.what());
    }
    run.certificate = parser.IsSet("certificate");
    run.allowOverdue = parser.IsSet("allow-overdue");
    run.asset = ReadAsset(parser);
    run.customer = parser.Value("customer").value_or("");
    run.location = parser.Value("location").value_or(run.profile ? run.profile->location : "");
    if (const auto v = parser.Value("approved-by")) {
        const size_t comma = v->find(',');
        const auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        };
        if (comma != std::string::npos) {
            run.approvedByName = trim(v->substr(0, comma));
            run.approvedByRole = trim(v->substr(comma + 1));
        }
        if (run.approvedByName.empty() || run.approvedByRole.empty())
            throw UsageError(
                "--approved-by: give \"NAME, ROLE\" (for example \"A. Person, "
                "Quality Manager\")");
    }
    run.pdf = parser.Value("pdf");
    run.paper = ParsePaper(parser.Value("paper"), run.profile);
}

// What a certificate needs, every missing thing named at once.
void RequireCertificateFields(const MeterRun& run) {
    std::vector<std::string> missing;
    if (!run.profile)
        missing.push_back("the lab profile (" + lab::UserConfigFolder() + "/" + lab::kProfileFile +
                          " or " + lab::kSystemConfigFolder + "/" + lab::kProfileFile + ")");
    if (!run.registered) missing.push_back("a registered meter (--meter NAME of meters.toml)");
    if (run.asset.empty()) missing.push_back("--asset");
    if (run.technician.empty()) missing.push_back("--technician");
    if (run.approvedByName.empty()) missing.push_back("--approved-by \"NAME, ROLE\"");
    // The meter's accuracy, and so U, depends on it: a certificate does not assume it.
    if (!run.temperatureC) missing.push_back("--temperature (the ambient, °C)");
    if (missing.empty()) return;
    std::string text;
    for (const std::string& m : missing) text += (text.empty() ? "" : ", ") + m;
    throw UsageError("--certificate needs " + text);
}

// What the command line gives in place of the register's defaults.
struct RegisterOverrides {
    bool switchBase = false;
    bool accuracy = false;
    bool calibrated = false;
};

// The register's defaults under what the command line says; its due date checked.
void ApplyRegister(MeterRun& run, const RegisterOverrides& given) {
    const lab::RegisteredMeter& e = *run.registered;
    if (e.scannerBase && !given.switchBase) run.switchBase = *e.scannerBase;
    if (e.accuracyPpmReading && e.accuracyPpmRange && !given.accuracy)
        run.meterAccuracy = meter::Accuracy{*e.accuracyPpmReading, *e.accuracyPpmRange};
    if (!given.calibrated)
        run.meterCalibrated = QDate::fromString(QString::fromStdString(e.calibrated), Qt::ISODate);
    const int days = lab::DaysToDue(e, lab::Today());
    if (days >= 0) return;
    if (!run.allowOverdue)
        throw UsageError("the meter " + e.name + " was due for calibration on " + e.due + " (" +
                         std::to_string(-days) +
                         " days ago); --allow-overdue runs with it all the same, and the report "
                         "says so");
    std::fprintf(stderr, "warning: the meter %s is overdue since %s; the report says so\n",
                 e.name.c_str(), e.due.c_str());
}

// Every argument checked before the board is touched.
MeterRun ReadMeterRun(const Parser& parser, bool adjusting) {
    MeterRun run;
    run.board = parser.Board();
    const auto resource = parser.Value("meter");
    if (!resource) throw UsageError("--meter is required (for example --meter tcp:127.0.0.1:5025)");
    ReadLab(parser, run);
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
    plan.range = &ParseRange(*range);
    run.testPoints = ParseTestPoints(parser.Value("test-points").value_or(kDefaultTestPoints));
    for (double p : run.testPoints) plan.testCodes.push_back(calibration::CodeAtPercent(p));
    if (const auto v = parser.Value("limit"))
        plan.limitCounts = ParseNumber("--limit", *v, 0, kMostLimitCounts);
    if (const auto v = parser.Value("settle"))
        plan.settlingMs = ParseWhole("--settle", *v, 0, kMostSettlingMs);
    plan.nplcAdjust = kNplcAdjust;
    plan.nplcVerify = kNplcVerify;
    if (const auto v = parser.Value("nplc-verify"))
        plan.nplcVerify = ParseNumber("--nplc-verify", *v, 0.001, kMostNplc);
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
    if (const auto v = parser.Value("switch-base"))
        run.switchBase = static_cast<int>(ParseWhole("--switch-base", *v, 1, 9999));
    plan.keepFailed = adjusting && parser.IsSet("keep-failed");
    run.technician = parser.Value("technician").value_or("");
    if (const auto v = parser.Value("temperature"))
        run.temperatureC = ParseNumber("--temperature", *v, 0, 60);
    if (const auto v = parser.Value("humidity"))
        run.humidityPercent = ParseNumber("--humidity", *v, 0, 100);
    if (const auto v = parser.Value("decision")) {
        const auto rule = calibration::ParseDecisionRule(*v);
        if (!rule)
            throw UsageError("--decision: '" + *v + "' is no decision rule (guarded, simple)");
        plan.judging.rule = *rule;
    }
    if (const auto v = parser.Value("meter-calibrated")) {
        const QString text = QString::fromStdString(*v);
        const bool withTime =
            QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}$"))
                .match(text)
                .hasMatch();
        const QDateTime at =
            QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd'T'HH:mm"));  // local time
        const QDate date =
            withTime ? at.date() : QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        if ((!withTime && !QRegularExpression(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"))
                               .match(text)
                               .hasMatch()) ||
            !date.isValid() || (withTime && !at.isValid()))
            throw UsageError("--meter-calibrated: '" + *v +
                             "' is no date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM)");
        if (date > QDate::currentDate() || (withTime && at > QDateTime::currentDateTime()))
            throw UsageError("--meter-calibrated: " + *v + " lies in the future");
        run.meterCalibrated = date;
        if (withTime) run.meterCalibratedAt = at;
    }
    if (const auto v = parser.Value("meter-accuracy")) {
        const size_t comma = v->find(',');
        if (comma == std::string::npos)
            throw UsageError("--meter-accuracy: give PPM_READING,PPM_RANGE (for example 35,5)");
        run.accuracyGiven = true;
        run.meterAccuracy =
            meter::Accuracy{ParseNumber("--meter-accuracy", v->substr(0, comma), 0, kMostPpm),
                            ParseNumber("--meter-accuracy", v->substr(comma + 1), 0, kMostPpm)};
    }
    if (const auto v = parser.Value("extra-uncertainty-uv"))
        plan.judging.addedVolts =
            ParseNumber("--extra-uncertainty-uv", *v, 0, kMostAddedMicrovolts) * kMicro;
    if (const auto v = parser.Value("max-readings"))
        plan.sampling.most = static_cast<int>(
            ParseWhole("--max-readings", *v, procedure::kLeastReadings, kMostReadings));
    if (const auto v = parser.Value("noise-target"))
        plan.sampling.targetCounts = ParseNumber("--noise-target", *v, 0, kMostNoiseTargetCounts);
    if (run.registered)
        ApplyRegister(run, {parser.IsSet("switch-base"), parser.IsSet("meter-accuracy"),
                            parser.IsSet("meter-calibrated")});
    if (run.certificate) RequireCertificateFields(run);
    run.history = ReadHistoryOptions(parser, false);
    run.history.asset = run.asset;
    if (!run.useSwitch && !HaveTerminal())
        throw UsageError(
            "without --switch the leads are moved by hand, and there is no terminal to ask on");
    if (run.resource.kind == meter::Resource::Kind::Manual && !HaveTerminal())
        throw UsageError("--meter manual needs a terminal to type the readings on");
    return run;
}

// A registered meter whose *IDN? names another model or serial is another meter: refused
// before the board is touched. One that answers no serial is said to be checked by model.
void CheckRegisteredIdentity(const MeterRun& options, RunMeter& r) {
    if (!options.registered) return;
    const lab::RegisteredMeter& e = *options.registered;
    RunRegisteredMeter entry{e.name,
                             e.model,
                             e.serial,
                             e.asset,
                             e.certificate,
                             e.calibrated,
                             e.due,
                             "",
                             lab::DaysToDue(e, lab::Today()),
                             e.calibratedBy};
    if (options.resource.kind == meter::Resource::Kind::Manual) {
        entry.identity = "read by hand: its identity is not checked by *IDN?";
    } else {
        const lab::IdentityCheck check = lab::CheckIdentity(e, r.idn);
        entry.identity = check.Describe(e);
        if (check.Refused())
            throw Failure(kExitUsage, "the meter is not " + e.name + " of the register: " +
                                          entry.identity + "; nothing was touched");
        if (check.serial == lab::IdentityCheck::Serial::NotAnswered)
            std::fprintf(stderr, "warning: %s\n", entry.identity.c_str());
    }
    r.registered = entry;
}

// The accuracy that holds under the run's conditions, into the plan and the record.
void ChooseJudging(MeterRun& options, const meter::Meter& m, const meter::Settings& s,
                   RunMeter& r) {
    procedure::Judging& j = options.plan.judging;
    const meter::Family* family = m.Identity().family;
    const bool manual = options.resource.kind == meter::Resource::Kind::Manual;
    // A row forced on a meter whose *IDN? names another.
    if (options.meterOptions.model && !manual && family != nullptr &&
        meter::MatchIdentity(m.Identity().idn) != family)
        r.modelWarning = "*IDN? \"" + m.Identity().idn + "\" does not name a " +
                         std::string(family->title) +
                         ": its row's accuracy is applied only because --meter-model " +
                         std::string(family->key) + " was given";
    if (!r.modelWarning.empty()) std::fprintf(stderr, "warning: %s\n", r.modelWarning.c_str());
    meter::MeasuringConditions at{s.rangeVolts, s.nplc, options.temperatureC, std::nullopt};
    if (options.meterCalibrated) {
        at.daysSinceCalibration =
            static_cast<int>(options.meterCalibrated->daysTo(QDate::currentDate()));
        r.calibrated = options.meterCalibrated->toString(Qt::ISODate).toStdString();
    }
    if (options.meterCalibratedAt) {
        constexpr double kSecondsPerHour = 3600;
        at.hoursSinceCalibration =
            static_cast<double>(options.meterCalibratedAt->secsTo(QDateTime::currentDateTime())) /
            kSecondsPerHour;
        r.calibrated =
            options.meterCalibratedAt->toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    }
    meter::ChosenAccuracy chosen;
    if (options.meterAccuracy) {
        chosen.accuracy = options.meterAccuracy;
        chosen.interval = "as given";
        chosen.conditions = options.registered && !options.accuracyGiven
                                ? "given by the meter register (" + options.registered->name +
                                      "); its conditions are the laboratory's"
                                : "given by --meter-accuracy; its conditions are the technician's";
    } else if (family != nullptr) {
        chosen = meter::ChooseAccuracy(*family, at);
    } else {
        chosen.notStated = "no meter row";
    }
    r.accuracyInterval = chosen.interval;
    r.accuracyConditions = chosen.conditions;
    r.accuracyNotStated = chosen.notStated;
    if (chosen.accuracy) {
        j.ppmOfReading = chosen.accuracy->ppmOfReading;
        j.ppmOfRange = chosen.accuracy->ppmOfRange;
        j.accuracyName = "meter accuracy (" + chosen.interval + ")";
        r.accuracyPpmReading = chosen.accuracy->ppmOfReading;
        r.accuracyPpmRange = chosen.accuracy->ppmOfRange;
    } else {
        r.accuracyPpmReading.reset();
        r.accuracyPpmRange.reset();
    }
    const std::optional<double> step =
        family != nullptr ? meter::ResolutionVolts(*family, s.rangeVolts, s.nplc) : std::nullopt;
    j.resolutionVolts = step.value_or(kAssumedResolutionOfRange * s.rangeVolts);
    r.resolutionVolts = j.resolutionVolts;
    r.resolutionSource = step ? "the meter's row" : "6½ digits assumed";
    r.addedUncertaintyVolts = j.addedVolts;
}

// The meter, opened and set up for verifying; the record's meter part filled in.
std::unique_ptr<meter::Meter> OpenMeter(MeterRun& options, bool adjusting, RunMeter& r) {
    std::unique_ptr<meter::Meter> m;
    try {
        m = meter::Open(options.resource, options.meterOptions);
        const meter::Settings s = m->ConfigureDcVolts(options.plan.range->MeterRangeVolts(),
                                                      options.plan.nplcVerify, true, true);
        r.resource = options.resource.ToString();
        r.idn = m->Identity().idn;
        r.family = m->Identity().family != nullptr ? std::string(m->Identity().family->title) : "";
        r.warning = m->Identity().warning;
        r.rangeVolts = s.rangeVolts;
        r.nplcAdjust = adjusting ? options.plan.nplcAdjust : 0;
        r.nplcVerify = s.nplc;
        r.autozero = s.autozero;
        r.impedance = !s.highImpedance   ? "unknown"
                      : *s.highImpedance ? "high (over 10 GOhm)"
                                         : "10 MOhm";
        ChooseJudging(options, *m, s, r);
        if (!r.warning.empty()) std::fprintf(stderr, "warning: %s\n", r.warning.c_str());
    } catch (const meter::MeterError& e) {
        throw Failure(kExitFailed, std::string("The meter could not be set up: ") + e.what());
    }
    CheckRegisteredIdentity(options, r);
    return m;
}

// Puts the meter on a channel; false when the operator did not answer.
bool Connect(meter::Meter& m, const MeterRun& options, uint32_t slot, uint32_t channel,
             std::string& why) {
    if (options.useSwitch) {
        m.Close(meter::SwitchPoint(static_cast<int>(channel), options.switchBase));
        return true;
    }
    if (AskToMoveLeads(slot, channel)) return true;
    why = "the leads were not moved";
    return false;
}

Run NewRecord(const char* command, const MeterRun& options, const Target& target) {
    const procedure::CalibrationPlan& plan = options.plan;
    Run run;
    run.command = command;
    run.toolVersion = PRAXEN_VERSION;
    run.slot = target.identity.slot;
    run.productId = target.identity.productId;
    run.boardName = target.identity.name;
    run.range = plan.range->caption;
    run.settlingMs = plan.settlingMs;
    run.limitCounts = plan.limitCounts;
    run.testPoints = options.testPoints;
    run.decisionRule = calibration::DecisionRuleName(plan.judging.rule);
    run.maxReadings = plan.sampling.most;
    run.noiseTargetCounts = plan.sampling.targetCounts;
    if (run.command == "auto") {
        run.fitPoints = plan.fitPoints;
        run.departureLimitCounts = plan.departureLimitCounts;
    }
    run.technician = options.technician;
    run.certificate.isCertificate = options.certificate;
    run.certificate.allowOverdue = options.allowOverdue && options.registered &&
                                   lab::DaysToDue(*options.registered, lab::Today()) < 0;
    run.certificate.paper = options.paper;
    if (options.profile) {
        run.laboratory = {options.profile->name, options.profile->address,
                          options.profile->accreditation};
        run.procedureReference = options.profile->procedureReference;
        run.procedureVersion = options.profile->procedureVersion;
    }
    run.item = {options.asset, options.customer, options.location,
                "analog-output board, " + std::to_string(target.channelCount) + " channels"};
    run.approvedByName = options.approvedByName;
    run.approvedByRole = options.approvedByRole;
    run.temperatureC = options.temperatureC;
    run.humidityPercent = options.humidityPercent;
    run.started = Now();
    return run;
}

void AddPoints(Run& run, const char* phase, uint32_t channel, double limit,
               const std::vector<procedure::VerifyPoint>& points) {
    for (const auto& p : points) {
        RunPoint r{phase,        channel,       p.code, p.nominal,    p.measured,
                   p.errorVolts, p.errorCounts, limit,  p.information};
        r.verdict = calibration::VerdictName(p.verdict);
        r.readings = p.readings;
        r.stddevVolts = p.stddevVolts;
        if (p.uncertainty.stated) r.uncertaintyVolts = p.uncertainty.expandedVolts;
        r.k = p.uncertainty.k;
        if (std::isfinite(p.uncertainty.effectiveDof)) r.effectiveDof = p.uncertainty.effectiveDof;
        r.ratio = p.ratio;
        for (const calibration::UncertaintyTerm& t : p.uncertainty.budget)
            r.budget.push_back(
                {t.name, t.evaluation, t.valueVolts, t.divisor, t.standardVolts,
                 std::isfinite(t.dof) ? std::optional<double>(t.dof) : std::nullopt});
        run.points.push_back(r);
    }
}

// The channel's verdict from its deciding points: any fail fails; some conditional pass or
// not stated leaves it undecided.
std::string PointsVerdict(const std::vector<procedure::VerifyPoint>& points) {
    calibration::Overall overall = calibration::Overall::Pass;
    for (const auto& p : points) overall = calibration::Combine(overall, p.verdict);
    for (const auto& p : points)
        if (overall == calibration::Overall::Undecided &&
            p.verdict == calibration::Verdict::NotStated)
            return "not stated";
    return overall == calibration::Overall::Pass        ? "pass"
           : overall == calibration::Overall::Undecided ? "conditional pass"
                                                        : "fail";
}

// A finished channel of a run into the record.
void AddChannel(Run& run, const procedure::ChannelResult& result, double limit) {
    const procedure::ChannelOutcome& out = result.outcome;
    RunChannel c;
    c.channel = result.channel;
    c.backupFile = result.backupFile;
    c.sha256Before = result.sha256Before;
    c.sha256After = result.sha256After;
    c.note = result.note;
    AddPoints(run, "as-found", c.channel, limit, out.asFound);
    AddPoints(run, "as-left", c.channel, limit, out.asLeft);
    AddPoints(run, kTrialPhase, c.channel, limit, out.trial);
    const std::string foundVerdict = out.asFound.empty() ? "fail" : PointsVerdict(out.asFound);
    const std::string leftVerdict = out.asLeft.empty() ? "fail" : PointsVerdict(out.asLeft);
    c.asFoundPass = foundVerdict == "pass";
    c.asLeftPass = leftVerdict == "pass";
    if (run.command == "verify") {
        const bool clean = result.done && result.note.empty();
        c.verdict = clean ? foundVerdict : "fail";
        c.passed = c.verdict == "pass";
        if (!result.done) c.action = "not done";
        if (!result.done) c.verdict = "not done";
        run.channels.push_back(c);
        return;
    }
    if (!result.done) {
        c.action = "not done";
        c.verdict = "not done";
        run.channels.push_back(c);
        return;
    }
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
    // The statement of conformity is about the item as left: the table that stays, measured
    // (after a roll-back, the table as found put back). Without such a measurement: failed.
    const bool leftMeasured = !out.asLeft.empty() && out.action != procedure::Action::None &&
                              out.action != procedure::Action::Uncalibrated;
    c.verdict = leftMeasured ? leftVerdict : "fail";
    c.passed = c.verdict == "pass";
    if (out.trialMeasured && out.action != procedure::Action::Calibrated)
        c.adjustment =
            out.action == procedure::Action::TrialKept || out.action == procedure::Action::Kept
                ? "kept"
                : "rolled back";
    char worst[160];
    std::snprintf(worst, sizeof worst,
                  "; adjustment attempted: the trial's worst error %.2f counts, the backup's %.2f",
                  out.trialWorst, procedure::WorstError(out.asFound));
    switch (out.action) {
        case procedure::Action::Calibrated:
            break;
        case procedure::Action::TrialKept:
            c.note = out.failure + worst + ": the trial was kept";
            break;
        case procedure::Action::None:
            c.note = out.failure + "; the calibration was not touched";
            break;
        case procedure::Action::Kept:
            c.note = out.failure + "; the new table was kept";
            break;
        case procedure::Action::Restored:
            c.note = (c.adjustment == "rolled back" && out.failure == kBeyondTheLimit
                          ? std::string(kTrialMissed) + worst
                          : out.failure + "; the backup was uploaded again") +
                     (out.asLeftFailure.empty()
                          ? (out.asLeft.empty() ? std::string() : ", and measured again as left")
                          : ", but could not be measured again: " + out.asLeftFailure);
            break;
        case procedure::Action::Uncalibrated:
            c.note = out.failure + "; restoring the backup failed too (" + out.restoreFailure +
                     "): the channel is left without calibration; its backup is " +
                     run.backupFolder + "/" + result.backupFile;
            break;
    }
    run.channels.push_back(c);
}

// A channel whose trial table was rolled back.
bool AdjustmentNotKept(const Run& run) {
    return std::any_of(run.channels.begin(), run.channels.end(),
                       [](const RunChannel& c) { return c.adjustment == "rolled back"; });
}

// The record's folder, and RUN.json in it written whole: at the start and after every
// channel. Throws platform::FileError.
void WriteRunJson(const Run& run, const std::string& folder) {
    platform::WriteFileAtomically(ToJson(run), folder + "/RUN.json", 0644);
}

// The point that decides a channel's verdict, or would, when it were binary: the
// conditional one nearest its limit.
void PrintBinaryNeeds(const Run& run, const RunChannel& c, const char* phase, double countVolts) {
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
        if (u && (nearest == nullptr || *u < need)) {
            nearest = &p;
            need = *u;
        }
    }
    if (nearest != nullptr) {
        const bool pass = nearest->verdict == "conditional pass";
        std::fprintf(Results(),
                     "            a %s at code 0x%04X (%+.4f V) needs U %s %.2f count: %s %.0f µV "
                     "(it is %.2f count, %.0f µV)\n",
                     pass ? "pass" : "fail", nearest->code, nearest->nominal, pass ? "≤" : "<",
                     need, pass ? "≤" : "<", need * countVolts / kMicro,
                     nearest->uncertaintyVolts.value_or(0) / countVolts,
                     nearest->uncertaintyVolts.value_or(0) / kMicro);
    }
    if (notStated)
        std::fprintf(Results(),
                     "            a verdict needs the meter's accuracy at these conditions "
                     "(--meter-accuracy PPM_READING,PPM_RANGE, or a row that states it: %s)\n",
                     run.meter.accuracyNotStated.c_str());
}

// Where simple acceptance ran with less than 4 : 1 between the limit and U.
void WarnOfLowRatio(const Run& run) {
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

void PrintSummary(const Run& run, const std::string& folder, const std::string& recordFailure) {
    const char* phase = run.command == "auto" ? "as-left" : "as-found";
    const calibration::OutputRange* range = calibration::FindRange(run.range);
    const double countVolts = range != nullptr ? range->spanVolts / calibration::kLastCode : 1;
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

// The certificate's number: the next of the lab's prefix in the history, unique across
// every bench that writes to it; without the store, the prefix and the run folder's name,
// unique on this machine. A report that is not a certificate is numbered by the folder.
std::string CertificateNumber(const MeterRun& options, const std::string& folderName) {
    const std::string& prefix = options.profile->certificatePrefix;
    try {
        return NextCertificateNumber(options.history, prefix);
    } catch (const Failure& e) {
        std::fprintf(stderr, "warning: %s; the certificate is numbered on this machine alone\n",
                     e.what());
        return prefix + "-" + folderName;
    }
}

// RUN.json, RUN.csv and report.html written whole; the summary on the terminal whatever
// the disk does; the exit status.
int Finish(Run& run, const std::string& folder, const MeterRun& options,
           const procedure::RunResult& result, std::string recordFailure) {
    run.ended = Now();
    run.backupFolder = result.backupFolder;
    run.interrupted = result.stopped == procedure::StopReason::Asked;
    run.certificate.issued = run.ended;
    if (options.certificate) {
        if (run.MeasuredAsLeft())
            run.certificate.number =
                CertificateNumber(options, folder.substr(folder.find_last_of('/') + 1));
        else
            run.certificate.isCertificate = false;  // the record of a failed attempt
    }
    bool recordWritten = false;
    try {
        const std::string sha256 = WriteRunRecord(run, folder);
        recordWritten = true;
        if (options.pdf) WritePdf(run, sha256, *options.pdf, options.paper);
    } catch (const std::exception& e) {  // platform::FileError, a PDF not written
        if (recordFailure.empty()) recordFailure = e.what();
    }
    if (options.board.json) std::fputs(ToJson(run).c_str(), stdout);
    PrintSummary(run, folder, recordFailure);
    // Only a final record goes into the history; the last words of the run say if it waits.
    if (recordWritten) StoreFinishedRun(options.history, folder);
    if (std::fflush(stdout) != 0) NoteOutputClosed();
    if (run.interrupted) return StoppedStatus();
    if (!recordFailure.empty()) return kExitFailed;
    // An adjustment not kept is a failure of the run, though the item as left conforms.
    if (AdjustmentNotKept(run)) return kExitFailed;
    return run.Passed() ? kExitOk : run.Undecided() ? kExitUndecided : kExitFailed;
}

// The channels that the run ended before, into the record.
void AddRest(Run& run, const procedure::RunResult& result, const MeterRun& options) {
    for (size_t i = run.channels.size(); i < result.channels.size(); ++i) {
        procedure::ChannelResult rest = result.channels[i];
        if (result.stopped == procedure::StopReason::Asked)
            rest.note = StoppedBy() + " before this channel";
        AddChannel(run, rest, options.plan.limitCounts);
    }
}

// A new run folder with RUN.json in it, before the board is touched.
std::string StartRecord(Run& run) {
    try {
        const std::string folder = procedure::MakeRunFolder(run.slot);
        const std::string name = folder.substr(folder.find_last_of('/') + 1);
        // A certificate's number is taken at the end, by a run that measured something.
        run.certificate.number = name;
        WriteRunJson(run, folder);
        return folder;
    } catch (const std::exception& e) {  // platform::FileError, no folder
        throw Failure(kExitFailed,
                      std::string(e.what()) + "; without a run record nothing was started");
    }
}

// What the terminal front end gives a run: progress, stop requests, the meter put on each
// channel, and each finished channel recorded at once.
procedure::RunControl Control(Run& run, const std::string& folder, const MeterRun& options,
                              const Target& target, meter::Meter& m, ProgressLine& progress,
                              std::string& recordFailure) {
    procedure::RunControl control;
    control.phase = [&progress](size_t i, uint32_t channel, const char* phase) {
        progress.Show(i, channel, phase);
    };
    control.stop = [] { return StopRequested(); };
    control.connect = [&](uint32_t channel, std::string& why) {
        return Connect(m, options, target.identity.slot, channel, why);
    };
    // Without the scanner the leads were moved by hand: a channel the meter does not follow
    // is asked for again.
    if (!options.useSwitch)
        control.retry = [&](uint32_t channel, const std::string& why) {
            progress.Say(why);
            return AskToMoveLeads(target.identity.slot, channel);
        };
    control.backedUp = [&run, &progress](const std::string& backup) {
        run.backupFolder = backup;
        progress.Say("backup in " + backup + " (praxen-cal restore '" + backup + "' puts it back)");
    };
    control.recorded = [&, folder](const procedure::ChannelResult& result) {
        AddChannel(run, result, options.plan.limitCounts);
        try {
            WriteRunJson(run, folder);
            return true;
        } catch (const platform::FileError& e) {
            recordFailure = std::string(e.what()) + "; the run stopped before the next channel";
            return false;
        }
    };
    return control;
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
    MeterRun options = ReadMeterRun(parser, false);
    CatchStopSignals();
    // The meter first: one that is not the registered meter is refused before the board.
    RunMeter meterRecord;
    const std::unique_ptr<meter::Meter> m = OpenMeter(options, false, meterRecord);
    const Target target = OpenTarget(options.board);
    WarnOfUnfinishedRun(target);
    Run run = NewRecord("verify", options, target);
    run.meter = meterRecord;
    const std::string folder = StartRecord(run);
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
    PrintAssetStatus(options.history);
    CatchStopSignals();
    RunMeter meterRecord;
    const std::unique_ptr<meter::Meter> m = OpenMeter(options, true, meterRecord);
    const Target target = OpenTarget(options.board);
    if (WarnOfUnfinishedRun(target))
        throw Failure(kExitFailed,
                      "nothing was changed: a backup taken now would hold those channels as they "
                      "are; recover first");
    Run run = NewRecord("auto", options, target);
    run.meter = meterRecord;
    const std::string folder = StartRecord(run);
    const board::Board board = target.Board();
    ProgressLine progress(target.channels.size());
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
        progress.Done();
        run.ended = Now();
        try {
            WriteRunJson(run, folder);
        } catch (const platform::FileError&) {
        }
        throw Failure(kExitFailed, e.what());
    }
    progress.Done();
    AddRest(run, result, options);
    return Finish(run, folder, options, result, recordFailure);
}

}  // namespace cli

// ---------------------------------------------------------------- shared (cli/MeterRun.h)

namespace cli {

std::vector<double> DefaultTestPoints() {
    return ParseTestPoints(kDefaultTestPoints);
}

MeterChoice ChooseMeter(const std::string& meter) {
    MeterChoice choice;
    if (lab::LooksLikeRegisterName(meter)) {
        choice.registered = RegisteredMeterNamed(meter);
        choice.resource = RegisteredResource(*choice.registered);
        if (choice.registered->scannerBase) choice.switchBase = *choice.registered->scannerBase;
        const int days = lab::DaysToDue(*choice.registered, lab::Today());
        if (days < 0)
            throw UsageError("the meter " + choice.registered->name +
                             " was due for calibration on " + choice.registered->due + " (" +
                             std::to_string(-days) + " days ago)");
        return choice;
    }
    try {
        choice.resource = meter::ParseResource(meter);
    } catch (const meter::MeterError& e) {
        throw UsageError(std::string("--meter: ") + e.what());
    }
    return choice;
}

std::unique_ptr<meter::Meter> OpenRecordedMeter(const MeterChoice& choice,
                                                const meter::Options& options,
                                                procedure::CalibrationPlan& plan,
                                                RunMeter& record) {
    MeterRun run;
    run.resource = choice.resource;
    run.meterOptions = options;
    run.plan = plan;
    run.registered = choice.registered;
    if (run.registered) ApplyRegister(run, {});
    std::unique_ptr<meter::Meter> m = OpenMeter(run, true, record);
    plan = run.plan;
    return m;
}

Run NewRunRecord(const char* command, const procedure::CalibrationPlan& plan,
                 const std::vector<double>& testPoints, const procedure::BoardIdentity& board,
                 int channelCount) {
    MeterRun run;
    run.plan = plan;
    run.testPoints = testPoints;
    Target target;
    target.identity = board;
    target.channelCount = channelCount;
    return NewRecord(command, run, target);
}

void AddRunChannel(Run& run, const procedure::ChannelResult& result, double limitCounts) {
    AddChannel(run, result, limitCounts);
}

std::string WriteRunRecord(const Run& run, const std::string& folder) {
    const std::string json = ToJson(run);
    const std::string sha256 = RecordSha256(json);
    platform::WriteFileAtomically(json, folder + "/RUN.json", 0644);
    // What `report` checks a record against: an altered RUN.json is not rendered.
    platform::WriteFileAtomically(sha256 + "  RUN.json\n", folder + "/RUN.json.sha256", 0644);
    platform::WriteFileAtomically(ToCsv(run), folder + "/RUN.csv", 0644);
    platform::WriteFileAtomically(ToHtml(run, sha256), folder + "/report.html", 0644);
    return sha256;
}

}  // namespace cli
