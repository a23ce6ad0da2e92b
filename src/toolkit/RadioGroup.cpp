#include "RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QRadioButton>
#include <QResizeEvent>
#include <algorithm>

namespace toolkit {

namespace {

constexpr int kNoItem = -1;
// Room of the classic radio group: items start 8 pixels in and leave 2 at the right;
// below the caption's text height, 1 pixel above and 5 in all are kept free.
constexpr int kItemLeft = 8;
constexpr int kHorizontalFrame = 10;
constexpr int kCaptionGap = 1;
constexpr int kVerticalFrame = 5;

// An item that takes a click anywhere in its rectangle, not only on its mark and caption.
class GroupItem : public QRadioButton {
  public:
    GroupItem(const QString& caption, QWidget* parent) : QRadioButton(caption, parent) {}

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

RadioGroup::RadioGroup(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    // Ids are the item indexes; only an item becoming checked is a click.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) emit Click();
    });
}

int RadioGroup::ItemIndex() const {
    return group_->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    index = std::clamp(index, kNoItem, Count() - 1);
    if (index == kNoItem) {
        QAbstractButton* checked = group_->checkedButton();
        if (checked == nullptr) return;
        // An exclusive group refuses to uncheck its last checked item.
        group_->setExclusive(false);
        checked->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    items_.at(index)->setChecked(true);
}

void RadioGroup::AddItem(const QString& caption) {
    auto* item = new GroupItem(caption, this);
    group_->addButton(item, Count());
    items_.append(item);
    LayoutItems();
    item->show();
}

QString RadioGroup::ItemCaption(int index) const {
    return items_.at(index)->text();
}

void RadioGroup::SetItemCaption(int index, const QString& caption) {
    items_.at(index)->setText(caption);
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    LayoutItems();
}

void RadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    // The caption's height decides where the items start.
    if (event->type() == QEvent::FontChange) LayoutItems();
}

void RadioGroup::focusInEvent(QFocusEvent* event) {
    // The focus goes on to the checked item, or the first one, as in a classic group.
    QAbstractButton* target = group_->checkedButton();
    if (target == nullptr && !items_.isEmpty()) target = items_.first();
    if (target != nullptr && target->isEnabled() && target->isVisibleTo(this)) {
        target->setFocus(event->reason());
        return;
    }
    QGroupBox::focusInEvent(event);
}

void RadioGroup::LayoutItems() {
    if (items_.isEmpty()) return;
    const int count = Count();
    const int captionHeight = fontMetrics().height();
    const int room = height() - captionHeight - kVerticalFrame;
    const int itemHeight = std::max(0, room / count);
    // What does not divide evenly is split above and below the items.
    const int top = captionHeight + kCaptionGap + std::max(0, room % count) / 2;
    const int itemWidth = std::max(0, width() - kHorizontalFrame);
    for (int i = 0; i < count; ++i)
        items_.at(i)->setGeometry(kItemLeft, top + i * itemHeight, itemWidth, itemHeight);
}

}  // namespace toolkit
