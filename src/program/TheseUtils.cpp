#include "program/TheseUtils.h"

#include <QFont>
#include <QString>
#include <array>
#include <cmath>
#include <cstdlib>

#include "board/Board.h"
#include "board/Protocol.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "program/FontSize.h"
#include "program/Texts.h"
#include "toolkit/Errors.h"

namespace {

// The fallback when the system gives no message font.
constexpr const char* kFallbackFace = "Tahoma";
// Pixels per inch of the point size the fallback reads back from a pixel-sized font.
constexpr int kScreenPixelsPerInch = 96;
constexpr int kPointsPerInch = 72;

int32_t CurrentPointSizeMagnitude(const QFont& font) {
    if (font.pointSize() > 0) return font.pointSize();
    if (font.pixelSize() > 0)
        return static_cast<int32_t>(std::lround(static_cast<double>(font.pixelSize()) *
                                                kPointsPerInch / kScreenPixelsPerInch));
    return 0;
}

}  // namespace

std::string PluralSuffix(int32_t count) {
    return program::PluralSuffix(count);
}

void WriteStringToFile(const std::string& text, const std::string& fileName) {
    try {
        platform::WriteFileAtomically(text, fileName);
    } catch (const platform::FileError& e) {
        throw toolkit::EFileError(e.what());
    }
}

std::string GetTempDirectory() {
    std::string path = platform::TempPath();
    while (!path.empty() && path.back() == platform::kPathSeparator) path.pop_back();
    path += platform::kPathSeparator;
    return path;
}

void UseSystemMessageFont(QFont& font) {
    UseSystemMessageFont(font, platform::SystemMessageFont());
}

void UseSystemMessageFont(QFont& font, const std::optional<platform::MessageFont>& messageFont) {
    int32_t size = 0;
    if (messageFont) {
        size = program::MessageFontSize(messageFont->height);
        font.setFamily(QString::fromStdString(messageFont->faceName));
    } else {
        size = CurrentPointSizeMagnitude(font);
        font.setFamily(QString::fromLatin1(kFallbackFace));
    }
    // At 72 pixels per inch a size of S points is a height of -S: S pixels of character
    // height. A negative S (from a cell height) still means |S| pixels; 0 keeps the default.
    if (size != 0) font.setPixelSize(std::abs(size));
}

uint32_t ReadCalMemory(uint32_t device, uint32_t byteAddress, uint32_t* dataSize, void* data) {
    return board::Board(board::Loaded(), device).ReadCalMemory(byteAddress, *dataSize, data).Code();
}

uint16_t ReadCalWord(uint32_t device, int32_t channel, uint16_t entry, uint16_t defaultValue) {
    uint32_t dataSize = sizeof(uint16_t);
    // Little-endian bytes, so that whatever the library leaves unfilled keeps the default.
    std::array<uint8_t, 2> data{static_cast<uint8_t>(defaultValue & 0xFF),
                                static_cast<uint8_t>(defaultValue >> 8)};
    const uint32_t status =
        ReadCalMemory(device, board::CalByteAddress(static_cast<uint32_t>(channel), entry),
                      &dataSize, data.data());
    platform::SetLastError(status);
    return static_cast<uint16_t>(data[0] | (data[1] << 8));
}
