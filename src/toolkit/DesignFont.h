#pragma once
// The font that a form and its controls are designed in: "MS Sans Serif" of height -11,
// that is 11 pixels. Where that face is missing (Linux), the system's sans-serif face
// takes its place, at the same pixel size.

#include <QFont>

namespace toolkit {

QFont DesignFont();

}  // namespace toolkit
