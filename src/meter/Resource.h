#pragma once
// Where the meter is: a resource string chosen by its prefix, one row per kind in
// Resource.cpp (its name, its parameters, how it is read, written and opened).
//   tcp:HOST[:PORT]       a raw SCPI socket (port 5025 unless told; [v6 address] in brackets)
//   serial:DEVICE[:BAUD]  a serial line, 8N1, 9600 baud unless told
//   usbtmc:/dev/usbtmcN   the kernel's USB test-and-measurement device
//   manual                the operator reads the meter and types each reading

#include <cstdint>
#include <string>
#include <string_view>

namespace meter {

inline constexpr uint16_t kDefaultTcpPort = 5025;
inline constexpr uint32_t kDefaultBaud = 9600;

struct Resource {
    enum class Kind { Tcp, Serial, Usbtmc, Manual };  // Manual last: the rows follow this order
    Kind kind = Kind::Manual;
    std::string host{};  // tcp
    uint16_t port = kDefaultTcpPort;
    std::string device{};  // serial, usbtmc: a path
    uint32_t baud = kDefaultBaud;

    // The resource in its full form, e.g. "tcp:127.0.0.1:5025".
    std::string ToString() const;
};

// Throws MeterError (Usage) with a sentence saying what is wrong and what is accepted.
Resource ParseResource(std::string_view text);

// Every kind's form, for a message: "tcp:HOST[:PORT], serial:DEVICE[:BAUD], ... or manual".
std::string ResourceForms();

}  // namespace meter
