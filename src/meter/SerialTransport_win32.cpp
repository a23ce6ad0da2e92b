// A serial line on Windows (\\.\COMn): the resource's baud rate, framing and handshake
// through SetCommState (RTS/CTS, DTR/DSR and XON/XOFF are all the driver's here), and a
// deadline on every read and write through SetCommTimeouts. After a timeout or a lost link
// the driver's queues are purged (and the port opened anew if it went away).

#include <windows.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include "meter/FdLink.h"
#include "meter/LineFraming.h"
#include "meter/MeterError.h"
#include "meter/Transports.h"

namespace meter::detail {
namespace {

constexpr DWORD kReadChunk = 4096;
constexpr char kXon = 0x11;
constexpr char kXoff = 0x13;

std::string SystemText(DWORD error) {
    return std::system_category().message(static_cast<int>(error));
}

// COM10 and up are reached only through the device namespace; so are the others.
std::string DevicePath(const std::string& device) {
    return device.starts_with("\\\\.\\") ? device : "\\\\.\\" + device;
}

BYTE Parity(char parity) {
    return parity == 'E' ? EVENPARITY : parity == 'O' ? ODDPARITY : NOPARITY;
}

class SerialTransport final : public Transport {
  public:
    explicit SerialTransport(Resource line) : line_(std::move(line)) { Open(); }
    ~SerialTransport() override { Close(); }
    SerialTransport(const SerialTransport&) = delete;
    SerialTransport& operator=(const SerialTransport&) = delete;

    void Send(std::string_view message, Clock::time_point deadline) override {
        std::string bytes(message);
        bytes += '\n';
        size_t done = 0;
        while (done < bytes.size()) {
            SetTimeouts(deadline);
            DWORD n = 0;
            if (!::WriteFile(port_, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                             &n, nullptr))
                Lost("cannot send to " + line_.device);
            if (n == 0)  // the write timed out: the handshake holds it back
                throw MeterError(MeterError::Kind::Timeout,
                                 "the command could not be sent in time");
            done += n;
        }
    }

    std::string Receive(Clock::time_point deadline) override {
        for (;;) {
            if (std::optional<std::string> line = TakeLine(buffer_)) return std::move(*line);
            if (RemainingMs(deadline) == 0)
                throw MeterError(
                    MeterError::Kind::Timeout,
                    buffer_.empty() ? "no reply in time" : "the reply was not finished in time");
            SetTimeouts(deadline);
            char chunk[kReadChunk];
            DWORD n = 0;
            if (!::ReadFile(port_, chunk, sizeof chunk, &n, nullptr))
                Lost("the link to " + line_.device + " failed");
            buffer_.append(chunk, n);
        }
    }

    void Recover(Clock::time_point) override {
        buffer_.clear();
        if (port_ == INVALID_HANDLE_VALUE ||
            !::PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT)) {
            Close();
            Open();
        }
    }

  private:
    [[noreturn]] void Lost(const std::string& what) {
        throw MeterError(MeterError::Kind::LinkLost, what + ": " + SystemText(::GetLastError()));
    }

    void Open();
    void Close() {
        if (port_ != INVALID_HANDLE_VALUE) ::CloseHandle(port_);
        port_ = INVALID_HANDLE_VALUE;
    }

    // A read returns what has come once the deadline passes, or at once when something
    // is there and the line goes quiet; a write gives up at the deadline.
    void SetTimeouts(Clock::time_point deadline) {
        const DWORD ms = static_cast<DWORD>(std::max(1, RemainingMs(deadline)));
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = ms;
        t.WriteTotalTimeoutConstant = ms;
        if (!::SetCommTimeouts(port_, &t)) Lost("cannot set the timeouts of " + line_.device);
    }

    Resource line_;
    HANDLE port_ = INVALID_HANDLE_VALUE;
    std::string buffer_;
};

void SerialTransport::Open() {
    const std::string& device = line_.device;
    port_ = ::CreateFileA(DevicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port_ == INVALID_HANDLE_VALUE) Lost("cannot open " + device);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port_, &dcb)) {
        const DWORD error = ::GetLastError();
        Close();
        throw MeterError(MeterError::Kind::LinkLost,
                         device + " is not a serial line: " + SystemText(error));
    }
    dcb.BaudRate = line_.baud;
    dcb.fBinary = TRUE;
    dcb.ByteSize = static_cast<BYTE>(line_.framing.dataBits);
    dcb.Parity = Parity(line_.framing.parity);
    dcb.fParity = line_.framing.parity != 'N';
    dcb.StopBits = line_.framing.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    const Handshake h = line_.handshake;
    dcb.fOutxCtsFlow = h == Handshake::RtsCts;
    dcb.fRtsControl = h == Handshake::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = h == Handshake::DtrDsr;
    dcb.fDtrControl = h == Handshake::DtrDsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = dcb.fInX = h == Handshake::XonXoff;
    dcb.XonChar = kXon;
    dcb.XoffChar = kXoff;
    dcb.fErrorChar = dcb.fNull = dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port_, &dcb) || !::PurgeComm(port_, PURGE_RXCLEAR | PURGE_TXCLEAR)) {
        const DWORD error = ::GetLastError();
        Close();
        throw MeterError(MeterError::Kind::LinkLost,
                         "cannot set up " + device + ": " + SystemText(error));
    }
}

}  // namespace

std::unique_ptr<Transport> OpenSerial(const Resource& serial) {
    return std::make_unique<SerialTransport>(serial);
}

}  // namespace meter::detail
