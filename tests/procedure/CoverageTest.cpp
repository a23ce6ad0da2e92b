// How often U holds the true error, when the readings stop as soon as their mean looks
// steady enough: verification runs against the simulated board, with a meter whose
// readings carry a known gaussian noise and a systematic error drawn once per run from
// its stated accuracy (rectangular). Seeded, so every run of the test sees the same draws.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include "SimControl.h"
#include "board/Board.h"
#include "board/Library.h"
#include "calibration/Ranges.h"
#include "meter/Meter.h"
#include "platform/Platform.h"
#include "procedure/Measure.h"

namespace procedure {
namespace {

constexpr double kRangeVolts = 10;
constexpr double kPpmOfRange = 1;  // the meter's accuracy: ±10 µV on its 10 V range
constexpr int kRuns = 2000;
constexpr double kLeastCoverage = 0.94;
constexpr double kMostCoverage = 0.96;

// A meter on channel 0 of slot 0 whose readings are the output's true value, read from the
// board's model once after each code is driven (the output holds still until the next),
// plus what `error` adds to each reading.
class SteadyMeter final : public meter::Meter {
  public:
    SteadyMeter() { identity_.idn = "TEST,STEADY-METER,0,1"; }
    meter::Settings ConfigureDcVolts(double range, double nplc, bool autozero, bool high) override {
        settings_ = {range, nplc, autozero, high};
        return settings_;
    }
    meter::Reading Read() override {
        if (!volts_) volts_ = *praxensim::MeterVolts(0, 0);
        return {*volts_ + error(), settings_};
    }
    void Close(int) override {}
    void CheckErrors() override {}
    void Expect(const std::string&) override { volts_.reset(); }  // a new code comes next

    std::function<double()> error;

  private:
    meter::Settings settings_;
    std::optional<double> volts_;
};

class Coverage : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every drive writes the bench's state: on a memory file system where there is one.
        std::string pattern =
            std::string(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") +
            "/coverage-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        praxensim::FreshBench(dir_ + "/bench");
        library_ = board::Library::Open(PRAXEN_SIM_LIBRARY);
        platform::SetSleepHook([](uint32_t) {});
        ASSERT_TRUE(board::Board(*library_, 0).PrepareRange(true).Ok());
        meter_.ConfigureDcVolts(kRangeVolts, 1, true, true);
    }
    void TearDown() override {
        platform::SetSleepHook({});
        std::filesystem::remove_all(dir_);
    }

    std::string dir_;
    std::shared_ptr<board::Library> library_;
    SteadyMeter meter_;
};

TEST_F(Coverage, UHoldsTheTrueErrorAboutNinetyFivePercentOfTheTime) {
    const calibration::OutputRange* range = calibration::FindRange("pm10");
    ASSERT_NE(range, nullptr);
    const board::Board board(*library_, 0);
    const std::vector<uint16_t> codes{655, 6554, 32768, 58982, 64880};
    // The output's true value at each code: the board's model, read without noise.
    std::map<uint16_t, double> trueVolts;
    for (uint16_t code : codes) {
        ASSERT_TRUE(board.Drive(0, code).Ok());
        trueVolts[code] = *praxensim::MeterVolts(0, 0);
    }
    Judging judging;
    judging.ppmOfReading = 0;
    judging.ppmOfRange = kPpmOfRange;
    const double accuracyVolts = kPpmOfRange * 1e-6 * kRangeVolts;

    struct Case {
        double sigmaVolts;
    };
    const Case cases[] = {{20e-6}, {50e-6}, {100e-6}};
    std::mt19937_64 random(20261217);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sigma " << c.sigmaVolts * 1e6 << " uV");
        std::normal_distribution<double> noise(0, c.sigmaVolts);
        std::uniform_real_distribution<double> systematic(-accuracyVolts, accuracyVolts);
        double offset = 0;
        meter_.error = [&] { return offset + noise(random); };
        int covered = 0;
        int judged = 0;
        int fewest = std::numeric_limits<int>::max();
        for (int run = 0; run < kRuns; ++run) {
            offset = systematic(random);
            Measurement m{&board, &meter_, range, 0, 0};
            for (const VerifyPoint& p : Verify(m, codes, 1.0, judging)) {
                if (p.information) continue;
                ASSERT_TRUE(p.uncertainty.stated);
                fewest = std::min(fewest, p.readings);
                const double trueError = trueVolts.at(p.code) - p.nominal;
                covered += std::fabs(p.errorVolts - trueError) <= p.uncertainty.expandedVolts;
                ++judged;
            }
        }
        const double coverage = static_cast<double>(covered) / judged;
        EXPECT_GE(coverage, kLeastCoverage);
        EXPECT_LE(coverage, kMostCoverage);
        // The stop rule waits for its least number of readings.
        EXPECT_GE(fewest, kLeastJudgedReadings);
    }
}

}  // namespace
}  // namespace procedure
