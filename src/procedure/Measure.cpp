/*
 * Drives one channel of a board to a code, waits for it to settle and reads the bench meter, then
 * builds the calibration steps on that single reading. SampleAt averages readings at a code until
 * they are quiet enough or reach a cap, and reads again after longer waits when they drift. Verify
 * samples every code before judging any, because each point's uncertainty pools the spread of the
 * others. FitEndPoints and MeasureLinearity sample codes to find and map the raw codes of the
 * range's ends. Every reading goes through a Measurement, whose board, meter and range pointers
 * must be set first, and which updates its readings count, rangeVolts and settlingFaults as a side
 * effect.
 */
#include "procedure/Measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "board/Protocol.h"
#include "calibration/Counts.h"
#include "calibration/Plausibility.h"
#include "calibration/Settling.h"
#include "platform/Platform.h"

namespace procedure {
namespace {
using calibration::kLastCode;

// Rounds a fractional code with the current rounding mode, then clamps it to 0..kLastCode so that
// the cast cannot wrap; for example, 65535.7 rounds up and is then held at kLastCode.
uint16_t NearestCode(double code) {
    return static_cast<uint16_t>(std::clamp(std::nearbyint(code), 0.0, kLastCode));
}
}  // namespace

double Measurement::VoltsAt(uint16_t code) {
    // Plain readings use the configured settling time; only SampleAt's retries reach VoltsAfter
    // with a longer wait.
    return VoltsAfter(code, settlingMs);
}

double Measurement::VoltsAfter(uint16_t code, uint32_t waitMs) {
    // snprintf truncates a description longer than the buffer rather than overrunning it.
    char what[96];
    std::snprintf(what, sizeof what, "channel %u, code 0x%04X, nominal %+.6f V", channel, code,
                  calibration::NominalVolts(*range, code));
    meter->Expect(what);
    // A refused drive throws before any wait or reading, so `readings` and `rangeVolts` stay as
    // they were.
    const board::Status status = board->Drive(channel, code);
    if (!status.Ok())
        throw DriveError("Channel " + std::to_string(channel) +
                         " could not be driven: " + status.Describe());
    platform::Sleep(waitMs);
    ++readings;
    const meter::Reading reading = meter->Read();
    // Only the first reading of a point sets rangeVolts, because ReadingsAt's further readings
    // call the meter directly; Verify copies it right after each SampleAt, before the next point
    // overwrites it.
    rangeVolts = reading.settings.rangeVolts;
    if (onReading) onReading(code, reading.volts);
    return reading.volts;
}

Sample Measurement::SampleAt(uint16_t code) {
    return SampleAt(code, sampling.least);
}

Sample Measurement::SampleAt(uint16_t code, int least) {
    // The noise target in volts is targetCounts × span / kLastCode; with 0.05 counts and a 20 V
    // span that is about 15.3 µV.
    const double target = sampling.targetCounts * range->spanVolts / kLastCode;
    uint32_t waitMs = settlingMs;
    // The loop runs at most kMostSettlingRetries + 1 times. From the default 50 ms, the waits
    // after each drift are 100, 200, 400 and 800 ms, and the fifth drift throws with 800 ms in the
    // message.
    for (int retry = 0;; ++retry) {
        Sample s = ReadingsAt(code, least, waitMs);
        const std::optional<double> drift = calibration::SettlingDrift(s.volts, target);
        if (!drift) return s;
        const std::string fault = SettlingFault(channel, code, *drift);
        if (retry == kMostSettlingRetries)
            throw SettlingError(fault + ", even after a wait of " + std::to_string(waitMs) +
                                " ms; " + settlingAdvice);
        waitMs = std::max(kLeastSettlingRetryMs, 2 * waitMs);
        // Only faults that led to another try are kept here; the final fault goes into the thrown
        // error instead.
        settlingFaults.push_back(fault + "; read again after a wait of " + std::to_string(waitMs) +
                                 " ms (" + settlingAdvice + ")");
    }
}

std::string SettlingFault(uint32_t channel, uint16_t code, double driftVolts) {
    const double size = std::fabs(driftVolts);
    char text[160];
    // The unit follows the size of the drift: 1 V or more in V, 1 mV or more in mV, anything
    // smaller in µV; for example, 1.523e-4 V prints as 152.3 µV.
    const auto [scale, unit] = size >= 1      ? std::pair{1.0, "V"}
                               : size >= 1e-3 ? std::pair{1e3, "mV"}
                                              : std::pair{1e6, "µV"};
    std::snprintf(text, sizeof text,
                  "channel %u, code 0x%04X: the readings drifted by %.1f %s while averaged: the "
                  "output may not have settled",
                  channel, code, size * scale, unit);
    return text;
}

Sample Measurement::ReadingsAt(uint16_t code, int least, uint32_t waitMs) {
    Sample s;
    // Only the first reading drives the code and waits; the rest read the meter again without
    // driving or waiting.
    s.volts.push_back(VoltsAfter(code, waitMs));
    const double target = sampling.targetCounts * range->spanVolts / kLastCode;
    // A `most` of zero or less still allows one reading, so the mean below never divides by zero.
    while (static_cast<int>(s.volts.size()) < std::max(1, sampling.most)) {
        // ReadingsSuffice is asked before every extra reading, so a point stops as soon as its
        // readings meet `least` and the target.
        if (calibration::ReadingsSuffice(s.volts, least, target)) break;
        // This is counted here because VoltsAfter, which counts the first reading, is not called
        // for the extra readings.
        ++readings;
        s.volts.push_back(meter->Read().volts);
        if (onReading) onReading(code, s.volts.back());
    }
    double sum = 0;
    for (double v : s.volts) sum += v;
    s.mean = sum / static_cast<double>(s.volts.size());
    s.stddev = calibration::SampleStddev(s.volts);
    return s;
}

VerifyPoint JudgePoint(const calibration::OutputRange& range, uint16_t code, double nominal,
                       const Sample& sample, double rangeVolts, bool information,
                       double limitCounts, const Judging& judging,
                       const std::optional<calibration::PooledStddev>& pooled) {
    VerifyPoint p;
    p.code = code;
    p.information = information;
    p.nominal = nominal;
    p.measured = sample.mean;
    p.readings = static_cast<int>(sample.volts.size());
    p.stddevVolts = sample.stddev;
    p.errorVolts = p.measured - p.nominal;
    p.errorCounts = calibration::ErrorCounts(range, p.errorVolts);
    calibration::UncertaintyInputs in;
    // The meter's accuracy enters the uncertainty only when both ppm terms are given; otherwise
    // `in` keeps its default.
    if (judging.ppmOfReading && judging.ppmOfRange)
        in.accuracyVolts = calibration::AccuracyVolts(*judging.ppmOfReading, *judging.ppmOfRange,
                                                      p.measured, rangeVolts);
    in.accuracyName = judging.accuracyName;
    in.resolutionVolts = judging.resolutionVolts;
    in.stddevVolts = p.stddevVolts;
    in.readings = p.readings;
    in.addedVolts = judging.addedVolts;
    in.pooled = pooled;
    p.uncertainty = calibration::Evaluate(in);
    // Information points keep the default verdict and no ratio. For judged points, U is converted
    // to counts only when the evaluation states it; otherwise Judge and the ratio get nothing.
    if (!information) {
        const std::optional<double> u = p.uncertainty.stated
                                            ? std::optional<double>(calibration::ErrorCounts(
                                                  range, p.uncertainty.expandedVolts))
                                            : std::nullopt;
        p.verdict = calibration::Judge(judging.rule, p.errorCounts, limitCounts, u);
        p.ratio = calibration::TestUncertaintyRatio(limitCounts, u);
    }
    return p;
}

std::vector<VerifyPoint> Verify(Measurement& m, const std::vector<uint16_t>& testCodes,
                                double limitCounts, const Judging& judging) {
    std::vector<std::pair<uint16_t, bool>> codes{
        {0, true}, {static_cast<uint16_t>(calibration::kMaxCount), true}};
    for (uint16_t code : testCodes) codes.emplace_back(code, false);
    // The pairs sort by code, then false before true, so a test code equal to an end code is kept
    // and measured twice, its judged copy first.
    std::sort(codes.begin(), codes.end());
    std::vector<Sample> samples;
    std::vector<double> rangeVolts;
    std::vector<calibration::Spread> spreads;
    // Every point is measured before any is judged, because JudgePoint needs the spread of all the
    // other points for its pooled s.
    for (const auto& entry : codes) {
        samples.push_back(
            m.SampleAt(entry.first, std::max(m.sampling.least, kLeastJudgedReadings)));
        rangeVolts.push_back(m.rangeVolts);
        spreads.push_back({samples.back().stddev, static_cast<int>(samples.back().volts.size())});
    }
    std::vector<VerifyPoint> points;
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto& [code, information] = codes[i];
        points.push_back(JudgePoint(*m.range, code, calibration::NominalVolts(*m.range, code),
                                    samples[i], rangeVolts[i], information, limitCounts, judging,
                                    calibration::PoolOthers(spreads, i)));
    }
    return points;
}

