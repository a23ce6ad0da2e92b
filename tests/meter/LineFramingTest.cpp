// Replies framed by line ends: what one take returns, what it leaves for the next reply, and
// the limit on a reply that never ends.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "meter/LineFraming.h"
#include "meter/MeterError.h"

namespace {

using meter::MeterError;
using meter::detail::kMaxReplyBytes;
using meter::detail::TakeLine;

TEST(TakeLine, TakesTheFirstLineAndLeavesTheRest) {
    struct Case {
        std::string in;
        std::optional<std::string> line;
        std::string left;
    };
    const Case cases[] = {
        {"+1.5E+00\n", "+1.5E+00", ""},
        {"+1.5E+00\r\n", "+1.5E+00", ""},
        {"+1.5E+00\r\n+2.0E+00\n", "+1.5E+00", "+2.0E+00\n"},
        {"1\n+0,\"No error\"", "1", "+0,\"No error\""},
        {"\n", "", ""},
        {"\r\n\r\n", "", "\r\n"},
        {"a\r\r\n", "a\r", ""},  // one line end, one CR
        {"a\rb\n", "a\rb", ""},
        {"", std::nullopt, ""},
        {"+1.5E+0", std::nullopt, "+1.5E+0"},
        {"+1.5E+00\r", std::nullopt, "+1.5E+00\r"},
        {std::string(kMaxReplyBytes, 'x'), std::nullopt, std::string(kMaxReplyBytes, 'x')},
        // A line end that has come counts, however long the line.
        {std::string(kMaxReplyBytes + 1, 'x') + "\n", std::string(kMaxReplyBytes + 1, 'x'), ""},
    };
    for (const Case& c : cases) {
        std::string buffer = c.in;
        const std::optional<std::string> line = TakeLine(buffer);
        const std::string shown = c.in.substr(0, 40);
        EXPECT_EQ(line, c.line) << shown;
        EXPECT_EQ(buffer, c.left) << shown;
    }
}

TEST(TakeLine, AReplyOverTheLimitWithoutALineEndIsGarbageAndDropped) {
    std::string buffer(kMaxReplyBytes + 1, 'x');
    try {
        TakeLine(buffer);
        FAIL() << "no error";
    } catch (const MeterError& e) {
        EXPECT_EQ(e.kind(), MeterError::Kind::Garbage);
        EXPECT_STREQ(e.what(), "a reply of over 64 KiB without a line end");
    }
    EXPECT_TRUE(buffer.empty());
    buffer = "+1.5E+00\n";  // what comes next is read as it comes
    EXPECT_EQ(TakeLine(buffer), "+1.5E+00");
}

}  // namespace
