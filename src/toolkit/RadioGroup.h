#pragma once
// A radio group: a captioned box of exclusive items with an item index (-1 for none).
// Click is emitted when an item becomes selected, by the user or by SetItemIndex, and
// not when the selected item is clicked again or the index is set to -1. The items fill
// one column, spread evenly over the height below the caption.
// The group is one Tab stop: its checked item, or the first one while none is checked;
// focusing the group focuses that item. The arrow keys move the check to the previous or
// next item, round the ends, and select it as a click on it does.

#include <QGroupBox>
#include <QList>
#include <QString>

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace toolkit {

class GroupItem;

class RadioGroup : public QGroupBox {
    Q_OBJECT
    Q_DISABLE_COPY(RadioGroup)

  public:
    explicit RadioGroup(const QString& caption, QWidget* parent = nullptr);

    int ItemIndex() const;
    void SetItemIndex(int index);

    int Count() const { return static_cast<int>(items_.size()); }
    void AddItem(const QString& caption);
    QString ItemCaption(int index) const;
    void SetItemCaption(int index, const QString& caption);
    QRadioButton* Item(int index) const { return items_.at(index); }
    // A note shown beside an item, right of its caption (empty: none); clicks on it reach
    // the item.
    void SetItemNote(int index, const QString& note);
    QString ItemNote(int index) const;

  signals:
    void Click();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    friend class GroupItem;

    void LayoutItems();
    // The item that Tab enters the group on.
    QRadioButton* TabStop() const;
    void UpdateTabStop();
    void MoveCheck(const QRadioButton* from, int step);

    QButtonGroup* group_ = nullptr;
    QList<QRadioButton*> items_;
    QList<QLabel*> notes_;  // one per item, created with the first note
};

}  // namespace toolkit
