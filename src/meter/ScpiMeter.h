#pragma once
// The SCPI layer: the family row's commands over a Transport, replies checked, errors
// told apart and named, and a link resynchronised after a timeout or loss.

#include <memory>
#include <string>
#include <string_view>

#include "meter/Meter.h"

namespace meter::detail {

class ScpiMeter final : public Meter {
  public:
    ScpiMeter(std::unique_ptr<Transport> transport, std::string where, const Options& options);

    Settings ConfigureDcVolts(double rangeVolts, double nplc, bool autozero,
                              bool highImpedance) override;
    Reading Read() override;
    void Close(int point) override;
    void CheckErrors() override;
    void AutoCalibrate() override;

  private:
    void Send(std::string_view command);
    std::string Query(std::string_view command, Clock::duration extra = {});
    // Before anything is sent after a timeout or a lost link: recover the link and wait
    // until the meter answers *OPC?, dropping whatever late answers come first.
    void Resync();
    // The identity, by *IDN? or, for a meter that stays silent to it, by the query of a
    // row that has its own (ID?).
    std::string Identify();
    void ReadErrors(Clock::duration firstExtra);
    [[noreturn]] void Fail(MeterError::Kind kind, std::string_view command,
                           const std::string& why) const;
    [[noreturn]] void Rethrow(const MeterError& e, std::string_view command);
    Clock::time_point Deadline(Clock::duration extra = {}) const;

    std::unique_ptr<Transport> transport_;
    Options options_;
    const Family* family_ = nullptr;
    std::string rawIdn_;
    std::optional<Settings> settings_;
    bool askedHighImpedance_ = false;  // what settings_ was asked with
    bool unsure_ = false;              // a reply may still be on its way
};

}  // namespace meter::detail
