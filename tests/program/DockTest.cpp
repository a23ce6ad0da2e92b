// The Meter window docked in the main window's frame where the screen has room for both side
// by side, and a window of its own where it has not, on the screen (and scale) the test's
// environment sets: PRAXEN_SCREEN names its size in pixels, PRAXEN_DOCKED whether the two
// windows fit side by side there. Either way every window stays within the screen, the main
// window keeps its own keyboard rules, and the live reading's error in counts stands beside
// the level being driven.

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <set>

#include "Harness.h"
#include "MeterBench.h"
#include "SimMeterProcess.h"
#include "calibration/Ranges.h"
#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "program/Texts.h"
#include "toolkit/RadioGroup.h"

namespace {

constexpr uint32_t kSlot = 0;
constexpr double kCountVolts = 20.0 / 65535;  // ±10V
// The simulated meter rounds to 10 µV on its 10 V range.
constexpr double kResolutionVolts = 10e-6;

QRect Screen() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

bool ExpectDocked() {
    const char* docked = std::getenv("PRAXEN_DOCKED");
    return docked != nullptr && QByteArray(docked) == "1";
}

QString Rect(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// `inner` within `outer`, in the coordinates of `outer`'s window.
void CheckInside(const QWidget* inner, const QWidget* outer) {
    const QWidget* window = outer->window();
    const QRect in(inner->mapTo(window, QPoint(0, 0)), inner->size());
    const QRect out(outer->mapTo(window, QPoint(0, 0)), outer->size());
    QVERIFY2(out.contains(in), qPrintable(QStringLiteral("%1 at %2 outside %3 at %4")
                                              .arg(inner->metaObject()->className(), Rect(in),
                                                   outer->metaObject()->className(), Rect(out))));
}

void CheckOnScreen(const QWidget* window) {
    QVERIFY2(
        Screen().contains(window->frameGeometry()),
        qPrintable(QStringLiteral("%1 at %2 on %3")
                       .arg(window->windowTitle(), Rect(window->frameGeometry()), Rect(Screen()))));
}

// The main window's own columns, side by side, none over another, all inside it.
void CheckColumns(const TMainForm* form) {
    const QWidget* columns[] = {form->DACRadios, form->LevelRadios, form->CalibratePanel,
                                form->BlurbMemo, form->Panel1};
    for (const QWidget* column : columns) CheckInside(column, form);
    for (size_t i = 0; i + 1 < std::size(columns); ++i)
        QVERIFY(columns[i]->geometry().right() < columns[i + 1]->geometry().left());
}

// Every control that Tab reaches from the DAC list, once round.
std::set<QWidget*> TabRound(TMainForm* form) {
    std::set<QWidget*> reached;
    form->DACRadios->setFocus();
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 64; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (now == first || !reached.insert(now).second) break;
    }
    return reached;
}

// Counts the mouse presses that reach a control (and keeps them from it).
class PressSpy : public QObject {
  public:
    int presses = 0;

  protected:
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::MouseButtonPress &&
            event->type() != QEvent::MouseButtonRelease)
            return false;
        ++presses;
        return true;
    }
};

}  // namespace

class DockTest : public QObject {
    Q_OBJECT

  private slots:
    void theScreenIsTheOneNamed();
    void theMeterWindowDocksWhereTheScreenHasRoom();
    void floatAndDockAgain();
    void theLevelShowsTheReadingsErrorInCounts();
    void escapeStopsTheTrimInTheDockedWindow();
};

void DockTest::theScreenIsTheOneNamed() {
    const QSize pixels = Screen().size() * QGuiApplication::primaryScreen()->devicePixelRatio();
    QCOMPARE(QStringLiteral("%1x%2").arg(pixels.width()).arg(pixels.height()),
             QString::fromLocal8Bit(qgetenv("PRAXEN_SCREEN")));
}

