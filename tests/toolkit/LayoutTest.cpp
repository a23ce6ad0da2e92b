// Alignment and anchors.

#include <QTest>
#include <memory>

#include "toolkit/Layout.h"

using toolkit::Align;

namespace {

// Every aligned child stays this far inside the parent's edges, so a 300x200 parent gives a client
// rect of (4, 4, 292, 192).
constexpr int kBorder = 4;

// Records where its client-aligned child is when its own resizeEvent runs.
class RecordingParent : public QWidget {
  public:
    using QWidget::QWidget;
    // This is set only after all alignments are given, so resizes during setup record nothing.
    QWidget* watched = nullptr;
    QRect seenInResize;

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // It is copied after the base handling, so the test can tell whether the layout was
        // already applied when the parent's resize handler ran.
        if (watched != nullptr) seenInResize = watched->geometry();
    }
};

// One parent with a border and one child for each alignment. Each test builds a fresh set.
struct AlignedSet {
    std::unique_ptr<RecordingParent> parent = std::make_unique<RecordingParent>();
    QWidget* top = new QWidget(parent.get());
    QWidget* bottom = new QWidget(parent.get());
    QWidget* left = new QWidget(parent.get());
    QWidget* right = new QWidget(parent.get());
    QWidget* client = new QWidget(parent.get());

    // Only top's and bottom's heights and left's and right's widths survive, and the layout
    // replaces the other dimension. So client's 10x10 never shows in any expected rect.
    AlignedSet() {
        parent->resize(300, 200);
        toolkit::SetBorderWidth(parent.get(), kBorder);
        // Given in an order unlike the one they are laid out in.
        client->resize(10, 10);
        toolkit::SetAlign(client, Align::Client);
        right->resize(60, 10);
        toolkit::SetAlign(right, Align::Right);
        left->resize(50, 10);
        toolkit::SetAlign(left, Align::Left);
        bottom->resize(10, 30);
        toolkit::SetAlign(bottom, Align::Bottom);
        top->resize(10, 20);
        toolkit::SetAlign(top, Align::Top);
        parent->watched = client;
    }
};

}  // namespace

class LayoutTest : public QObject {
    Q_OBJECT

  private slots:
    void alignedChildrenShareTheParentInsideItsBorder_data() {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("top");
        QTest::addColumn<QRect>("bottom");
        QTest::addColumn<QRect>("left");
        QTest::addColumn<QRect>("right");
        QTest::addColumn<QRect>("client");
        for (bool shown : {false, true}) {
            const char* how = shown ? "shown" : "hidden";
            // For 300x200: the inner rect is 292x192 from (4, 4). Top takes 20 rows, and bottom
            // starts at 200-4-30 = 166. Left and right fill 192-20-30 = 142 rows from y 24, and
            // right starts at 300-4-60 = 236. The client spans x 54 to 236, so its width is 182.
            QTest::addRow("%s 300x200", how)
                << shown << QSize(300, 200) << QRect(4, 4, 292, 20) << QRect(4, 166, 292, 30)
                << QRect(4, 24, 50, 142) << QRect(236, 24, 60, 142) << QRect(54, 24, 182, 142);
            QTest::addRow("%s 400x300", how)
                << shown << QSize(400, 300) << QRect(4, 4, 392, 20) << QRect(4, 266, 392, 30)
                << QRect(4, 24, 50, 242) << QRect(336, 24, 60, 242) << QRect(54, 24, 282, 242);
            // Too small for all: the client control shrinks to nothing, not below.
            QTest::addRow("%s 100x60", how)
                << shown << QSize(100, 60) << QRect(4, 4, 92, 20) << QRect(4, 26, 92, 30)
                << QRect(4, 24, 50, 2) << QRect(36, 24, 60, 2) << QRect(54, 24, 0, 2);
        }
    }
    void alignedChildrenShareTheParentInsideItsBorder() {
        QFETCH(bool, shown);
        QFETCH(QSize, size);
        AlignedSet set;
        // Hidden parents are realigned by hand. Shown ones must lay out on resize by themselves,
        // which the resize record then checks.
        if (shown) {
            set.parent->show();
            QVERIFY(QTest::qWaitForWindowExposed(set.parent.get()));
        }
        set.parent->resize(size);
        if (!shown) toolkit::Realign(set.parent.get());

        // The client rect is the parent's rect less kBorder on each side, whatever the parent's
        // size.
        QCOMPARE(toolkit::ClientRect(set.parent.get()), QRect(QPoint(4, 4), size - QSize(8, 8)));
        QTEST(set.top->geometry(), "top");
        QTEST(set.bottom->geometry(), "bottom");
        QTEST(set.left->geometry(), "left");
        QTEST(set.right->geometry(), "right");
        QTEST(set.client->geometry(), "client");
        // The parent's own resize handling sees the new layout already.
        if (shown) QTEST(set.parent->seenInResize, "client");
    }

