/*
 * Gives each aligned or anchored control a hidden LayoutItem and each parent of such controls a
 * LayoutManager. Both are found again by searching direct children and are created only when none
 * is found, so later calls reuse them. The manager's filter runs Arrange when the parent is
 * resized, asks for a layout or loses a child. An item's filter re-arranges its siblings when an
 * aligned control changes, and re-measures anchors when the control changes parent. Arrange first
 * cuts aligned children out of the client rectangle in kind order, then moves anchored children
 * against the parent's current size; arranging_ keeps the resizes it causes from re-entering it.
 */
#include "toolkit/Layout.h"

#include <QEvent>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace toolkit {

namespace detail {

// A control's alignment and anchors; a child of the control, so it dies with it.
class LayoutItem : public QObject {
    Q_OBJECT

  public:
    // The control's parent changes, resizes, shows and hides reach this filter, which keeps its
    // siblings and recorded distances current.
    explicit LayoutItem(QWidget* control) : QObject(control), control_(control) {
        control->installEventFilter(this);
    }

    // With no parent there is nothing to measure from, so the item is marked unrecorded and
    // Arrange leaves the control where it is.
    void RecordAnchors();

    Align align = Align::None;
    // Comes from one file-wide counter, so a later change of alignment always sorts after an
    // earlier one.
    int order = 0;  // when SetAlign gave the alignment; orders controls of one kind
    // Left and top is the set that needs no upkeep: a child's position is already measured from
    // the parent's top left, so Arrange never touches such a control.
    int anchors = akLeft | akTop;
    bool anchorsRecorded = false;
    // For a 100-wide control at x 10 in a 300-wide parent, left is 10 and right is 300 - 10 - 100
    // = 190.
    QMargins distances;  // to the parent's left, top, right and bottom edges

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* control_;
};

// Lays out the aligned and anchored children of one parent; a child of the parent.
class LayoutManager : public QObject {
    Q_OBJECT

  public:
    explicit LayoutManager(QWidget* parent) : QObject(parent), parent_(parent) {
        parent->installEventFilter(this);
    }

    void Arrange();
    // Items read this so that resizes made by Arrange's own placing do not start another pass.
    bool Arranging() const { return arranging_; }

    // Stays 0 until SetBorderWidth sets it; ClientRect reads it.
    int borderWidth = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* parent_;
    bool arranging_ = false;
};

}  // namespace detail

namespace {

using detail::LayoutItem;
using detail::LayoutManager;

constexpr int kNoAnchorsToMaintain = akLeft | akTop;

// Raised only on a real change of alignment.
int nextAlignOrder = 0;

// Direct children only, so a grandchild's item or manager is never taken for the control's own.
LayoutItem* FindItem(const QWidget* control) {
    return control->findChild<LayoutItem*>(QString(), Qt::FindDirectChildrenOnly);
}

LayoutItem* ItemOf(QWidget* control) {
    if (LayoutItem* item = FindItem(control)) return item;
    return new LayoutItem(control);  // owned by the control
}

LayoutManager* FindManager(const QWidget* parent) {
    return parent->findChild<LayoutManager*>(QString(), Qt::FindDirectChildrenOnly);
}

LayoutManager* ManagerOf(QWidget* parent) {
    if (LayoutManager* manager = FindManager(parent)) return manager;
    return new LayoutManager(parent);  // owned by the parent
}

// Order of the kinds: the edges top to bottom, then left to right, then the rest.
int KindRank(Align align) {
    switch (align) {
        case Align::Top:
            return 0;
        case Align::Bottom:
            return 1;
        case Align::Left:
            return 2;
        case Align::Right:
            return 3;
        case Align::Client:
            return 4;
        case Align::None:
            break;
    }
    // None and any other value rank last; Arrange never collects an unaligned child anyway.
    return 5;
}

void PlaceChild(QWidget* child, const QRect& bounds) {
    // Once the remaining room is used up, its width or height can go negative; they are clamped to
    // 0 and the top left is kept. With 30 pixels left, a 50-high Top child leaves -20, and a
    // Client child then gets height 0.
    const QRect fitted(bounds.topLeft(),
                       QSize(std::max(0, bounds.width()), std::max(0, bounds.height())));
    // An unchanged geometry causes no resize event, and so no further arranging.
    if (child->geometry() == fitted) return;
    child->setGeometry(fitted);
    // A hidden window gets its resize events only when shown; its own children must
    // follow now so that their places can be read before that.
    if (LayoutManager* manager = FindManager(child)) manager->Arrange();
}

void RealignParentOf(QWidget* control) {
    if (QWidget* parent = control->parentWidget()) Realign(parent);
}

}  // namespace

