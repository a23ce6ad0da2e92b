#pragma once
// A status code of the device library: 0 for success, otherwise a system error number.
// Describe() puts it in words a technician understands and keeps the number beside them.

#include <cstdint>
#include <string>

namespace board {

// The status of a read that the library called a success but that gave fewer bytes than
// asked for (the system's read-fault number).
inline constexpr uint32_t kShortReadStatus = 30;

class Status {
  public:
    constexpr Status() = default;
    constexpr explicit Status(uint32_t code) : code_(code) {}

    constexpr bool Ok() const { return code_ == 0; }
    constexpr uint32_t Code() const { return code_; }
    // "0x0000048F"
    std::string Hex() const;
    // "the board is not connected"; for a code without words, "an error the device
    // library did not explain".
    std::string Words() const;
    // "the board is not connected (status 0x0000048F)"
    std::string Describe() const;

    friend constexpr bool operator==(Status, Status) = default;

  private:
    uint32_t code_ = 0;
};

}  // namespace board
