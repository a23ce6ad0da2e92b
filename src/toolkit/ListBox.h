#pragma once
// A list box's fixed item height (every row of the list is exactly that many pixels high,
// whatever its font and style would ask for) and its arrow keys.

class QListView;

namespace toolkit {

void SetItemHeight(QListView* list, int pixels);

// With no line selected, the first Up or Down selects line 0, as a classic list box does;
// Qt would go on from the current line it sets, unselected, when the list takes the focus.
void ArrowsStartAtFirstLine(QListView* list);

}  // namespace toolkit
