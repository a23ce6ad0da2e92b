// The keyboard rules, driven with real key events on the program's windows. CTest runs this
// twice: with the offscreen platform's own theme, and with a theme whose button-press keys
// include Enter (QT_QPA_PLATFORMTHEME=praxen-enter); the rules must hold under both.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <utility>

#include "Harness.h"
#include "program/DetectUnit.h"
#include "program/MainUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

using Drive = std::function<void()>;

const QString kRange = QStringLiteral("±10V");

// A key as the window system delivers it to the window with the focus.
void Press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(window->window()->windowHandle(), key, modifiers);
}

QWidget* Focus() {
    return QApplication::focusWidget();
}

praxensim::Call LastOutput() {
    return CallsOf("DACDirect").back();
}

QStringList Items(const toolkit::RadioGroup* group) {
    QStringList items;
    for (int i = 0; i < group->Count(); ++i) items << group->ItemCaption(i);
    return items;
}

// An answer given by keys to the dialog, once it is active. Keys that failed to end it
// leave it open: it is closed then, so that the run ends.
Harness::Answer ByKeys(std::function<void(QWidget*)> keys) {
    return [keys = std::move(keys)](QWidget* dialog) {
        if (QTest::qWaitForWindowActive(dialog))
            keys(dialog);
        else
            QTest::qFail("the dialog did not become active", __FILE__, __LINE__);
        if (dialog->isVisible()) dialog->close();
    };
}

// ---------------------------------------------------------------- the main window
// Trimming channels 1 and 3 in the ±10V range: DAC item 0 (channel 1) is selected and has
// the focus, the level is Mid.

void EnterClicksAButtonOnThePressAndAtEachRepeat() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    form->Button2->setFocus();  // +1h, high side
    const int32_t start = CalPoints[1].High;

    QTest::keyPress(form->windowHandle(), Qt::Key_Return);
    QCOMPARE(CalPoints[1].High, start + 1);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
    QApplication::sendEvent(form->Button2, &repeat);
    QCOMPARE(CalPoints[1].High, start + 2);
    QTest::keyRelease(form->windowHandle(), Qt::Key_Return);
    QCOMPARE(CalPoints[1].High, start + 2);
    QCOMPARE(LastOutput().args.at(2), uint64_t((CalPoints[1].Low + CalPoints[1].High) / 2));

    // The mV button the same way.
    form->mVErrorEditLo->setText(QStringLiteral("-15"));
    const int32_t low = CalPoints[1].Low;
    form->mVErrorButtonLo->setFocus();
    Press(form, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(CalPoints[1].Low, low + 49);
    QCOMPARE(form->mVErrorEditLo->text(), QStringLiteral("0"));
}

void SpaceClicksAButtonOnTheRelease() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    form->Button7->setFocus();  // +1h, low side
    const int32_t start = CalPoints[1].Low;
    QTest::keyPress(form->windowHandle(), Qt::Key_Space);
    QCOMPARE(CalPoints[1].Low, start);
    QTest::keyRelease(form->windowHandle(), Qt::Key_Space);
    QCOMPARE(CalPoints[1].Low, start + 1);
}

void EnterOnWriteAllWrites() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    SeenMessage seen;
    harness.AnswerNext(ReadMessage(seen));
    form->WriteAllButton->setFocus();
    Press(form, Qt::Key_Return);
    QCOMPARE(seen.caption, QStringLiteral("Cal Written"));
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{4});  // two clearings, two uploads
}

void EnterDoesNotToggleARadioItem() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    const size_t outputs = CallsOf("DACDirect").size();
    form->DACRadios->Item(1)->setFocus();
    Press(form, Qt::Key_Return);
    form->LevelRadios->Item(0)->setFocus();
    Press(form, Qt::Key_Return);
    QCOMPARE(form->DACRadios->ItemIndex(), 0);
    QCOMPARE(form->LevelRadios->ItemIndex(), 1);
    QCOMPARE(CallsOf("DACDirect").size(), outputs);
}

