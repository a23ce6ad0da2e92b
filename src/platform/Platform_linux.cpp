// The operating-system services on Linux.

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "platform/Platform.h"
#include "platform/SystemBeep.h"

namespace platform {

namespace {

constexpr const char* kDefaultTempPath = "/tmp";
constexpr const char* kMessageFontPattern = "sans-serif";
constexpr char kBell = '\a';

struct PatternDeleter {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

}  // namespace

std::string TempPath() {
    // A relative TMPDIR would depend on the working folder; the system's default is safer.
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == kPathSeparator) return tmpdir;
    return kDefaultTempPath;
}

bool TerminalTakesEscapes() {
    // A terminal that names no type, or the dumb one, takes no control sequence: plain lines.
    const char* term = std::getenv("TERM");
    return ::isatty(STDERR_FILENO) == 1 && term != nullptr && *term != '\0' &&
           std::string(term) != "dumb";
}

void UseUtf8Console() {}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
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

namespace detail {

void SystemBeep() {
    // Without a display, the terminal's bell is the nearest thing to a system beep.
    const int tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(tty, &kBell, 1);
    ::close(tty);
}

}  // namespace detail

}  // namespace platform
