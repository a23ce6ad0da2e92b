// The application object: Run and Terminate, the idle handler, the message pass that
// drops input, InputBlock, and the error box behind Guarded.

#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

#include "toolkit/Application.h"
#include "toolkit/Errors.h"
#include "toolkit/Form.h"
#include "toolkit/ModalResult.h"

using toolkit::Application;

namespace {

// Long enough never to fire in a passing test; ends a loop that would otherwise hang.
constexpr int kSafetyMs = 5000;
// The exit code the safety timers pass to QCoreApplication::exit, so a hung Run returns it and the
// comparison with 0 fails.
constexpr int kFailedExit = 1;
// How often AnswerNextBox looks for an open modal message box.
constexpr int kPollMs = 10;
// How long the idle tests run a loop; the dialogs inside them close at half of it.
constexpr int kIdleSpanMs = 200;

// Runs a real event loop (one that waits, so idle moments happen) for `ms`.
void RunLoopFor(int ms) {
    QEventLoop loop;
    // The quit timer is tied to the loop, so it goes when the loop object does.
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// What the next modal message box showed; it is answered with OK.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool seen = false;
};

// Watches for the next message box and answers it, by a real mouse click when asked.
// The watch ends with `context` at the latest.
void AnswerNextBox(QObject* context, SeenBox& seen, bool byMouse = false) {
    // Tied to context, so the timer also dies with context if no box ever opens.
    auto* poll = new QTimer(context);  // deletes itself once the box is answered
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen, byMouse] {
        // The timer keeps firing inside the box's own modal loop, so it sees the box while the
        // call that opened it is blocked.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        seen.seen = true;
        // A mouse click goes through the real input path, which InputBlock filters; click()
        // bypasses that path.
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (byMouse)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            ok->click();
        // deleteLater rather than delete, because this runs inside the timer's own timeout.
        poll->deleteLater();
    });
    poll->start(kPollMs);
}

// Posts press and release rather than sending them, so they wait in the queue until some event
// pass delivers or drops them.
void PostClick(QWidget* widget) {
    const QPointF at = QRectF(widget->rect()).center();
    const QPointF global = widget->mapToGlobal(at);
    QCoreApplication::postEvent(
        widget, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        widget, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
}

// Posts the key press and release into the queue, like PostClick.
void PostKeyClick(QWidget* widget, Qt::Key key) {
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier));
    QCoreApplication::postEvent(widget, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
}

// A close request as the window system gives it (the title bar's close box).
void PostCloseRequest(QWidget* window) {
    auto* event = new QCloseEvent;
    // Marking the event spontaneous and posting it to the QWindow makes it take the window
    // system's path. A program's own close() does not take that path.
    QSpontaneKeyEvent::setSpontaneous(event);
    QCoreApplication::postEvent(window->windowHandle(), event);
}

// Three passes, so that posted events and any events they post in turn are delivered.
void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// A window that terminates the application when it is first shown.
class TerminateOnShow : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // Terminate arrives while Run is showing the main form, before its loop starts.
        Application::Instance()->Terminate();
    }
};

}  // namespace

