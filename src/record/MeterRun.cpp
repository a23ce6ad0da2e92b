/*
 * Turns a run into its record: it picks and opens the meter, sets how points are judged, and
 * converts each channel's outcome into record channels and points with verdicts and notes. The
 * usual order is ChooseMeter, ApplyRegister for a registered meter, OpenMeter, then NewRecord,
 * AddRunChannel per channel, and WriteRunRecord. OpenMeter fills the record's meter part and also
 * writes the chosen accuracy and resolution into options.plan.judging, so the plan used afterwards
 * must be the one it changed; OpenRecordedMeter copies it back for that reason. Errors come as
 * RequestError for a refused request (wrong or overdue meter, no scanner) and StepFailure for a
 * meter that could not be set up.
 */
#include "record/MeterRun.h"

#include <cmath>
#include <cstdio>

#include "calibration/Decision.h"
#include "lab/Lab.h"
#include "platform/Files.h"
#include "procedure/Measure.h"
#include "record/Clock.h"
#include "record/Errors.h"
#include "record/Registered.h"

namespace record {
namespace {

// Compared for equality with out.failure in the Restored case to pick the trial-missed note; any
// other wording gets the generic restore note.
constexpr char kBeyondTheLimit[] = "an as-left point is beyond the limit";
constexpr char kTrialMissed[] = "the trial missed the limit; the table as found was put back";
// The record's phase of a rolled-back trial table's as-left points.
constexpr char kTrialPhase[] = "trial";
// A 6 1/2-digit step, for a row whose data sheet resolution we do not hold.
constexpr double kAssumedResolutionOfRange = 1e-6;

// The register's own figures of a meter, for the meter layer's choice of interval.
meter::CertifiedAccuracy Certified(const lab::RegisteredMeter& e) {
    // Precondition: e.certified is set. ChooseJudging calls this only when the registered meter
    // has certified figures.
    const lab::CertifiedAccuracy& c = *e.certified;
    // A figure the register lacks stays absent rather than becoming zero ppm.
    const auto figure = [](const std::optional<lab::CertifiedFigure>& f) {
        return f ? std::optional<meter::Accuracy>(meter::Accuracy{f->ppmReading, f->ppmRange})
                 : std::nullopt;
    };
    // The source names the register entry and its certificate, so the record says where the
    // figures came from.
    return {.rangeVolts = c.rangeVolts,
            .hours24 = figure(c.hours24),
            .days90 = figure(c.days90),
            .year1 = figure(c.year1),
            .years2 = figure(c.years2),
            .perDegree = figure(c.perDegree),
            .referenceC = c.temperatureC,
            .bandC = c.bandC,
            .band24HoursC = c.band24HoursC,
            .source = "the meter register (" + e.name + ", certificate " + e.certificate + ")"};
}

// A registered meter whose *IDN? names another model or serial is another meter: refused
// before the board is touched. One that answers no serial is said to be checked by model.
void CheckRegisteredIdentity(const RunSettings& options, RunMeter& r) {
    // Without a registered meter, nothing is checked and r.registered stays unset.
    if (!options.registered) return;
    const lab::RegisteredMeter& e = *options.registered;
    // The identity text starts empty and is filled below. The days to due are counted from today,
    // at the moment the meter is opened.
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
    // A manually read meter has no *IDN? answer to compare with the register.
    if (options.resource.kind == meter::Resource::Kind::Manual) {
        entry.identity = "read by hand: its identity is not checked by *IDN?";
    } else {
        const lab::IdentityCheck check = lab::CheckIdentity(e, r.idn);
        entry.identity = check.Describe(e);
        // Thrown before r.registered is set, so a refused meter leaves nothing of the register in
        // the record.
        if (check.Refused())
            throw RequestError("the meter is not " + e.name +
                               " of the register: " + entry.identity + "; nothing was touched");
        // A meter that answers no serial only gets a warning; the run goes on, checked by model.
        if (check.serial == lab::IdentityCheck::Serial::NotAnswered)
            std::fprintf(stderr, "warning: %s\n", entry.identity.c_str());
    }
    r.registered = entry;
}

// The accuracy that holds under the run's conditions, into the plan and the record.
void ChooseJudging(RunSettings& options, const meter::Meter& m, const meter::Settings& s,
                   RunMeter& r) {
    // The judging written here lives in the caller's plan and decides every later point's verdict.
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
    // The warning goes to standard error and also stays in the record as r.modelWarning.
    if (!r.modelWarning.empty()) std::fprintf(stderr, "warning: %s\n", r.modelWarning.c_str());
    // The conditions start with range, NPLC and temperature. The lines below add the time since
    // auto-calibration and the time since the meter's own calibration when they are known.
    meter::MeasuringConditions at{s.rangeVolts, s.nplc, options.temperatureC, std::nullopt};
    if (!r.autoCalibrated.empty()) at.hoursSinceAutoCalibration = 0;  // just now, by --acal
    // A date-only calibration gives whole days, counted to today; a date in the future gives a
    // negative count.
    if (options.meterCalibrated) {
        at.daysSinceCalibration =
            static_cast<int>(options.meterCalibrated->daysTo(QDate::currentDate()));
        r.calibrated = options.meterCalibrated->toString(Qt::ISODate).toStdString();
    }
    // A calibration with a time overrides the date's text in r.calibrated at minute precision. For
    // example, 5400 seconds ago gives 5400 / 3600 = 1.5 hours.
    if (options.meterCalibratedAt) {
        constexpr double kSecondsPerHour = 3600;
        at.hoursSinceCalibration =
            static_cast<double>(options.meterCalibratedAt->secsTo(QDateTime::currentDateTime())) /
            kSecondsPerHour;
        r.calibrated =
            options.meterCalibratedAt->toString(QStringLiteral("yyyy-MM-dd HH:mm")).toStdString();
    }
    meter::ChosenAccuracy chosen;
    // The order of precedence: an accuracy already set (from --meter-accuracy, or put there by
    // ApplyRegister from the register), then the register's certified figures, then the family's
    // row, else none.
    if (options.meterAccuracy) {
        chosen.accuracy = options.meterAccuracy;
        chosen.interval = "as given";
        // accuracyGiven tells the two apart: with a registered meter and no accuracy on the
        // command line, the figures came from the register.
        chosen.conditions = options.registered && !options.accuracyGiven
                                ? "given by the meter register (" + options.registered->name +
                                      "); its conditions are the laboratory's"
                                : "given by --meter-accuracy; its conditions are the technician's";
    } else if (options.registered && options.registered->certified) {
        chosen = meter::ChooseAccuracy(family != nullptr ? *family : meter::ManualFamily(), at,
                                       Certified(*options.registered));
    } else if (family != nullptr) {
        chosen = meter::ChooseAccuracy(*family, at);
    } else {
        // An unrecognised meter with no accuracy given has no figures; the reason is kept in the
        // record.
        chosen.notStated = "no meter row";
    }
    r.accuracyInterval = chosen.interval;
    r.accuracyConditions = chosen.conditions;
    r.accuracyNotStated = chosen.notStated;
    // Without a chosen accuracy, the record's ppm figures are reset, so it never shows figures
    // that were not chosen for this run.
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
    // The resolution step comes from the family's row when one is known, else 1e-6 of the range: a
    // 10 V range assumes a 10 µV step.
    const std::optional<double> step =
        family != nullptr ? meter::ResolutionVolts(*family, s.rangeVolts, s.nplc) : std::nullopt;
    j.resolutionVolts = step.value_or(kAssumedResolutionOfRange * s.rangeVolts);
    r.resolutionVolts = j.resolutionVolts;
    r.resolutionSource = step ? "the meter's row" : "6½ digits assumed";
    // The added uncertainty already in the plan is copied into the record unchanged.
    r.addedUncertaintyVolts = j.addedVolts;
}

// Each verified point becomes one RunPoint of the given phase, all with the same limit. The
// expanded uncertainty is recorded only when stated. Effective and per-term degrees of freedom are
// recorded only when finite; otherwise they are left absent.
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
    // Starts at Pass and folds in each point's verdict through Combine. An empty list gives
    // "pass", but AddChannel maps an empty phase to "fail" before calling this.
    calibration::Overall overall = calibration::Overall::Pass;
    for (const auto& p : points) overall = calibration::Combine(overall, p.verdict);
    // A second pass: an undecided channel with any not-stated point reports "not stated" rather
    // than "conditional pass".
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
    // The points go into the record in the order as found, as left, trial, with every phase pushed
    // even when empty.
    AddPoints(run, kAsFound, c.channel, limit, out.asFound);
    AddPoints(run, kAsLeft, c.channel, limit, out.asLeft);
    AddPoints(run, kTrialPhase, c.channel, limit, out.trial);
    // Both phase verdicts are worked out for every command. A phase without points counts as
    // "fail".
    const std::string foundVerdict = out.asFound.empty() ? "fail" : PointsVerdict(out.asFound);
    const std::string leftVerdict = out.asLeft.empty() ? "fail" : PointsVerdict(out.asLeft);
    c.asFoundPass = foundVerdict == "pass";
    c.asLeftPass = leftVerdict == "pass";
    // For verify, the channel's verdict is the as-found verdict, and only when the channel
    // finished with no note. A finished channel with a note fails, and an unfinished one is "not
    // done" in both action and verdict.
    if (run.command == "verify") {
        const bool clean = result.done && result.note.empty();
        c.verdict = clean ? foundVerdict : "fail";
        c.passed = c.verdict == "pass";
        if (!result.done) c.action = "not done";
        if (!result.done) c.verdict = "not done";
        run.channels.push_back(c);
        return;
    }
    // An adjusting run that did not finish records no fit, map or adjustment, only its points.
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
    // The linearity points, volts and departures are parallel vectors read at the same index; the
    // raw code is narrowed to uint16_t.
    for (size_t k = 0; k < lin.points.size(); ++k)
        c.map.push_back({static_cast<uint16_t>(lin.points[k].raw), lin.volts[k],
                         lin.points[k].nominal, lin.departures[k]});
    c.largestDeparture = out.largestDeparture;
    c.action = procedure::ActionName(out.action);
    // The statement of conformity is about the item as left: the table that stays, measured
    // (after a roll-back, the table as found put back). Without such a measurement: failed.
    const bool leftMeasured = !out.asLeft.empty() && out.action != procedure::Action::None &&
                              out.action != procedure::Action::Uncalibrated;
    // For example, a Restored channel with as-left points takes their verdict, while action None
    // fails even if as-left points exist.
    c.verdict = leftMeasured ? leftVerdict : "fail";
    c.passed = c.verdict == "pass";
    // An adjustment is named only when a trial was measured and the outcome was not a plain
    // calibration: TrialKept and Kept give "kept", every other action gives "rolled back".
    if (out.trialMeasured && out.action != procedure::Action::Calibrated)
        c.adjustment =
            out.action == procedure::Action::TrialKept || out.action == procedure::Action::Kept
                ? "kept"
                : "rolled back";
    // snprintf truncates rather than overrun the 160 bytes. The text is used only in the TrialKept
    // note and the trial-missed note.
    char worst[160];
    std::snprintf(worst, sizeof worst,
                  "; adjustment attempted: the trial's worst error %.2f counts, the backup's %.2f",
                  out.trialWorst, procedure::WorstError(out.asFound));
    // Calibrated keeps the note the run gave (set from result.note above); every other action
    // overwrites it and builds its text from out.failure.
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
            // A rolled-back trial that missed the limit gets the trial-missed text with both worst
            // errors; any other restore gets the generic text. Then comes a suffix: the as-left
            // measurement's failure if there was one, else "measured again" when as-left points
            // exist.
            c.note = (c.adjustment == "rolled back" && out.failure == kBeyondTheLimit
                          ? std::string(kTrialMissed) + worst
                          : out.failure + "; the backup was uploaded again") +
                     (out.asLeftFailure.empty()
                          ? (out.asLeft.empty() ? std::string() : ", and measured again as left")
                          : ", but could not be measured again: " + out.asLeftFailure);
            break;
        case procedure::Action::Uncalibrated:
            // The note gives the backup's path as backupFolder/backupFile, so the table can be put
            // back by hand.
            c.note = out.failure + "; restoring the backup failed too (" + out.restoreFailure +
                     "): " + out.leftHolding + "; its backup is " + run.backupFolder + "/" +
                     result.backupFile;
            break;
    }
    // What the run itself says of the channel (a result its journal does not hold).
    if (!result.note.empty() && c.note.find(result.note) == std::string::npos)
        c.note += "; " + result.note;
    run.channels.push_back(c);
}

}  // namespace