void TabEntersARadioGroupOnItsCheckedItem() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    QCOMPARE(Focus(), form->DACRadios->Item(0));
    Press(form, Qt::Key_Tab);
    QCOMPARE(Focus(), form->LevelRadios->Item(1));  // Mid
    Press(form, Qt::Key_Tab);
    QCOMPARE(Focus(), form->Button1);
    Press(form, Qt::Key_Backtab);
    QCOMPARE(Focus(), form->LevelRadios->Item(1));
    Press(form, Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(Focus(), form->DACRadios->Item(0));
    // Round backwards from the DAC list: "Write All Cal To Device", whatever buttons the run
    // added beside it.
    Press(form, Qt::Key_Backtab);
    QCOMPARE(Focus(), form->WriteAllButton);
    Press(form, Qt::Key_Tab);
    QCOMPARE(Focus(), form->DACRadios->Item(0));

    // Another checked item, and none.
    form->LevelRadios->SetItemIndex(2);
    Press(form, Qt::Key_Tab);
    QCOMPARE(Focus(), form->LevelRadios->Item(2));
    form->DACRadios->Item(0)->setFocus();
    form->LevelRadios->SetItemIndex(-1);
    Press(form, Qt::Key_Tab);
    QCOMPARE(Focus(), form->LevelRadios->Item(0));
}

void ArrowsMoveTheCheckAndDriveTheBoard() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    CalPoints[1] = {0x0248, 0xFE31};
    CalPoints[3] = {0x0250, 0xFE00};
    struct Step {
        Qt::Key key;
        int level;
        uint16_t code;
    };
    form->LevelRadios->Item(1)->setFocus();
    // Down from Mid to Min, on round to Max, back up to Min.
    for (const Step& step : {Step{Qt::Key_Down, 2, 0x0248}, Step{Qt::Key_Right, 0, 0xFE31},
                             Step{Qt::Key_Up, 2, 0x0248}}) {
        Press(form, step.key);
        QCOMPARE(form->LevelRadios->ItemIndex(), step.level);
        QCOMPARE(Focus(), form->LevelRadios->Item(step.level));
        QCOMPARE(LastOutput().args.at(2), uint64_t{step.code});
        QCOMPARE(form->CalGroupHi->isVisible(), step.level != 2);
    }
    // The next DAC is driven at its 0 V level.
    form->DACRadios->Item(0)->setFocus();
    Press(form, Qt::Key_Down);
    QCOMPARE(form->DACRadios->ItemIndex(), 1);
    QCOMPARE(Focus(), form->DACRadios->Item(1));
    QCOMPARE(LastOutput().args.at(1), uint64_t{3});
    QCOMPARE(LastOutput().args.at(2), uint64_t{(0x0250 + 0xFE00) / 2});
}

void TheEditsTakeTheirEnterBeforeADefaultButton() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    // Were Enter to reach a default button first, this one would write the tables.
    form->WriteAllButton->setDefault(true);
    const size_t calls = CallsOf("DACSetChannelCal").size();
    SeenMessage unexpected;
    harness.AnswerNext(ReadMessage(unexpected));

    form->CalCountEditHi->setFocus();
    form->CalCountEditHi->selectAll();
    QTest::keyClicks(form->CalCountEditHi, QStringLiteral("f000"));
    Press(form, Qt::Key_Return);
    QCOMPARE(CalPoints[1].High, 0xF000);
    QCOMPARE(form->CalCountEditHi->text(), QStringLiteral("F000"));

    form->mVErrorEditHi->setFocus();
    form->mVErrorEditHi->setText(QStringLiteral("15"));
    Press(form, Qt::Key_Return);
    QCOMPARE(CalPoints[1].High, 0xF000 - 49);
    QCOMPARE(CallsOf("DACSetChannelCal").size(), calls);
    QCOMPARE(unexpected.caption, QString());
}

// ---------------------------------------------------------------- the channel dialog
// Each drive answers the dialog by keys and leaves it with Enter; the listed DACs show
// what was checked.

void ChannelDialog(const std::function<void(QDialog*)>& keys, const QStringList& listed) {
    Harness harness;
    harness.AnswerNext(ClickButton(kRange));
    harness.AnswerNext(ByKeys([&keys](QWidget* dialog) { keys(static_cast<QDialog*>(dialog)); }));
    TMainForm* form = harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(Items(form->DACRadios), listed);
}

QCheckBox* Box(QDialog* dialog, int channel) {
    return dialog->findChildren<QCheckBox*>().at(channel);
}

