// The simulated GPIB adapter's side of the "++" protocol, without a socket: what each
// host line does, the escapes, the addressing, and the host's line ends.

#include <gtest/gtest.h>

#include "GpibAdapter.h"

namespace {

using praxensim::meter::AdapterStep;
using praxensim::meter::GpibAdapter;
using Kind = AdapterStep::Kind;

// The address the simulated meter listens at. The case list below writes it by hand as "++addr
// 22", so changing this alone breaks the cases that expect ToInstrument and Read.
constexpr int kMeter = 22;

TEST(GpibAdapter, EachHostLineDoesItsOwnThing) {
    struct Case {
        const char* line;
        Kind kind;
        const char* text;
    };
    // The cases all run in order on one adapter, so each one sees the state that earlier lines
    // left. The address starts at 0 and must be set to 22 before "*IDN?" reaches the instrument.
    // "++addr 31" is refused and 22 is kept. The ESC before "+10" is dropped from the forwarded
    // text. "++addr 5 96" at the end moves the address away, so the last read and clear find no
    // device and return Nothing.
    const Case cases[] = {
        {"++ver", Kind::Reply, "PRAXEN simulated GPIB adapter version 1.0\r\n"},
        {"++addr", Kind::Reply, "0\r\n"},
        {"*IDN?", Kind::Nothing, ""},  // nobody listens at address 0
        {"++read eoi", Kind::Nothing, ""},
        {"++addr 22", Kind::Nothing, ""},
        {"++addr", Kind::Reply, "22\r\n"},
        {"++addr 31", Kind::Nothing, ""},  // out of range: kept
        {"++addr", Kind::Reply, "22\r\n"},
        {"*IDN?", Kind::ToInstrument, "*IDN?"},
        {"VOLT:DC:RANG \x1b+10", Kind::ToInstrument, "VOLT:DC:RANG +10"},
        {"++read eoi", Kind::Read, ""},
        {"++read", Kind::Read, ""},
        {"++clr", Kind::DeviceClear, ""},
        {"++auto", Kind::Reply, "1\r\n"},
        {"++auto 0", Kind::Nothing, ""},
        {"++auto", Kind::Reply, "0\r\n"},
        {"++eos 2", Kind::Nothing, ""},
        {"++eos", Kind::Reply, "2\r\n"},
        {"++read_tmo_ms 3000", Kind::Nothing, ""},
        {"++read_tmo_ms", Kind::Reply, "3000\r\n"},
        {"++ifc", Kind::Nothing, ""},
        {"++frob", Kind::Reply, "Unrecognized command\r\n"},
        {"++addr 5 96", Kind::Nothing, ""},
        {"++read eoi", Kind::Nothing, ""},  // no talker at 5
        {"++clr", Kind::Nothing, ""},
    };
    GpibAdapter adapter(kMeter);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Take returns one step per host line. Its kind says whether the adapter answers itself,
        // forwards the text, reads, clears or does nothing.
        const AdapterStep step = adapter.Take(c.line);
        EXPECT_EQ(step.kind, c.kind);
        EXPECT_EQ(step.text, c.text);
    }
    // Settings made by host lines outlast the loop: the 3000 ms from "++read_tmo_ms 3000" and auto
    // read switched off by "++auto 0".
    EXPECT_EQ(adapter.ReadTimeout(), std::chrono::milliseconds(3000));
    EXPECT_FALSE(adapter.AutoRead());
}

TEST(GpibAdapter, HostLinesEndAtAnUnescapedLineEnd) {
    // The first three lines end at LF, CRLF and CR. In the third, the LF after ESC does not end
    // the line, and both the ESC and the LF stay in it. The CR after B ends that line. "*OPC?" has
    // no line end.
    std::string input = "READ?\n++read eoi\r\nA\x1b\nB\r*OPC?";
    const char* expected[] = {"READ?", "++read eoi", "A\x1b\nB"};
    for (const char* line : expected) {
        const auto taken = praxensim::meter::TakeHostLine(input);
        ASSERT_TRUE(taken);
        EXPECT_EQ(*taken, line);
    }
    // With no unescaped line end left, TakeHostLine returns nothing and leaves the partial line in
    // the buffer for later input.
    EXPECT_FALSE(praxensim::meter::TakeHostLine(input));
    EXPECT_EQ(input, "*OPC?");
}

}  // namespace
