/*
 * Drives an instrument over a Transport using the command strings of its Family. The constructor
 * queries the identity, picks or checks the family, drains stale errors when the family was found
 * by probing, and sends the family's setup commands. Each exchange goes through Send and Query,
 * which wrap transport errors with the meter's name and the command; a timeout or lost link sets
 * unsure_, so the next Send first resynchronises. ConfigureDcVolts caches the applied settings,
 * Read requires them, and ReadErrors drains the error queue after configuring, switching and
 * auto-calibration.
 */
#include "meter/ScpiMeter.h"

#include <charconv>
#include <cmath>

#include "meter/ManualMeter.h"
#include "meter/Number.h"
#include "meter/Printable.h"

namespace meter {
namespace detail {
namespace {

using Kind = MeterError::Kind;

// Any reply of this magnitude or more is an overload. Read tests for not-a-number first, because
// 9.91e37 is above this too.
constexpr double kOverload = 9.9e37;     // what SCPI meters send for an overload
constexpr double kNotANumber = 9.91e37;  // SCPI's "not a number", no overload
// Relative slack of about 9.91e31 around ±9.91e37: enough for rounding in the printed reply, yet
// far short of the 1e35 gap to the overload value.
constexpr double kNotANumberSlack = 1e-6;
// Using the longer cycle makes the wait long enough for a 60 Hz meter as well. NPLC 10 with
// autozero gives 10 / 50 × 2 = 0.4 s.
constexpr double kMainsHz = 50.0;     // the longer cycle of 50 and 60 Hz
constexpr int kMaxQueuedErrors = 32;  // a queue that never empties is a broken meter
constexpr const char* kSyncQuery = "*OPC?";
constexpr const char* kIdentify = "*IDN?";

// Replaces every "{name}" with value. The search resumes past the inserted text, so a value that
// contains the key is not expanded again.
std::string Fill(std::string_view pattern, std::string_view name, std::string_view value) {
    std::string s(pattern);
    const std::string key = "{" + std::string(name) + "}";
    for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
    return s;
}

// Shortest form, the same in every locale (a meter takes "0.02", never "0,02").
std::string FormatNumber(double v) {
    char buf[32];
    // to_chars without a format gives the shortest form that reads back to the same double, such
    // as "0.02".
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// 2500 ms gives "2.5 s".
std::string Seconds(std::chrono::milliseconds ms) {
    return FormatNumber(static_cast<double>(ms.count()) / 1000.0) + " s";
}

// How long one reading integrates: NPLC cycles of the mains, twice with autozero.
Clock::duration IntegrationTime(const Settings& s) {
    const double seconds = s.nplc / kMainsHz * (s.autozero ? 2 : 1);
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// The code of an error queue entry, "-113,"Undefined header"" or "+0,"No error"".
std::optional<long> ErrorCode(std::string_view reply) {
    // Takes the text before the first comma, or the whole reply when there is none. A code that is
    // not a whole number gives nullopt, which callers treat as an unreadable entry.
    const size_t comma = reply.find(',');
    const auto code = ParseNumber(reply.substr(0, comma));
    if (!code || *code != std::floor(*code)) return std::nullopt;
    return static_cast<long>(*code);
}

}  // namespace

ScpiMeter::ScpiMeter(std::unique_ptr<Transport> transport, std::string where,
                     const Options& options)
    : transport_(std::move(transport)), options_(options) {
    where_ = std::move(where);
    // The row is picked from the reply as it came; the reply is kept, and shown, only in
    // printable form.
    if (options_.model) family_ = FindFamily(*options_.model);
    const std::string idn = Identify();
    rawIdn_ = idn;
    identity_.idn = Printable(idn);
    if (options_.model) {
        if (!family_)
            Fail(Kind::Usage, "family",
                 "'" + *options_.model + "' is no meter family (" + FamilyKeys() + ")");
        // The hand-read row has no commands: an instrument given it would be sent nothing.
        if (family_ == &ManualFamily())
            Fail(Kind::Usage, "family",
                 "'" + *options_.model +
                     "' is the family of a meter read by hand, not of an "
                     "instrument");
    } else {
        // Matches the raw reply, not its printable form kept in identity_.
        family_ = MatchIdentity(idn);
        if (!family_) {
            family_ = &GenericFamily();
            identity_.warning = "no meter family matches \"" + identity_.idn +
                                "\"; using generic SCPI (34401A-style) commands";
        }
    }
    identity_.family = family_;
    // The *IDN? that a meter of its own language did not know stands in its error register.
    if (!options_.model && family_->identify != kIdentify) {
        for (int i = 0; i < kMaxQueuedErrors; ++i) {
            const auto code = ErrorCode(Query(family_->error));
            if (!code || *code == 0) break;
        }
    }
    for (std::string_view command : family_->setup) Send(command);
    // serialLine is set by Open only for the serial kind, so a Prologix adapter's line does not
    // get this command.
    if (options_.serialLine && !family_->remoteOnSerial.empty()) Send(family_->remoteOnSerial);
}

std::string ScpiMeter::Identify() {
    if (family_) return Query(family_->identify);
    // Only a timeout leads to probing; any other error propagates at once. Each family with its
    // own identify command is tried after recovering the link, and the first reply some family
    // matches is returned.
    try {
        return Query(kIdentify);
    } catch (const MeterError& e) {
        if (e.kind() != Kind::Timeout) throw;
        for (const Family& f : Families()) {
            if (f.identify == kIdentify) continue;
            try {
                transport_->Recover(Deadline());
                // Cleared so that Send does not Resync while family_ is still null, which would
                // send *OPC? to a meter that just failed to answer *IDN?.
                unsure_ = false;
                const std::string reply = Query(f.identify);
                if (MatchIdentity(reply)) return reply;
            } catch (const MeterError&) {
            }
        }
        // Rethrows the original *IDN? timeout; the errors from each probe are discarded.
        throw;
    }
}

Clock::time_point ScpiMeter::Deadline(Clock::duration extra) const {
    return Clock::now() + options_.replyDeadline + extra;
}

void ScpiMeter::Fail(Kind kind, std::string_view command, const std::string& why) const {
    throw MeterError(kind, "meter " + Name() + ", " + std::string(command) + ": " + why);
}

// Keeps the error's kind. A timeout or lost link marks the link unsure so that the next Send
// resynchronises first.
void ScpiMeter::Rethrow(const MeterError& e, std::string_view command) {
    if (e.kind() == Kind::Timeout || e.kind() == Kind::LinkLost) unsure_ = true;
    std::string why = e.what();
    if (e.kind() == Kind::Timeout) why += " (deadline " + Seconds(options_.replyDeadline) + ")";
    Fail(e.kind(), command, why);
}

void ScpiMeter::Resync() {
    try {
        const auto deadline = Deadline();
        transport_->Recover(deadline);
        const std::string_view sync = family_ ? family_->sync : kSyncQuery;
        // A family with an empty syncReply is expected to echo its raw identity reply. Without any
        // family, *OPC? is expected to answer "1".
        const std::string expected(family_ && family_->syncReply.empty() ? std::string_view(rawIdn_)
                                   : family_                             ? family_->syncReply
                                                                         : "1");
        transport_->Send(sync, deadline);
        // Discards stale replies until the expected one arrives. If the single deadline passes
        // first, Receive throws and unsure_ stays set.
        while (transport_->Receive(deadline) != expected) {
        }
        unsure_ = false;
    } catch (const MeterError& e) {
        Rethrow(e, "recovering the link (" +
                       std::string(family_ ? family_->sync : std::string_view(kSyncQuery)) + ")");
    }
}

void ScpiMeter::Send(std::string_view command) {
    if (unsure_) Resync();
    try {
        transport_->Send(command, Deadline());
    } catch (const MeterError& e) {
        Rethrow(e, command);
    }
}

std::string ScpiMeter::Query(std::string_view command, Clock::duration extra) {
    Send(command);
    try {
        // extra lengthens only the wait for the reply, for example by a reading's integration
        // time.
        return transport_->Receive(Deadline(extra));
    } catch (const MeterError& e) {
        Rethrow(e, command);
    }
}

Settings ScpiMeter::ConfigureDcVolts(double rangeVolts, double nplc, bool autozero,
                                     bool highImpedance) {
    const Range* range = std::isfinite(rangeVolts) ? RangeFor(*family_, rangeVolts) : nullptr;
    if (!range)
        Fail(Kind::Usage, "configure", "no DC range holds " + FormatNumber(rangeVolts) + " V");
    // !(nplc > 0) also refuses NaN, which compares false.
    if (!(nplc > 0) || !std::isfinite(nplc))
        Fail(Kind::Usage, "configure", "the NPLC must be above 0, not " + FormatNumber(nplc));
    // A meter that holds these settings already (the next channel's as found after the last
    // one's as left) is not configured again: each configuration costs its commands and the
    // error queue's round trip, and on some meters a settling of the input.
    if (settings_ && settings_->rangeVolts == range->volts && settings_->nplc == nplc &&
        settings_->autozero == autozero && askedHighImpedance_ == highImpedance)
        return *settings_;
    // Reset before sending, so a failure partway leaves the meter unconfigured and Read refuses
    // it.
    settings_.reset();
    Settings s{range->volts, nplc, autozero, std::nullopt};
    const std::string nplcText = FormatNumber(nplc);
    Send(Fill(family_->configure, "range", range->token));
    Send(Fill(family_->nplc, "nplc", nplcText));
    Send(autozero ? family_->autozeroOn : family_->autozeroOff);
    const std::string_view impedance =
        highImpedance ? family_->impedanceHigh : family_->impedanceLow;
    if (!impedance.empty()) {
        Send(impedance);
        s.highImpedance = highImpedance;
    }
    // Throws on any queued error before settings_ is set, so a rejected configuration is not
    // cached.
    CheckErrors();
    settings_ = s;
    askedHighImpedance_ = highImpedance;
    return s;
}

Reading ScpiMeter::Read() {
    if (!settings_) Fail(Kind::Usage, family_->read, "the meter is not configured");
    // The reply deadline is extended by the integration time, so a long NPLC does not time out.
    const std::string reply = Query(family_->read, IntegrationTime(*settings_));
    const auto v = ParseNumber(reply);
    if (!v)
        Fail(Kind::Garbage, family_->read,
             "the reply \"" + Printable(reply.substr(0, 40)) + "\" is not a reading");
    // Tested before the overload, because 9.91e37 would otherwise be reported as an overload.
    if (std::fabs(std::fabs(*v) - kNotANumber) <= kNotANumber * kNotANumberSlack)
        Fail(Kind::Garbage, family_->read,
             "the meter sent " + Printable(reply) + ", which is \"not a number\" in SCPI");
    if (std::fabs(*v) >= kOverload)
        Fail(Kind::Overload, family_->read,
             "overload: the input is beyond the " + FormatNumber(settings_->rangeVolts) +
                 " V range");
    return Reading{*v, *settings_};
}

void ScpiMeter::Close(int point) {
    if (family_->close.empty()) Fail(Kind::Usage, "close", "the family has no switch command");
    if (point <= 0) Fail(Kind::Usage, "close", "no switch point " + std::to_string(point));
    Send(Fill(family_->close, "point", std::to_string(point)));
    CheckErrors();
}

void ScpiMeter::CheckErrors() {
    // An empty firstExtra gives every error query the plain reply deadline.
    ReadErrors({});
}

void ScpiMeter::AutoCalibrate() {
    if (family_->autoCalibrate.empty())
        Fail(Kind::Usage, "auto-calibration",
             "the " + std::string(family_->title) + " has no auto-calibration");
    settings_.reset();
    Send(family_->autoCalibrate);
    // The meter answers nothing until it is done.
    ReadErrors(std::chrono::seconds(family_->autoCalibrateSeconds));
}

// Collects entries until code 0 and then throws one Instrument error listing them all. An
// unreadable entry throws Garbage, and 32 entries without a 0 end in "and more".
void ScpiMeter::ReadErrors(Clock::duration firstExtra) {
    std::string errors;
    for (int i = 0; i < kMaxQueuedErrors; ++i) {
        const std::string reply = Query(family_->error, i == 0 ? firstExtra : Clock::duration{});
        const auto code = ErrorCode(reply);
        if (!code)
            Fail(Kind::Garbage, family_->error,
                 "the reply \"" + Printable(reply) + "\" is no error entry");
        if (*code == 0) {
            if (!errors.empty()) Fail(Kind::Instrument, family_->error, errors);
            return;
        }
        errors += (errors.empty() ? "" : "; ") + Printable(reply);
    }
    Fail(Kind::Instrument, family_->error, errors + "; and more");
}

}  // namespace detail

std::string Meter::Name() const {
    if (identity_.idn.empty() || identity_.idn == "manual") return where_;
    // MAKER,MODEL from *IDN?
    const size_t second = identity_.idn.find(',', identity_.idn.find(',') + 1);
    std::string model = identity_.idn.substr(0, second);
    for (char& c : model)
        if (c == ',') c = ' ';
    return where_ + " (" + model + ")";
}

void Meter::AutoCalibrate() {
    throw MeterError(MeterError::Kind::Usage,
                     "meter " + Name() + ": a meter read by hand is auto-calibrated by hand");
}

std::optional<meter::Accuracy> Meter::Accuracy(const Settings& settings) const {
    if (!identity_.family) return std::nullopt;
    // Without a family, as for a meter read by hand, no accuracy is known.
    return AccuracyAt(*identity_.family, settings.rangeVolts, settings.nplc);
}

std::unique_ptr<Meter> OpenOn(std::unique_ptr<Transport> transport, std::string where,
                              const Options& options) {
    return std::make_unique<detail::ScpiMeter>(std::move(transport), std::move(where), options);
}

std::unique_ptr<Meter> Open(const Resource& resource, const Options& options) {
    if (resource.kind == Resource::Kind::Manual) return detail::OpenManual(options);
    std::unique_ptr<Transport> transport;
    try {
        // Opening gets a single reply deadline; its errors are re-thrown with the resource's full
        // form in front.
        transport = OpenTransport(resource, Clock::now() + options.replyDeadline);
    } catch (const MeterError& e) {
        throw MeterError(e.kind(), "meter " + resource.ToString() + ": " + e.what());
    }
    Options serial = options;
    serial.serialLine = resource.kind == Resource::Kind::Serial;
    return OpenOn(std::move(transport), resource.ToString(), serial);
}

}  // namespace meter