void SpaceChecksABoxAndEnterPressesOk() {
    ChannelDialog(
        [](QDialog* dialog) {
            QCOMPARE(Focus(), Box(dialog, 0));
            Press(dialog, Qt::Key_Space);
            Press(dialog, Qt::Key_Tab);
            Press(dialog, Qt::Key_Tab);
            Press(dialog, Qt::Key_Space);
            QCOMPARE(Focus(), Box(dialog, 2));
            Press(dialog, Qt::Key_Return);  // on a box: OK, the box stays checked
        },
        {"0", "2"});
}

void AcceleratorsWithAltAndWithoutOnABox() {
    ChannelDialog(
        [](QDialog* dialog) {
            Press(dialog, Qt::Key_3, Qt::AltModifier);
            QTRY_VERIFY(Box(dialog, 3)->isChecked());
            QCOMPARE(Focus(), Box(dialog, 3));
            Press(dialog, Qt::Key_5);
            QTRY_VERIFY(Box(dialog, 5)->isChecked());
            Press(dialog, Qt::Key_C);  // "Ch 12 (&C)"
            QTRY_VERIFY(Box(dialog, 12)->isChecked());
            Press(dialog, Qt::Key_Return);
        },
        {"3", "5", "12"});
}

// A quick typist's keys, with no pause between them: each accelerator has checked its box
// before the next key, and Enter ends the dialog with them checked.
void AnAcceleratorActsBeforeTheNextKey() {
    ChannelDialog(
        [](QDialog* dialog) {
            Press(dialog, Qt::Key_3, Qt::AltModifier);
            QVERIFY(Box(dialog, 3)->isChecked());
            Press(dialog, Qt::Key_5);
            Press(dialog, Qt::Key_C);
            Press(dialog, Qt::Key_Return);
        },
        {"3", "5", "12"});
}

void TheMemoTakesCharactersButNotTab() {
    ChannelDialog(
        [](QDialog* dialog) {
            auto* memo = dialog->findChild<QPlainTextEdit*>();
            auto* ok = dialog->findChildren<QPushButton*>().last();
            QCOMPARE(ok->text(), QStringLiteral("OK"));
            memo->setFocus();
            const QString text = memo->toPlainText();
            Press(dialog, Qt::Key_4);  // typed, not an accelerator
            QCOMPARE(memo->toPlainText().size(), text.size() + 1);
            QVERIFY(!Box(dialog, 4)->isChecked());
            Press(dialog, Qt::Key_Backtab);
            QCOMPARE(Focus(), ok);
            Press(dialog, Qt::Key_Tab);
            QCOMPARE(Focus(), memo);
            Press(dialog, Qt::Key_Tab);
            QCOMPARE(Focus(), Box(dialog, 0));
            QVERIFY(!memo->toPlainText().contains(u'\t'));
            Press(dialog, Qt::Key_Space);
            Press(dialog, Qt::Key_Return);
        },
        {"0"});
}

// ---------------------------------------------------------------- the device window

void ArrowsSelectABoardAndEnterOnGoTakesIt() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(0, 0x8090, "Other"));
    QVERIFY(praxensim::AddBoard(2, 0x8072, "Twelve"));
    QVERIFY(praxensim::AddBoard(5, 0x8077, "Four"));  // two to choose from: the window opens
    harness.AnswerNext(ByKeys([&harness](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        QVERIFY(form != nullptr);
        QCOMPARE(Focus(), form->GoButton);
        Press(form, Qt::Key_Return);  // line 0: a foreign board
        QCOMPARE(harness.beeps, 1);
        Press(form, Qt::Key_Tab);
        Press(form, Qt::Key_Return);  // Redetect: no line selected afterwards
        QCOMPARE(CallsOf("GetDevices").size(), size_t{2});
        QVERIFY(form->DeviceList->selectedItems().isEmpty());

        Press(form, Qt::Key_Tab);
        QCOMPARE(Focus(), form->DeviceList);
        Press(form, Qt::Key_Return);  // no default button: nothing
        QVERIFY(form->isVisible());
        Press(form, Qt::Key_Down);  // nothing selected: the first Down selects line 0
        QCOMPARE(form->DeviceList->currentRow(), 0);
        QVERIFY(form->DeviceList->currentItem()->isSelected());
        for (int i = 0; i < 3; ++i) Press(form, Qt::Key_Down);
        Press(form, Qt::Key_Up);
        QCOMPARE(form->DeviceList->currentRow(), 2);

        Press(form, Qt::Key_Tab);
        QCOMPARE(Focus(), form->StatusMemo);
        const QString status = form->StatusMemo->toPlainText();
        Press(form, Qt::Key_Tab);
        QCOMPARE(Focus(), form->GoButton);
        QCOMPARE(form->StatusMemo->toPlainText(), status);
        Press(form, Qt::Key_Return);
    }));
    harness.CreateMainForm();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(DeviceIndex, 2u);
    QCOMPARE(DacCount, 12);
}

