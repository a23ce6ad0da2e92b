// Qt's options told apart from the program's: each case an argument list as main() has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/QtOptions.h"

namespace {

using Args = std::vector<std::string>;

// One row: arguments is the whole list as main() gets it, with the program's name first; own and
// qt are the two lists SplitQtOptions must return, each in the order given here.
struct Case {
    const char* name;
    Args arguments;
    Args own;
    Args qt;
};

// Rows cover a value in the next argument or after =, one or two dashes, flags without a value, a
// -- that ends the scan and itself stays ours, a value missing at the end, and unknown options,
// which stay ours.
const Case kCases[] = {
    {"none", {"p", "--simulate"}, {"p", "--simulate"}, {}},
    {"style and its value",
     {"p", "-style", "Fusion", "--simulate"},
     {"p", "--simulate"},
     {"-style", "Fusion"}},
    {"value after =", {"p", "-stylesheet=lab.qss"}, {"p"}, {"-stylesheet=lab.qss"}},
    {"two dashes",
     {"p", "--style", "Fusion", "--meter", "simulated"},
     {"p", "--meter", "simulated"},
     {"--style", "Fusion"}},
    {"without value", {"p", "-reverse", "--simulate"}, {"p", "--simulate"}, {"-reverse"}},
    {"a flag given a value is ours", {"p", "-reverse=1"}, {"p", "-reverse=1"}, {}},
    {"after -- all is ours", {"p", "--", "-style", "Fusion"}, {"p", "--", "-style", "Fusion"}, {}},
    {"platform and theme",
     {"p", "-platform", "offscreen", "-platformtheme", "x"},
     {"p"},
     {"-platform", "offscreen", "-platformtheme", "x"}},
    {"a value missing at the end", {"p", "-style"}, {"p"}, {"-style"}},
    {"the program's name is never an option", {"-style"}, {"-style"}, {}},
    {"unknown stays ours", {"p", "-bogus"}, {"p", "-bogus"}, {}},
};

TEST(QtOptions, SplitsQtsOptionsFromTheProgramsOwn) {
    for (const Case& c : kCases) {
        const program::SplitArguments split = program::SplitQtOptions(c.arguments);
        // The row's name is streamed into each expectation so that a failure shows which row
        // broke.
        EXPECT_EQ(split.own, c.own) << c.name;
        EXPECT_EQ(split.qt, c.qt) << c.name;
    }
}

}  // namespace
