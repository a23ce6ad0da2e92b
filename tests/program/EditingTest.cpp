// Choosing a DAC and a level, and trimming the calibration points.

#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "Harness.h"
#include "program/MainUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// The newest DACDirect call in the simulator's log; tests compare args.at(1) with a channel number
// and args.at(2) with a code, and only call this once at least one output has been logged.
praxensim::Call LastOutput() {
    return CallsOf("DACDirect").back();
}
// Tests take this count before an action and compare it afterwards to tell whether anything was
// sent.
size_t Outputs() {
    return CallsOf("DACDirect").size();
}

// Reads the low byte as red, the next as green and the third as blue, ignoring the top byte; for
// example 0x00FFC0C0 gives red 0xC0, green 0xC0, blue 0xFF.
QColor Bgr(uint32_t bgr) {
    return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

}  // namespace

class EditingTest : public QObject {
    Q_OBJECT

  private slots:
    void choosingADacDrivesItsZeroLevel_data();
    void choosingADacDrivesItsZeroLevel();
    void levelsSendTheirCodesAndShowTheirGroups();
    void theCurrentChannelIsTheItemsNumber();
    void stepButtonsClampAndResend_data();
    void stepButtonsClampAndResend();
    void mvCorrection_data();
    void mvCorrection();
    void mvEnterRunsTheCorrection();
    void confirmingACount_data();
    void confirmingACount();
    void typingColoursTheEdit_data();
    void typingColoursTheEdit();
    void eachTypingEpisodeReadsTheColourScheme();
    void typingWithNoDacSelectedDoesNothing();
    void leavingTheEditComesBeforeTheClick();
    void leavingTheEditForAnotherDacStoresForTheOldOne();
};

// A bipolar range is expected to land on Mid (item 1) with both groups shown, and a unipolar one
// on Min (item 2) with only the low group shown.
void EditingTest::choosingADacDrivesItsZeroLevel_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("hiVisible");
    QTest::addColumn<bool>("loVisible");
    QTest::newRow("bipolar: Mid") << QStringLiteral("±10V") << 1 << true << true;
    QTest::newRow("unipolar: Min") << QStringLiteral("0-5V") << 2 << false << true;
}

// The level is first set to Max so that switching the DAC has to move it to the range's zero
// level.
void EditingTest::choosingADacDrivesItsZeroLevel() {
    QFETCH(QString, range);
    QFETCH(int, level);
    QFETCH(bool, hiVisible);
    QFETCH(bool, loVisible);
    Harness harness;
    // Channels 1 and 3 are listed, so DAC item 1 is channel 3; this is why CalPoints[3] and
    // channel argument 3 are checked.
    TMainForm* form = harness.StartTrimming(range, {1, 3});
    form->LevelRadios->SetItemIndex(0);  // Max, then another DAC
    form->DACRadios->SetItemIndex(1);

    QCOMPARE(form->LevelRadios->ItemIndex(), level);
    QCOMPARE(form->CalGroupHi->isVisible(), hiVisible);
    QCOMPARE(form->CalGroupLo->isVisible(), loVisible);
    const TCalPoint point = CalPoints[3];
    QCOMPARE(LastOutput().args.at(1), uint64_t{3});
    // Mid sends the integer mean of the two points, which truncates, and Min sends Low.
    QCOMPARE(LastOutput().args.at(2),
             uint64_t(level == 1 ? (point.Low + point.High) / 2 : point.Low));
    // Both edits show their point as four uppercase hex digits.
    QCOMPARE(form->CalCountEditHi->text(), QString::asprintf("%04X", point.High));
    QCOMPARE(form->CalCountEditLo->text(), QString::asprintf("%04X", point.Low));
}