class ApplicationTest : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        // A fresh Application for each test function. Its title is the caption the error box is
        // expected to show.
        app_ = std::make_unique<Application>();
        app_->SetTitle(QStringLiteral("Test Title"));
    }
    // Destroys the Application before init makes the next one.
    void cleanup() { app_.reset(); }

    void terminateBeforeTheLoopEndsRunAtOnce_data() {
        QTest::addColumn<bool>("fromShow");
        QTest::newRow("before Run") << false;
        QTest::newRow("while the main form is shown") << true;
    }
    // In both rows, Run returns 0 without entering the loop. The form is visible only when
    // Terminate came from its show event, and the idle handler never runs.
    void terminateBeforeTheLoopEndsRunAtOnce() {
        QFETCH(bool, fromShow);
        int idleCalls = 0;
        app_->SetOnIdle([&] { ++idleCalls; });
        std::unique_ptr<QWidget> form =
            fromShow ? std::make_unique<TerminateOnShow>() : std::make_unique<QWidget>();
        if (!fromShow) app_->Terminate();
        // Were the loop entered, this would end it with a failure code.
        QTimer::singleShot(kSafetyMs, form.get(), [] { QCoreApplication::exit(kFailedExit); });

        QCOMPARE(app_->Run(form.get()), 0);
        QCOMPARE(form->isVisible(), fromShow);
        QCOMPARE(idleCalls, 0);
        QVERIFY(app_->Terminated());

        // A modal form asked for afterwards is cancelled without showing.
        toolkit::Form dialog;
        // After termination, ShowModal returns mrCancel without ever showing the dialog.
        QCOMPARE(dialog.ShowModal(), int(toolkit::mrCancel));
        QVERIFY(!dialog.isVisible());
        // Event loops started later still run (an early quit request must not linger).
        bool fired = false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, [&] {
            fired = true;
            loop.quit();
        });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(fired);
    }

    void terminateInTheLoopEndsItAndNoIdleFollows() {
        QWidget form;
        int idleCalls = 0;
        int idleAfterTerminate = 0;
        app_->SetOnIdle([&] {
            ++idleCalls;
            if (app_->Terminated()) ++idleAfterTerminate;
        });
        // This runs on the loop's first pass. An idle call counted after it would show idle work
        // after Terminate.
        QTimer::singleShot(0, [&] { app_->Terminate(); });
        QTimer::singleShot(kSafetyMs, &form, [] { QCoreApplication::exit(kFailedExit); });
        QCOMPARE(app_->Run(&form), 0);
        QCOMPARE(idleAfterTerminate, 0);
    }

    void closingTheMainFormEndsRun() {
        QWidget form;
        QTimer::singleShot(0, &form, [&] {
            // Waits inside the loop until the window is really shown before asking to close it.
            QVERIFY(QTest::qWaitForWindowExposed(&form));
            PostCloseRequest(&form);
        });
        QTimer::singleShot(kSafetyMs, &form, [] { QCoreApplication::exit(kFailedExit); });
        QCOMPARE(app_->Run(&form), 0);
        QVERIFY(!form.isVisible());
    }

    void idleRunsOncePerIdleMomentWithoutSpinning() {
        int calls = 0;
        app_->SetOnIdle([&] { ++calls; });
        RunLoopFor(kIdleSpanMs);
        // Installing arms it once; the loop's own quit timer may add one more. A handler
        // called over and over while nothing happens would count in the thousands.
        QVERIFY2(calls >= 1 && calls <= 3, qPrintable(QString::number(calls)));

        // Each separate moment of work is followed by one idle call.
        const int before = calls;
        constexpr int kWakeUps = 4;
        constexpr int kGapMs = 30;
        // Four empty timers wake the loop at 30, 60, 90 and 120 ms inside a 150 ms run. Each
        // wake-up should bring one idle call, so 4 to 10 are allowed.
        for (int i = 1; i <= kWakeUps; ++i) QTimer::singleShot(i * kGapMs, [] {});
        RunLoopFor((kWakeUps + 1) * kGapMs);
        const int added = calls - before;
        QVERIFY2(added >= kWakeUps && added <= 2 * kWakeUps + 2,
                 qPrintable(QString::number(added)));
    }

    void idleRunsInsideAModalLoop() {
        int calls = 0;
        app_->SetOnIdle([&] { ++calls; });
        int atOpen = -1;
        int whileOpen = -1;
        // The dialog opens from inside the running loop. atOpen records the count before exec, and
        // whileOpen records it from within the dialog's own modal loop.
        QTimer::singleShot(0, [&] {
            QDialog dialog;
            atOpen = calls;
            QTimer::singleShot(kIdleSpanMs / 2, &dialog, [&] {
                whileOpen = calls;
                dialog.accept();
            });
            dialog.exec();
        });
        RunLoopFor(kIdleSpanMs);
        // A value of -1 would mean the outer callback never ran.
        QVERIFY(atOpen >= 0);
        QVERIFY2(whileOpen > atOpen,
                 qPrintable(QStringLiteral("%1 %2").arg(atOpen).arg(whileOpen)));
    }

    void aHandlerThatRemovesItselfRunsOnce() {
        int calls = 0;
        app_->SetOnIdle([&] {
            ++calls;
            // Removing the handler from inside itself must hold, so the later wake-ups at 20, 40
            // and 60 ms find no handler.
            app_->SetOnIdle({});
        });
        for (int i = 1; i <= 3; ++i) QTimer::singleShot(i * 20, [] {});
        RunLoopFor(kIdleSpanMs);
        QCOMPARE(calls, 1);
        QVERIFY(!app_->HasIdleHandler());
    }

    void theHandlerIsNotRestartedByItsOwnModalDialog() {
        int calls = 0;
        int callsInsideDialog = -1;
        // Idle moments inside this dialog's modal loop must not call the handler again while it is
        // still running. That is why callsInsideDialog stays at 1.
        app_->SetOnIdle([&] {
            ++calls;
            QDialog dialog;
            QTimer::singleShot(kIdleSpanMs / 2, &dialog, [&] {
                callsInsideDialog = calls;
                dialog.accept();
            });
            dialog.exec();
            app_->SetOnIdle({});
        });
        RunLoopFor(kIdleSpanMs);
        QCOMPARE(callsInsideDialog, 1);
        QCOMPARE(calls, 1);
    }

    void anExceptionFromTheIdleHandlerGoesToTheErrorBox() {
        QObject context;
        SeenBox box;
        AnswerNextBox(&context, box);
        app_->SetOnIdle([&] {
            // Removing the handler before throwing keeps it from throwing again on the next idle
            // moment.
            app_->SetOnIdle({});
            throw std::runtime_error("Idle failed");
        });
        RunLoopFor(kIdleSpanMs);
        QVERIFY(box.seen);
        // The error box adds the full stop to the exception text.
        QCOMPARE(box.text, QStringLiteral("Idle failed."));
    }

    void processMessagesDropsQueuedInput_data() {
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<bool>("throughProcessMessages");
        QTest::newRow("mouse, dropped") << false << true;
        QTest::newRow("key, dropped") << true << true;
        // The same events reach the button when nothing drops them.
        QTest::newRow("mouse, plain pass") << false << false;
        QTest::newRow("key, plain pass") << true << false;
    }
    // Input is posted first and a queued call after it. ProcessMessages must run the queued call
    // yet drop the input, while a plain processEvents delivers it. Space on the focused button
    // clicks it.
    void processMessagesDropsQueuedInput() {
        QFETCH(bool, byKey);
        QFETCH(bool, throughProcessMessages);
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Go"), &window);
        int clicks = 0;
        connect(button, &QPushButton::clicked, &window, [&] { ++clicks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        button->setFocus();
        bool queuedCallRan = false;

        if (byKey)
            PostKeyClick(button, Qt::Key_Space);
        else
            PostClick(button);
        QMetaObject::invokeMethod(
            &window, [&] { queuedCallRan = true; }, Qt::QueuedConnection);
        if (throughProcessMessages)
            app_->ProcessMessages();
        else
            QCoreApplication::processEvents();
        QVERIFY(queuedCallRan);  // other work is done in the pass
        // Gives any input that survived a chance to arrive before the clicks are counted.
        Settle();
        QCOMPARE(clicks, throughProcessMessages ? 0 : 1);
    }

    // InputBlock nests, and the end of the inner block leaves the outer one in force. Direct
    // clicks and the spontaneous close request are dropped inside it. A click posted during the
    // block but delivered only after it ends is dropped as well. Only the later click counts.
    void inputBlockDropsInputDuringAndAfterIt() {
        QWidget window;
        auto* button = new QPushButton(QStringLiteral("Go"), &window);
        int clicks = 0;
        connect(button, &QPushButton::clicked, &window, [&] { ++clicks; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        {
            toolkit::InputBlock outer;
            {
                toolkit::InputBlock inner;
                QTest::mouseClick(button, Qt::LeftButton);
            }
            // The inner block's end leaves the outer one in force.
            QTest::mouseClick(button, Qt::LeftButton);
            PostCloseRequest(&window);
            Settle();
            QVERIFY(window.isVisible());
            PostClick(button);  // still waiting when the block ends
        }
        Settle();
        QCOMPARE(clicks, 0);
        QVERIFY(window.isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void theProgramsOwnCloseIsNotBlocked() {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        toolkit::InputBlock block;
        // The program's own close is not spontaneous, so the block lets it through.
        window.close();
        QVERIFY(!window.isVisible());
    }

    void aMessageBoxShownDuringABlockTakesInput() {
        toolkit::InputBlock block;
        QObject context;
        SeenBox box;
        // The answer comes as a real mouse click, to show the box takes input while the block is
        // in force.
        AnswerNextBox(&context, box, /*byMouse=*/true);
        // Were the click dropped, this ends the box so that the test fails instead of hanging.
        bool forced = false;
        QTimer::singleShot(kSafetyMs, &context, [&] {
            forced = true;
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                modal->done(0);
        });
        // Blocks until the box is answered, by the watcher or by the safety timer.
        app_->MessageBox(QStringLiteral("Done"), QStringLiteral("Caption"),
                         toolkit::MessageIcon::Information);
        QVERIFY(!forced);
        QVERIFY(box.seen);
        QCOMPARE(box.title, QStringLiteral("Caption"));
        QCOMPARE(box.icon, QMessageBox::Information);
    }

    void guardedHandlersShowTheErrorBoxAndTheProgramGoesOn_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("message gets a full stop")
            << 0 << QStringLiteral("'x' is not a valid integer value.");
        QTest::newRow("final full stop not doubled") << 1 << QStringLiteral("Already ends.");
        QTest::newRow("UTF-8 text") << 2 << QStringLiteral("\u00b110V is out of range.");
        QTest::newRow("not a std::exception") << 3 << QStringLiteral("An unknown error occurred.");
    }
    void guardedHandlersShowTheErrorBoxAndTheProgramGoesOn() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        QPushButton button(QStringLiteral("Go"));
        int reached = 0;
        // Through On, an exception from the handler becomes a critical box titled with the
        // application's title. The two rounds show that the connection and the program both carry
        // on after it.
        toolkit::On(&button, &QPushButton::clicked, &button, [&](bool) {
            ++reached;
            switch (kind) {
                case 0:
                    throw toolkit::EConvertError("'x' is not a valid integer value");
                case 1:
                    throw toolkit::Error("Already ends.");
                case 2:
                    throw std::runtime_error(
                        "\xc2\xb1"
                        "10V is out of range");
                default:
                    throw 42;
            }
        });
        for (int round = 1; round <= 2; ++round) {
            SeenBox box;
            AnswerNextBox(&button, box);
            button.click();
            QCOMPARE(reached, round);
            QVERIFY(box.seen);
            QCOMPARE(box.text, expected);
            QCOMPARE(box.title, QStringLiteral("Test Title"));
            QCOMPARE(box.icon, QMessageBox::Critical);
        }
    }

    void guardedCallsAHandlerWithoutArguments() {
        QPushButton button(QStringLiteral("Go"));
        int reached = 0;
        // On also takes a handler that ignores the signal's bool argument.
        toolkit::On(&button, &QPushButton::clicked, &button, [&] { ++reached; });
        button.click();
        QCOMPARE(reached, 1);
    }

  private:
    // Owned per test and reset in cleanup.
    std::unique_ptr<Application> app_;
};

QTEST_MAIN(ApplicationTest)
#include "ApplicationTest.moc"
