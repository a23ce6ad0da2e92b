// Modal forms: modal results, the close box, Escape, client size and placement.

#include <QPushButton>
#include <QScreen>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QTimer>
#include <functional>

#include "toolkit/Form.h"
#include "toolkit/ModalResult.h"

using toolkit::Form;

namespace {

// Long enough for any step to finish. It only matters when a step leaves the modal loop running,
// which would otherwise hang the test run.
constexpr int kSafetyMs = 5000;
// None of the tests compare against this result, so a form ended by the safety timer fails its
// QCOMPARE instead of passing by chance.
constexpr int kSafetyResult = 99;

// These are the three ways a test asks the form to close without a button: a close request sent to
// the window, close() and reject().
enum class Ending { CloseBox, Close, Reject };

// Runs `step` once the form's modal loop is running.
void WhenShown(Form& form, std::function<void()> step) {
    // A zero-delay timer fires only once an event loop processes it. ShowModal runs its own loop,
    // so the step runs inside that loop after the form is shown. With the form as context, Qt
    // drops the call if the form is destroyed first.
    QTimer::singleShot(0, &form, std::move(step));
    // A form that the step fails to end gives a result no test expects.
    QTimer::singleShot(kSafetyMs, &form, [&form] { form.SetModalResult(kSafetyResult); });
}

}  // namespace

Q_DECLARE_METATYPE(Ending)

class FormTest : public QObject {
    Q_OBJECT

  private slots:
    void closingGivesCancel_data() {
        QTest::addColumn<Ending>("ending");
        QTest::newRow("close box") << Ending::CloseBox;
        QTest::newRow("close()") << Ending::Close;
        QTest::newRow("reject()") << Ending::Reject;
    }
    void closingGivesCancel() {
        QFETCH(Ending, ending);
        Form form;
        WhenShown(form, [&] {
            switch (ending) {
                case Ending::CloseBox: {
                    QCloseEvent request;
                    // The request is marked spontaneous and sent to the window handle, so it
                    // arrives like one from the window system rather than like a call from code.
                    QSpontaneKeyEvent::setSpontaneous(&request);
                    QCoreApplication::sendEvent(form.windowHandle(), &request);
                    break;
                }
                case Ending::Close:
                    form.close();
                    break;
                case Ending::Reject:
                    form.reject();
                    break;
            }
        });
        // Each route must give mrCancel both as ShowModal's return value and as the stored result,
        // and must leave the form hidden.
        QCOMPARE(form.ShowModal(), int(toolkit::mrCancel));
        QCOMPARE(form.GetModalResult(), int(toolkit::mrCancel));
        QVERIFY(!form.isVisible());
    }

    void escapeDoesNothing() {
        Form form;
        auto* button = new QPushButton(QStringLiteral("OK"), &form);
        form.SetButtonModalResult(button, toolkit::mrOk);
        bool stillOpen = false;
        WhenShown(form, [&] {
            // Escape goes both to the form and to a button that has a result, and neither may end
            // the loop.
            QTest::keyClick(&form, Qt::Key_Escape);
            QTest::keyClick(button, Qt::Key_Escape);
            // This is read inside the modal loop, since the form is hidden anyway once ShowModal
            // returns.
            stillOpen = form.isVisible();
            form.SetModalResult(toolkit::mrOk);
        });
        QCOMPARE(form.ShowModal(), int(toolkit::mrOk));
        QVERIFY(stillOpen);
    }

    void aButtonEndsTheFormWithItsResult_data() {
        QTest::addColumn<int>("clicked");
        for (int result :
             {toolkit::mrOk, toolkit::mrRetry, toolkit::mrIgnore, toolkit::mrYes, toolkit::mrNo})
            QTest::newRow(qPrintable(QString::number(result))) << result;
    }
    void aButtonEndsTheFormWithItsResult() {
        QFETCH(int, clicked);
        Form form;
        QPushButton* target = nullptr;
        int top = 0;
        for (int result :
             {toolkit::mrOk, toolkit::mrRetry, toolkit::mrIgnore, toolkit::mrYes, toolkit::mrNo}) {
            auto* button = new QPushButton(QString::number(result), &form);
            // top is raised before it is used, so the buttons sit at y 30, 60, 90, 120 and 150.
            // They never overlap, so the click lands on target alone.
            button->setGeometry(8, top += 30, 96, 24);
            form.SetButtonModalResult(button, result);
            // Each row clicks one of five buttons, so the result must come from the clicked button
            // rather than from any other one given a result.
            if (result == clicked) target = button;
        }
        WhenShown(form, [&] { QTest::mouseClick(target, Qt::LeftButton); });
        QCOMPARE(form.ShowModal(), clicked);
    }

    void noneDoesNotEndTheForm() {
        Form form;
        bool stillOpen = false;
        WhenShown(form, [&] {
            // mrNone must keep the loop running, and stillOpen records that before mrAbort ends
            // it.
            form.SetModalResult(toolkit::mrNone);
            stillOpen = form.isVisible();
            form.SetModalResult(toolkit::mrAbort);
        });
        QCOMPARE(form.ShowModal(), int(toolkit::mrAbort));
        QVERIFY(stillOpen);
        // A second showing starts without the old result.
        WhenShown(form, [&] { form.SetModalResult(toolkit::mrIgnore); });
        QCOMPARE(form.ShowModal(), int(toolkit::mrIgnore));
    }

    void clientSizeIsTheWidgetSize() {
        Form form;
        form.SetClientSize(112, 136);
        QSize shown;
        WhenShown(form, [&] {
            shown = form.size();
            form.SetModalResult(toolkit::mrOk);
        });
        form.ShowModal();
        // The size is read while the form is shown, so SetClientSize(112, 136) must give a widget
        // of exactly 112x136 on screen.
        QCOMPARE(shown, QSize(112, 136));
    }

    void positionCentresTheForm_data() {
        QTest::addColumn<bool>("overMainForm");
        QTest::newRow("main form centre") << true;
        QTest::newRow("screen centre") << false;
    }
    void positionCentresTheForm() {
        QFETCH(bool, overMainForm);
        QWidget mainForm;
        mainForm.setGeometry(40, 60, 500, 300);
        mainForm.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainForm));
        // MainFormCenter needs a registered main form to centre on. It is cleared after ShowModal
        // so no later test sees this local widget once it is destroyed.
        toolkit::SetMainForm(&mainForm);

        Form form(&mainForm);
        form.SetClientSize(120, 80);
        form.SetPosition(overMainForm ? toolkit::Position::MainFormCenter
                                      : toolkit::Position::ScreenCenter);
        QPoint centre;
        WhenShown(form, [&] {
            // The frame geometry is taken while the form is shown and includes the window frame,
            // so the centre compared is that of the whole window.
            centre = form.frameGeometry().center();
            form.SetModalResult(toolkit::mrOk);
        });
        form.ShowModal();
        toolkit::SetMainForm(nullptr);

        const QPoint expected = overMainForm ? mainForm.frameGeometry().center()
                                             : form.screen()->availableGeometry().center();
        // Two pixels of slack in total allow for halving odd widths and heights when centring.
        QVERIFY2((centre - expected).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2 vs %3,%4")
                                .arg(centre.x())
                                .arg(centre.y())
                                .arg(expected.x())
                                .arg(expected.y())));
    }
};

QTEST_MAIN(FormTest)
#include "FormTest.moc"