void DockTest::theMeterWindowDocksWhereTheScreenHasRoom() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {0, 5});
    QVERIFY(form != nullptr && MeterForm != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY(MeterForm->isVisible());
    QCOMPARE(MeterForm->Docked(), ExpectDocked());
    CheckOnScreen(form);
    CheckColumns(form);
    const QWidget* meterControls[] = {MeterForm->CorrectButton, MeterForm->TrimAllButton,
                                      MeterForm->ReadingLabel, MeterForm->StatusLabel,
                                      MeterForm->DockButton};
    if (ExpectDocked()) {
        // One frame: the Meter window is a part of the main window, at its far side.
        QVERIFY(!MeterForm->isWindow());
        QCOMPARE(MeterForm->window(), static_cast<QWidget*>(form));
        CheckInside(MeterForm, form);
        QVERIFY(MeterForm->mapTo(form, QPoint(0, 0)).x() > form->Panel1->geometry().right());
        for (const QWidget* control : meterControls) CheckInside(control, form);
        QCOMPARE(MeterForm->DockButton->text(), QString::fromLatin1(program::kFloatCaption));
    } else {
        QVERIFY(MeterForm->isWindow());
        CheckOnScreen(MeterForm);
        for (const QWidget* control : meterControls) CheckInside(control, MeterForm);
        // No room to dock it.
        QVERIFY(!MeterForm->DockButton->isEnabled());
    }

    // The main window's keyboard rules are its own either way: Tab goes round its controls
    // alone, Shift+Tab from the DAC list reaches "Write All Cal To Device", and Enter where
    // the focus leaves it unused does not take a reading.
    // The main window active, as the technician trims there (a tool window of its own
    // counts as active with it, so its native window is asked for).
    form->windowHandle()->requestActivate();
    QVERIFY(QTest::qWaitFor([form] { return QApplication::activeWindow() == form; }));
    const std::set<QWidget*> round = TabRound(form);
    QVERIFY(round.count(form->WriteAllButton) == 1);
    for (QWidget* reached : round)
        QVERIFY2(reached->window() == form && !MeterForm->isAncestorOf(reached),
                 qPrintable(reached->metaObject()->className()));
    form->DACRadios->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QWidget* back = QApplication::focusWidget();
    QVERIFY2(
        back == form->WriteAllButton,
        qPrintable(back == nullptr ? QStringLiteral("none")
                                   : back->property("text").toString() + QStringLiteral(" in ") +
                                         back->window()->windowTitle()));
    form->DACRadios->SetItemIndex(0);
    form->LevelRadios->SetItemIndex(calibration::kLevelMax);
    form->DACRadios->setFocus();
    QVERIFY(MeterForm->CorrectButton->isEnabled());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!MeterForm->LastCorrection().has_value());
    // Its accelerator works from the main window all the same.
    QTest::keyClick(form, Qt::Key_C, Qt::AltModifier);
    QVERIFY(MeterForm->LastCorrection().has_value());
}

void DockTest::floatAndDockAgain() {
    if (!ExpectDocked()) QSKIP("no room to dock on this screen");
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {3});
    QVERIFY(QTest::qWaitForWindowExposed(form));
    const int dockedWidth = form->width();
    const int memoWidth = form->BlurbMemo->width();

    MeterForm->DockButton->click();
    QVERIFY(!MeterForm->Docked());
    QVERIFY(MeterForm->isWindow() && MeterForm->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(MeterForm));
    QCOMPARE(form->width(), dockedWidth - MeterForm->width());
    QCOMPARE(form->BlurbMemo->width(), memoWidth);  // the main window's columns as they were
    CheckOnScreen(form);
    CheckOnScreen(MeterForm);
    QVERIFY(!MeterForm->frameGeometry().intersects(form->frameGeometry()));
    QCOMPARE(MeterForm->DockButton->text(), QString::fromLatin1(program::kDockCaption));
    // On its own it keeps its own keys: Enter takes a reading at a side's level.
    form->LevelRadios->SetItemIndex(calibration::kLevelMin);
    QTest::keyClick(MeterForm, Qt::Key_Return);
    QVERIFY(MeterForm->LastCorrection().has_value());

    MeterForm->DockButton->click();
    QVERIFY(MeterForm->Docked());
    QCOMPARE(MeterForm->window(), static_cast<QWidget*>(form));
    QCOMPARE(form->width(), dockedWidth);
    CheckOnScreen(form);
    CheckInside(MeterForm, form);
}