// The register's defaults under what the command line says; its due date checked.
void ApplyRegister(RunSettings& run, const RegisterOverrides& given) {
    // Precondition: run.registered is set. Whatever `given` marks as set on the command line is
    // kept; the register fills only the rest. Its accuracy applies only when it has both figures.
    const lab::RegisteredMeter& e = *run.registered;
    if (e.scannerBase && !given.switchBase) run.switchBase = *e.scannerBase;
    if (e.accuracyPpmReading && e.accuracyPpmRange && !given.accuracy)
        run.meterAccuracy = meter::Accuracy{*e.accuracyPpmReading, *e.accuracyPpmRange};
    if (!given.calibrated)
        run.meterCalibrated = QDate::fromString(QString::fromStdString(e.calibrated), Qt::ISODate);
    const int days = lab::DaysToDue(e, lab::Today());
    // Zero days, due today, is not yet overdue.
    if (days >= 0) return;
    // An overdue meter is refused unless --allow-overdue was given; with it, the run only warns.
    if (!run.allowOverdue)
        throw RequestError("the meter " + e.name + " was due for calibration on " + e.due + " (" +
                           std::to_string(-days) +
                           " days ago); --allow-overdue runs with it all the same, and the report "
                           "says so");
    std::fprintf(stderr, "warning: the meter %s is overdue since %s; the report says so\n",
                 e.name.c_str(), e.due.c_str());
}

