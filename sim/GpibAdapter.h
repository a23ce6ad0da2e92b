#pragma once
// A Prologix-style GPIB adapter (the "++" command set that AR488 adapters speak too) in
// front of the simulated meter, as `serve-meter --prologix ADDRESS` puts it: each
// connection is an adapter of its own, the controller of a bus on which the meter listens
// at ADDRESS. A line from the host that starts with "++" is the adapter's; any other goes
// to the instrument that is addressed, escapes (ESC before CR, LF, ESC and '+') taken
// out. What the instrument answers waits on the bus until the host asks with "++read"
// (or at once with "++auto 1").

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace praxensim::meter {

struct AdapterStep {
    enum class Kind {
        Nothing,       // taken (or for no listener on the bus)
        Reply,         // the adapter's own answer: `text`, its line end included
        ToInstrument,  // `text` goes to the meter, which is the addressed listener
        Read,          // the meter is addressed to talk: its reply goes to the host
        DeviceClear,   // the selected device clear (the meter drops what it holds)
    };
    Kind kind = Kind::Nothing;
    std::string text;
};

class GpibAdapter {
  public:
    static constexpr int kDefaultReadTimeoutMs = 500;
    explicit GpibAdapter(int instrumentAddress) : instrument_(instrumentAddress) {}

    AdapterStep Take(std::string_view hostLine);
    // After an instrument message: read its reply at once ("++auto 1").
    bool AutoRead() const { return autoRead_; }
    // How long a read waits for the instrument to start talking.
    std::chrono::milliseconds ReadTimeout() const {
        return std::chrono::milliseconds(readTimeoutMs_);
    }

  private:
    AdapterStep Command(std::string_view name, std::string_view argument);

    int instrument_;
    int address_ = 0;
    bool autoRead_ = true;  // the adapter's own default; clients switch it off
    bool eoi_ = true;
    int eos_ = 0;  // 0 CR LF, 1 CR, 2 LF, 3 nothing appended
    int readTimeoutMs_ = kDefaultReadTimeoutMs;
};

// The first whole line of the host's bytes, taken out of `input` without its line end; a
// line end after an ESC belongs to the line. Nothing while none has come.
std::optional<std::string> TakeHostLine(std::string& input);

}  // namespace praxensim::meter
