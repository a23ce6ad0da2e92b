#pragma once
// The transports behind OpenTransport, one per resource kind (opened from its row in
// Resource.cpp).

#include <functional>
#include <memory>
#include <string>

#include "meter/Resource.h"
#include "meter/Transport.h"

namespace meter {

namespace detail {
std::unique_ptr<Transport> OpenTcp(const std::string& host, uint16_t port,
                                   Clock::time_point deadline);
// A serial resource: its device, baud rate, framing and handshake.
std::unique_ptr<Transport> OpenSerial(const Resource& serial);
std::unique_ptr<Transport> OpenUsbtmc(const std::string& device);
// A resource of an installed VISA library, by the library's own resource string.
std::unique_ptr<Transport> OpenVisa(const std::string& resource);
// A GPIB instrument behind a Prologix-style adapter, on a serial line or the network.
std::unique_ptr<Transport> OpenPrologix(const Resource& resource, Clock::time_point deadline);
// A GPIB instrument through linux-gpib's library.
std::unique_ptr<Transport> OpenGpib(const Resource& resource);
}  // namespace detail

// The USBTMC character device as the transport uses it: each read returns (part of) one
// message, a read that waits too long fails with ETIMEDOUT, and a device clear empties
// the meter's output queue. Tests put their own in its place (a FIFO has neither the
// message boundaries nor the ioctls).
class UsbtmcDevice {
  public:
    virtual ~UsbtmcDevice() = default;
    // Each returns -1 with errno set on failure, like the system calls.
    virtual int SetTimeoutMs(unsigned ms) = 0;
    virtual long Write(const char* data, size_t size) = 0;
    virtual long Read(char* data, size_t size) = 0;
    virtual int Clear() = 0;
};

namespace testing {
// Opens the device for a usbtmc: resource instead of the kernel's character device; an
// empty function puts the real one back. nullptr from it means "cannot open" (errno).
using UsbtmcOpener = std::function<std::unique_ptr<UsbtmcDevice>(const std::string& path)>;
void SetUsbtmcOpener(UsbtmcOpener opener);
}  // namespace testing

}  // namespace meter
