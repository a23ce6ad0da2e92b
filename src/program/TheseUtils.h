#pragma once
// The program's small routines and the calibration-memory reader.

#include <cstdint>
#include <optional>
#include <string>

class QFont;

namespace platform {
struct MessageFont;
}

// Empty for exactly 1, "s" otherwise.
std::string PluralSuffix(int32_t count);

// Writes `text` byte for byte to `fileName`, whole or not at all (platform's atomic
// writer: a link placed at the name is replaced, not followed). Throws toolkit::EFileError:
// "Cannot create file %s: <reason>" when the file cannot be created, "Cannot write file
// %s: <reason>" when writing or replacing fails (the old file is then left as it was).
void WriteStringToFile(const std::string& text, const std::string& fileName);

// The user's temporary folder, ending in exactly one path separator.
std::string GetTempDirectory();

// Gives `font` the system message font by the program's size rule.
void UseSystemMessageFont(QFont& font);
// The same with the system's answer given: nullopt stands for a failed query.
void UseSystemMessageFont(QFont& font, const std::optional<platform::MessageFont>& messageFont);

// One vendor read of the board's calibration memory at a byte address.
uint32_t ReadCalMemory(uint32_t device, uint32_t byteAddress, uint32_t* dataSize, void* data);

// Entry `entry` of channel `channel`'s calibration table; `defaultValue` where the read
// leaves the word unfilled. The library's status becomes the thread's last-error value.
uint16_t ReadCalWord(uint32_t device, int32_t channel, uint16_t entry, uint16_t defaultValue);