    void controlsOfOneKindFollowTheOrderTheyWereAligned() {
        QWidget parent;
        parent.resize(200, 100);
        auto* first = new QWidget(&parent);
        auto* second = new QWidget(&parent);
        second->resize(10, 15);
        first->resize(10, 25);
        toolkit::SetAlign(first, Align::Top);
        toolkit::SetAlign(second, Align::Top);
        // Both children are Top. The one aligned first goes nearest the edge, although second was
        // resized first.
        QCOMPARE(first->geometry(), QRect(0, 0, 200, 25));
        QCOMPARE(second->geometry(), QRect(0, 25, 200, 15));
    }

    void changesOfAnAlignedControlMoveItsSiblings() {
        AlignedSet set;
        set.parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(set.parent.get()));

        // The Top alignment overwrites the given x, y and width. The height of 50 moves the middle
        // band to y 54, with 192-50-30 = 112 rows.
        toolkit::SetBounds(set.top, 0, 0, 10, 50);  // only its height counts
        QCOMPARE(set.top->geometry(), QRect(4, 4, 292, 50));
        QCOMPARE(set.client->geometry(), QRect(54, 54, 182, 112));

        set.left->hide();  // hidden controls take no room
        // With left hidden, the client starts at the border, x 4, and reaches right's edge at 236,
        // giving a width of 232.
        QCOMPARE(set.client->geometry(), QRect(4, 54, 232, 112));
        set.left->show();
        QCOMPARE(set.client->geometry(), QRect(54, 54, 182, 112));

