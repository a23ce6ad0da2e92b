#pragma once
// The part of linux-gpib's library (libgpib.so.0) that the meter layer uses, declared once:
// its functions' types, the status bits of ibsta, the error codes of iberr and the timeout
// codes of ibtmo. The transport loads the library (GpibTransport.cpp); the tests' stand-in
// library exports the same.

#include <chrono>

namespace meter::gpib {

using IbdevFn = int (*)(int board, int pad, int sad, int timeout, int sendEoi, int eos);
using IbwrtFn = int (*)(int ud, const void* data, long count);
using IbrdFn = int (*)(int ud, void* data, long count);
using IbclrFn = int (*)(int ud);
using IbtmoFn = int (*)(int ud, int timeout);
using IbonlFn = int (*)(int ud, int online);

// ibsta
inline constexpr int kError = 0x8000;
inline constexpr int kTimeout = 0x4000;
inline constexpr int kEnd = 0x2000;
// iberr
inline constexpr int kErrorNoListener = 2;  // ENOL
inline constexpr int kErrorAborted = 6;     // EABO: the timeout ended the transfer
inline constexpr int kErrorBus = 14;        // EBUS
// ibdev: a secondary address is sent as 0x60 + SAD; 0 for none.
inline constexpr int kSecondaryBase = 0x60;
inline constexpr int kNoSecondary = 0;

// ibtmo's codes: code k waits at most kTimeoutLimits[k] (0: for ever).
inline constexpr std::chrono::microseconds kTimeoutLimits[] = {
    std::chrono::microseconds(0),   std::chrono::microseconds(10),  std::chrono::microseconds(30),
    std::chrono::microseconds(100), std::chrono::microseconds(300), std::chrono::milliseconds(1),
    std::chrono::milliseconds(3),   std::chrono::milliseconds(10),  std::chrono::milliseconds(30),
    std::chrono::milliseconds(100), std::chrono::milliseconds(300), std::chrono::seconds(1),
    std::chrono::seconds(3),        std::chrono::seconds(10),       std::chrono::seconds(30),
    std::chrono::seconds(100),      std::chrono::seconds(300),      std::chrono::seconds(1000)};

}  // namespace meter::gpib