void EditingTest::levelsSendTheirCodesAndShowTheirGroups() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2});
    // Set after the run has started, so only outputs caused by the clicks below use these values.
    CalPoints[2] = {0x0248, 0xFE31};
    struct Case {
        int level;
        uint16_t code;
        bool hi;
        bool lo;
    };
    // Max sends High, Min sends Low and Mid the mean: (0x0248 + 0xFE31) / 2 = 0x10079 / 2 =
    // 0x803C. Going Max, Min, Mid means every click changes the level.
    for (const Case& c : {Case{0, 0xFE31, true, false}, Case{2, 0x0248, false, true},
                          Case{1, 0x803C, true, true}}) {
        // Gives each test case its own temporary folders and a freshly reset simulated bench, and
        // answers the program's modal dialogs from a queue that the test fills in advance. A 5 ms
        // timer calls Poll, which hands the next queued answer to any modal widget not yet
        // answered, so an answer must be queued with AnswerNext before the action that opens its
        // dialog. WaitUntil spins a real event loop, so timers, dialogs and the program's idle
        // handler all run while a test waits. The destructor stops the timer and closes leftover
        // modal dialogs before it destroys the forms and clears the hooks.
        form->LevelRadios->Item(c.level)->click();
        QCOMPARE(LastOutput().args.at(2), uint64_t{c.code});
        QCOMPARE(form->CalGroupHi->isVisible(), c.hi);
        QCOMPARE(form->CalGroupLo->isVisible(), c.lo);
    }
    // Clicking the selected level or DAC again sends nothing.
    const size_t before = Outputs();
    // Mid is already checked after the loop, and item 0 is the DAC already selected.
    form->LevelRadios->Item(1)->click();
    form->DACRadios->Item(0)->click();
    QCOMPARE(Outputs(), before);

    // With Low above High the codes are sent as they are.
    CalPoints[2] = {0x9000, 0x1000};
    // Max sends High (0x1000) without swapping it against Low, and the low edit is refreshed to
    // show 9000.
    form->LevelRadios->Item(0)->click();
    QCOMPARE(LastOutput().args.at(2), uint64_t{0x1000});
    QCOMPARE(form->CalCountEditLo->text(), QStringLiteral("9000"));
}

// The selected item's position picks the entry from the listed channels: item 1 of {2, 5} drives
// channel 5, and the step buttons then change channel 5's points.
void EditingTest::theCurrentChannelIsTheItemsNumber() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 5});
    form->DACRadios->Item(1)->click();
    QCOMPARE(LastOutput().args.at(1), uint64_t{5});
    const int32_t before = CalPoints[5].High;
    form->Button2->click();  // +1h, high side
    QCOMPARE(CalPoints[5].High, before + 1);
    QCOMPARE(LastOutput().args.at(1), uint64_t{5});
}

// Results are clamped to 0..FFFF; for example FFF0 + 10h would be 10000 and stays at FFFF, and
// 000F - 10h stays at 0.
void EditingTest::stepButtonsClampAndResend_data() {
    QTest::addColumn<int>("button");  // 1..4 high side, 6..9 low side
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");
    QTest::newRow("+10h FFF0") << 1 << 0xFFF0 << 0xFFFF;
    QTest::newRow("+10h FFFF") << 1 << 0xFFFF << 0xFFFF;
    QTest::newRow("+10h 1234") << 1 << 0x1234 << 0x1244;
    QTest::newRow("+1h FFFF") << 2 << 0xFFFF << 0xFFFF;
    QTest::newRow("-1h 0") << 8 << 0 << 0;
    QTest::newRow("-1h 0249") << 8 << 0x249 << 0x248;
    QTest::newRow("-10h 000F") << 9 << 0xF << 0;
    QTest::newRow("-10h 0010") << 9 << 0x10 << 0;
    QTest::newRow("+1h low") << 7 << 0x248 << 0x249;
}

void EditingTest::stepButtonsClampAndResend() {
    QFETCH(int, button);
    QFETCH(int, start);
    QFETCH(int, expected);
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    // Buttons below 5 act on the high point, so the starting value is written straight into that
    // side before the click.
    const bool high = button < 5;
    (high ? CalPoints[0].High : CalPoints[0].Low) = start;
    // Indexed by button number; slots 0 and 5 hold no button and no row uses them.
    QPushButton* buttons[] = {nullptr, form->Button1, form->Button2, form->Button3, form->Button4,
                              nullptr, form->Button6, form->Button7, form->Button8, form->Button9};
    const size_t before = Outputs();
    buttons[button]->click();
    QCOMPARE(high ? CalPoints[0].High : CalPoints[0].Low, expected);
    QCOMPARE(Outputs(), before + 1);  // sent again even when the point did not change
    QCOMPARE((high ? form->CalCountEditHi : form->CalCountEditLo)->text(),
             QString::asprintf("%04X", expected));
}

