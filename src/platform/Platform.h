#pragma once
// The operating-system services the program calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace platform {

// The user's temporary folder as the system gives it (it may or may not end in a
// separator); empty when there is none.
std::string TempPath();

// The path separator that ends a folder name.
inline constexpr char kPathSeparator =
#ifdef _WIN32
    '\\';
#else
    '/';
#endif

// `text` as one word for the system's shell, to be pasted as it is printed: POSIX shells
// in single quotes; Windows' cmd.exe in double quotes (a Windows name holds none).
std::string ShellQuoted(const std::string& text);

// True when the standard error is a terminal that takes the escapes which rewrite a line in
// place (ESC[K): not a file or a pipe, not TERM=dumb, and on Windows a console whose
// virtual-terminal mode could be switched on. Elsewhere progress goes in plain lines.
bool TerminalTakesEscapes();
// Makes a console show the program's UTF-8 text as such (Windows: the console's output
// code page); nothing to do elsewhere.
void UseUtf8Console();

// The system's message font: its height in the system's convention (negative: the
// character height in pixels; positive: the cell height) and its face name.
struct MessageFont {
    int32_t height = 0;
    std::string faceName;
};
std::optional<MessageFont> SystemMessageFont();

// The system beep: the hook's reaction if there is one (tests), else the display's bell
// that the program gave (SetDisplayBeep), else the controlling terminal's bell.
void Beep();
using BeepHook = std::function<void()>;
// Replaces the beep (tests); an empty hook restores it. Returns the previous hook.
BeepHook SetBeepHook(BeepHook hook);
// The bell of the display that the program's windows are on, given by the program at start:
// a program started from the desktop has no terminal. An empty one leaves the terminal's
// bell. Returns the previous one.
BeepHook SetDisplayBeep(BeepHook beep);

// Blocks the calling thread for `ms` milliseconds, or hands the pause to the hook.
void Sleep(uint32_t ms);
using SleepHook = std::function<void(uint32_t ms)>;
// Replaces sleeping (tests); an empty hook restores it. Returns the previous hook.
SleepHook SetSleepHook(SleepHook hook);

// The calling thread's last-error value.
void SetLastError(uint32_t code);
uint32_t GetLastError();

}  // namespace platform