// ---------------------------------------------------------------- message boxes

void TheErrorBoxTakesEnterOnOk() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1, 3});
    QString error;
    harness.AnswerNext(ByKeys([&error](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        error = box->text();
        Press(box, Qt::Key_Return);
    }));
    form->mVErrorEditHi->setFocus();
    form->mVErrorEditHi->setText(QStringLiteral("x"));
    Press(form, Qt::Key_Return);
    QCOMPARE(error, QStringLiteral("'x' is not a valid floating point value."));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// The program's questions ("No" the default), here the one on closing with channels left
// uncalibrated: Enter takes the default button, or the focused one.
void AQuestionTakesEnterOnTheFocusedOrDefaultButton() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(kRange, {1});
    for (const bool yesFocused : {false, true}) {
        harness.AnswerNext(ByKeys([yesFocused](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box != nullptr);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            if (yesFocused) {
                box->button(QMessageBox::Yes)->setFocus();
            } else {
                // From no control that takes Enter: the default button.
                box->button(QMessageBox::No)->clearFocus();
                QVERIFY(box->focusWidget() == nullptr);
            }
            Press(box, Qt::Key_Return);
        }));
        form->close();
        QVERIFY(harness.AllAnswered());
        QCOMPARE(form->isVisible(), !yesFocused);
    }
}

}  // namespace

Q_DECLARE_METATYPE(Drive)

class KeyboardTest : public QObject {
    Q_OBJECT

  private slots:
    void theThemeIsInEffect();
    void rules_data();
    void rules();
};

// Without the toolkit's rules, a check box under the Enter theme toggles on Enter: the
// second run is one under such a theme, not a copy of the first.
void KeyboardTest::theThemeIsInEffect() {
    const bool enterTheme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == "praxen-enter";
    QDialog dialog;
    auto* box = new QCheckBox(QStringLiteral("Ch &0"), &dialog);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    box->setFocus();
    Press(&dialog, Qt::Key_Return);
    QCOMPARE(box->isChecked(), enterTheme);
}

void KeyboardTest::rules_data() {
    QTest::addColumn<Drive>("drive");
    QTest::newRow("Enter clicks a button on the press, and at each repeat")
        << Drive(EnterClicksAButtonOnThePressAndAtEachRepeat);
    QTest::newRow("Space clicks a button on the release") << Drive(SpaceClicksAButtonOnTheRelease);
    QTest::newRow("Enter on Write All writes") << Drive(EnterOnWriteAllWrites);
    QTest::newRow("Enter does not toggle a radio item") << Drive(EnterDoesNotToggleARadioItem);
    QTest::newRow("Tab enters a radio group on its checked item")
        << Drive(TabEntersARadioGroupOnItsCheckedItem);
    QTest::newRow("arrows move the check and drive the board")
        << Drive(ArrowsMoveTheCheckAndDriveTheBoard);
    QTest::newRow("the edits take their Enter before a default button")
        << Drive(TheEditsTakeTheirEnterBeforeADefaultButton);
    QTest::newRow("Space checks a box, Enter on it presses OK")
        << Drive(SpaceChecksABoxAndEnterPressesOk);
    QTest::newRow("accelerators with Alt, and without on a box")
        << Drive(AcceleratorsWithAltAndWithoutOnABox);
    QTest::newRow("an accelerator acts before the next key")
        << Drive(AnAcceleratorActsBeforeTheNextKey);
    QTest::newRow("the memo takes characters but not Tab")
        << Drive(TheMemoTakesCharactersButNotTab);
    QTest::newRow("arrows select a board, Enter on Go takes it")
        << Drive(ArrowsSelectABoardAndEnterOnGoTakesIt);
    QTest::newRow("the error box takes Enter on OK") << Drive(TheErrorBoxTakesEnterOnOk);
    QTest::newRow("a question takes Enter on the focused or default button")
        << Drive(AQuestionTakesEnterOnTheFocusedOrDefaultButton);
}

void KeyboardTest::rules() {
    QFETCH(Drive, drive);
    drive();
}

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