// For a mV error of -15 the count rises by 15 mV over the size of one count, rounded: 20 V / 65536
// gives +49 for ±10V, 10 V gives +98 for ±5V and 5 V gives +197 for 0-5V. The 0-10V rows need
// halves to go to the even count: -0.5 leaves 1000, +1.5 gives 998 and -2.5 gives 1002. Results
// clamp to 0..FFFF, and text that does not parse to a finite number is an error.
void EditingTest::mvCorrection_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("expected");  // -1: the conversion error
    QTest::newRow("±5V -15") << "±5V"
                             << "-15" << 1000 << 1098;
    QTest::newRow("±10V -15") << "±10V"
                              << "-15" << 1000 << 1049;
    QTest::newRow("0-5V -15") << "0-5V"
                              << "-15" << 1000 << 1197;
    QTest::newRow("zero") << "±10V"
                          << "0" << 1000 << 1000;
    QTest::newRow("half a count") << "0-10V"
                                  << "0.0762939453125" << 1000 << 1000;
    QTest::newRow("1.5 counts") << "0-10V"
                                << "0.2288818359375" << 1000 << 998;
    QTest::newRow("-2.5 counts") << "0-10V"
                                 << "-0.3814697265625" << 1000 << 1002;
    QTest::newRow("blanks and exponent") << "±10V"
                                         << "  +1.5e1 " << 1000 << 951;
    QTest::newRow("clamped low") << "±10V"
                                 << "1e9" << 1000 << 0;
    QTest::newRow("clamped high") << "±10V"
                                  << "-1e300" << 1000 << 0xFFFF;
    QTest::newRow("empty") << "±10V"
                           << "" << 1000 << -1;
    QTest::newRow("comma") << "±10V"
                           << "1,5" << 1000 << -1;
    QTest::newRow("inf") << "±10V"
                         << "inf" << 1000 << -1;
    QTest::newRow("nan") << "±10V"
                         << "nan" << 1000 << -1;
    QTest::newRow("overflow") << "±10V"
                              << "1e400" << 1000 << -1;
}

// In the success rows no answer is queued, so WaitAnswered returns at once; in the error rows it
// waits until the message box has been read and closed.
void EditingTest::mvCorrection() {
    QFETCH(QString, range);
    QFETCH(QString, text);
    QFETCH(int, start);
    QFETCH(int, expected);
    Harness harness;
    TMainForm* form = harness.StartTrimming(range, {0});
    CalPoints[0].Low = start;
    form->mVErrorEditLo->setText(text);
    SeenMessage error;
    // Queued before the click because the click opens the box, and the harness can only answer a
    // box whose answer is already waiting.
    if (expected < 0) harness.AnswerNext(ReadMessage(error));
    const size_t before = Outputs();
    form->mVErrorButtonLo->click();
    QVERIFY(harness.WaitAnswered());

    // The edit goes back to "0" whether or not the text was accepted.
    QCOMPARE(form->mVErrorEditLo->text(), QStringLiteral("0"));
    if (expected < 0) {
        QCOMPARE(CalPoints[0].Low, start);
        QCOMPARE(Outputs(), before);
        // The message quotes the text as it was typed, including any blanks.
        QCOMPARE(error.text, "'" + text + "' is not a valid floating point value.");
        QCOMPARE(error.icon, int(QMessageBox::Critical));
    } else {
        QCOMPARE(CalPoints[0].Low, expected);
        QCOMPARE(Outputs(), before + 1);
    }
}

// Max shows the high group, and the window must be active before the edit can take focus and a
// real key press; -15 mV in ±5V adds 98, so 2000 becomes 2098.
void EditingTest::mvEnterRunsTheCorrection() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±5V"), {0});
    CalPoints[0].High = 2000;
    form->LevelRadios->SetItemIndex(0);
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->mVErrorEditHi->setFocus();
    form->mVErrorEditHi->setText(QStringLiteral("-15"));
    QTest::keyClick(form->mVErrorEditHi, Qt::Key_Return);
    QCOMPARE(CalPoints[0].High, 2098);
    QCOMPARE(form->mVErrorEditHi->text(), QStringLiteral("0"));
}

