/*
 * Opens the transport for a resource according to its kind. A manual meter has no link, so asking
 * for one fails with a MeterError of kind Usage and not with LinkLost.
 */
#include "Transport.h"

#include "MeterError.h"
#include "Transports.h"

namespace meter {

std::unique_ptr<Transport> OpenTransport(const Resource& resource, Clock::time_point deadline) {
    switch (resource.kind) {
        case Resource::Kind::Tcp:
            return detail::OpenTcp(resource.host, resource.port, deadline);
        case Resource::Kind::Serial:
            return detail::OpenSerial(resource.device, resource.baud);
        case Resource::Kind::Usbtmc:
            return detail::OpenUsbtmc(resource.device);
        case Resource::Kind::Manual:
            break;
    }
    throw MeterError(MeterError::Kind::Usage, "a manual meter has no transport");
}

}  // namespace meter
