#pragma once
// A free integer on any control, for the program's own use.

class QObject;

namespace toolkit {

void SetTag(QObject* control, int tag);
int Tag(const QObject* control);  // 0 when never set

}  // namespace toolkit
