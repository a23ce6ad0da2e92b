// The kernel's USBTMC character device: a write is one message, a read returns one
// message (or as much of it as fits), timeouts are the driver's (set by ioctl before
// each read), and after a timeout a device clear empties the meter's output queue.

#ifndef _WIN32
#include <fcntl.h>
#include <linux/usb/tmc.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "meter/FdLink.h"
#include "meter/LineFraming.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter {
namespace {

// SetTimeout raises any shorter wait to this, so a read near its deadline may still wait up to 100
// ms.
constexpr unsigned kMinDriverTimeoutMs = 100;  // the driver refuses less
// A read that fills all 4096 bytes may be only part of a message, so Receive reads again.
constexpr size_t kReadChunk = 4096;

#ifndef _WIN32
// Owns the descriptor that OpenDevice opened and closes it when destroyed; copying is deleted so
// that it is closed only once.
class KernelDevice final : public UsbtmcDevice {
  public:
    explicit KernelDevice(int fd) : fd_(fd) {}
    ~KernelDevice() override { ::close(fd_); }
    KernelDevice(const KernelDevice&) = delete;
    KernelDevice& operator=(const KernelDevice&) = delete;
    int SetTimeoutMs(unsigned ms) override {
        __u32 t = ms;
        return ::ioctl(fd_, USBTMC_IOCTL_SET_TIMEOUT, &t);
    }
    long Write(const char* data, size_t size) override { return ::write(fd_, data, size); }
    long Read(char* data, size_t size) override { return ::read(fd_, data, size); }
    int Clear() override { return ::ioctl(fd_, USBTMC_IOCTL_CLEAR); }

  private:
    int fd_;
};
#endif

// Function-local statics, built on first use and shared by OpenDevice and SetUsbtmcOpener under
// this one mutex.
std::mutex& OpenerMutex() {
    static std::mutex m;
    return m;
}
testing::UsbtmcOpener& Opener() {
    static testing::UsbtmcOpener opener;
    return opener;
}

// A test opener, when one is set, replaces the kernel device entirely and is called with the lock
// held. On failure this returns nullptr with errno left as open (or the opener) set it, and
// OpenUsbtmc reports that errno.
std::unique_ptr<UsbtmcDevice> OpenDevice(const std::string& path) {
    {
        std::lock_guard lock(OpenerMutex());
        if (Opener()) return Opener()(path);
    }
#ifdef _WIN32
    // The kernel's USBTMC device is Linux's; Windows reaches USB meters through VISA.
    (void)path;
    errno = ENOSYS;
    return nullptr;
#else
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<KernelDevice>(fd);
#endif
}

// A driver timeout becomes Timeout, so the caller can Recover and go on; every other errno means
// the link is gone.
[[noreturn]] void Failed(const std::string& what, int err) {
    if (err == ETIMEDOUT) throw MeterError(MeterError::Kind::Timeout, "no reply in time");
    throw MeterError(MeterError::Kind::LinkLost, what + ": " + std::strerror(err));
}

class UsbtmcTransport final : public Transport {
  public:
    UsbtmcTransport(std::string path, std::unique_ptr<UsbtmcDevice> device)
        : path_(std::move(path)), device_(std::move(device)) {}

    void Send(std::string_view message, Clock::time_point deadline) override {
        SetTimeout(deadline);
        std::string bytes(message);
        bytes += '\n';
        // A USBTMC write is one whole message, so a short count is not retried but reported as
        // LinkLost.
        const long n = device_->Write(bytes.data(), bytes.size());
        if (n < 0) Failed("cannot send to " + path_, errno);
        if (static_cast<size_t>(n) != bytes.size())
            throw MeterError(MeterError::Kind::LinkLost, path_ + " took only part of a command");
    }

    std::string Receive(Clock::time_point deadline) override {
        std::string reply;
        for (;;) {
            SetTimeout(deadline);
            char chunk[kReadChunk];
            const long n = device_->Read(chunk, sizeof chunk);
            if (n < 0) Failed("cannot read from " + path_, errno);
            // A 10-byte reply ends the loop after one read. A reply of exactly 4096 bytes without
            // a line end reads again.
            reply.append(chunk, static_cast<size_t>(n));
            // A read shorter than asked ends the message; a full one may have more.
            if (static_cast<size_t>(n) < sizeof chunk || reply.ends_with('\n')) break;
            // The size limit is checked only after a full chunk without a line end, so a reply can
            // exceed it by at most one chunk before this throws.
            if (reply.size() > detail::kMaxReplyBytes)
                throw MeterError(MeterError::Kind::Garbage, "a reply of over 64 KiB");
        }
        while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r')) reply.pop_back();
        // Any run of trailing CR and LF bytes has been removed, so "1.5\r\n" comes back as "1.5".
        return reply;
    }

    void Recover(Clock::time_point) override {
        // A device clear empties the meter's output queue. It goes through Failed, so a clear that
        // times out is reported as Timeout.
        if (device_->Clear() != 0) Failed("cannot clear " + path_, errno);
    }

  private:
    void SetTimeout(Clock::time_point deadline) {
        const auto ms = std::max<unsigned>(kMinDriverTimeoutMs,
                                           static_cast<unsigned>(detail::RemainingMs(deadline)));
        if (device_->SetTimeoutMs(ms) != 0) Failed("cannot set the timeout of " + path_, errno);
    }

    std::string path_;
    std::unique_ptr<UsbtmcDevice> device_;
};

}  // namespace

namespace testing {
// Later opens use the new opener; transports that are already open keep their device.
void SetUsbtmcOpener(UsbtmcOpener opener) {
    std::lock_guard lock(OpenerMutex());
    Opener() = std::move(opener);
}
}  // namespace testing

namespace detail {
std::unique_ptr<Transport> OpenUsbtmc(const std::string& device) {
    auto dev = OpenDevice(device);
    if (!dev)
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot open " + device + ": " + std::strerror(errno));
    // The transport takes ownership of the device and keeps the path only for error messages.
    return std::make_unique<UsbtmcTransport>(device, std::move(dev));
}
}  // namespace detail

}  // namespace meter
