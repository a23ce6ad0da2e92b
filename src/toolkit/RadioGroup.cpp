#include "toolkit/RadioGroup.h"

#include <QButtonGroup>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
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
constexpr int kNoteGap = 4;  // between the widest caption and the notes
constexpr int kCaptionGap = 1;
constexpr int kVerticalFrame = 5;

}  // namespace

// An item that takes a click anywhere in its rectangle, not only on its mark and caption,
// and that moves the check with the arrow keys.
class GroupItem : public QRadioButton {
  public:
    GroupItem(const QString& caption, RadioGroup* group) : QRadioButton(caption, group) {}

  protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

    void focusInEvent(QFocusEvent* event) override {
        QRadioButton::focusInEvent(event);
        // Qt makes the focused item the group's Tab stop; the checked one stays it.
        Group()->UpdateTabStop();
    }

    void keyPressEvent(QKeyEvent* event) override {
        int step = 0;
        switch (event->key()) {
            case Qt::Key_Up:
            case Qt::Key_Left:
                step = -1;
                break;
            case Qt::Key_Down:
            case Qt::Key_Right:
                step = 1;
                break;
            default:
                break;
        }
        if (step == 0 || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
            QRadioButton::keyPressEvent(event);
            return;
        }
        Group()->MoveCheck(this, step);
    }

  private:
    RadioGroup* Group() const { return static_cast<RadioGroup*>(parentWidget()); }
};

RadioGroup::RadioGroup(const QString& caption, QWidget* parent)
    : QGroupBox(caption, parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    // Ids are the item indexes; only an item becoming checked is a click.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        UpdateTabStop();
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
    UpdateTabStop();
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
    QRadioButton* target = TabStop();
    if (target != nullptr && target->isEnabled() && target->isVisibleTo(this)) {
        target->setFocus(event->reason());
        return;
    }
    QGroupBox::focusInEvent(event);
}

QRadioButton* RadioGroup::TabStop() const {
    if (auto* checked = qobject_cast<QRadioButton*>(group_->checkedButton())) return checked;
    return items_.isEmpty() ? nullptr : items_.first();
}

void RadioGroup::UpdateTabStop() {
    const QRadioButton* stop = TabStop();
    for (QRadioButton* item : items_)
        item->setFocusPolicy(item == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

void RadioGroup::MoveCheck(const QRadioButton* from, int step) {
    const int count = Count();
    const int start = static_cast<int>(items_.indexOf(from));
    for (int i = 1; i < count; ++i) {
        QRadioButton* item = items_.at(((start + step * i) % count + count) % count);
        if (!item->isEnabled() || !item->isVisibleTo(this)) continue;
        // Focus first, then the click, in the order a mouse click gives them.
        item->setFocus(step < 0 ? Qt::BacktabFocusReason : Qt::TabFocusReason);
        item->click();
        return;
    }
}

void RadioGroup::SetItemNote(int index, const QString& note) {
    while (notes_.size() < items_.size()) {
        auto* label = new QLabel(this);
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->show();
        notes_.push_back(label);
    }
    notes_.at(index)->setText(note);
    LayoutItems();
}

QString RadioGroup::ItemNote(int index) const {
    return index < notes_.size() ? notes_.at(index)->text() : QString();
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
    // Notes start where the widest caption ends, so that they stand in one column.
    int noteLeft = kItemLeft;
    for (const QRadioButton* item : items_)
        noteLeft = std::max(noteLeft, kItemLeft + item->sizeHint().width() + kNoteGap);
    for (int i = 0; i < static_cast<int>(notes_.size()) && i < count; ++i) {
        notes_.at(i)->setGeometry(noteLeft, top + i * itemHeight,
                                  std::max(0, width() - kHorizontalFrame / 2 - noteLeft),
                                  itemHeight);
        notes_.at(i)->raise();
    }
}

}  // namespace toolkit
