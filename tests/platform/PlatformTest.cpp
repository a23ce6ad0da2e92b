// The operating-system services on Linux.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InChild.h"
#include "platform/Platform.h"

namespace {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // getenv's result is copied into `old_` before setenv or unsetenv can change the environment
    // it points into; a nullopt `value` unsets the variable.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable when it was unset before.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Not copyable, so the restore happens exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// fontconfig reads its configuration once per process: each case runs in a child.
using platformtest::RunInChild;

// "none" when no font is found, else the height and face name, a form a child can send back as
// text.
std::string DescribeMessageFont() {
    const std::optional<platform::MessageFont> font = platform::SystemMessageFont();
    if (!font) return "none";
    return std::to_string(font->height) + " " + font->faceName;
}

// A fontconfig setup that has the system's fonts and forces a pixel size.
std::string WriteFontConfig(const std::string& body) {
    // The PID and the body's hash give each distinct configuration its own file name.
    const std::string path = ::testing::TempDir() + "fonts-" + std::to_string(::getpid()) + "-" +
                             std::to_string(std::hash<std::string>{}(body)) + ".conf";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<fontconfig>\n" << body << "</fontconfig>\n";
    return path;
}

// Pulls in the system's configuration if it exists, then assigns the given pixel size to every
// pattern, so the reported font height follows from it.
std::string SystemFontsWithPixelSize(const std::string& pixels) {
    return "<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
           "<match target=\"pattern\"><edit name=\"pixelsize\" mode=\"assign\">"
           "<double>" +
           pixels + "</double></edit></match>\n";
}

}  // namespace

struct TempPathCase {
    const char* name;
    std::optional<std::string> tmpdir;
    std::string expected;
};

class TempPathTest : public ::testing::TestWithParam<TempPathCase> {};

// The cases show that only an absolute TMPDIR is used, exactly as given, trailing separator
// included; unset, empty and relative values all fall back to "/tmp", and "./tmp" also gives
// "/tmp" only by that fallback.
TEST_P(TempPathTest, FollowsAnAbsoluteTmpdir) {
    const ScopedEnv env("TMPDIR", GetParam().tmpdir);
    EXPECT_EQ(platform::TempPath(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TempPathTest,
                         ::testing::Values(TempPathCase{"unset", std::nullopt, "/tmp"},
                                           TempPathCase{"empty", "", "/tmp"},
                                           TempPathCase{"absolute", "/x", "/x"},
                                           TempPathCase{"absolute_with_separator", "/x/", "/x/"},
                                           TempPathCase{"relative", "x/y", "/tmp"},
                                           TempPathCase{"dot_relative", "./tmp", "/tmp"}),
                         [](const auto& info) { return std::string(info.param.name); });

// SetSleepHook returns the hook it replaced; with a hook installed, Sleep hands the pause to it
// instead of sleeping.
TEST(SleepTest, TheHookTakesThePauseAndCanBeRestored) {
    std::vector<uint32_t> pauses;
    const platform::SleepHook before =
        platform::SetSleepHook([&](uint32_t ms) { pauses.push_back(ms); });
    // No hook is expected to be installed before this test.
    EXPECT_FALSE(before);
    platform::Sleep(1000);
    platform::Sleep(0);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{1000, 0}));

    // Clearing the hook returns the one set above.
    const platform::SleepHook mine = platform::SetSleepHook({});
    ASSERT_TRUE(mine);
    // No pause is recorded because the hook is gone.
    platform::Sleep(1);  // sleeps for real again, past the hook
    EXPECT_EQ(pauses.size(), 2u);
}

// The second clearing returns an empty hook because the first already removed it.
TEST(BeepTest, TheHookTakesTheBeepAndCanBeRestored) {
    int beeps = 0;
    const platform::BeepHook before = platform::SetBeepHook([&] { ++beeps; });
    EXPECT_FALSE(before);
    platform::Beep();
    platform::Beep();
    EXPECT_EQ(beeps, 2);
    EXPECT_TRUE(platform::SetBeepHook({}));
    EXPECT_FALSE(platform::SetBeepHook({}));
    EXPECT_EQ(beeps, 2);
}

