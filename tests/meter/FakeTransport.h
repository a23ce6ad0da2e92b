#pragma once
// A scripted link for the SCPI layer: it answers queries from a table, logs what was
// sent, and fails on demand.

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "meter/MeterError.h"
#include "meter/Transport.h"

namespace metertest {

struct Script {
    std::string idn = "PRAXEN,SIM-DMM 34401A-style,0,1.0";
    std::map<std::string, std::string> replies;  // by the header of the query
    std::deque<std::string> errors;              // the error queue, read by *:SYST:ERR?
    std::deque<std::string> extra;               // replies owed from before (late answers)
    int timeoutsToGive = 0;                      // the next Receive calls that time out
    std::vector<std::string> sent;
    int recoveries = 0;
};

class FakeTransport final : public meter::Transport {
  public:
    explicit FakeTransport(Script& script) : s_(script) {}
    void Send(std::string_view message, meter::Clock::time_point) override {
        const std::string m(message);
        s_.sent.push_back(m);
        if (!m.ends_with('?')) return;
        if (m == "*IDN?") return pending_.push_back(s_.idn);
        if (m == "*OPC?") return pending_.push_back("1");
        if (m.find("ERR?") != std::string::npos) {
            pending_.push_back(s_.errors.empty() ? "+0,\"No error\"" : s_.errors.front());
            if (!s_.errors.empty()) s_.errors.pop_front();
            return;
        }
        const auto it = s_.replies.find(m);
        pending_.push_back(it == s_.replies.end() ? "" : it->second);
    }
    std::string Receive(meter::Clock::time_point) override {
        if (s_.timeoutsToGive > 0) {
            --s_.timeoutsToGive;
            // The answer is late: it comes in first once the link is asked again.
            s_.extra.push_back(pending_.front());
            pending_.pop_front();
            throw meter::MeterError(meter::MeterError::Kind::Timeout, "no reply in time");
        }
        if (!s_.extra.empty()) {
            std::string late = s_.extra.front();
            s_.extra.pop_front();
            return late;
        }
        std::string r = pending_.front();
        pending_.pop_front();
        return r;
    }
    void Recover(meter::Clock::time_point) override { ++s_.recoveries; }

  private:
    Script& s_;
    std::deque<std::string> pending_;
};

}  // namespace metertest
