// The parts of the platform layer that are the same everywhere: the hooks that tests put
// in place of sleeping, beeping and the system's log, and the last-error value.

#include "platform/Platform.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/EventLog.h"
#include "platform/SystemBeep.h"

namespace platform {

namespace {

// A replaceable reaction; tests put theirs in place of the system's.
template <typename Hook>
class HookSlot {
  public:
    Hook Get() {
        std::lock_guard lock(mutex_);
        return hook_;
    }
    Hook Exchange(Hook hook) {
        std::lock_guard lock(mutex_);
        return std::exchange(hook_, std::move(hook));
    }

  private:
    std::mutex mutex_;
    Hook hook_;
};

HookSlot<SleepHook>& SleepHookSlot() {
    static HookSlot<SleepHook> slot;
    return slot;
}

HookSlot<BeepHook>& BeepHookSlot() {
    static HookSlot<BeepHook> slot;
    return slot;
}

HookSlot<BeepHook>& DisplayBeepSlot() {
    static HookSlot<BeepHook> slot;
    return slot;
}

HookSlot<EventHook>& EventHookSlot() {
    static HookSlot<EventHook> slot;
    return slot;
}

thread_local uint32_t lastError = 0;

}  // namespace

void Beep() {
    if (const BeepHook hook = BeepHookSlot().Get()) {
        hook();
        return;
    }
    if (const BeepHook display = DisplayBeepSlot().Get()) {
        display();
        return;
    }
    detail::SystemBeep();
}

BeepHook SetBeepHook(BeepHook hook) {
    return BeepHookSlot().Exchange(std::move(hook));
}

BeepHook SetDisplayBeep(BeepHook beep) {
    return DisplayBeepSlot().Exchange(std::move(beep));
}

void LogEvent(EventKind kind, const std::string& text) {
    if (const EventHook hook = EventHookSlot().Get()) {
        hook(kind, text);
        return;
    }
    detail::SystemLogEvent(kind, text);
}

EventHook SetEventHook(EventHook hook) {
    return EventHookSlot().Exchange(std::move(hook));
}

void Sleep(uint32_t ms) {
    if (const SleepHook hook = SleepHookSlot().Get()) {
        hook(ms);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SleepHook SetSleepHook(SleepHook hook) {
    return SleepHookSlot().Exchange(std::move(hook));
}

void SetLastError(uint32_t code) {
    lastError = code;
}

uint32_t GetLastError() {
    return lastError;
}

}  // namespace platform
