#pragma once
// The system's own beep, where neither a test's hook nor the display's bell is given:
// one per platform (Platform_linux.cpp, Platform_win32.cpp).

namespace platform::detail {

void SystemBeep();

}  // namespace platform::detail
