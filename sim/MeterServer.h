#pragma once
// praxen-sim serve-meter: the simulated meter on a raw SCPI socket, like a bench meter on
// the network. 127.0.0.1 only. One instrument, any number of connections; each
// connection's commands run in order, a query's reply going out after its integration
// time, and nothing after it runs before it has gone.

#include <cstdint>
#include <iosfwd>
#include <optional>

#include "Personality.h"

namespace praxensim::meter {

struct ServeOptions {
    uint16_t port = 5025;        // 0: a free port
    double timeScale = 1;        // divides the integration time
    unsigned idleSeconds = 600;  // stop after this long without a connection
    const Personality* personality = &DefaultPersonality();
    // --prologix: every connection is a GPIB adapter with the meter at this address.
    std::optional<int> gpibAddress;
};

// Listens, writes "port N" as the first line of `out`, and serves until idle, which it
// tells on `diagnostics`. Throws std::runtime_error when it cannot listen.
void Serve(const ServeOptions& options, std::ostream& out, std::ostream& diagnostics);

}  // namespace praxensim::meter
