#pragma once
// A link to a meter that carries one SCPI message each way at a time, with a deadline on
// everything. The SCPI layer (ScpiMeter) talks only to this, so that tests can put a
// scripted link in its place.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "meter/Resource.h"

namespace meter {

using Clock = std::chrono::steady_clock;

class Transport {
  public:
    virtual ~Transport() = default;
    // Sends one message; the line end is added here.
    virtual void Send(std::string_view message, Clock::time_point deadline) = 0;
    // One reply, its line end removed, however it was split on the way.
    virtual std::string Receive(Clock::time_point deadline) = 0;
    // After a timeout or a lost link: reconnects, or clears the device and what is buffered,
    // so that nothing sent before comes in as the answer to what is sent next.
    virtual void Recover(Clock::time_point deadline) = 0;
    // All three throw MeterError: Timeout, LinkLost (Garbage for a reply without an end).
};

// The transport a resource names (not manual), by its kind's row (Resource.cpp). Opening
// fails with MeterError (LinkLost).
std::unique_ptr<Transport> OpenTransport(const Resource& resource, Clock::time_point deadline);

}  // namespace meter