namespace detail {

void LayoutItem::RecordAnchors() {
    const QWidget* parent = control_->parentWidget();
    if (parent == nullptr) {
        anchorsRecorded = false;
        return;
    }
    const QRect bounds = control_->geometry();
    distances = QMargins(bounds.x(), bounds.y(), parent->width() - bounds.x() - bounds.width(),
                         parent->height() - bounds.y() - bounds.height());
    anchorsRecorded = true;
}

bool LayoutItem::eventFilter(QObject* watched, QEvent* event) {
    // Events for other objects pass through untouched.
    if (watched != control_) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::ParentChange:
            if (QWidget* parent = control_->parentWidget()) {
                // The new parent gets a manager so that its resizes lay this control out, and the
                // anchors are measured again against the new parent.
                ManagerOf(parent);
                if (anchors != kNoAnchorsToMaintain) RecordAnchors();
                if (align != Align::None) Realign(parent);
            }
            break;
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            // A change of an aligned control moves its siblings.
            if (align != Align::None) {
                if (QWidget* parent = control_->parentWidget()) {
                    LayoutManager* manager = FindManager(parent);
                    // A resize that comes from the manager's own placing is not answered with
                    // another pass.
                    if (manager != nullptr && !manager->Arranging()) manager->Arrange();
                }
            }
            break;
        default:
            break;
    }
    // The event is never consumed; the control still handles it.
    return QObject::eventFilter(watched, event);
}

void LayoutManager::Arrange() {
    if (arranging_) return;
    arranging_ = true;

    struct Aligned {
        int rank;
        int order;
        QWidget* control;
    };
    std::vector<Aligned> aligned;
    std::vector<std::pair<QWidget*, LayoutItem*>> anchored;
    // children() lists in creation order, and stable_sort keeps that order wherever rank and order
    // are equal.
    for (QObject* object : parent_->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Top-level windows parented here are not laid out.
        if (child == nullptr || child->isWindow()) continue;
        LayoutItem* item = FindItem(child);
        if (item == nullptr) continue;
        if (item->align != Align::None) {
            // Hidden controls take no room.
            if (child->isVisibleTo(parent_))
                aligned.push_back({KindRank(item->align), item->order, child});
        } else if (item->anchors != kNoAnchorsToMaintain && item->anchorsRecorded) {
            anchored.emplace_back(child, item);
        }
    }
    // Kind rank first, then order. A Left child with order 1, a Bottom child with order 3 and a
    // Top child with order 5 are placed Top, Bottom, Left.
    std::stable_sort(aligned.begin(), aligned.end(), [](const Aligned& a, const Aligned& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
    });

    QRect rest = ClientRect(parent_);
    for (const Aligned& entry : aligned) {
        QWidget* child = entry.control;
        // Width and height are read before placing. Top and Bottom children keep their height and
        // Left and Right children their width; the other side is stretched to the room.
        const int width = child->width();
        const int height = child->height();
        switch (FindItem(child)->align) {
            case Align::Top:
                // With a client rectangle of 0,0 200x100 and a 20-high Top child, the child takes
                // 0,0 200x20 and the rest becomes 0,20 200x80.
                PlaceChild(child, QRect(rest.x(), rest.y(), rest.width(), height));
                rest.setTop(rest.top() + height);
                break;
            case Align::Bottom:
                PlaceChild(child, QRect(rest.x(), rest.y() + rest.height() - height, rest.width(),
                                        height));
                // QRect's bottom is top + height - 1, so lowering it by height shrinks the rest by
                // exactly that height.
                rest.setBottom(rest.bottom() - height);
                break;
            case Align::Left:
                PlaceChild(child, QRect(rest.x(), rest.y(), width, rest.height()));
                rest.setLeft(rest.left() + width);
                break;
            case Align::Right:
                PlaceChild(child,
                           QRect(rest.x() + rest.width() - width, rest.y(), width, rest.height()));
                rest.setRight(rest.right() - width);
                break;
            case Align::Client:
                PlaceChild(child, rest);
                break;
            case Align::None:
                break;
        }
    }

    // The full size, not the client rectangle, because distances were measured from the parent's
    // outer edges.
    const int parentWidth = parent_->width();
    const int parentHeight = parent_->height();
    for (const auto& [child, item] : anchored) {
        QRect bounds = child->geometry();
        const QMargins& d = item->distances;
        // With left 10 and right 190, a parent grown to 400 gives a left-and-right anchored
        // control the width 400 - 10 - 190 = 200. A control anchored right only moves to x 400 -
        // 190 - 100 = 110 and keeps its width.
        if (item->anchors & akRight) {
            if (item->anchors & akLeft)
                bounds.setWidth(parentWidth - d.left() - d.right());
            else
                bounds.moveLeft(parentWidth - d.right() - bounds.width());
        }
        if (item->anchors & akBottom) {
            if (item->anchors & akTop)
                bounds.setHeight(parentHeight - d.top() - d.bottom());
            else
                bounds.moveTop(parentHeight - d.bottom() - bounds.height());
        }
        PlaceChild(child, bounds);
    }

    arranging_ = false;
}

