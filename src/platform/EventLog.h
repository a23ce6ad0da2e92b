#pragma once
// The system's log of what programs did: on Windows the Event Log (the Application log,
// source "Praxen Absolute Calibration", which the installers register with praxen-cal.exe's
// message table); on Linux the run's own record is the log, and nothing more is written.

#include <functional>
#include <string>

namespace platform {

inline constexpr char kEventSource[] = "Praxen Absolute Calibration";

enum class EventKind { Information, Warning, Error };

// Writes one event whose text is `text` (UTF-8); a log that cannot be written is left
// alone: the run's own record holds what happened.
// The hook's, when tests gave one.
void LogEvent(EventKind kind, const std::string& text);
using EventHook = std::function<void(EventKind kind, const std::string& text)>;
// Replaces the system's log (tests); an empty hook restores it. Returns the previous hook.
EventHook SetEventHook(EventHook hook);

namespace detail {
// The system's own log, one implementation per system.
void SystemLogEvent(EventKind kind, const std::string& text);
}  // namespace detail

}  // namespace platform