uint32_t PassMilliseconds(size_t points, double nplc, uint32_t settlingMs) {
    // Autozero doubles the time of each reading: at 1 NPLC on a 50 Hz line a reading takes 40 ms,
    // so 10 points with a 50 ms settling time come to 10 × (50 + 2 × 40) = 1300 ms.
    const double reading = 2 * nplc / kLineHz * 1000;  // with autozero
    return static_cast<uint32_t>(static_cast<double>(points) *
                                 (settlingMs + kLeastReadings * reading));
}

bool AllWithinLimit(const std::vector<VerifyPoint>& points, double limitCounts) {
    // Information points always pass, and an empty list passes.
    return std::all_of(points.begin(), points.end(),
                       [&](const VerifyPoint& p) { return p.WithinLimit(limitCounts); });
}

double WorstError(const std::vector<VerifyPoint>& points) {
    double worst = 0;
    for (const VerifyPoint& p : points)
        if (!p.information) worst = std::max(worst, std::fabs(p.errorCounts));
    return worst;
}

Fit FitEndPoints(Measurement& m) {
    const double vmin = m.range->MinVolts();
    const double vmax = m.range->MaxVolts();
    Fit fit;
    auto keep = [&](const calibration::Line& line) {
        const double low = line.CodeFor(vmin);
        const double high = line.CodeFor(vmax);
        // `clipped` is assigned rather than or-ed, so it reflects only the line kept last.
        fit.clipped = low < 0 || high > kLastCode || low > kLastCode || high < 0;
        return std::pair{std::clamp(low, 0.0, kLastCode), std::clamp(high, 0.0, kLastCode)};
    };
    std::vector<double> codes;
    std::vector<double> volts;
    auto sample = [&](uint16_t code) {
        // Each reading becomes its own point of the fit, so a code that needed more readings
        // weighs more in the line.
        for (double v : m.SampleAt(code).volts) {
            codes.push_back(code);
            volts.push_back(v);
        }
    };
    for (const uint16_t code :
         {calibration::kDefaultLow, calibration::CodeAtPercent(kFitInnerPercent),
          calibration::CodeAtPercent(100 - kFitInnerPercent), calibration::kDefaultHigh})
        sample(code);
    const std::optional<calibration::Line> first = calibration::FitLine(codes, volts);
    // No line from the four codes means the output did not follow them; this throws instead of
    // returning a fit.
    if (!first)
        throw DriveError("Channel " + std::to_string(m.channel) + " does not respond to its codes");
    std::tie(fit.low, fit.high) = keep(*first);
    // The convergence threshold follows the meter range of the last reading taken.
    fit.convergedWithin = calibration::ConvergedWithinCounts(*m.range, m.rangeVolts);
    fit.passes = 1;
    // The confirming passes' readings, all of them: each pass's line is the least-squares
    // line through every reading taken near the end points so far. The first pass's inner
    // points stay out, so that the DAC's bow between them does not move the ends.
    codes.clear();
    volts.clear();
    std::optional<calibration::EndCodes> before;  // the codes of the confirming pass before
    // kMostFitPasses includes the first fit, so at most three confirming passes follow it.
    while (fit.passes < kMostFitPasses) {
        // The fractional end points are rounded to drivable codes; these are what DecideFitPass
        // compares with the pass before.
        const calibration::EndCodes at{NearestCode(fit.low), NearestCode(fit.high)};
        sample(at.first);
        sample(at.second);
        ++fit.passes;
        const std::optional<calibration::Line> line = calibration::FitLine(codes, volts);
        // A pass whose line cannot be fit ends the loop and keeps the previous end points.
        if (!line) break;
        const auto [low, high] = keep(*line);
        // The move is the larger shift of the two ends, in counts, measured against the previous
        // pass's clamped ends.
        fit.lastMove = std::max(std::fabs(low - fit.low), std::fabs(high - fit.high));
        const calibration::FitDecision decision =
            calibration::DecideFitPass({.moveCounts = fit.lastMove,
                                        .convergedWithin = fit.convergedWithin,
                                        .clipped = fit.clipped,
                                        .codes = at,
                                        .before = before});
        // This is set only after the decision, so each DecideFitPass call sees the codes of the
        // pass before this one.
        before = at;
        fit.converged = decision.converged;
        fit.low = low;
        fit.high = high;
        switch (decision.step) {
            case calibration::FitStep::Converged:
                return fit;
            case calibration::FitStep::NoiseLimited:
                // The pooled line already averages the passes.
                fit.noiseLimited = true;
                return fit;
            case calibration::FitStep::GoOn:
            case calibration::FitStep::TooNoisy:
                // GoOn clears `tooNoisy`, so it reports only the last pass when the loop ends on
                // its pass limit.
                fit.tooNoisy = decision.step == calibration::FitStep::TooNoisy;
                break;
        }
    }
    return fit;
}

Linearity MeasureLinearity(Measurement& m, const Fit& fit, int count) {
    Linearity lin;
    // Each raw code is paired with the nominal code of the voltage it produced; the departures
    // then compare that map with the straight line between the fitted ends.
    for (uint16_t code : calibration::SpreadCodes(fit.low, fit.high, count)) {
        const double volts = m.SampleAt(code).mean;
        lin.volts.push_back(volts);
        lin.points.push_back(
            {static_cast<double>(code), calibration::NominalCodeFor(*m.range, volts)});
    }
    lin.departures = calibration::Departures(lin.points, fit.low, fit.high);
    return lin;
}

board::Status ZeroOutputs(const board::Board& board, const calibration::OutputRange& range,
                          const std::vector<uint32_t>& channels) {
    const uint16_t zero = range.bipolar ? board::kBipolarZeroCode : board::kUnipolarZeroCode;
    board::Status first;
    for (uint32_t channel : channels) {
        const board::Status status = board.Drive(channel, zero);
        // A status is replaced only while it is Ok, so the first failing status stays. Later
        // channels are still driven. An empty list returns a default Status.
        if (first.Ok()) first = status;
    }
    return first;
}

}  // namespace procedure