// Text is read as hex, and a value that reads as negative clamps to 0; a rejected entry brings
// back the stored 1234, with an error box only when it was confirmed by Enter.
void EditingTest::confirmingACount_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("byEnter");
    QTest::addColumn<int>("expected");  // -1: the stored value comes back
    QTest::addColumn<QString>("shown");
    QTest::newRow("1") << "1" << true << 1 << "0001";
    QTest::newRow("00ff0") << "00ff0" << true << 0xFF0 << "0FF0";
    QTest::newRow("12345 clamps") << "12345" << true << 0xFFFF << "FFFF";
    QTest::newRow("FFFFFFFF is negative") << "FFFFFFFF" << false << 0 << "0000";
    QTest::newRow("leading zeros") << "0000000000001" << false << 1 << "0001";
    QTest::newRow("nine digits") << "100000000" << false << -1 << "1234";
    QTest::newRow("0x prefix") << "0x10" << false << -1 << "1234";
    QTest::newRow("dollar by Enter") << "$10" << true << -1 << "1234";
    QTest::newRow("empty by Enter") << "" << true << -1 << "1234";
    QTest::newRow("blank") << " 10" << false << -1 << "1234";
}

void EditingTest::confirmingACount() {
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(int, expected);
    QFETCH(QString, shown);
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    CalPoints[0].High = 0x1234;
    form->LevelRadios->SetItemIndex(0);
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->CalCountEditHi->setFocus();
    // Select all and Delete empty the edit, so the keys that follow start a typing episode and
    // mark the high side as pending.
    form->CalCountEditHi->selectAll();
    QTest::keyClick(form->CalCountEditHi, Qt::Key_Delete);
    QTest::keyClicks(form->CalCountEditHi, typed);
    QCOMPARE(EditPending[kSideHigh], true);
    const size_t before = Outputs();

    SeenMessage error;
    // Leaving the edit by focus puts the stored value back silently; only Enter reports the error.
    const bool errorBox = byEnter && expected < 0;
    if (errorBox) harness.AnswerNext(ReadMessage(error));
    if (byEnter)
        QTest::keyClick(form->CalCountEditHi, Qt::Key_Return);
    else
        form->Button1->setFocus(Qt::TabFocusReason);
    QVERIFY(harness.WaitAnswered());

    QCOMPARE(EditPending[kSideHigh], false);
    QCOMPARE(form->CalCountEditHi->text(), shown);
    // Once confirmed, the edit takes back its group's background colour.
    QCOMPARE(form->CalCountEditHi->palette().color(QPalette::Base),
             form->CalGroupHi->palette().color(QPalette::Base));
    if (expected < 0) {
        QCOMPARE(CalPoints[0].High, 0x1234);
        QCOMPARE(Outputs(), before);
        if (errorBox)
            QCOMPARE(error.text, "'$" + typed.toUpper() + "' is not a valid integer value.");
    } else {
        QCOMPARE(CalPoints[0].High, expected);
        QCOMPARE(LastOutput().args.at(2), uint64_t(expected));
    }
    // Enter with nothing typed since is consumed and does nothing.
    const size_t after = Outputs();
    QTest::keyClick(form->CalCountEditHi, Qt::Key_Return);
    QCOMPARE(Outputs(), after);
}

// Through Bgr, a hex number gives a light blue background (C0, C0, FF) behind dark blue text, an
// out-of-range or negative value gives (FF, FF, 00) behind (20, 20, 00), and text that is not a
// number gives (FF, C0, C0) behind (40, 00, 00).
void EditingTest::typingColoursTheEdit_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<uint>("background");  // light scheme: the light colour behind dark text
    QTest::addColumn<uint>("text");
    QTest::newRow("number") << "1F" << 0x00FFC0C0u << 0x00400000u;
    QTest::newRow("out of range") << "10000" << 0x0000FFFFu << 0x00002020u;
    QTest::newRow("negative") << "80000000" << 0x0000FFFFu << 0x00002020u;
    QTest::newRow("not a number") << "1G" << 0x00C0C0FFu << 0x00000040u;
}

void EditingTest::typingColoursTheEdit() {
    QFETCH(QString, typed);
    QFETCH(uint, background);
    QFETCH(uint, text);
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->CalCountEditLo->setFocus();
    form->CalCountEditLo->clear();
    const size_t before = Outputs();
    QTest::keyClicks(form->CalCountEditLo, typed);
    QVERIFY(LightScheme);  // the default palette: dark text on a light window
    QCOMPARE(form->CalCountEditLo->palette().color(QPalette::Base), Bgr(background));
    QCOMPARE(form->CalCountEditLo->palette().color(QPalette::Text), Bgr(text));
    QCOMPARE(Outputs(), before);  // typing sends nothing
}