// Each flag that is true is something a certificate still lacks. Only these five are checked.
CertificateNeeds MissingForCertificate(const RunSettings& run) {
    CertificateNeeds needs;
    needs.profile = !run.profile;
    needs.registeredMeter = !run.registered;
    needs.asset = run.asset.empty();
    needs.technician = run.technician.empty();
    needs.temperature = !run.temperatureC;
    return needs;
}

// The meter, opened and set up for verifying; the record's meter part filled in.
std::string NoSwitch(const meter::Family& family) {
    // Named by OpenMeter before any board access when --switch is asked of a row that has no
    // scanner command.
    return "--switch: the " + std::string(family.title) + " row (" + std::string(family.key) +
           ") has no scanner command; without --switch the leads are moved by hand";
}

// The order inside the try is: open, optional auto-calibration, set DC volts on the plan's range
// at the verify NPLC, fill the record, refuse a switch the row lacks, choose the judging. Any
// MeterError in these becomes a StepFailure. The register's identity check runs after the try, so
// its RequestError passes through unchanged.
std::unique_ptr<meter::Meter> OpenMeter(RunSettings& options, bool adjusting, RunMeter& r) {
    std::unique_ptr<meter::Meter> m;
    try {
        m = meter::Open(options.resource, options.meterOptions);
        if (options.autoCalibrate) {
            std::fprintf(stderr, "Auto-calibrating the meter (%s)...\n",
                         m->Identity().family != nullptr
                             ? std::string(m->Identity().family->autoCalibrate).c_str()
                             : "");
            m->AutoCalibrate();
            // The time is stamped here, so ChooseJudging takes the hours since auto-calibration as
            // zero.
            r.autoCalibrated = Now();
        }
        const meter::Settings s = m->ConfigureDcVolts(options.plan.range->MeterRangeVolts(),
                                                      options.plan.nplcVerify, true, true);
        r.resource = options.resource.ToString();
        r.idn = m->Identity().idn;
        r.family = m->Identity().family != nullptr ? std::string(m->Identity().family->title) : "";
        r.warning = m->Identity().warning;
        r.rangeVolts = s.rangeVolts;
        // The adjusting NPLC is recorded only when the meter is opened for adjusting; otherwise it
        // is 0.
        r.nplcAdjust = adjusting ? options.plan.nplcAdjust : 0;
        r.nplcVerify = s.nplc;
        r.autozero = s.autozero;
        // The impedance is "unknown" when the meter does not report it.
        r.impedance = !s.highImpedance   ? "unknown"
                      : *s.highImpedance ? "high (over 10 GOhm)"
                                         : "10 MOhm";
        // The row that *IDN? picked: one without a scanner is refused before the board.
        const meter::Family* family = m->Identity().family;
        if (options.useSwitch && family != nullptr && !meter::HasSwitch(*family))
            throw RequestError(NoSwitch(*family) + "; nothing was touched");
        ChooseJudging(options, *m, s, r);
        if (!r.warning.empty()) std::fprintf(stderr, "warning: %s\n", r.warning.c_str());
    } catch (const meter::MeterError& e) {
        throw StepFailure(std::string("The meter could not be set up: ") + e.what());
    }
    CheckRegisteredIdentity(options, r);
    return m;
}

