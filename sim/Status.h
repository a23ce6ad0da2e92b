#pragma once
// The status codes the library returns: 0 for success, otherwise the system error
// numbers a caller of such a library would meet (the program hands the read status to
// the thread's last-error value).

#include <cstdint>

namespace praxensim::status {

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;       // the table file cannot be read
inline constexpr uint32_t kInvalidData = 13;       // the table file is not a table
inline constexpr uint32_t kGeneralFailure = 31;    // an injected fault: the board did not answer
inline constexpr uint32_t kInvalidParameter = 87;  // a channel, range code or pointer not allowed
inline constexpr uint32_t kNotSupported = 50;      // a vendor request the board does not know
inline constexpr uint32_t kInvalidAddress = 487;   // outside the calibration memory
inline constexpr uint32_t kDeviceNotConnected = 1167;  // an empty slot or an unplugged board
inline constexpr uint32_t kBenchFailure = 1359;        // the bench itself cannot be read or written

// What ResolveDeviceIndex returns when no single board can be chosen.
inline constexpr uint32_t kNoDevice = 0xFFFFFFFF;

}  // namespace praxensim::status
