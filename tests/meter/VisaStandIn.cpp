// A VISA library of our own for the tests: the functions the meter layer calls, with
// VISA's types, numbers and conventions (meter/Visa.h), on raw SCPI sockets
// (TCPIP[n]::HOST::PORT::SOCKET) and on GPIB instruments (GPIB[n]::PAD::INSTR) behind the
// Prologix-style adapter that $PRAXEN_VISA_STANDIN_GPIB names (HOST:PORT), so that visa:
// resources reach praxen-sim serve-meter. It keeps VISA's documented defaults: on a socket
// the termination character (a line feed) ends a read only once VI_ATTR_TERMCHAR_EN is set,
// and otherwise a read ends when the buffer is full or at the timeout; a GPIB read ends
// with the instrument's message (EOI). A timeout is VI_ERROR_TMO with the bytes kept, a
// closed peer VI_ERROR_CONN_LOST.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "meter/Visa.h"
#include "platform/Net.h"

#ifdef _WIN32
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#define STANDIN_CALL __stdcall
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#define STANDIN_CALL
#endif

namespace {

namespace net = platform::net;
using namespace meter::visa;

constexpr ViSession kManager = 1;
constexpr uint32_t kDefaultTimeoutMs = 2000;
constexpr char kDefaultTermChar = '\n';
constexpr char kEscape = 0x1B;
constexpr uint32_t kAdapterReadMs = 3000;  // what the adapter waits for a talker, at most

struct Session {
    net::Socket socket = net::kNoSocket;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    std::string buffer;
    char termChar = kDefaultTermChar;
    bool termCharOn = false;
    bool gpib = false;  // behind the adapter: a read is asked for, and ends with the message
};

std::mutex mutex;
std::map<ViSession, Session> sessions;
ViSession nextSession = kManager + 1;

// "TCPIP0::127.0.0.1::5025::SOCKET": host and port.
bool ParseSocket(const std::string& resource, std::string& host, std::string& port) {
    const size_t a = resource.find("::");
    const size_t b = a == std::string::npos ? a : resource.find("::", a + 2);
    const size_t c = b == std::string::npos ? b : resource.find("::", b + 2);
    if (c == std::string::npos || resource.compare(0, 5, "TCPIP") != 0 ||
        resource.substr(c + 2) != "SOCKET")
        return false;
    host = resource.substr(a + 2, b - a - 2);
    port = resource.substr(b + 2, c - b - 2);
    return !host.empty() && !port.empty();
}

// "GPIB0::22::INSTR": the primary address.
bool ParseGpib(const std::string& resource, std::string& address) {
    const size_t a = resource.find("::");
    const size_t b = a == std::string::npos ? a : resource.find("::", a + 2);
    if (b == std::string::npos || resource.compare(0, 4, "GPIB") != 0 ||
        resource.substr(b + 2) != "INSTR")
        return false;
    address = resource.substr(a + 2, b - a - 2);
    return !address.empty();
}

// "HOST:PORT" of $PRAXEN_VISA_STANDIN_GPIB.
bool AdapterAddress(std::string& host, std::string& port) {
    const char* where = std::getenv("PRAXEN_VISA_STANDIN_GPIB");
    if (where == nullptr) return false;
    const std::string w = where;
    const size_t colon = w.rfind(':');
    if (colon == std::string::npos) return false;
    host = w.substr(0, colon);
    port = w.substr(colon + 1);
    return true;
}

bool SendAll(net::Socket s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n =
            ::send(s, bytes.data() + done, static_cast<int>(bytes.size() - done), net::kNoSignal);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits for input; false when the time is up.
bool Readable(net::Socket s, uint32_t ms) {
    pollfd p{s, POLLIN, 0};
    return net::Poll(&p, 1, static_cast<int>(ms)) > 0;
}

}  // namespace

STANDIN_EXPORT ViStatus STANDIN_CALL viOpenDefaultRM(ViSession* manager) {
    net::Start();
    *manager = kManager;
    return kSuccess;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viOpen(ViSession manager, const char* resource, uint32_t,
                                            uint32_t, ViSession* session) {
    if (manager != kManager) return kErrorBadSession;
    std::string host, port, address;
    const bool gpib = ParseGpib(resource, address);
    if (gpib ? !AdapterAddress(host, port) : !ParseSocket(resource, host, port))
        return kErrorNoResource;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return kErrorNoResource;
    const net::Socket s = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected = s != net::kNoSocket &&
                           ::connect(s, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    ::freeaddrinfo(found);
    if (!connected) {
        if (s != net::kNoSocket) net::Close(s);
        return kErrorNoResource;
    }
    const int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (gpib && !SendAll(s, "++mode 1\n++auto 0\n++eoi 1\n++eos 2\n++read_tmo_ms " +
                                std::to_string(kAdapterReadMs) + "\n++addr " + address + "\n")) {
        net::Close(s);
        return kErrorNoResource;
    }
    std::lock_guard lock(mutex);
    *session = nextSession++;
    sessions[*session].socket = s;
    sessions[*session].gpib = gpib;
    return kSuccess;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viClose(ViSession session) {
    std::lock_guard lock(mutex);
    if (session == kManager) return kSuccess;
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    net::Close(it->second.socket);
    sessions.erase(it);
    return kSuccess;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viSetAttribute(ViSession session, uint32_t attribute,
                                                    uintptr_t value) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    switch (attribute) {
        case kAttrTimeout:
            it->second.timeoutMs = static_cast<uint32_t>(value);
            return kSuccess;
        case kAttrTermChar:
            it->second.termChar = static_cast<char>(value);
            return kSuccess;
        case kAttrTermCharOn:
            it->second.termCharOn = value != 0;
            return kSuccess;
        default:
            return kErrorBadAttribute;
    }
}

STANDIN_EXPORT ViStatus STANDIN_CALL viWrite(ViSession session, const unsigned char* data,
                                             uint32_t count, uint32_t* written) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    std::string bytes(reinterpret_cast<const char*>(data), count);
    if (it->second.gpib) {
        // The message goes to the adapter escaped, its own line end as the adapter's.
        if (bytes.ends_with('\n')) bytes.pop_back();
        std::string escaped;
        for (char c : bytes) {
            if (c == '\r' || c == '\n' || c == kEscape || c == '+') escaped += kEscape;
            escaped += c;
        }
        bytes = escaped + "\n";
    }
    const bool sent = SendAll(it->second.socket, bytes);
    if (written != nullptr) *written = sent ? count : 0;
    return sent ? kSuccess : kErrorConnectionLost;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viRead(ViSession session, unsigned char* data, uint32_t count,
                                            uint32_t* got) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    Session& s = it->second;
    *got = 0;
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + std::chrono::milliseconds(s.timeoutMs);
    // Behind the adapter the instrument talks when asked, and again when the adapter gave up.
    auto nextAsk = now;
    for (;;) {
        const bool ends = s.gpib || s.termCharOn;
        const char end = s.gpib ? '\n' : s.termChar;
        const size_t at = ends ? s.buffer.find(end) : std::string::npos;
        if (at != std::string::npos || s.buffer.size() >= count) {
            const size_t take = std::min<size_t>(at == std::string::npos ? count : at + 1, count);
            std::memcpy(data, s.buffer.data(), take);
            s.buffer.erase(0, take);
            *got = static_cast<uint32_t>(take);
            if (at == std::string::npos || take != at + 1) return kSuccessMaxCount;
            return s.gpib ? kSuccess : kSuccessTermChar;
        }
        if (s.gpib && s.buffer.empty() && std::chrono::steady_clock::now() >= nextAsk) {
            if (!SendAll(s.socket, "++read eoi\n")) return kErrorConnectionLost;
            nextAsk =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kAdapterReadMs + 500);
        }
        const auto until = s.gpib ? std::min(deadline, nextAsk) : deadline;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (!Readable(s.socket, static_cast<uint32_t>(std::max<long long>(left, 0)))) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            return kErrorTimeout;  // what came stays for the next read
        }
        char chunk[4096];
        const long n = ::recv(s.socket, chunk, sizeof chunk, 0);
        if (n <= 0) return kErrorConnectionLost;
        s.buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Forgets what has come in and not been read, and what is on its way now.
STANDIN_EXPORT ViStatus STANDIN_CALL viClear(ViSession session) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    it->second.buffer.clear();
    if (it->second.gpib && !SendAll(it->second.socket, "++clr\n")) return kErrorConnectionLost;
    char chunk[4096];
    while (Readable(it->second.socket, 0)) {
        if (::recv(it->second.socket, chunk, sizeof chunk, 0) <= 0) return kErrorConnectionLost;
    }
    return kSuccess;
}