namespace {

// The address given, else the register's entry of that customer (address and contact).
std::string CustomerAddress(const RunSettings& options) {
    // An address given explicitly wins, and without a profile the given one is returned even when
    // empty. A customer missing from the profile gives no address.
    if (!options.customerAddress.empty() || !options.profile) return options.customerAddress;
    const lab::Customer* c = options.profile->FindCustomer(options.customer);
    if (c == nullptr) return {};
    return c->address + (c->contact.empty() ? "" : "; contact: " + c->contact);
}

// Where the limit comes from: as given, else the profile's word for it, else the
// laboratory's procedure, which sets it.
std::string LimitSource(const RunSettings& options) {
    // A source given explicitly wins, even when empty without a profile. Otherwise the profile's
    // own text is used, else the procedure's reference and version.
    if (!options.limitSource.empty() || !options.profile) return options.limitSource;
    const lab::LabProfile& p = *options.profile;
    if (!p.limitSource.empty()) return p.limitSource;
    return "the laboratory's procedure " + p.procedureReference + ", version " + p.procedureVersion;
}

}  // namespace

// Builds the record's header before any channel is added. Fit points and the departure limit are
// recorded only for "auto". The ID and start time are set last, with the start time taken as now.
Run NewRecord(const char* command, const RunSettings& options,
              const procedure::BoardIdentity& board, int channelCount) {
    const procedure::CalibrationPlan& plan = options.plan;
    Run run;
    run.command = command;
    run.toolVersion = PRAXEN_VERSION;
    run.slot = board.slot;
    run.productId = board.productId;
    run.boardName = board.name;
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
    run.certificate.draft = options.certificate;
    // Overdue permission is recorded only when it was given and the registered meter was actually
    // overdue when the record was created.
    run.certificate.allowOverdue = options.allowOverdue && options.registered &&
                                   lab::DaysToDue(*options.registered, lab::Today()) < 0;
    run.certificate.paper = options.paper;
    if (options.profile) {
        run.laboratory = {options.profile->name, options.profile->address,
                          options.profile->accreditation};
        run.procedureReference = options.profile->procedureReference;
        run.procedureVersion = options.profile->procedureVersion;
    }
    // The description counts the channels: 8 gives "analog-output board, 8 channels".
    run.item = {options.asset, options.customer, options.location,
                "analog-output board, " + std::to_string(channelCount) + " channels",
                CustomerAddress(options)};
    run.limitSource = LimitSource(options);
    run.temperatureC = options.temperatureC;
    run.humidityPercent = options.humidityPercent;
    run.id = NewRunId();
    run.started = Now();
    return run;
}

