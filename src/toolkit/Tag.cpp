/*
 * Keeps the tag as a dynamic Qt property, so any QObject can carry one without a subclass.
 */
#include "toolkit/Tag.h"

#include <QObject>
#include <QVariant>

namespace toolkit {

namespace {
constexpr const char* kTagProperty = "toolkitTag";
}

void SetTag(QObject* control, int tag) {
    control->setProperty(kTagProperty, tag);
}

int Tag(const QObject* control) {
    // An unset property gives an invalid QVariant, which toInt turns into 0.
    return control->property(kTagProperty).toInt();
}

}  // namespace toolkit
