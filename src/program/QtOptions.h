#pragma once
// Qt's own command-line options (-style, -stylesheet, -platform, -reverse …) told apart from
// the program's, so that the program's parser reads only its own and Qt takes the rest, as
// QApplication takes them.

#include <string>
#include <vector>

namespace program {

struct SplitArguments {
    std::vector<std::string> own;  // the program's name first, then its own arguments
    std::vector<std::string> qt;   // Qt's options with their values, in their order
};

// `arguments` as main() has them, the program's name first. Qt's options are written with
// one dash or two, their value after "=" or as the next argument.
SplitArguments SplitQtOptions(const std::vector<std::string>& arguments);

}  // namespace program