        // Deleting a child realigns the others without a Realign call. The client then reaches the
        // inner right edge 296, giving a width of 296-54 = 242.
        delete set.right;
        set.right = nullptr;
        QCOMPARE(set.client->geometry(), QRect(54, 54, 242, 112));
    }

    void anchoredControlsKeepTheirDistances_data() {
        QTest::addColumn<int>("anchors");
        QTest::addColumn<QRect>("start");
        QTest::addColumn<QSize>("newSize");
        QTest::addColumn<QRect>("expected");
        using namespace toolkit;
        // Most rows grow the 200x100 parent by 100 in width and 50 in height. A right anchor adds
        // 100 to x and a bottom anchor adds 50 to y, while an opposite pair adds those amounts to
        // the size instead.
        const QSize grown(300, 150);
        QTest::newRow("left top stays")
            << (akLeft | akTop) << QRect(10, 10, 50, 20) << grown << QRect(10, 10, 50, 20);
        QTest::newRow("bottom moves with the lower edge")
            << (akLeft | akBottom) << QRect(10, 60, 50, 20) << grown << QRect(10, 110, 50, 20);
        QTest::newRow("left right stretches")
            << (akLeft | akTop | akRight) << QRect(10, 10, 100, 20) << grown
            << QRect(10, 10, 200, 20);
        QTest::newRow("right alone moves")
            << (akRight | akTop) << QRect(150, 10, 40, 20) << grown << QRect(250, 10, 40, 20);
        QTest::newRow("right bottom moves both ways")
            << (akRight | akBottom) << QRect(150, 70, 40, 20) << grown << QRect(250, 120, 40, 20);
        QTest::newRow("all four stretch both ways")
            << (akLeft | akTop | akRight | akBottom) << QRect(10, 10, 180, 80) << grown
            << QRect(10, 10, 280, 130);
        QTest::newRow("top bottom stretches down")
            << (akLeft | akTop | akBottom) << QRect(10, 10, 50, 60) << grown
            << QRect(10, 10, 50, 110);
        // Shrinking to 150x80 takes 20 off the height, so the bottom-anchored control moves from y
        // 60 to 40.
        QTest::newRow("shrinking: bottom moves up") << (akLeft | akBottom) << QRect(10, 60, 50, 20)
                                                    << QSize(150, 80) << QRect(10, 40, 50, 20);
        // Left and right anchors on a 100-wide control keep 10 and 90 pixels from the edges. At
        // width 50 that leaves 50-10-90 = -50 for the width, which is clamped to 0.
        QTest::newRow("shrinking below the distances: no negative size")
            << (akLeft | akRight | akTop) << QRect(10, 10, 100, 20) << QSize(50, 100)
            << QRect(10, 10, 0, 20);
    }
    void anchoredControlsKeepTheirDistances() {
        QFETCH(int, anchors);
        QFETCH(QRect, start);
        QFETCH(QSize, newSize);
        QWidget parent;
        parent.resize(200, 100);
        auto* control = new QWidget(&parent);
        toolkit::SetBounds(control, start.x(), start.y(), start.width(), start.height());
        toolkit::SetAnchors(control, anchors);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        parent.resize(newSize);
        QTEST(control->geometry(), "expected");
        // Back at 200x100 the control must regain its start rect exactly, so a clamped size must
        // not change the distances used later.
        parent.resize(200, 100);  // and back
        QCOMPARE(control->geometry(), start);
    }

    void setBoundsMovesTheAnchorPoint() {
        QWidget parent;
        parent.resize(200, 100);
        auto* control = new QWidget(&parent);
        toolkit::SetBounds(control, 10, 60, 50, 20);
        toolkit::SetAnchors(control, toolkit::akLeft | toolkit::akBottom);
        // SetBounds after SetAnchors gives the new anchor base. The lower edge at 50 lies 50 above
        // the 100-high parent's bottom, so at 150 high y becomes 150-50-20 = 80.
        toolkit::SetBounds(control, 10, 30, 50, 20);  // now 50 above the lower edge
        parent.resize(200, 150);
        toolkit::Realign(&parent);
        QCOMPARE(control->geometry(), QRect(10, 80, 50, 20));
    }

    void anchorsGivenBeforeTheParentCountFromTheParent() {
        QWidget parent;
        parent.resize(200, 100);
        auto* control = new QWidget;
        control->setGeometry(10, 70, 50, 20);
        // The anchors are set with no parent, and the distance counts once the control is
        // parented. The bottom at 90 is 10 above 100, so at 130 high y is 130-10-20 = 100.
        toolkit::SetAnchors(control, toolkit::akLeft | toolkit::akBottom);
        control->setParent(&parent);
        parent.resize(200, 130);
        toolkit::Realign(&parent);
        QCOMPARE(control->geometry(), QRect(10, 100, 50, 20));
    }

    void nestedControlsFollowBeforeTheWindowIsShown() {
        // A panel filling the form, with a button anchored to the panel's lower right.
        QWidget form;
        form.resize(200, 100);
        auto* panel = new QWidget(&form);
        toolkit::SetBounds(panel, 0, 0, 200, 100);
        auto* button = new QWidget(panel);
        toolkit::SetBounds(button, 120, 60, 70, 30);
        toolkit::SetAnchors(button, toolkit::akRight | toolkit::akBottom);
        // The panel is aligned after the button's anchors are set, so the panel's resize must
        // carry the button along.
        toolkit::SetAlign(panel, Align::Client);

        form.resize(320, 180);
        // A single Realign on the form must reach into the panel. The button keeps 10 pixels to
        // the panel's right and bottom, giving x 320-10-70 = 240 and y 180-10-30 = 140.
        toolkit::Realign(&form);
        QCOMPARE(panel->geometry(), QRect(0, 0, 320, 180));
        QCOMPARE(button->geometry(), QRect(240, 140, 70, 30));
    }
};

QTEST_MAIN(LayoutTest)
#include "LayoutTest.moc"