bool LayoutManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent_) {
        switch (event->type()) {
            // Runs before the parent's own resizeEvent: that sees its children laid out.
            case QEvent::Resize:
            // After a child is removed, the room it held goes back to its siblings.
            case QEvent::LayoutRequest:
            case QEvent::ChildRemoved:
                Arrange();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace detail

void SetAlign(QWidget* control, Align align) {
    LayoutItem* item = ItemOf(control);
    // Setting the same alignment again keeps the control's place among its kind.
    if (item->align != align) item->order = ++nextAlignOrder;
    const bool wasAligned = item->align != Align::None;
    item->align = align;
    if (QWidget* parent = control->parentWidget()) {
        ManagerOf(parent);
        // Nothing moves when the control neither was nor becomes aligned.
        if (wasAligned || align != Align::None) Realign(parent);
    }
}

void SetBorderWidth(QWidget* parent, int pixels) {
    ManagerOf(parent)->borderWidth = pixels;
    Realign(parent);
}

void SetAnchors(QWidget* control, int anchors) {
    LayoutItem* item = ItemOf(control);
    item->anchors = anchors;
    // The distances are taken from the control's place now, so the control should already have its
    // place and parent.
    item->RecordAnchors();
    // The parent needs a manager for its resizes to reach the anchored control.
    if (QWidget* parent = control->parentWidget()) ManagerOf(parent);
}

void Realign(QWidget* parent) {
    ManagerOf(parent)->Arrange();
}

void SetBounds(QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(left, top, width, height);
    LayoutItem* item = FindItem(control);
    if (item != nullptr) {
        // The new place is where the control is anchored from now on.
        if (item->anchors != kNoAnchorsToMaintain) item->RecordAnchors();
        if (item->align != Align::None) RealignParentOf(control);
    }
    // The control's own children follow its new size at once, even while it is hidden.
    if (LayoutManager* manager = FindManager(control)) manager->Arrange();
}

QRect ClientRect(const QWidget* parent) {
    const LayoutManager* manager = FindManager(parent);
    const int border = manager != nullptr ? manager->borderWidth : 0;
    // A border of 4 on a 200x100 parent leaves 4,4 192x92.
    return parent->rect().marginsRemoved(QMargins(border, border, border, border));
}

}  // namespace toolkit

#include "Layout.moc"
