// Every window of a run on a 1024x768 screen, at the scale the test's environment sets
// (QT_SCALE_FACTOR 1 and 2): within the screen, with every control inside its window.

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <vector>

#include "Harness.h"
#include "SimMeterProcess.h"
#include "program/DetectUnit.h"
#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// The primary screen's available geometry, in device-independent pixels.
QRect Screen() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The window's frame within the screen, and each of `controls` within the window.
void CheckWithin(const QWidget* window, const std::vector<const QWidget*>& controls) {
    // frameGeometry includes the window's border and title bar, so the whole window as drawn must
    // lie on the screen. A failure message gives the title, the position and size, and the
    // screen's size.
    const QRect screen = Screen();
    QVERIFY2(screen.contains(window->frameGeometry()),
             qPrintable(QStringLiteral("%1: %2,%3 %4x%5 on a %6x%7 screen")
                            .arg(window->windowTitle())
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(screen.width())
                            .arg(screen.height())));
    for (const QWidget* control : controls) {
        // mapTo gives the control's top-left in window coordinates even when it sits inside nested
        // panels. Together with its size this gives the control's full rectangle, so a control
        // clipped at any edge of the window's rect() fails.
        const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        QVERIFY2(window->rect().contains(inWindow),
                 qPrintable(QStringLiteral("%1 in %2: %3,%4 %5x%6 outside %7x%8")
                                .arg(control->metaObject()->className(), window->windowTitle())
                                .arg(inWindow.x())
                                .arg(inWindow.y())
                                .arg(inWindow.width())
                                .arg(inWindow.height())
                                .arg(window->width())
                                .arg(window->height())));
    }
}

// Collects every descendant of type T (findChildren searches recursively) as const widget
// pointers, ready for CheckWithin.
template <typename T>
std::vector<const QWidget*> ChildrenOf(const QWidget* window) {
    std::vector<const QWidget*> controls;
    for (T* child : window->findChildren<T*>()) controls.push_back(child);
    return controls;
}

}  // namespace

class ScreenTest : public QObject {
    Q_OBJECT

  private slots:
    void theScreenIsTheBenchs();
    void everyWindowOfARunFits_data();
    void everyWindowOfARunFits();
    void theDeviceWindowFits();
};

// At QT_SCALE_FACTOR 2, a logical size of 512x384 times a pixel ratio of 2 gives 1024x768. At
// factor 1 the ratio is 1. Any other screen fails here rather than in the geometry tests.
void ScreenTest::theScreenIsTheBenchs() {
    // The geometry below means something only on the screen the test was given.
    const QSize pixels = Screen().size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    QCOMPARE(pixels, QSize(1024, 768));
}

// One run on a 16-channel board and one on a 4-channel board, so the channel window is checked
// with its most and fewest boxes.
void ScreenTest::everyWindowOfARunFits_data() {
    QTest::addColumn<uint>("productId");
    QTest::newRow("16 channels") << 0x8070u;
    QTest::newRow("4 channels") << 0x8076u;
}

void ScreenTest::everyWindowOfARunFits() {
    QFETCH(uint, productId);
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(0, productId));
    // A simulated meter serves from the bench folder. Pointing MeterOption at it makes the run
    // open the meter window as well.
    metertest::SimMeterServer server(PRAXEN_SIM_EXE, harness.BenchDir().toStdString());
    MeterOption = MeterChoice{server.Resource(), true, std::nullopt, {}};

    harness.AnswerNext([](QWidget* dialog) {
        CheckWithin(dialog, ChildrenOf<QPushButton>(dialog));
        ClickButton(QStringLiteral("±10V"))(dialog);
    });
    int boxes = 0;
    harness.AnswerNext([&boxes](QWidget* dialog) {
        std::vector<const QWidget*> controls = ChildrenOf<QCheckBox>(dialog);
        // The check boxes are counted before the other controls are appended, so `boxes` holds one
        // per channel and can be compared with DacCount.
        boxes = static_cast<int>(controls.size());
        for (const QWidget* w : ChildrenOf<QPushButton>(dialog)) controls.push_back(w);
        for (const QWidget* w : ChildrenOf<QPlainTextEdit>(dialog)) controls.push_back(w);
        CheckWithin(dialog, controls);
        // The memo's whole text is reachable: scrolled down, its last character is in view.
        auto* memo = dialog->findChild<QPlainTextEdit*>();
        QVERIFY(memo != nullptr);
        // After scrolling to the maximum, processEvents lets the view update before the end's
        // cursor rectangle is measured against the viewport.
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QTextCursor end(memo->document());
        end.movePosition(QTextCursor::End);
        QVERIFY2(memo->viewport()->rect().contains(memo->cursorRect(end)),
                 qPrintable(QStringLiteral("the memo's end at %1 of %2")
                                .arg(memo->cursorRect(end).bottom())
                                .arg(memo->viewport()->height())));
        CheckChannels({0, 3})(dialog);
    });
    TMainForm* form = harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(boxes, DacCount);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    CheckWithin(form, {form->DACRadios, form->LevelRadios, form->CalibratePanel, form->BlurbMemo,
                       form->WriteAllButton});
    // Side by side, none over another.
    const QWidget* columns[] = {form->DACRadios, form->LevelRadios, form->CalibratePanel,
                                form->BlurbMemo, form->Panel1};
    // QRect::right() is left + width − 1, so columns that touch still pass. For example, DACRadios
    // at x 0 with width 64 has right 63, which is less than 64.
    for (size_t i = 0; i + 1 < std::size(columns); ++i)
        QVERIFY2(columns[i]->geometry().right() < columns[i + 1]->geometry().left(),
                 qPrintable(QStringLiteral("%1 reaches over %2")
                                .arg(columns[i]->metaObject()->className(),
                                     columns[i + 1]->metaObject()->className())));
    QVERIFY(MeterForm != nullptr && MeterForm->isVisible());
    CheckWithin(MeterForm, {MeterForm->CorrectButton, MeterForm->TrimAllButton,
                            MeterForm->ReadingLabel, MeterForm->StatusLabel});
    // MeterOption and the meter run are global, so they are reset here. That way the next row
    // starts without them.
    ResetMeterRun();
    MeterOption.reset();
}

// Two compatible boards, at slots 1 and 2, make the selection window open. It is closed once its
// controls have been checked.
void ScreenTest::theDeviceWindowFits() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(1, 0x8072));
    QVERIFY(praxensim::AddBoard(2, 0x8077));
    harness.AnswerNext([](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        QVERIFY(form != nullptr);
        CheckWithin(form, {form->GoButton, form->DetectButton, form->DeviceList, form->StatusMemo});
        form->close();
    });
    harness.CreateMainForm();
    QVERIFY(harness.AllAnswered());
}

QTEST_MAIN(ScreenTest)
#include "ScreenTest.moc"
