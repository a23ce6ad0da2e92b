#include "procedure/Measure.h"

#include <algorithm>
#include <cmath>

#include "board/Protocol.h"
#include "calibration/Counts.h"
#include "calibration/Plausibility.h"
#include "platform/Platform.h"

namespace procedure {
namespace {
using calibration::kLastCode;

uint16_t NearestCode(double code) {
    return static_cast<uint16_t>(std::clamp(std::nearbyint(code), 0.0, kLastCode));
}
}  // namespace

double Measurement::VoltsAt(uint16_t code) {
    const board::Status status = board->Drive(channel, code);
    if (!status.Ok())
        throw DriveError("Channel " + std::to_string(channel) +
                         " could not be driven: " + status.Describe());
    platform::Sleep(settlingMs);
    ++readings;
    const meter::Reading reading = meter->Read();
    rangeVolts = reading.settings.rangeVolts;
    return reading.volts;
}

std::vector<VerifyPoint> Verify(Measurement& m, const std::vector<uint16_t>& testCodes,
                                double limitCounts) {
    std::vector<std::pair<uint16_t, bool>> codes{
        {0, true}, {static_cast<uint16_t>(calibration::kMaxCount), true}};
    for (uint16_t code : testCodes) codes.emplace_back(code, false);
    std::sort(codes.begin(), codes.end());
    std::vector<VerifyPoint> points;
    for (const auto& [code, information] : codes) {
        VerifyPoint p;
        p.code = code;
        p.information = information;
        p.nominal = calibration::NominalVolts(*m.range, code);
        p.measured = m.VoltsAt(code);
        p.errorVolts = p.measured - p.nominal;
        p.errorCounts = calibration::ErrorCounts(*m.range, p.errorVolts);
        p.pass = information || std::fabs(p.errorCounts) <= limitCounts;
        points.push_back(p);
    }
    return points;
}

bool AllPass(const std::vector<VerifyPoint>& points) {
    return std::all_of(points.begin(), points.end(), [](const VerifyPoint& p) { return p.pass; });
}

Fit FitEndPoints(Measurement& m) {
    const double vmin = m.range->MinVolts();
    const double vmax = m.range->MaxVolts();
    Fit fit;
    auto keep = [&](const calibration::Line& line) {
        const double low = line.CodeFor(vmin);
        const double high = line.CodeFor(vmax);
        fit.clipped = low < 0 || high > kLastCode || low > kLastCode || high < 0;
        return std::pair{std::clamp(low, 0.0, kLastCode), std::clamp(high, 0.0, kLastCode)};
    };
    const std::vector<double> codes{
        static_cast<double>(calibration::kDefaultLow),
        static_cast<double>(calibration::CodeAtPercent(kFitInnerPercent)),
        static_cast<double>(calibration::CodeAtPercent(100 - kFitInnerPercent)),
        static_cast<double>(calibration::kDefaultHigh)};
    std::vector<double> volts;
    for (double code : codes) volts.push_back(m.VoltsAt(static_cast<uint16_t>(code)));
    const std::optional<calibration::Line> first = calibration::FitLine(codes, volts);
    if (!first)
        throw DriveError("Channel " + std::to_string(m.channel) + " does not respond to its codes");
    std::tie(fit.low, fit.high) = keep(*first);
    fit.convergedWithin = calibration::ConvergedWithinCounts(*m.range, m.rangeVolts);
    fit.passes = 1;
    std::optional<calibration::EndCodes> before;  // the codes of the confirming pass before
    while (fit.passes < kMostFitPasses) {
        // The line through the two points measured at the present end points.
        const calibration::EndCodes codes{NearestCode(fit.low), NearestCode(fit.high)};
        const std::vector<double> at{static_cast<double>(codes.first),
                                     static_cast<double>(codes.second)};
        const std::vector<double> got{m.VoltsAt(codes.first), m.VoltsAt(codes.second)};
        ++fit.passes;
        const std::optional<calibration::Line> line = calibration::FitLine(at, got);
        if (!line) break;
        const auto [low, high] = keep(*line);
        fit.lastMove = std::max(std::fabs(low - fit.low), std::fabs(high - fit.high));
        const calibration::FitDecision decision =
            calibration::DecideFitPass({.moveCounts = fit.lastMove,
                                        .convergedWithin = fit.convergedWithin,
                                        .clipped = fit.clipped,
                                        .codes = codes,
                                        .before = before});
        before = codes;
        fit.converged = decision.converged;
        switch (decision.step) {
            case calibration::FitStep::Converged:
                fit.low = low;
                fit.high = high;
                return fit;
            case calibration::FitStep::NoiseLimited:
                fit.low = (fit.low + low) / 2;
                fit.high = (fit.high + high) / 2;
                fit.noiseLimited = true;
                return fit;
            case calibration::FitStep::GoOn:
            case calibration::FitStep::TooNoisy:
                fit.low = low;
                fit.high = high;
                fit.tooNoisy = decision.step == calibration::FitStep::TooNoisy;
                break;
        }
    }
    return fit;
}

Linearity MeasureLinearity(Measurement& m, const Fit& fit, int count) {
    Linearity lin;
    for (uint16_t code : calibration::SpreadCodes(fit.low, fit.high, count)) {
        const double volts = m.VoltsAt(code);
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
        if (first.Ok()) first = status;
    }
    return first;
}

}  // namespace procedure
