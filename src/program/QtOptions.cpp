/*
 * Splits main()'s arguments into the program's own and Qt's by matching each dashed argument's
 * name against two fixed tables: options that take a value and options that take none. The
 * program's name, plain words, a lone "-" and everything from "--" on always stay with the
 * program. An option with a value keeps its value next to it, either joined by "=" or as the next
 * argument. Both lists keep the order the arguments came in.
 */
#include "program/QtOptions.h"

#include <array>
#include <string_view>

namespace program {
namespace {

// The options QGuiApplication and QApplication read, with a value and without.
constexpr std::array<std::string_view, 15> kWithValue{"platform",      "platformpluginpath",
                                                      "platformtheme", "plugin",
                                                      "qmljsdebugger", "qwindowgeometry",
                                                      "geometry",      "qwindowicon",
                                                      "icon",          "qwindowtitle",
                                                      "title",         "session",
                                                      "display",       "style",
                                                      "stylesheet"};
// These take no value: with "=value" attached they fail the !hasValue test below and stay with the
// program.
constexpr std::array<std::string_view, 6> kWithoutValue{"reverse", "widgetcount", "nograb",
                                                        "dograb",  "sync",        "testability"};

// A linear scan, since the tables hold only 15 and 6 names.
template <size_t N>
bool Among(const std::array<std::string_view, N>& names, std::string_view name) {
    for (const std::string_view n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

SplitArguments SplitQtOptions(const std::vector<std::string>& arguments) {
    SplitArguments split;
    bool optionsEnded = false;  // after "--" every argument is the program's
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Index 0 is the program's name. An argument shorter than 2 characters, such as "-", is
        // never an option.
        if (i == 0 || optionsEnded || argument.size() < 2 || argument[0] != '-') {
            split.own.push_back(argument);
            continue;
        }
        // The "--" itself goes to the program as well, so the program's parser also sees where
        // options end.
        if (argument == "--") {
            optionsEnded = true;
            split.own.push_back(argument);
            continue;
        }
        std::string_view name(argument);
        // "-style" and "--style" both come down to "style", so Qt's options match with one dash or
        // two.
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        const size_t equals = name.find('=');
        const bool hasValue = equals != std::string_view::npos;
        // "--style=fusion" is matched on "style" but is pushed whole, as one argument.
        if (hasValue) name = name.substr(0, equals);
        if (Among(kWithValue, name)) {
            split.qt.push_back(argument);
            // "-style fusion": the next argument is taken as the value even if it starts with a
            // dash, and ++i skips it. If the option comes last, it goes to Qt alone.
            if (!hasValue && i + 1 < arguments.size()) split.qt.push_back(arguments[++i]);
        } else if (!hasValue && Among(kWithoutValue, name)) {
            split.qt.push_back(argument);
        } else {
            // Unknown names, and a value-less option given "=value", stay with the program.
            split.own.push_back(argument);
        }
    }
    return split;
}

}  // namespace program
