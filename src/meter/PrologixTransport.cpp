// A GPIB instrument behind a Prologix-style adapter (the command set AR488 adapters speak
// too), over the adapter's own link: a serial line or its TCP port. The adapter is the
// bus's controller; every line to it that does not start with "++" goes to the instrument
// at the chosen address, with EOI on its last byte. Nothing is read back unless asked
// ("++auto 0"), so that a command without a reply never leaves the instrument "addressed
// to talk" with nothing to say: a reply is fetched with "++read eoi". The adapter gives up
// a read after its own timeout (3 s at most) and sends nothing, so that a reading that
// integrates longer is asked for again until the caller's deadline. A timeout clears the
// instrument ("++clr", the selected device clear).

#include <algorithm>
#include <string>

#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter::detail {
namespace {

constexpr char kEscape = 0x1B;
// The adapter's read timeout, the longest it takes, and what we allow beyond it.
constexpr int kAdapterReadTimeoutMs = 3000;
constexpr auto kReadWindow = std::chrono::milliseconds(kAdapterReadTimeoutMs + 500);
constexpr const char* kRead = "++read eoi";
constexpr const char* kVersion = "++ver";

// Bytes the adapter would take for its own (line ends, its escape, the '+' of "++") are
// sent escaped, so that the instrument gets the message as it stands.
std::string Escaped(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (char c : message) {
        if (c == '\r' || c == '\n' || c == kEscape || c == '+') out += kEscape;
        out += c;
    }
    return out;
}

class PrologixTransport final : public Transport {
  public:
    PrologixTransport(std::unique_ptr<Transport> line, int address, Clock::time_point deadline)
        : line_(std::move(line)), address_(address) {
        SetUp(deadline);
    }

    void Send(std::string_view message, Clock::time_point deadline) override {
        line_->Send(Escaped(message), deadline);
    }

    std::string Receive(Clock::time_point deadline) override {
        for (;;) {
            line_->Send(kRead, deadline);
            try {
                return line_->Receive(std::min(deadline, Clock::now() + kReadWindow));
            } catch (const MeterError& e) {
                // The adapter gave up its read while the instrument was still busy: ask
                // again, until the caller's own deadline has passed.
                if (e.kind() != MeterError::Kind::Timeout || Clock::now() >= deadline) throw;
            }
        }
    }

    void Recover(Clock::time_point deadline) override {
        line_->Recover(deadline);
        SetUp(deadline);
        line_->Send("++clr", deadline);
    }

  private:
    // The adapter as a controller that reads only when told, with EOI on the last byte
    // and a line feed after each message, addressing our instrument. "++ver" first: a
    // link that answers it is an adapter (a meter's own socket would not).
    void SetUp(Clock::time_point deadline) {
        line_->Send(kVersion, deadline);
        try {
            version_ = line_->Receive(deadline);
        } catch (const MeterError& e) {
            if (e.kind() != MeterError::Kind::Timeout) throw;
            throw MeterError(
                MeterError::Kind::LinkLost,
                "no GPIB adapter answers \"++ver\" there (" + std::string(e.what()) + ")");
        }
        for (const std::string& command :
             {std::string("++mode 1"), std::string("++auto 0"), std::string("++eoi 1"),
              std::string("++eos 2"), std::string("++eot_enable 0"),
              "++read_tmo_ms " + std::to_string(kAdapterReadTimeoutMs),
              "++addr " + std::to_string(address_), std::string("++ifc")})
            line_->Send(command, deadline);
    }

    std::unique_ptr<Transport> line_;
    int address_;
    std::string version_;
};

}  // namespace

std::unique_ptr<Transport> OpenPrologix(const Resource& resource, Clock::time_point deadline) {
    std::unique_ptr<Transport> line = resource.kind == Resource::Kind::PrologixTcp
                                          ? OpenTcp(resource.host, resource.port, deadline)
                                          : OpenSerial(resource);
    return std::make_unique<PrologixTransport>(std::move(line), resource.gpibAddress, deadline);
}

}  // namespace meter::detail
