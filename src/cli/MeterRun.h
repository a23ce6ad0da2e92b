#pragma once
// What praxen-cal's meter commands share with the desktop program: the meter chosen, opened
// and judged as verify and auto do it, and the run record built and written as theirs is.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/RunRecord.h"
#include "lab/Lab.h"
#include "meter/Meter.h"
#include "meter/Resource.h"
#include "procedure/Backup.h"
#include "procedure/Calibrate.h"
#include "procedure/Runs.h"

namespace cli {

// The test points verify and auto take without --test-points, in percent.
std::vector<double> DefaultTestPoints();

// The meter --meter names: a meter of the register (meters.toml) by its name, or a
// resource string.
struct MeterChoice {
    meter::Resource resource;
    std::optional<lab::RegisteredMeter> registered;
    int switchBase = meter::kDefaultSwitchBase;  // the register's scanner base, if it has one
};
// Throws UsageError: a name the register lacks (its file, line and key), a meter past its
// due date, a resource that is none.
MeterChoice ChooseMeter(const std::string& meter);

// The meter opened and set up for verifying on the plan's range, the plan's judging chosen
// as praxen-cal chooses it without --meter-calibrated and --temperature (a registered
// meter's accuracy and calibration date, else the 1-year figure; the temperature band
// assumed), a registered meter's identity checked, and the record's meter part filled in.
// Throws Failure.
std::unique_ptr<meter::Meter> OpenRecordedMeter(const MeterChoice& choice,
                                                const meter::Options& options,
                                                procedure::CalibrationPlan& plan, RunMeter& record);

// A new record of a run by `plan` on a board of `channelCount` channels, started now.
Run NewRunRecord(const char* command, const procedure::CalibrationPlan& plan,
                 const std::vector<double>& testPoints, const procedure::BoardIdentity& board,
                 int channelCount);

// A finished channel into the record, as verify and auto record theirs.
void AddRunChannel(Run& run, const procedure::ChannelResult& result, double limitCounts);

// RUN.json, its RUN.json.sha256, RUN.csv and report.html in `folder`, each written whole;
// the record's SHA-256 (for a PDF of it). Throws platform::FileError.
std::string WriteRunRecord(const Run& run, const std::string& folder);

}  // namespace cli