// After the first episode is confirmed by Enter, the second one must read the scheme again instead
// of keeping the light one.
void EditingTest::eachTypingEpisodeReadsTheColourScheme() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    QVERIFY(QTest::qWaitForWindowActive(form));
    form->CalCountEditHi->setFocus();
    QTest::keyClicks(form->CalCountEditHi, QStringLiteral("1"));
    QVERIFY(LightScheme);
    QTest::keyClick(form->CalCountEditHi, Qt::Key_Return);

    // The user switches to a dark scheme between two episodes.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Base, Qt::black);
    QApplication::setPalette(dark);
    // Typing over a selection starts a fresh episode.
    form->CalCountEditHi->selectAll();
    QTest::keyClicks(form->CalCountEditHi, QStringLiteral("2"));
    // The results are captured before the light palette is restored, so a failing check cannot
    // leave the dark palette in place.
    const bool lightAfterSwitch = LightScheme;
    const QColor background = form->CalCountEditHi->palette().color(QPalette::Base);
    QApplication::setPalette(light);

    QVERIFY(!lightAfterSwitch);
    // Bgr(0x00400000) is red 0, green 0, blue 0x40.
    QCOMPARE(background, Bgr(0x00400000));  // dark blue behind light text
}

// Without a run no DAC is selected: setting the text neither marks the side pending nor recolours
// it, and the key handler sets Enter to 0, which swallows it, while sending nothing.
void EditingTest::typingWithNoDacSelectedDoesNothing() {
    Harness harness;
    TMainForm* form = harness.CreateMainForm();
    const QColor normal = form->CalCountEditHi->palette().color(QPalette::Base);
    form->CalCountEditHi->setText(QStringLiteral("1234"));
    QCOMPARE(EditPending[kSideHigh], false);
    QCOMPARE(form->CalCountEditHi->palette().color(QPalette::Base), normal);
    char16_t key = u'\r';
    form->CalCountEditKeyPress(form->CalCountEditHi, key);
    QCOMPARE(key, char16_t{0});
    QCOMPARE(CallsOf("DACDirect").size(), size_t{0});
}

// Clicking the button takes focus from the edit first, so 0x1000 is stored and sent at Mid before
// the click steps the point to 0x1001 and sends again; the checks look at the last two outputs.
void EditingTest::leavingTheEditComesBeforeTheClick() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    QVERIFY(QTest::qWaitForWindowActive(form));
    QTest::mouseClick(form->CalCountEditHi, Qt::LeftButton);
    form->CalCountEditHi->selectAll();
    QTest::keyClicks(form->CalCountEditHi, QStringLiteral("1000"));
    QTest::mouseClick(form->Button2, Qt::LeftButton);  // "+1h"
    QCOMPARE(CalPoints[0].High, 0x1001);
    const std::vector<praxensim::Call> outputs = CallsOf("DACDirect");
    // Stored and sent at 0x1000 on leaving, then stepped: Mid of each.
    QCOMPARE(outputs[outputs.size() - 2].args.at(2), uint64_t((CalPoints[0].Low + 0x1000) / 2));
    QCOMPARE(outputs.back().args.at(2), uint64_t((CalPoints[0].Low + 0x1001) / 2));
}

// Lowercase keys appear in upper case, and clicking the other DAC stores 0xABC for channel 2, the
// one being edited, before the edit shows channel 5's untouched low point.
void EditingTest::leavingTheEditForAnotherDacStoresForTheOldOne() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 5});
    QVERIFY(QTest::qWaitForWindowActive(form));
    const int32_t fiveLow = CalPoints[5].Low;
    QTest::mouseClick(form->CalCountEditLo, Qt::LeftButton);
    form->CalCountEditLo->selectAll();
    QTest::keyClicks(form->CalCountEditLo, QStringLiteral("abc"));
    QCOMPARE(form->CalCountEditLo->text(), QStringLiteral("ABC"));
    QTest::mouseClick(form->DACRadios->Item(1), Qt::LeftButton);
    QCOMPARE(CalPoints[2].Low, 0xABC);
    QCOMPARE(CalPoints[5].Low, fiveLow);
    QCOMPARE(form->DACRadios->ItemIndex(), 1);
    QCOMPARE(form->CalCountEditLo->text(), QString::asprintf("%04X", fiveLow));
}

QTEST_MAIN(EditingTest)
#include "EditingTest.moc"
