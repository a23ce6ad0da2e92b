#pragma once
// Measuring a channel against the bench meter: a code driven, the settling waited for,
// one reading taken. On it: the as-found / as-left verification at test points, the fit of
// a channel's end points with confirming passes, and the points of its nonlinearity map.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/Board.h"
#include "calibration/Convergence.h"
#include "calibration/Decision.h"
#include "calibration/Fit.h"
#include "calibration/Ranges.h"
#include "calibration/Uncertainty.h"
#include "meter/Meter.h"

namespace procedure {

// A channel that could not be driven, or whose output does not follow its codes.
class DriveError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Readings that drift while they are averaged (calibration::SettlingDrift) are of an output
// that had not settled: the point is read again after a longer wait, twice the one before
// and at least kLeastSettlingRetryMs, up to kMostSettlingRetries times; then it fails.
class SettlingError : public DriveError {
  public:
    using DriveError::DriveError;
};

inline constexpr uint32_t kDefaultSettlingMs = 50;
inline constexpr int kMostSettlingRetries = 4;
inline constexpr uint32_t kLeastSettlingRetryMs = 100;
// What a settling fault's message advises; a front end names its own setting.
inline constexpr char kDefaultSettlingAdvice[] = "try a longer settling time";
inline constexpr double kDefaultLimitCounts = 1.0;
// The fit's points near the ends: the desktop program's default end points
// (calibration::kDefaultLow and kDefaultHigh), and 10 % and 90 % of the raw span.
inline constexpr double kFitInnerPercent = 10.0;
// The first fit and its confirming passes; when a pass is done is calibration::DecideFitPass.
inline constexpr int kMostFitPasses = 4;
// The points of the nonlinearity map: 2 is the straight line through the end points alone.
inline constexpr int kLeastFitPoints = 2;
inline constexpr int kMostFitPoints = 64;
// A map further than this from the straight line is taken for a meter or wiring fault: a
// DAC's integral nonlinearity is a few counts.
inline constexpr double kDefaultDepartureLimitCounts = 16;

// How many readings a point takes: at least `least`, more until the standard deviation of
// their mean is at most `targetCounts`, `most` in all. A point whose error is reported with
// its U takes at least kLeastJudgedReadings: stopping on a small s picks the points whose
// scatter happened to be small, and four readings first keep that choice from making U too
// small (with s pooled from the other points, see Verify).
inline constexpr int kLeastReadings = 2;
inline constexpr int kLeastJudgedReadings = 4;
inline constexpr int kDefaultMostReadings = 16;
inline constexpr double kDefaultNoiseTargetCounts = 0.05;
struct Sampling {
    int least = kLeastReadings;
    int most = kDefaultMostReadings;
    double targetCounts = kDefaultNoiseTargetCounts;
};

// What a reported error's uncertainty and verdict are made of, beyond the readings.
struct Judging {
    calibration::DecisionRule rule = calibration::DecisionRule::Guarded;
    // The meter's accuracy at the verifying settings, ±(ppm of reading + ppm of range);
    // nothing when no data sheet states it.
    std::optional<double> ppmOfReading;
    std::optional<double> ppmOfRange;
    std::string accuracyName = "meter accuracy";
    double resolutionVolts = 0;  // one step of the meter's reading at the verifying settings
    double addedVolts = 0;       // a standard uncertainty the technician adds
};

// The readings taken at one code.
struct Sample {
    double mean = 0;
    double stddev = 0;  // s of the readings
    std::vector<double> volts;
};

struct Measurement {
    const board::Board* board = nullptr;
    meter::Meter* meter = nullptr;
    const calibration::OutputRange* range = nullptr;
    uint32_t channel = 0;
    uint32_t settlingMs = kDefaultSettlingMs;
    int readings = 0;       // counted up by every reading taken
    double rangeVolts = 0;  // the meter's range at the last reading

    Sampling sampling{};
    std::string settlingAdvice = kDefaultSettlingAdvice;
    // Each settling fault of a point that was then read again, in words.
    std::vector<std::string> settlingFaults{};
    // Told each reading as it is taken, with the code driven: a window can show it live.
    std::function<void(uint16_t code, double volts)> onReading{};

    // Drives `code`, waits the settling time, reads the meter. Throws DriveError or
    // meter::MeterError.
    double VoltsAt(uint16_t code);
    // Drives `code`, waits, and reads as `sampling` says (at least `least` readings); when
    // the readings drift, again after a longer wait (settlingFaults), and throws
    // SettlingError when they never stop drifting.
    Sample SampleAt(uint16_t code);
    Sample SampleAt(uint16_t code, int least);

