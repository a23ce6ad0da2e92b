#pragma once
// A list box's fixed item height: every row of the list is exactly that many pixels high,
// whatever its font and style would ask for.

class QListView;

namespace toolkit {

void SetItemHeight(QListView* list, int pixels);

}  // namespace toolkit
