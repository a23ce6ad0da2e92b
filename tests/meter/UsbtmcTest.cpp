// The USBTMC path through its test hook: a device that keeps the character device's
// rules (one message per read, or part of one; ETIMEDOUT from the driver's timeout; a
// device clear), first bridged to praxen-sim serve-meter, then scripted.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "SimControl.h"
#include "SimMeterProcess.h"
#include "SimTestSupport.h"
#include "device/Karvolt.h"
#include "meter/Meter.h"
#include "meter/Transports.h"

namespace {

using meter::MeterError;
using namespace std::chrono_literals;

// The fake device refuses any driver timeout below this with EINVAL. The test also checks that
// every timeout the meter layer sets is at least this much.
constexpr unsigned kDriverMinTimeoutMs = 100;

// What the fake devices record.
struct DeviceLog {
    // Each timeout the device accepted, in order.
    std::vector<unsigned> timeouts;
    int clears = 0;
};

// Passes messages to the simulated meter over TCP, one reply per read.
class BridgeDevice final : public meter::UsbtmcDevice {
  public:
    // The bridge reaches the meter through the ordinary transport, with 5 s allowed to connect.
    BridgeDevice(const std::string& resource, DeviceLog& log)
        : link_(meter::OpenTransport(meter::ParseResource(resource), meter::Clock::now() + 5s)),
          log_(log) {}
    int SetTimeoutMs(unsigned ms) override {
        // A timeout below the minimum fails with EINVAL and -1 and is not logged.
        if (ms < kDriverMinTimeoutMs) return errno = EINVAL, -1;
        log_.timeouts.push_back(ms);
        timeout_ = std::chrono::milliseconds(ms);
        return 0;
    }
    long Write(const char* data, size_t size) override {
        const std::string_view m(data, size);
        // Each write must be one whole message ending in a line feed. The line feed is dropped,
        // and the rest goes to Send.
        if (!m.ends_with('\n')) return errno = EINVAL, -1;
        link_->Send(m.substr(0, size - 1), meter::Clock::now() + timeout_);
        return static_cast<long>(size);
    }
    long Read(char* data, size_t size) override {
        // A new reply is fetched only once the previous one has been fully handed out, so reads
        // smaller than the message return it in parts.
        if (message_.empty()) {
            try {
                // The line end is added back, as the character device's message would carry it.
                message_ = link_->Receive(meter::Clock::now() + timeout_) + "\n";
            } catch (const MeterError& e) {
                // A transport timeout becomes ETIMEDOUT; any other MeterError becomes EPIPE.
                errno = e.kind() == MeterError::Kind::Timeout ? ETIMEDOUT : EPIPE;
                return -1;
            }
        }
        // For example, a 10-byte message read with size 4 returns 4 bytes and leaves 6 for the
        // next read.
        const size_t n = std::min(size, message_.size());
        std::memcpy(data, message_.data(), n);
        message_.erase(0, n);
        return static_cast<long>(n);
    }
    // A clear drops any part of a message not yet read, then has the transport recover.
    int Clear() override {
        ++log_.clears;
        message_.clear();
        link_->Recover(meter::Clock::now() + 5s);  // the meter's output queue is emptied
        return 0;
    }

  private:
    std::unique_ptr<meter::Transport> link_;
    DeviceLog& log_;
    // Starts at the driver minimum until SetTimeoutMs is called.
    std::chrono::milliseconds timeout_{kDriverMinTimeoutMs};
    std::string message_;
};

// Puts the hook in for one test case and takes it out again.
class UsbtmcHook {
  public:
    // Installs the opener; the destructor installs an empty one.
    explicit UsbtmcHook(meter::testing::UsbtmcOpener opener) {
        meter::testing::SetUsbtmcOpener(std::move(opener));
    }
    ~UsbtmcHook() { meter::testing::SetUsbtmcOpener({}); }
    // Not copyable, so the hook is removed exactly once.
    UsbtmcHook(const UsbtmcHook&) = delete;
    UsbtmcHook& operator=(const UsbtmcHook&) = delete;
};

TEST(Usbtmc, ReadsTheSimulatedMeterAndClearsTheDeviceAfterATimeout) {
    simtest::TempDir dir;
    praxensim::FreshBench(dir.path());
    ASSERT_EQ(DACDirect(0, 0, 0x8000), 0u);
    const double truth = praxensim::MeterVolts(0, 0).value();
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, dir.path());
    DeviceLog log;
    std::string opened;
    // The opener records the path it was given and bridges to this case's server.
    UsbtmcHook hook([&](const std::string& path) {
        opened = path;
        return std::make_unique<BridgeDevice>(server.Resource(), log);
    });
    meter::Options o;
    o.replyDeadline = 1000ms;
    auto m = meter::Open(meter::ParseResource("usbtmc:/dev/usbtmc3"), o);
    EXPECT_EQ(opened, "/dev/usbtmc3");
    EXPECT_EQ(m->Identity().family->key, "praxen-sim");
    EXPECT_EQ(m->Name().rfind("usbtmc:/dev/usbtmc3 (", 0), 0u) << m->Name();
    m->ConfigureDcVolts(10, 1, true, true);
    EXPECT_NEAR(m->Read().volts, truth, 20e-6);
    // The meter layer must have set at least one driver timeout.
    ASSERT_FALSE(log.timeouts.empty());
    for (unsigned t : log.timeouts) EXPECT_GE(t, kDriverMinTimeoutMs);

