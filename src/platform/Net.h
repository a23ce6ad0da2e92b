#pragma once
// The few socket calls that differ between POSIX and Winsock, so that one socket code serves
// both: closing, polling, the last socket error as an errno value, non-blocking mode, and
// Winsock's start-up. Header only; on Windows the target links ws2_32 (platform does).

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>

namespace platform::net {

#ifdef _WIN32
using Socket = SOCKET;
inline const Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kNoSignal = 0;  // Winsock raises no SIGPIPE

// Winsock must be started once in a process before the first socket call.
inline void Start() {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
inline int Close(Socket s) {
    return ::closesocket(s);
}
inline int Poll(pollfd* fds, size_t count, int timeoutMs) {
    return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}
// The last socket error as the errno value that POSIX code compares with.
inline int Error() {
    switch (const int error = ::WSAGetLastError()) {
        case WSAEWOULDBLOCK:
            return EWOULDBLOCK;
        case WSAEINPROGRESS:
            return EINPROGRESS;
        case WSAEINTR:
            return EINTR;
        case WSAETIMEDOUT:
            return ETIMEDOUT;
        case WSAECONNREFUSED:
            return ECONNREFUSED;
        case WSAECONNRESET:
            return ECONNRESET;
        case WSAEADDRINUSE:
            return EADDRINUSE;
        default:
            return error;
    }
}
inline bool SetNonBlocking(Socket s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kNoSignal = MSG_NOSIGNAL;

inline void Start() {}
inline int Close(Socket s) {
    return ::close(s);
}
inline int Poll(pollfd* fds, size_t count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}
inline int Error() {
    return errno;
}
inline bool SetNonBlocking(Socket s) {
    const int flags = ::fcntl(s, F_GETFL);
    return flags >= 0 && ::fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

}  // namespace platform::net
