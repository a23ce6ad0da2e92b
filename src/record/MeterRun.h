#pragma once
// What praxen-cal's meter commands share with the desktop program: the meter chosen, opened
// and judged as verify and auto do it, and the run record built and written as theirs is.

#include <QDate>
#include <QDateTime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lab/Lab.h"
#include "meter/Family.h"
#include "meter/Meter.h"
#include "meter/Resource.h"
#include "procedure/Backup.h"
#include "procedure/Calibrate.h"
#include "procedure/Runs.h"
#include "record/Filing.h"
#include "record/RunRecord.h"

namespace record {

// The test points verify and auto take without --test-points, in percent.
std::vector<double> DefaultTestPoints();

// What a run on the bench meter is told before it starts: the meter and how it is judged,
// and what the record says of the run.
struct RunSettings {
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
    std::optional<QDateTime> meterCalibratedAt;  // when a time was given as well
    bool autoCalibrate = false;  // --acal: the meter's own auto-calibration before the run
    std::optional<meter::Accuracy> meterAccuracy;    // --meter-accuracy, else the register's
    bool accuracyGiven = false;                      // by --meter-accuracy
    std::optional<lab::RegisteredMeter> registered;  // --meter NAME
    std::optional<lab::LabProfile> profile;
    bool certificate = false;
    bool allowOverdue = false;
    std::string asset, customer, location;
    // --customer-address, else the profile's register by the customer's name.
    std::string customerAddress;
    // --limit-source, else the profile's procedure.limit_source, else its procedure.
    std::string limitSource;
    std::string paper;               // of --pdf: --paper, else the profile's, else A4
    std::optional<std::string> pdf;  // --pdf OUT
    HistoryOptions history;
};

// The ambient conditions a record takes: °C (from 0) and percent relative humidity.
inline constexpr double kMostAmbientC = 60;
inline constexpr double kMostHumidityPercent = 100;

// What a certificate needs that a run's settings lack, told apart so that each front end
// names each as its user gives it (an option, a field of a dialog).
struct CertificateNeeds {
    bool profile = false;          // the lab profile (lab.toml)
    bool registeredMeter = false;  // a meter of the register (meters.toml)
    bool asset = false;
    bool technician = false;
    // The ambient temperature: the meter's accuracy, and so U, depends on it, and a
    // certificate does not assume it.
    bool temperature = false;
    bool Any() const { return profile || registeredMeter || asset || technician || temperature; }
};
CertificateNeeds MissingForCertificate(const RunSettings& run);

// What the command line gives in place of the register's defaults.
struct RegisterOverrides {
    bool switchBase = false;
    bool accuracy = false;
    bool calibrated = false;
};
// The register's defaults under what the command line says; its due date checked
// (RequestError past it, unless allowOverdue).
void ApplyRegister(RunSettings& run, const RegisterOverrides& given);

// --switch refused for a meter row without a scanner command, in words.
std::string NoSwitch(const meter::Family& family);

// The meter, opened and set up for verifying on the plan's range, the plan's judging
// chosen, a registered meter's identity checked (RequestError when it is another), and the
// record's meter part filled in. Throws StepFailure.
std::unique_ptr<meter::Meter> OpenMeter(RunSettings& options, bool adjusting, RunMeter& record);

// The meter --meter names: a meter of the register (meters.toml) by its name, or a
// resource string.
struct MeterChoice {
    meter::Resource resource;
    std::optional<lab::RegisteredMeter> registered;
    int switchBase = meter::kDefaultSwitchBase;  // the register's scanner base, if it has one
};
// Throws RequestError: a name the register lacks (its file, line and key), a meter past its
// due date, a resource that is none.
MeterChoice ChooseMeter(const std::string& meter);

// The meter opened as OpenMeter does, the plan's judging chosen as praxen-cal chooses it
// without --meter-calibrated (a registered meter's accuracy and calibration date, else the
// 1-year figure) at the ambient `temperatureC`, its band assumed without one.
std::unique_ptr<meter::Meter> OpenRecordedMeter(const MeterChoice& choice,
                                                const meter::Options& options,
                                                procedure::CalibrationPlan& plan, RunMeter& record,
                                                std::optional<double> temperatureC = std::nullopt);

// A new record of a run by `options` on a board of `channelCount` channels, started now,
// with a new identifier (NewRunId; a caller that keeps the run elsewhere too, as in a
// journal, takes it from the record).
Run NewRecord(const char* command, const RunSettings& options,
              const procedure::BoardIdentity& board, int channelCount);
Run NewRunRecord(const char* command, const procedure::CalibrationPlan& plan,
                 const std::vector<double>& testPoints, const procedure::BoardIdentity& board,
                 int channelCount);

// A finished channel into the record, as verify and auto record theirs.
void AddRunChannel(Run& run, const procedure::ChannelResult& result, double limitCounts);

// RUN.json alone, written whole: at the start and after every channel. Throws
// platform::FileError.
void WriteRunJson(const Run& run, const std::string& folder);
// RUN.json, its RUN.json.sha256, RUN.csv and report.html in `folder`, each written whole;
// the record's SHA-256 (for a PDF of it). Throws platform::FileError.
std::string WriteRunRecord(const Run& run, const std::string& folder);

}  // namespace record