// Writes only RUN.json, with no hash, CSV or HTML beside it; WriteRunRecord writes the full set.
void WriteRunJson(const Run& run, const std::string& folder) {
    platform::WriteFileAtomically(ToJson(run), folder + "/" + kRunFile, 0644);
}

std::vector<double> DefaultTestPoints() {
    return {1, 10, 50, 90, 99};
}

// A register name is looked up, and its resource and scanner base are used. An overdue meter is
// refused here with no way to allow it. Anything else is parsed as a resource, and a parse error
// becomes a RequestError for --meter.
MeterChoice ChooseMeter(const std::string& meter) {
    MeterChoice choice;
    if (lab::LooksLikeRegisterName(meter)) {
        choice.registered = RegisteredMeterNamed(meter);
        choice.resource = RegisteredResource(*choice.registered);
        if (choice.registered->scannerBase) choice.switchBase = *choice.registered->scannerBase;
        const int days = lab::DaysToDue(*choice.registered, lab::Today());
        if (days < 0)
            throw RequestError("the meter " + choice.registered->name +
                               " was due for calibration on " + choice.registered->due + " (" +
                               std::to_string(-days) + " days ago)");
        return choice;
    }
    try {
        choice.resource = meter::ParseResource(meter);
    } catch (const meter::MeterError& e) {
        throw RequestError(std::string("--meter: ") + e.what());
    }
    return choice;
}