    // With Slow on, the read times out. After the fault is off, a freshly driven value must read
    // correctly, and exactly one device clear must have happened in between.
    praxensim::SetMeterFault(praxensim::MeterFault::Slow, true);
    try {
        m->Read();
        ADD_FAILURE() << "the reply is 3 s late";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), MeterError::Kind::Timeout) << e.what();
    }
    praxensim::SetMeterFault(praxensim::MeterFault::Slow, false);
    ASSERT_EQ(DACDirect(0, 0, 0x1000), 0u);
    EXPECT_NEAR(m->Read().volts, praxensim::MeterVolts(0, 0).value(), 20e-6);
    EXPECT_EQ(log.clears, 1);
}

// Replies from a script, each as one message, in reads of the size asked.
class ScriptedDevice final : public meter::UsbtmcDevice {
  public:
    explicit ScriptedDevice(std::vector<std::string> replies) : replies_(std::move(replies)) {}
    int SetTimeoutMs(unsigned) override { return 0; }
    long Write(const char*, size_t size) override { return static_cast<long>(size); }
    long Read(char* data, size_t size) override {
        if (message_.empty()) {
            // Once the script is used up, every further read times out.
            if (replies_.empty()) return errno = ETIMEDOUT, -1;
            message_ = replies_.front();
            replies_.erase(replies_.begin());
        }
        const size_t n = std::min(size, message_.size());
        std::memcpy(data, message_.data(), n);
        message_.erase(0, n);
        return static_cast<long>(n);
    }
    int Clear() override { return 0; }

  private:
    std::vector<std::string> replies_;
    std::string message_;
};

TEST(Usbtmc, AMessageLongerThanOneReadIsJoinedAndOneWithoutLineEndEnds) {
    // The 6000 filler characters make the *IDN? reply long; the test expects it back whole as
    // Identity().idn.
    const std::string longIdn = "ACME," + std::string(6000, 'X') + ",1,1";
    UsbtmcHook hook([&](const std::string&) {
        // The second reply has no line end: the short read ends it all the same.
        return std::make_unique<ScriptedDevice>(
            std::vector<std::string>{longIdn + "\n", "+0,\"No error\""});
    });
    auto m = meter::Open(meter::ParseResource("usbtmc:/dev/usbtmc0"));
    EXPECT_EQ(m->Identity().idn, longIdn);
    EXPECT_NO_THROW(m->CheckErrors());
}

TEST(Usbtmc, ADeviceThatCannotBeOpenedIsALostLinkNamingIt) {
    // The opener fails with null and errno ENOENT.
    UsbtmcHook hook([](const std::string&) -> std::unique_ptr<meter::UsbtmcDevice> {
        errno = ENOENT;
        return nullptr;
    });
    try {
        meter::Open(meter::ParseResource("usbtmc:/dev/usbtmc9"));
        ADD_FAILURE() << "opened";
    } catch (const MeterError& e) {
        // A device that cannot be opened must become LinkLost, with the device path in the
        // message.
        EXPECT_EQ(e.kind(), MeterError::Kind::LinkLost);
        EXPECT_NE(std::string(e.what()).find("/dev/usbtmc9"), std::string::npos) << e.what();
    }
}

}  // namespace
