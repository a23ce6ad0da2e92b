#pragma once
// Alignment and anchors of controls, as the toolkit's forms lay them out, in pixels at
// 96 dpi. A parent lays out its aligned children whenever it is resized: top and bottom
// ones first, then left and right ones, then the one that fills the rest, each kind in
// the order SetAlign was called, inside the parent's border width. Anchored children
// keep their distances to the anchored edges of the parent as they were when anchored.

#include <QRect>

class QWidget;

namespace toolkit {

enum class Align { None, Top, Bottom, Left, Right, Client };

enum Anchor : int { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };

void SetAlign(QWidget* control, Align align);
// Space kept free inside the parent's edges for its aligned children.
void SetBorderWidth(QWidget* parent, int pixels);
void SetAnchors(QWidget* control, int anchors);
// Lays out the aligned and anchored children of `parent` now.
void Realign(QWidget* parent);

// Sets a control's left, top, width and height.
void SetBounds(QWidget* control, int left, int top, int width, int height);

// The part of the parent inside its border width.
QRect ClientRect(const QWidget* parent);

}  // namespace toolkit
