// A serial line, raw, with the resource's baud rate, framing and handshake: RTS/CTS and
// XON/XOFF by the driver; DTR/DSR (which termios does not do) by asserting DTR and sending
// only while the meter asserts DSR. After a timeout or a lost link the input is flushed
// (and the device opened anew if it went away); ScpiMeter then waits for the meter to
// answer a marker query, which drains a late answer still on its way.

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "meter/FdLink.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter::detail {
namespace {

speed_t Speed(uint32_t baud) {
    switch (baud) {
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            break;
    }
    throw MeterError(MeterError::Kind::Usage, "unsupported baud rate " + std::to_string(baud));
}

tcflag_t DataBits(int bits) {
    switch (bits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

constexpr auto kDsrPoll = std::chrono::milliseconds(5);

class SerialTransport final : public Transport {
  public:
    explicit SerialTransport(Resource line) : line_(std::move(line)) { Open(); }
    void Send(std::string_view message, Clock::time_point deadline) override {
        if (line_.handshake == Handshake::DtrDsr) AwaitDsr(deadline);
        link_.WriteLine(message, deadline);
    }
    std::string Receive(Clock::time_point deadline) override { return link_.ReadLine(deadline); }
    void Recover(Clock::time_point) override {
        if (!link_ || ::tcflush(link_.fd(), TCIOFLUSH) != 0) {
            link_.Close();
            Open();
            return;
        }
        link_.DropInput();
    }

  private:
    void Open();
    // The meter is ready to take a message while it asserts DSR.
    void AwaitDsr(Clock::time_point deadline) {
        for (;;) {
            int lines = 0;
            if (::ioctl(link_.fd(), TIOCMGET, &lines) != 0)
                throw MeterError(
                    MeterError::Kind::LinkLost,
                    "cannot read the modem lines of " + line_.device + ": " + std::strerror(errno));
            if ((lines & TIOCM_DSR) != 0) return;
            if (Clock::now() >= deadline)
                throw MeterError(
                    MeterError::Kind::Timeout,
                    "the meter on " + line_.device + " does not assert DSR (DTR/DSR handshake)");
            std::this_thread::sleep_for(kDsrPoll);
        }
    }

    Resource line_;
    FdLink link_;
};

void SerialTransport::Open() {
    const std::string& device_ = line_.device;
    const speed_t speed = Speed(line_.baud);
    const int fd = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot open " + device_ + ": " + std::strerror(errno));
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        const int err = errno;
        ::close(fd);
        throw MeterError(MeterError::Kind::LinkLost,
                         device_ + " is not a serial line: " + std::strerror(err));
    }
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | PARODD | CRTSCTS | CSIZE);
    t.c_cflag |= DataBits(line_.framing.dataBits) | CLOCAL | CREAD;
    if (line_.framing.stopBits == 2) t.c_cflag |= CSTOPB;
    if (line_.framing.parity != 'N') t.c_cflag |= PARENB;
    if (line_.framing.parity == 'O') t.c_cflag |= PARODD;
    if (line_.handshake == Handshake::RtsCts) t.c_cflag |= CRTSCTS;
    if (line_.handshake == Handshake::XonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcflush(fd, TCIOFLUSH) != 0) {
        const int err = errno;
        ::close(fd);
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot set up " + device_ + ": " + std::strerror(err));
    }
    if (line_.handshake == Handshake::DtrDsr) {
        const int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIS, &dtr);
    }
    link_ = FdLink(fd, false, device_);
}

}  // namespace

std::unique_ptr<Transport> OpenSerial(const Resource& serial) {
    return std::make_unique<SerialTransport>(serial);
}

}  // namespace meter::detail