void DockTest::theLevelShowsTheReadingsErrorInCounts() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {2});
    // Off the right point, so that the error is not nothing.
    CalPoints[2].High += 25;
    for (const int level : {calibration::kLevelMax, calibration::kLevelMid}) {
        form->DACRadios->SetItemIndex(0);
        form->LevelRadios->SetItemIndex(level);
        form->OutputLevel(2);
        QVERIFY(Harness::WaitUntil(
            [] { return MeterForm->LivePoint() && MeterForm->LivePoint()->readings >= 2; }, 10000));
        const procedure::VerifyPoint& p = *MeterForm->LivePoint();
        const QString note = form->LevelRadios->ItemNote(level);
        QCOMPARE(note, QString::fromStdString(program::LevelErrorText(p.errorCounts)));
        // What the meter reads, in counts of the range.
        const double nominal = level == calibration::kLevelMax ? 10.0 : 0.0;
        const double truth = (*praxensim::MeterVolts(kSlot, 2) - nominal) / kCountVolts;
        QVERIFY(note.endsWith(QStringLiteral(" counts")));
        const double shown = note.section(QLatin1Char(' '), 0, 0).toDouble();
        QVERIFY2(std::fabs(shown - truth) <= kResolutionVolts / kCountVolts + 0.01,
                 qPrintable(QStringLiteral("%1 against %2").arg(note).arg(truth)));
        if (level == calibration::kLevelMax) QVERIFY(std::fabs(shown) > 1);
        // Beside the level being driven alone.
        for (int other = 0; other < form->LevelRadios->Count(); ++other)
            if (other != level) QVERIFY(form->LevelRadios->ItemNote(other).isEmpty());
        CheckInside(form->LevelRadios, form);
    }
}

void DockTest::escapeStopsTheTrimInTheDockedWindow() {
    if (!ExpectDocked()) QSKIP("no room to dock on this screen");
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {1, 2});
    for (int channel : {1, 2}) {
        CalPoints[static_cast<size_t>(channel)].Low += 40;
        CalPoints[static_cast<size_t>(channel)].High -= 40;
    }
    const auto before = CalPoints;
    form->DACRadios->setFocus();
    QWidget* focused = QApplication::focusWidget();
    // Esc as a technician types it, to whatever has the frame's focus while the first
    // channel is fitted, though input to the main window's own controls is blocked.
    PressSpy spy;
    form->WriteAllButton->installEventFilter(&spy);
    bool pressed = false;
    bench.harness.onSleep = [&] {
        if (pressed) return;
        pressed = true;
        // Through the frame's native window, as the window system brings it, to the frame's
        // own focus (the offscreen platform activates the wait window, which a window
        // manager does not): the Meter window's.
        QWidget* target = form->focusWidget();
        QVERIFY(target != nullptr && (target == MeterForm || MeterForm->isAncestorOf(target)));
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        // The frame's own controls take no input meanwhile.
        const QPoint writeAll =
            form->WriteAllButton->mapTo(form, form->WriteAllButton->rect().center());
        QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, writeAll);
    };
    MeterForm->TrimAllButton->click();
    bench.harness.onSleep = {};
    QVERIFY(pressed);
    QCOMPARE(spy.presses, 0);
    QVERIFY(CalPoints[1].Low != before[1].Low || CalPoints[1].High != before[1].High);
    QCOMPARE(CalPoints[2].Low, before[2].Low);
    QCOMPARE(CalPoints[2].High, before[2].High);
    QVERIFY2(MeterForm->StatusLabel->text().contains(QStringLiteral("Stopped before the next")),
             qPrintable(MeterForm->StatusLabel->text()));
    // Docked, the main window's control has the focus again.
    QCOMPARE(form->focusWidget(), focused);
    // Afterwards they do again (the click lands where it was aimed).
    QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {},
                      form->WriteAllButton->mapTo(form, form->WriteAllButton->rect().center()));
    QCOMPARE(spy.presses, 2);
}

QTEST_MAIN(DockTest)
#include "DockTest.moc"
