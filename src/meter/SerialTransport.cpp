// A serial line, 8N1 with no flow control, raw. After a timeout or a lost link the input
// is flushed (and the device opened anew if it went away); ScpiMeter then waits for the
// meter to answer a marker query, which drains a late answer still on its way.

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

class SerialTransport final : public Transport {
  public:
    SerialTransport(std::string device, uint32_t baud) : device_(std::move(device)), baud_(baud) {
        Open();
    }
    void Send(std::string_view message, Clock::time_point deadline) override {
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

    std::string device_;
    uint32_t baud_;
    FdLink link_;
};

void SerialTransport::Open() {
    const speed_t speed = Speed(baud_);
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
    t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::cfsetispeed(&t, speed) != 0 || ::cfsetospeed(&t, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcflush(fd, TCIOFLUSH) != 0) {
        const int err = errno;
        ::close(fd);
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot set up " + device_ + ": " + std::strerror(err));
    }
    link_ = FdLink(fd, false, device_);
}

}  // namespace

std::unique_ptr<Transport> OpenSerial(const std::string& device, uint32_t baud) {
    return std::make_unique<SerialTransport>(device, baud);
}

}  // namespace meter::detail