// A new thread starts at 0 and its own SetLastError does not reach the main thread's value.
TEST(LastErrorTest, BelongsToTheCallingThread) {
    platform::SetLastError(0xE0000005u);
    uint32_t seenByOther = 1;
    std::thread other([&] {
        seenByOther = platform::GetLastError();
        platform::SetLastError(7);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(platform::GetLastError(), 0xE0000005u);
    // Reset to 0 so later tests do not see this value.
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetLastError(), 0u);
}

struct FontCase {
    const char* name;
    const char* pixels;
    int32_t height;
};

class MessageFontTest : public ::testing::TestWithParam<FontCase> {};

// Traced from the cases: pixel size 12.4 gives -12, 12.5 gives -13 (a half rounds up), 10.6 gives
// -11; the text must then go on with a face name.
TEST_P(MessageFontTest, HeightIsTheNegatedRoundedPixelSize) {
    const std::string config = WriteFontConfig(SystemFontsWithPixelSize(GetParam().pixels));
    // The variable is set inside the child, before fontconfig is first used there.
    const std::string seen = RunInChild([&] {
        ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
        return DescribeMessageFont();
    });
    const std::string prefix = std::to_string(GetParam().height) + " ";
    ASSERT_EQ(seen.rfind(prefix, 0), 0u) << seen;
    EXPECT_GT(seen.size(), prefix.size()) << "no face name: " << seen;
    std::remove(config.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageFontTest,
                         ::testing::Values(FontCase{"whole", "16", -16},
                                           FontCase{"rounds_down", "12.4", -12},
                                           FontCase{"half_rounds_up", "12.5", -13},
                                           FontCase{"small", "10.6", -11}),
                         [](const auto& info) { return std::string(info.param.name); });

// No configuration override: the desktop's own setup must give a font whose height is negative.
TEST(MessageFontTest, TheDesktopDefaultIsACharacterHeight) {
    const std::string seen = RunInChild(DescribeMessageFont);
    ASSERT_NE(seen, "none");
    EXPECT_EQ(seen.front(), '-') << seen;
}

// An empty configuration has no fonts at all, so no message font is found.
TEST(MessageFontTest, NoFontsAtAllIsAFailure) {
    const std::string config = WriteFontConfig("");
    const std::string seen = RunInChild([&] {
        ::setenv("FONTCONFIG_FILE", config.c_str(), 1);
        return DescribeMessageFont();
    });
    EXPECT_EQ(seen, "none");
    std::remove(config.c_str());
}

// The progress line rewrites itself only on a terminal that takes the escapes: standard
// error on a pseudo-terminal or a pipe, with TERM as the cases give it.
TEST(TerminalTest, EscapesOnlyOnATerminalThatTakesThem) {
    const struct {
        bool terminal;
        std::optional<std::string> term;
        bool takes;
    } cases[] = {
        {true, "xterm-256color", true}, {true, std::nullopt, false},      {true, "", false},
        {true, "dumb", false},          {false, "xterm-256color", false}, {false, "dumb", false},
    };
    // Each case runs in a child because it replaces standard error and TERM.
    for (const auto& c : cases) {
        const std::string seen = platformtest::RunInChild([&c] {
            int fd = -1;
            if (c.terminal) {
                // The pseudo-terminal must be granted and unlocked before its slave side, named by
                // ptsname, can be opened; O_NOCTTY keeps it from becoming the child's controlling
                // terminal.
                const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
                if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
                    return std::string("no pty");
                fd = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
            } else {
                // Only the write end is put on standard error; the read end is unused.
                int fds[2];
                if (::pipe(fds) != 0) return std::string("no pipe");
                fd = fds[1];
            }
            if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) return std::string("no stderr");
            if (c.term)
                ::setenv("TERM", c.term->c_str(), 1);
            else
                ::unsetenv("TERM");
            return std::string(platform::TerminalTakesEscapes() ? "takes" : "plain");
        });
        EXPECT_EQ(seen, c.takes ? "takes" : "plain")
            << (c.terminal ? "terminal, TERM=" : "pipe, TERM=") << c.term.value_or("(unset)");
    }
}

// A path pasted into the shell as it is printed: single quotes, a quote inside closed,
// escaped and opened again.
TEST(ShellQuotedTest, OneWordForThePosixShell) {
    // Traced: in "it's" the quote closes the string, an escaped quote follows and a new quote
    // opens, giving 'it'\''s'; the empty text gives '' so it stays one word; $, backticks and
    // double quotes stay literal inside single quotes.
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"/home/lab/backups/20260101-120000-slot0", "'/home/lab/backups/20260101-120000-slot0'"},
        {"/home/José Łukasz/a b", "'/home/José Łukasz/a b'"},
        {"/tmp/it's", "'/tmp/it'\\''s'"},
        {"$HOME `x` \"y\"", "'$HOME `x` \"y\"'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ShellQuoted(c.text), c.quoted) << c.text;
}
