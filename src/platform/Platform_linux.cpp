// The operating-system services on Linux.

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/Platform.h"

namespace platform {

namespace {

constexpr const char* kDefaultTempPath = "/tmp";
constexpr const char* kMessageFontPattern = "sans-serif";
constexpr char kBell = '\a';

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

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

thread_local uint32_t lastError = 0;

}  // namespace

std::string TempPath() {
    // A relative TMPDIR would depend on the working folder; the system's default is safer.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == kPathSeparator) return tmpdir;
    return kDefaultTempPath;
}

std::optional<MessageFont> SystemMessageFont() {
    PatternPtr pattern(FcNameParse(reinterpret_cast<const FcChar8*>(kMessageFontPattern)));
    if (!pattern) return std::nullopt;
    if (FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern) == FcFalse) return std::nullopt;
    // Fills in the size and resolution the desktop settings give, and the pixel size.
    FcDefaultSubstitute(pattern.get());

    FcResult result = FcResultNoMatch;
    PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || result != FcResultMatch) return std::nullopt;

    FcChar8* family = nullptr;
    double pixelSize = 0;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
        family == nullptr)
        return std::nullopt;
    if (FcPatternGetDouble(match.get(), FC_PIXEL_SIZE, 0, &pixelSize) != FcResultMatch &&
        FcPatternGetDouble(pattern.get(), FC_PIXEL_SIZE, 0, &pixelSize) != FcResultMatch)
        return std::nullopt;

    MessageFont font;
    // A negative height is a character height in pixels.
    font.height = -static_cast<int32_t>(std::lround(pixelSize));
    font.faceName = reinterpret_cast<const char*>(family);
    return font;
}

void Beep() {
    if (const BeepHook hook = BeepHookSlot().Get()) {
        hook();
        return;
    }
    if (const BeepHook display = DisplayBeepSlot().Get()) {
        display();
        return;
    }
    // Without a display, the terminal's bell is the nearest thing to a system beep.
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(tty, &kBell, 1);
    ::close(tty);
}

BeepHook SetBeepHook(BeepHook hook) {
    return BeepHookSlot().Exchange(std::move(hook));
}

BeepHook SetDisplayBeep(BeepHook beep) {
    return DisplayBeepSlot().Exchange(std::move(beep));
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
