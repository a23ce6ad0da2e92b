// A VISA library of our own for the tests: the functions the meter layer calls, with
// VISA's types, numbers and conventions, on raw SCPI sockets only
// (TCPIP[n]::HOST::PORT::SOCKET), so that visa: resources reach praxen-sim serve-meter.
// A read ends at a line end (the socket resource's termination character), a timeout is
// VI_ERROR_TMO with the bytes kept, a closed peer VI_ERROR_CONN_LOST.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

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
using ViStatus = int32_t;
using ViSession = uint32_t;

constexpr ViStatus kSuccess = 0;
constexpr ViStatus kSuccessMaxCount = 0x3FFF0006;
constexpr ViStatus kErrorTimeout = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kErrorConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
constexpr ViStatus kErrorNoResource = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus kErrorBadSession = static_cast<ViStatus>(0xBFFF000E);
constexpr ViStatus kErrorBadAttribute = static_cast<ViStatus>(0xBFFF001D);
constexpr uint32_t kAttrTimeout = 0x3FFF001A;
constexpr ViSession kManager = 1;
constexpr uint32_t kDefaultTimeoutMs = 2000;

struct Session {
    net::Socket socket = net::kNoSocket;
    uint32_t timeoutMs = kDefaultTimeoutMs;
    std::string buffer;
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
    std::string host, port;
    if (!ParseSocket(resource, host, port)) return kErrorNoResource;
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
    std::lock_guard lock(mutex);
    *session = nextSession++;
    sessions[*session].socket = s;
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
    if (attribute != kAttrTimeout) return kErrorBadAttribute;
    it->second.timeoutMs = static_cast<uint32_t>(value);
    return kSuccess;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viWrite(ViSession session, const unsigned char* data,
                                             uint32_t count, uint32_t* written) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    uint32_t done = 0;
    while (done < count) {
        const long n = ::send(it->second.socket, reinterpret_cast<const char*>(data) + done,
                              static_cast<int>(count - done), net::kNoSignal);
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    if (written != nullptr) *written = done;
    return done == count ? kSuccess : kErrorConnectionLost;
}

STANDIN_EXPORT ViStatus STANDIN_CALL viRead(ViSession session, unsigned char* data, uint32_t count,
                                            uint32_t* got) {
    std::lock_guard lock(mutex);
    const auto it = sessions.find(session);
    if (it == sessions.end()) return kErrorBadSession;
    Session& s = it->second;
    *got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.timeoutMs);
    for (;;) {
        const size_t end = s.buffer.find('\n');
        if (end != std::string::npos || s.buffer.size() >= count) {
            const size_t take = std::min<size_t>(end == std::string::npos ? count : end + 1, count);
            std::memcpy(data, s.buffer.data(), take);
            s.buffer.erase(0, take);
            *got = static_cast<uint32_t>(take);
            return end != std::string::npos && take == end + 1 ? kSuccess : kSuccessMaxCount;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !Readable(s.socket, static_cast<uint32_t>(left))) return kErrorTimeout;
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
    char chunk[4096];
    while (Readable(it->second.socket, 0)) {
        if (::recv(it->second.socket, chunk, sizeof chunk, 0) <= 0) return kErrorConnectionLost;
    }
    return kSuccess;
}
