#include "toolkit/ListBox.h"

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
        size.setHeight(height_);
        return size;
    }

  private:
    int height_ = 0;
};

}  // namespace

void SetItemHeight(QListView* list, int pixels) {
    list->setUniformItemSizes(true);
    list->setItemDelegate(new FixedHeightDelegate(pixels, list));
}

}  // namespace toolkit
