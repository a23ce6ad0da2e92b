// A linux-gpib library of our own for the tests: the functions and variables the meter
// layer takes from libgpib.so.0 (meter/Gpib.h), reaching the bus through the simulated
// Prologix-style adapter that $PRAXEN_GPIB_STANDIN_ADAPTER names (HOST:PORT), one
// connection per opened device. ibrd ends with the instrument's message (END); a read or
// write past ibtmo's time is ERR with EABO; a lost adapter ERR with EBUS.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "meter/Gpib.h"
#include "platform/Net.h"

// Gives a function C linkage and default visibility, so a lookup by its linux-gpib name finds this
// definition.
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// linux-gpib's status variables, as its library exports them.
extern "C" {
// Status rewrites ibsta and iberr together on every return, while ibcntl is set only by ibwrt and
// ibrd, so after any other call ibcntl keeps its last value.
__attribute__((visibility("default"))) volatile int ibsta = 0;
__attribute__((visibility("default"))) volatile int iberr = 0;
__attribute__((visibility("default"))) volatile long ibcntl = 0;
}

namespace {

namespace net = platform::net;
using namespace meter::gpib;

constexpr int kComplete = 0x100;
// Reported for any unknown descriptor, and by ibdev when the board is not 0 or the adapter
// variable holds no colon.
constexpr int kErrorArgument = 4;  // EARG
constexpr char kEscape = 0x1B;
// Set against the ++read_tmo_ms 3000 that ibdev sends, this leaves 500 ms for the adapter's own
// read to end before ibrd asks again.
constexpr auto kAdapterRead = std::chrono::milliseconds(3500);  // its read timeout and more

// Holds one opened device: its socket to the adapter, the ibtmo code it was opened or last set
// with, and the received bytes not yet handed out. Those bytes can include the start of a
// following reply.
struct Device {
    net::Socket socket = net::kNoSocket;
    int timeoutCode = 0;
    std::string buffer;
    // A read asked of the adapter is pending until then (its own timeout and more).
    std::chrono::steady_clock::time_point asked{};
};

// Guards devices and nextDevice. Every entry point holds it for its whole run, so an ibrd waiting
// on one device holds up calls on all the others.
std::mutex mutex;
std::map<int, Device> devices;
// Descriptors count up from 0, and one erased by ibonl is never handed out again.
int nextDevice = 0;

// Returns the status it stores, so a caller can write return Status(...) in one step.
int Status(int status, int err = 0) {
    ibsta = status;
    iberr = err;
    return status;
}

// Loops because send may take fewer bytes than asked; a zero or negative result is treated as a
// lost adapter.
bool SendAll(net::Socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = ::send(s, bytes.data() + done, bytes.size() - done, net::kNoSignal);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Only codes 1 up to the table's end map to a limit. Code 0, a negative code or one past the table
// all wait 24 hours.
std::chrono::steady_clock::time_point Deadline(int code) {
    const auto limit = code > 0 && code < static_cast<int>(std::size(kTimeoutLimits))
                           ? kTimeoutLimits[code]
                           : std::chrono::hours(24);
    return std::chrono::steady_clock::now() + limit;
}

}  // namespace

// Splits the variable at its last colon into host and port, then connects over IPv4 TCP and sends
// the set-up. The two unnamed arguments are ignored. A descriptor is numbered only after both
// steps succeed, and a missing variable becomes an empty string with no colon, which gives EARG.
STANDIN_EXPORT int ibdev(int board, int pad, int sad, int timeout, int, int) {
    const char* where = std::getenv("PRAXEN_GPIB_STANDIN_ADAPTER");
    const std::string w = where ? where : "";
    const size_t colon = w.rfind(':');
    // The comma operator first sets the status variables, then yields -1 as the failed descriptor.
    if (board != 0 || colon == std::string::npos) return Status(kError, kErrorArgument), -1;
    net::Start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(w.substr(0, colon).c_str(), w.substr(colon + 1).c_str(), &hints, &found) != 0)
        return Status(kError, kErrorBus), -1;
    const net::Socket s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected =
        s != net::kNoSocket && ::connect(s, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    // A secondary address is appended only when sad is above 0. For example, pad 22 with sad 0
    // ends the set-up with "++addr 22".
    std::string setUp = "++mode 1\n++auto 0\n++eoi 1\n++eos 2\n++read_tmo_ms 3000\n++addr " +
                        std::to_string(pad) + (sad > 0 ? " " + std::to_string(sad) : "") + "\n";
    if (!connected || !SendAll(s, setUp)) {
        if (s != net::kNoSocket) net::Close(s);
        return Status(kError, kErrorBus), -1;
    }
    // Only the map update is locked; connecting and the set-up run without the mutex.
    std::lock_guard lock(mutex);
    const int ud = nextDevice++;
    devices[ud].socket = s;
    devices[ud].timeoutCode = timeout;
    Status(kComplete);
    return ud;
}

// The second argument is ignored: every call on a known descriptor closes its socket and forgets
// it.
STANDIN_EXPORT int ibonl(int ud, int) {
    std::lock_guard lock(mutex);
    const auto it = devices.find(ud);
    if (it == devices.end()) return Status(kError, kErrorArgument);
    net::Close(it->second.socket);
    devices.erase(it);
    return Status(kComplete);
}

// The new code takes effect at the next ibrd, which turns it into a deadline through Deadline.
STANDIN_EXPORT int ibtmo(int ud, int code) {
    std::lock_guard lock(mutex);
    const auto it = devices.find(ud);
    if (it == devices.end()) return Status(kError, kErrorArgument);
    it->second.timeoutCode = code;
    return Status(kComplete);
}

STANDIN_EXPORT int ibwrt(int ud, const void* data, long count) {
    std::lock_guard lock(mutex);
    const auto it = devices.find(ud);
    if (it == devices.end()) return Status(kError, kErrorArgument);
    // Trailing CR and LF are stripped because the adapter ends each command at the newline added
    // below. Any CR, LF, ESC or '+' left inside is prefixed with ESC so it passes as data. For
    // example, "A+B\n" goes out as A, ESC, '+', B and a newline.
    std::string message(static_cast<const char*>(data), static_cast<size_t>(count));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    std::string escaped;
    for (char c : message) {
        if (c == '\r' || c == '\n' || c == kEscape || c == '+') escaped += kEscape;
        escaped += c;
    }
    if (!SendAll(it->second.socket, escaped + "\n")) return Status(kError, kErrorBus);
    // This is the caller's count, so it includes the stripped line ends and leaves out the added
    // escapes.
    ibcntl = count;
    return Status(kComplete);
}

// Hands out buffered bytes once they hold a newline or count bytes, reading more from the adapter
// until then. A piece that reaches its newline sets END, and a cut-off piece leaves the rest
// buffered.
STANDIN_EXPORT int ibrd(int ud, void* data, long count) {
    std::lock_guard lock(mutex);
    const auto it = devices.find(ud);
    if (it == devices.end()) return Status(kError, kErrorArgument);
    Device& d = it->second;
    ibcntl = 0;
    const auto deadline = Deadline(d.timeoutCode);
    for (;;) {
        const size_t end = d.buffer.find('\n');
        if (end != std::string::npos || d.buffer.size() >= static_cast<size_t>(count)) {
            // With buffer "+1.5E+00\n+2" and count 64, end is 8, take is 9 and END is set. With
            // count 4, take is 4, there is no END, and "E+00\n+2" stays buffered.
            const size_t take = std::min<size_t>(end == std::string::npos ? count : end + 1, count);
            std::copy_n(d.buffer.data(), take, static_cast<char*>(data));
            d.buffer.erase(0, take);
            ibcntl = static_cast<long>(take);
            const bool whole = end != std::string::npos && take == end + 1;
            if (whole) d.asked = {};  // the next read asks anew
            return Status(kComplete | (whole ? kEnd : 0));
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return Status(kError | kTimeout, kErrorAborted);
        // A new ++read eoi goes out only when nothing is buffered and no earlier request is still
        // within its window. A complete line or ibclr resets asked, so the next call asks at once.
        if (d.buffer.empty() && now >= d.asked) {
            if (!SendAll(d.socket, "++read eoi\n")) return Status(kError, kErrorBus);
            d.asked = now + kAdapterRead;
        }
        // Waits until the nearer of the caller's deadline and the next moment to ask. The wait is
        // rounded up to whole milliseconds and never goes below 0, and a timed-out or failed poll
        // loops back to check both.
        const auto until = std::min(deadline, d.asked);
        pollfd p{d.socket, POLLIN, 0};
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(ms, 0))) <= 0) continue;
        char chunk[4096];
        const long n = ::recv(d.socket, chunk, sizeof chunk, 0);
        // A recv of 0 means the adapter closed the connection, which is reported as a bus error.
        if (n <= 0) return Status(kError, kErrorBus);
        d.buffer.append(chunk, static_cast<size_t>(n));
    }
}

// The selected device clear: the instrument drops its reply, and so does the line.
STANDIN_EXPORT int ibclr(int ud) {
    std::lock_guard lock(mutex);
    const auto it = devices.find(ud);
    if (it == devices.end()) return Status(kError, kErrorArgument);
    // Clearing the buffer and the pending request lets the next ibrd start with a fresh ++read
    // eoi.
    it->second.buffer.clear();
    it->second.asked = {};
    if (!SendAll(it->second.socket, "++clr\n")) return Status(kError, kErrorBus);
    char chunk[4096];
    pollfd p{it->second.socket, POLLIN, 0};
    // The zero timeout drains only bytes the socket already holds and does not wait for more.
    while (::poll(&p, 1, 0) > 0)
        if (::recv(it->second.socket, chunk, sizeof chunk, 0) <= 0)
            return Status(kError, kErrorBus);
    return Status(kComplete);
}
