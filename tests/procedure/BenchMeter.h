#pragma once
// A meter in the test's own process that reads the simulated board's model and fails on
// demand.

#include <algorithm>
#include <functional>

#include "SimControl.h"
#include "meter/Meter.h"
#include "meter/MeterError.h"

namespace testmeter {

// A meter on the simulated bench: its leads on a channel of a slot (0 unless told), failing from
// reading `failAt` on. It honours the bench's meter faults as the simulated SCPI meter does:
// `silent` times out, `wrong` reads off by the bench's offset.
class BenchMeter final : public meter::Meter {
  public:
    BenchMeter() { identity_.idn = "TEST,BENCH-METER,0,1"; }
    meter::Settings ConfigureDcVolts(double range, double nplc, bool autozero, bool high) override {
        settings_ = {range, nplc, autozero, high};
        return settings_;
    }
    meter::Reading Read() override {
        if (failAt >= 0 && readings >= failAt)
            throw meter::MeterError(meter::MeterError::Kind::LinkLost, "the test meter went away");
        if (beforeReading) beforeReading(readings);
        const praxensim::MeterSetup setup = praxensim::MeterState();
        auto has = [&](praxensim::MeterFault f) {
            return std::find(setup.faults.begin(), setup.faults.end(), f) != setup.faults.end();
        };
        if (has(praxensim::MeterFault::Silent))
            throw meter::MeterError(meter::MeterError::Kind::Timeout, "the test meter is silent");
        const double offset = (has(praxensim::MeterFault::Wrong) ? setup.wrongOffsetVolts : 0) +
                              (noise ? noise(readings) : 0);
        ++readings;
        // An output that is not there reads 0 V, as on the simulated SCPI meter.
        return {praxensim::MeterVolts(slot, channel).value_or(0) + offset, settings_};
    }
    void Close(int point) override {
        channel = static_cast<uint32_t>(point - meter::kDefaultSwitchBase);
    }
    void CheckErrors() override {}
    void Expect(const std::string& what) override { expected = what; }

    uint32_t slot = 0;
    uint32_t channel = 0;
    std::string expected;  // what the last reading was said to be of
    int readings = 0;
    int failAt = -1;
    std::function<void(int readings)> beforeReading;
    std::function<double(int reading)> noise;  // volts added to a reading

  private:
    meter::Settings settings_;
};

}  // namespace testmeter
