// The operating-system services on Windows.

#include <windows.h>

#include <cstring>

#include "platform/Platform.h"
#include "platform/SystemBeep.h"

namespace platform {

std::string TempPath() {
    // TMP, else TEMP, else USERPROFILE, else the Windows folder: the system's own order.
    char path[MAX_PATH + 1];
    const DWORD length = ::GetTempPathA(sizeof path, path);
    if (length == 0 || length > sizeof path) return {};
    return std::string(path, length);
}

std::optional<MessageFont> SystemMessageFont() {
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return std::nullopt;
    MessageFont font;
    font.height = metrics.lfMessageFont.lfHeight;
    font.faceName.assign(metrics.lfMessageFont.lfFaceName,
                         ::strnlen(metrics.lfMessageFont.lfFaceName, LF_FACESIZE));
    if (font.faceName.empty()) return std::nullopt;
    return font;
}

namespace detail {

void SystemBeep() {
    ::MessageBeep(MB_OK);
}

}  // namespace detail

}  // namespace platform