// Builds a throwaway RunSettings so ApplyRegister and OpenMeter can be reused. With empty
// overrides, every register default applies, and with allowOverdue left false an overdue meter
// throws. The plan is copied back because ChooseJudging changed the copy's judging.
std::unique_ptr<meter::Meter> OpenRecordedMeter(const MeterChoice& choice,
                                                const meter::Options& options,
                                                procedure::CalibrationPlan& plan, RunMeter& record,
                                                std::optional<double> temperatureC) {
    RunSettings run;
    run.temperatureC = temperatureC;
    run.resource = choice.resource;
    run.meterOptions = options;
    run.plan = plan;
    run.registered = choice.registered;
    if (run.registered) ApplyRegister(run, {});
    std::unique_ptr<meter::Meter> m = OpenMeter(run, true, record);
    plan = run.plan;
    return m;
}

// A record with only the plan, test points and board: no profile, technician, item or certificate.
Run NewRunRecord(const char* command, const procedure::CalibrationPlan& plan,
                 const std::vector<double>& testPoints, const procedure::BoardIdentity& board,
                 int channelCount) {
    RunSettings run;
    run.plan = plan;
    run.testPoints = testPoints;
    return NewRecord(command, run, board, channelCount);
}

// A public name for AddChannel, which stays in the file's anonymous namespace.
void AddRunChannel(Run& run, const procedure::ChannelResult& result, double limitCounts) {
    AddChannel(run, result, limitCounts);
}

// The JSON is serialised once, so the hash file and the HTML carry the hash of exactly the bytes
// written. The files are written one at a time: RUN.json, the hash in sha256sum's layout, the CSV,
// then the HTML. Each write is atomic, but the set of four is not written as one.
std::string WriteRunRecord(const Run& run, const std::string& folder) {
    const std::string json = ToJson(run);
    const std::string sha256 = RecordSha256(json);
    platform::WriteFileAtomically(json, folder + "/" + kRunFile, 0644);
    // What `report` checks a record against: an altered RUN.json is not rendered.
    platform::WriteFileAtomically(sha256 + "  RUN.json\n", folder + "/RUN.json.sha256", 0644);
    platform::WriteFileAtomically(ToCsv(run), folder + "/RUN.csv", 0644);
    platform::WriteFileAtomically(ToHtml(run, sha256), folder + "/report.html", 0644);
    return sha256;
}

}  // namespace record
