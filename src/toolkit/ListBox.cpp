/*
 * Gives a list view a delegate that reports one fixed row height, and a key filter that turns the
 * first Up or Down into a selection of row 0 while nothing is selected. Both objects are children
 * of the list and are deleted with it.
 */
#include "toolkit/ListBox.h"

#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QListView>
#include <QStyledItemDelegate>

namespace toolkit {

namespace {

class FixedHeightDelegate : public QStyledItemDelegate {
  public:
    FixedHeightDelegate(int height, QObject* parent)
        : QStyledItemDelegate(parent), height_(height) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Only the height is replaced; the width stays what the style asks for.
        size.setHeight(height_);
        return size;
    }

  private:
    int height_ = 0;
};

class FirstLineFilter : public QObject {
  public:
    explicit FirstLineFilter(QListView* list) : QObject(list), list_(list) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only key presses sent to the list itself are looked at; everything else passes on.
        if (watched != list_ || event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Down && key != Qt::Key_Up) return false;
        QItemSelectionModel* selection = list_->selectionModel();
        // With a selection, or with no rows, the key goes on to the list's own handling.
        if (selection == nullptr || selection->hasSelection() || list_->model() == nullptr ||
            list_->model()->rowCount(list_->rootIndex()) == 0)
            return false;
        list_->setCurrentIndex(list_->model()->index(0, 0, list_->rootIndex()));
        // The key is consumed, so the list does not move on from row 0 as well.
        return true;
    }

  private:
    QListView* list_;
};

}  // namespace

void ArrowsStartAtFirstLine(QListView* list) {
    list->installEventFilter(new FirstLineFilter(list));
}

void SetItemHeight(QListView* list, int pixels) {
    // With uniform sizes the view sizes every row from one, which the delegate makes exact.
    list->setUniformItemSizes(true);
    list->setItemDelegate(new FixedHeightDelegate(pixels, list));
}

}  // namespace toolkit