  private:
    double VoltsAfter(uint16_t code, uint32_t waitMs);
    Sample ReadingsAt(uint16_t code, int least, uint32_t waitMs);
};

// A settling fault in words: "channel 3, code 0x8000: the readings drifted by 152.3 µV while
// averaged: the output may not have settled", and after it what was done or is advised.
std::string SettlingFault(uint32_t channel, uint16_t code, double driftVolts);

struct VerifyPoint {
    uint16_t code = 0;
    double nominal = 0;
    double measured = 0;  // the mean of the readings
    double errorVolts = 0;
    double errorCounts = 0;
    int readings = 0;
    double stddevVolts = 0;
    calibration::Uncertainty uncertainty;  // of the error
    std::optional<double> ratio;           // test uncertainty ratio, limit / U
    bool information = false;              // the end codes 0 and 65535: shown, not judged
    calibration::Verdict verdict = calibration::Verdict::Information;
    // The measured error within the limit, whatever its uncertainty: what an adjustment
    // aims at.
    bool WithinLimit(double limitCounts) const {
        return information || std::fabs(errorCounts) <= limitCounts;
    }
};

// A point's error from the readings taken there, with its uncertainty and (unless it is for
// information) its verdict; `nominal` is what the output should be, `rangeVolts` the
// meter's range the readings were taken on. With `pooled` the repeatability's s is that
// (the channel's other points'), else the point's own.
VerifyPoint JudgePoint(const calibration::OutputRange& range, uint16_t code, double nominal,
                       const Sample& sample, double rangeVolts, bool information,
                       double limitCounts, const Judging& judging,
                       const std::optional<calibration::PooledStddev>& pooled = std::nullopt);

// Measures each test code (judged against `limitCounts` as `judging` says) and the end codes
// 0 and 65535 (information only), in rising order. Each point's repeatability takes s pooled
// from the channel's other points: their number of readings did not depend on it.
std::vector<VerifyPoint> Verify(Measurement& m, const std::vector<uint16_t>& testCodes,
                                double limitCounts, const Judging& judging = {});
bool AllWithinLimit(const std::vector<VerifyPoint>& points, double limitCounts);

// The least time a pass over `points` codes takes: the settling, then the least readings
// at `nplc` with autozero on a 50 Hz line. For estimates; noise can ask for more readings.
inline constexpr double kLineHz = 50;
uint32_t PassMilliseconds(size_t points, double nplc, uint32_t settlingMs);
// The largest |error| of the judged points, counts.
double WorstError(const std::vector<VerifyPoint>& points);

struct Fit {
    double low = 0;       // the raw codes whose outputs are the range's nominal minimum and
    double high = 0;      // maximum (fractional, within 0..65535)
    int passes = 0;       // the first fit and the confirming passes
    double lastMove = 0;  // the most either end point moved in the last pass (counts)
    double convergedWithin = calibration::kConvergedCounts;  // what counts as no move (counts)
    bool converged = false;
    bool noiseLimited = false;  // converged as far as the readings' noise allows
    bool tooNoisy = false;      // not converged: the last pass moved only by noise, too much
    bool clipped = false;       // an end point lay outside the raw codes and was kept within
};

// With the channel's calibration cleared: four readings near the ends give a least-squares
// line and the raw codes of the range's ends; each confirming pass measures at those codes
// and corrects them, until one moves neither by more than 0.1 count (or one step of the
// meter's resolution, when that is coarser), or one at the codes of the pass before (or
// their neighbours) moves them by no more than the noise, 4 passes in all.
Fit FitEndPoints(Measurement& m);

// With the channel's calibration cleared: its output measured at `count` raw codes spread
// from the fit's low end point to its high one, in rising order.
struct Linearity {
    std::vector<calibration::MapPoint> points;
    std::vector<double> volts;       // the reading at each point
    std::vector<double> departures;  // map - straight line at each point (table counts)
};
Linearity MeasureLinearity(Measurement& m, const Fit& fit, int count);

// Drives the channels to the range's 0 V code; the first refusal's status.
board::Status ZeroOutputs(const board::Board& board, const calibration::OutputRange& range,
                          const std::vector<uint32_t>& channels);

}  // namespace procedure
