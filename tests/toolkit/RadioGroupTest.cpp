// The radio group: item index, when Click fires, item layout and focus.

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>

#include "toolkit/RadioGroup.h"

using toolkit::RadioGroup;

namespace {

constexpr int kItems = 4;
// ItemIndex of a group with no item selected.
constexpr int kNone = -1;

// How a row changes the selection: SetItemIndex from code, a mouse click on an item, or the Down
// key on a focused item.
enum class Action { SetIndex, ClickItem, ArrowDown };

}  // namespace

Q_DECLARE_METATYPE(Action)

class RadioGroupTest : public QObject {
    Q_OBJECT

  private slots:
    void clickFiresWhenAnItemBecomesSelected_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<Action>("action");
        QTest::addColumn<int>("argument");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("index");

        // Click fires only when the index moves to an item. Setting the current item again gives
        // no Click, and neither does kNone or any value below it, which clears. A value past the
        // end selects the last item, so 9 becomes 3.
        QTest::newRow("set 0 from none") << kNone << Action::SetIndex << 0 << 1 << 0;
        QTest::newRow("set another item") << 1 << Action::SetIndex << 3 << 1 << 3;
        QTest::newRow("set the selected item again") << 2 << Action::SetIndex << 2 << 0 << 2;
        QTest::newRow("set -1 clears without click")
            << 2 << Action::SetIndex << kNone << 0 << kNone;
        QTest::newRow("set -1 when none") << kNone << Action::SetIndex << kNone << 0 << kNone;
        QTest::newRow("set past the end takes the last")
            << 0 << Action::SetIndex << 9 << 1 << kItems - 1;
        QTest::newRow("set below -1 clears") << 1 << Action::SetIndex << -5 << 0 << kNone;
        QTest::newRow("user clicks a new item") << 0 << Action::ClickItem << 2 << 1 << 2;
        QTest::newRow("user clicks the selected item") << 1 << Action::ClickItem << 1 << 0 << 1;
        QTest::newRow("user clicks an item, none selected")
            << kNone << Action::ClickItem << 3 << 1 << 3;
        // Item 1 has focus, and Down selects item 2, firing Click once, like a mouse click.
        QTest::newRow("user moves with the arrow key") << 1 << Action::ArrowDown << 1 << 1 << 2;
    }
    void clickFiresWhenAnItemBecomesSelected() {
        QFETCH(int, start);
        QFETCH(Action, action);
        QFETCH(int, argument);
        QFETCH(int, clicks);
        QFETCH(int, index);

        QWidget window;
        auto* group = new RadioGroup(QStringLiteral("DAC"), &window);
        group->setGeometry(0, 0, 100, 200);
        for (int i = 0; i < kItems; ++i) group->AddItem(QString::number(i));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The start index is set before connecting, so the setup's own Click stays out of the
        // count.
        group->SetItemIndex(start);
        QCOMPARE(group->ItemIndex(), start);

        QList<int> indexAtClick;
        // The handler records ItemIndex at each Click, so the loop below can require that the new
        // index is already in place when the signal fires.
        connect(group, &RadioGroup::Click, group, [&] { indexAtClick.append(group->ItemIndex()); });
        switch (action) {
            case Action::SetIndex:
                group->SetItemIndex(argument);
                break;
            case Action::ClickItem:
                QTest::mouseClick(group->Item(argument), Qt::LeftButton);
                break;
            case Action::ArrowDown:
                group->Item(argument)->setFocus();
                QTest::keyClick(group->Item(argument), Qt::Key_Down);
                break;
        }

        QCOMPARE(indexAtClick.size(), clicks);
        // The handler already sees the new selection.
        for (int seen : indexAtClick) QCOMPARE(seen, index);
        QCOMPARE(group->ItemIndex(), index);
        // Whatever the route, at most one item is checked, and none is checked when the index is
        // kNone.
        int checked = 0;
        for (int i = 0; i < group->Count(); ++i) checked += group->Item(i)->isChecked() ? 1 : 0;
        QCOMPARE(checked, index == kNone ? 0 : 1);
    }

    void anEmptyGroupHasNoIndex() {
        RadioGroup group(QStringLiteral("DAC"));
        QCOMPARE(group.ItemIndex(), kNone);
        QSignalSpy spy(&group, &RadioGroup::Click);
        // With no items there is no last item to fall back to. So even 0 leaves the index at kNone
        // and fires no Click.
        group.SetItemIndex(0);
        QCOMPARE(group.ItemIndex(), kNone);
        QCOMPARE(spy.count(), 0);
    }

    void captionsAreReadAndChanged() {
        RadioGroup group(QStringLiteral("Level"));
        for (const char* caption : {"Max", "Mid", "Min"}) group.AddItem(caption);
        QCOMPARE(group.Count(), 3);
        // Only the given item's caption changes, and its neighbour keeps its text.
        group.SetItemCaption(1, QStringLiteral("Mid (0V)"));
        QCOMPARE(group.ItemCaption(1), QStringLiteral("Mid (0V)"));
        QCOMPARE(group.ItemCaption(2), QStringLiteral("Min"));
    }

    void itemsSpreadEvenlyInOneColumnBelowTheCaption_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("height");
        QTest::newRow("3 items") << 3 << 120;
        QTest::newRow("16 items") << 16 << 400;
        QTest::newRow("1 item") << 1 << 60;
    }
    void itemsSpreadEvenlyInOneColumnBelowTheCaption() {
        QFETCH(int, count);
        QFETCH(int, height);
        QWidget window;
        auto* group = new RadioGroup(QStringLiteral("DAC"), &window);
        // The group starts at 50 high. The checks after the resize show that the items follow the
        // group's new size rather than keeping the size they had when added.
        group->setGeometry(0, 0, 90, 50);
        for (int i = 0; i < count; ++i) group->AddItem(QString::number(i));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        group->resize(90, height);  // the items follow the group's size

        const int captionHeight = group->fontMetrics().height();
        const QRect first = group->Item(0)->geometry();
        // The first item starts below the caption line, measured with the group's font.
        QVERIFY(first.top() > captionHeight);
        QVERIFY(first.height() > 0);
        for (int i = 0; i < count; ++i) {
            const QRect item = group->Item(i)->geometry();
            QVERIFY(group->Item(i)->isVisible());
            QCOMPARE(item.left(), first.left());
            QCOMPARE(item.width(), first.width());
            QCOMPARE(item.height(), first.height());
            // The items form one column without gaps: item i starts exactly i item-heights below
            // the first.
            QCOMPARE(item.top(), first.top() + i * first.height());
        }
        const QRect last = group->Item(count - 1)->geometry();
        QVERIFY(last.bottom() < height);
        QVERIFY(last.right() < group->width());
        // Spread over the height: less than one item's height is left over.
        QVERIFY(height - captionHeight - count * first.height() < first.height() + captionHeight);
    }

    void focusingTheGroupFocusesItsCheckedItem_data() {
        QTest::addColumn<int>("checked");
        QTest::addColumn<int>("focused");
        QTest::newRow("checked item") << 2 << 2;
        QTest::newRow("none checked: the first") << kNone << 0;
    }
    void focusingTheGroupFocusesItsCheckedItem() {
        QFETCH(int, checked);
        QFETCH(int, focused);
        QWidget window;
        auto* group = new RadioGroup(QStringLiteral("DAC"), &window);
        group->setGeometry(0, 0, 90, 200);
        for (int i = 0; i < kItems; ++i) group->AddItem(QString::number(i));
        window.show();
        // The window must be active, since keyboard focus only reaches widgets in the active
        // window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        group->SetItemIndex(checked);
        group->setFocus();
        // QTRY_COMPARE polls because focus moves through events. With no item checked, the first
        // item gets the focus.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(group->Item(focused)));
    }
};

QTEST_MAIN(RadioGroupTest)
#include "RadioGroupTest.moc"
