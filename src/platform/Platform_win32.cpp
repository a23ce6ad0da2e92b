// The operating-system services on Windows.

#include <windows.h>

#include <cwchar>

#include "platform/Platform.h"
#include "platform/SystemBeep.h"
#include "platform/Win32Text.h"

namespace platform {

std::string TempPath() {
    // TMP, else TEMP, else USERPROFILE, else the Windows folder: the system's own order.
    wchar_t path[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH + 1) return {};
    return Narrow(std::wstring(path, length));
}

bool TerminalTakesEscapes() {
    // Asked once: the console's mode is the process's for its whole life.
    static const bool takes = [] {
        const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        if (error == INVALID_HANDLE_VALUE || !::GetConsoleMode(error, &mode)) return false;
        return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
               ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }();
    return takes;
}

void UseUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
}

std::string ShellQuoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::optional<MessageFont> SystemMessageFont() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0))
        return std::nullopt;
    MessageFont font;
    font.height = metrics.lfMessageFont.lfHeight;
    font.faceName = Narrow(std::wstring(metrics.lfMessageFont.lfFaceName,
                                        ::wcsnlen(metrics.lfMessageFont.lfFaceName, LF_FACESIZE)));
    if (font.faceName.empty()) return std::nullopt;
    return font;
}

namespace detail {

void SystemBeep() {
    ::MessageBeep(MB_OK);
}

}  // namespace detail

}  // namespace platform
