// Start-up: finding the board, the device selection window, the main window's layout.

#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "Harness.h"
#include "program/DetectUnit.h"
#include "program/MainUnit.h"
#include "program/ProgramEntry.h"
#include "program/Texts.h"
#include "program/WaitUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// The two status texts the selection window shows, compared exactly against its memo.
const QString kFoundText = QStringLiteral("Select the device you want to work with and click Go.");
const QString kNotFoundText = QStringLiteral(
    "No compatible devices found; your device may not be installed, or may not be installed "
    "properly. Click Redetect to check again.");

// Copies each row's text in list order.
QStringList Lines(const QListWidget* list) {
    QStringList lines;
    for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
    return lines;
}

// What the selection window showed when it opened, then the answer given to it.
struct SeenDetect {
    QStringList lines;
    QString status;
    // −2 means the window was never read. −1 means it was read but no row was both current and
    // selected.
    int currentRow = -2;
};

// `seen` is captured by reference, so it must outlive the dialog. `then` is captured by value. The
// current row counts only if that item is also selected.
Harness::Answer ReadDetect(SeenDetect& seen, std::function<void(TDetectForm*)> then) {
    return [&seen, then](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        QVERIFY(form != nullptr);
        seen.lines = Lines(form->DeviceList);
        seen.status = form->StatusMemo->toPlainText();
        seen.currentRow = form->DeviceList->currentItem() != nullptr &&
                                  form->DeviceList->currentItem()->isSelected()
                              ? form->DeviceList->currentRow()
                              : -1;
        then(form);
    };
}

// Selects the row, then presses Go. Whether Go accepts the row is up to the window.
void Choose(TDetectForm* form, int row) {
    form->DeviceList->setCurrentRow(row);
    form->GoButton->click();
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

  private slots:
    void oneCompatibleBoardNeedsNoSelection_data();
    void oneCompatibleBoardNeedsNoSelection();
    void selectionWindowLists32Slots_data();
    void selectionWindowLists32Slots();
    void goAcceptsOnlyCompatibleSelectedLines();
    void chosenBoardsQueryFailingGivesNoChannels();
    void boardUnpluggedBetweenScans();
    void refusingTheSelectionEndsTheProgram();
    void detectAndWaitWindowsUseTheDesignFont();
    void resizeSplitsTheCalibrationPanel_data();
    void resizeSplitsTheCalibrationPanel();
    void widerWindowWidensOnlyTheInstructions();
};

// Each product id with the number of channels the program must report for it.
void StartupTest::oneCompatibleBoardNeedsNoSelection_data() {
    QTest::addColumn<uint>("productId");
    QTest::addColumn<int>("dacCount");
    QTest::newRow("0x8070") << 0x8070u << 16;
    QTest::newRow("0x807A") << 0x807Au << 12;
    QTest::newRow("0x807D") << 0x807Du << 8;
    QTest::newRow("0x807F") << 0x807Fu << 4;
}

// With a single compatible board, at slot 7, no dialog opens and the program takes that slot
// directly.
void StartupTest::oneCompatibleBoardNeedsNoSelection() {
    QFETCH(uint, productId);
    QFETCH(int, dacCount);
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(7, productId));

    TMainForm* form = harness.CreateMainForm();

    QCOMPARE(harness.DialogsAnswered(), 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(!harness.App().Terminated());
    QCOMPARE(DeviceIndex, 7u);
    QCOMPARE(DacCount, dacCount);
    // Cal.txt lives in a folder of the program's own under the temporary folder.
    const QFileInfo calFile(QString::fromStdString(CalFilePath));
    QCOMPARE(calFile.fileName(), QStringLiteral("Cal.txt"));
    // CalFilePath's folder must sit directly in the harness's temp folder. Its permissions carry
    // only the owner bits, none for group or others.
    QCOMPARE(QFileInfo(calFile.path()).path(), harness.TempDir());
    QCOMPARE(QFileInfo(calFile.path()).permissions(), QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ExeOwner | QFile::ReadUser |
                                                          QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(form->BlurbMemo->toPlainText(),
             QString::fromStdString(program::InstructionsText()).replace("\r\n", "\n"));
    QCOMPARE(form->windowTitle(), QStringLiteral("Praxen Absolute Calibration"));
}

// The bench labels are read by the test itself: "two", "query" and "none", or otherwise a board's
// product id in hex.
void StartupTest::selectionWindowLists32Slots_data() {
    QTest::addColumn<QString>("bench");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("compatibleRow");  // -1: none to choose
    QTest::newRow("two boards") << "two" << kFoundText << 9;
    QTest::newRow("query fails") << "query" << kNotFoundText << -1;
    QTest::newRow("below the family") << "0x806F" << kNotFoundText << -1;
    QTest::newRow("above the family") << "0x8080" << kNotFoundText << -1;
    QTest::newRow("above 16 bits") << "0x18070" << kNotFoundText << -1;
    QTest::newRow("no board") << "none" << kNotFoundText << -1;
}

void StartupTest::selectionWindowLists32Slots() {
    QFETCH(QString, bench);
    QFETCH(QString, status);
    QFETCH(int, compatibleRow);
    Harness harness;
    praxensim::EmptyBench();
    if (bench == "two") {
        QVERIFY(praxensim::AddBoard(0, 0x8070, "First"));
        QVERIFY(praxensim::AddBoard(9, 0x8077, "Second"));
    } else if (bench == "query") {
        QVERIFY(praxensim::AddBoard(0, 0x8070, "Only"));
        QVERIFY(praxensim::SetFault(0, praxensim::Fault::QueryFails, true));
    } else if (bench != "none") {
        QVERIFY(praxensim::AddBoard(0, bench.toUInt(nullptr, 16), "Foreign"));
    }

    SeenDetect seen;
    harness.AnswerNext(ReadDetect(seen, [compatibleRow](TDetectForm* form) {
        if (compatibleRow >= 0)
            Choose(form, compatibleRow);
        else
            form->close();
    }));
    harness.CreateMainForm();

    QCOMPARE(harness.DialogsAnswered(), 1);
    QCOMPARE(seen.lines.size(), 32);
    QCOMPARE(seen.status, status);
    // Row 0 is current and selected when the window opens, even when that row is empty or foreign.
    QCOMPARE(seen.currentRow, 0);
    for (int i = 1; i < 32; ++i) {
        // In the "two" bench, row 9 holds the second board and is checked separately.
        if (i == 9 && bench == "two") continue;
        QCOMPARE(seen.lines[i], QString::number(i) + ": <no device at this index>");
    }
    if (bench == "two") {
        QCOMPARE(seen.lines[0], QStringLiteral("0: First(8070)"));
        QCOMPARE(seen.lines[9], QStringLiteral("9: Second(8077)"));
        QVERIFY(!harness.App().Terminated());
        QCOMPARE(DeviceIndex, 9u);
        QCOMPARE(DacCount, 4);
    } else {
        if (bench == "none")
            QCOMPARE(seen.lines[0], QStringLiteral("0: <no device at this index>"));
        if (bench.startsWith("0x"))
            QCOMPARE(seen.lines[0],
                     "0: Foreign(" + bench.mid(2).toUpper() + ") <not for this sample>");
        // A failed query shows defined values, never a stale entry.
        if (bench == "query")
            QCOMPARE(seen.lines[0], QStringLiteral("0: (0000) <not for this sample>"));
        // With nothing to choose the window was closed, the program ended, and no channels were
        // set up.
        QVERIFY(harness.App().Terminated());
        QCOMPARE(DacCount, 0);
    }
}

// Three Go presses are refused, each with a beep: row 0 is empty, row 3 is foreign, and nothing is
// selected after Redetect. Then row 31 is accepted with 8 channels.
void StartupTest::goAcceptsOnlyCompatibleSelectedLines() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(3, 0x8090, "Other"));
    QVERIFY(praxensim::AddBoard(5, 0x8072, "Twelve"));
    QVERIFY(praxensim::AddBoard(31, 0x8074, "Top"));

    int beepsWhileOpen = 0;
    bool stayedOpen = true;
    harness.AnswerNext([&](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        QVERIFY(form != nullptr);
        form->GoButton->click();  // line 0, selected at the start, is empty
        Choose(form, 3);          // a foreign board
        form->DetectButton->click();
        QCOMPARE(form->DeviceList->count(), 32);
        QVERIFY(form->DeviceList->selectedItems().isEmpty());
        form->GoButton->click();  // nothing selected after Redetect
        // The beeps are read before the final choice, so only the refusals are counted.
        beepsWhileOpen = harness.beeps;
        stayedOpen = form->isVisible();
        QCOMPARE(form->DeviceList->item(31)->text(), QStringLiteral("31: Top(8074)"));
        Choose(form, 31);
    });
    harness.CreateMainForm();

    QCOMPARE(beepsWhileOpen, 3);
    QVERIFY(stayedOpen);
    QCOMPARE(DeviceIndex, 31u);
    QCOMPARE(DacCount, 8);
}

// Both boards pass the scan. The query fault is set only inside the dialog, so the chosen board's
// later query fails and the run gets no channels.
void StartupTest::chosenBoardsQueryFailingGivesNoChannels() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(1, 0x8070));
    QVERIFY(praxensim::AddBoard(2, 0x8070));
    harness.AnswerNext([](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        // Fails after the scan: the second query at start-up is not examined.
        QVERIFY(praxensim::SetFault(2, praxensim::Fault::QueryFails, true));
        Choose(form, 2);
    });
    harness.CreateMainForm();
    QCOMPARE(DeviceIndex, 2u);
    QCOMPARE(DacCount, 0);
}

// Both boards are unplugged after the window opens. Redetect then reports none, row 4 loses its
// id, choosing it beeps once, and closing the window ends the program.
void StartupTest::boardUnpluggedBetweenScans() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(4, 0x8070, "Board"));
    QVERIFY(praxensim::AddBoard(6, 0x8070, "Board"));
    QString afterRedetect;
    QString line4;
    harness.AnswerNext([&](QWidget* dialog) {
        auto* form = qobject_cast<TDetectForm*>(dialog);
        QVERIFY(praxensim::SetFault(4, praxensim::Fault::Unplugged, true));
        QVERIFY(praxensim::SetFault(6, praxensim::Fault::Unplugged, true));
        form->DetectButton->click();
        afterRedetect = form->StatusMemo->toPlainText();
        line4 = form->DeviceList->item(4)->text();
        Choose(form, 4);  // no longer compatible: a beep
        form->close();
    });
    harness.CreateMainForm();
    QCOMPARE(afterRedetect, kNotFoundText);
    QVERIFY2(!line4.contains("8070"), qPrintable(line4));
    QCOMPARE(harness.beeps, 1);
    QVERIFY(harness.App().Terminated());
}

void StartupTest::refusingTheSelectionEndsTheProgram() {
    // The whole program entry: the selection window is closed, the program ends with status
    // 0 before its first idle moment, and nothing more reaches the board.
    Harness harness(false);
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(0, 0x8099, "Foreign"));
    harness.AnswerNext(CloseDialog());

    // RunProgram returns the program's exit status. The call log is read right after, so it holds
    // exactly what the whole entry did to the simulator.
    const int status = RunProgram();
    const std::vector<praxensim::Call> log = praxensim::CallLog();
    QCOMPARE(status, 0);
    QCOMPARE(harness.DialogsAnswered(), 1);
    QVERIFY(!log.empty());
    QCOMPARE(QString::fromStdString(log.back().function), QStringLiteral("QueryDeviceInfo"));
    for (const praxensim::Call& call : log)
        QVERIFY2(call.function != "DACDirect" && call.function != "DACSetBoardRange",
                 call.function.c_str());
}

void StartupTest::detectAndWaitWindowsUseTheDesignFont() {
    Harness harness;
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(0, 0x8070));
    QVERIFY(praxensim::AddBoard(1, 0x8072));
    QFont detectFont;
    QFont listFont;
    QList<QRect> rows;
    int rowWidth = 0;
    harness.AnswerNext([&](QWidget* dialog) {
        // With two boards the first dialog is the selection window, so the cast is not checked.
        auto* form = static_cast<TDetectForm*>(dialog);
        detectFont = form->font();
        listFont = form->DeviceList->font();
        for (int row = 0; row < 3; ++row)
            rows << form->DeviceList->visualItemRect(form->DeviceList->item(row));
        rowWidth = form->DeviceList->viewport()->width();
        Choose(form, 1);
    });
    harness.CreateMainForm();
    QVERIFY(harness.AllAnswered());
    // WaitForm is shown once through ShowEstimate, then hidden, before its fonts are compared.
    WaitForm->ShowEstimate(0);
    WaitForm->hide();

    // "MS Sans Serif" of height -11: the system's sans-serif face, 11 pixels high.
    const QString sansSerif = QFontInfo(QFont(QStringLiteral("sans-serif"))).family();
    for (const QFont& font : {detectFont, WaitForm->font()}) {
        QCOMPARE(QFontInfo(font).family(), sansSerif);
        QCOMPARE(QFontInfo(font).pixelSize(), 11);
    }
    QCOMPARE(listFont, detectFont);
    // Rows of 13 pixels, one under the other.
    for (int row = 0; row < 3; ++row) QCOMPARE(rows.at(row), QRect(0, row * 13, rowWidth, 13));
    // The estimate keeps the window's face, at 16 points.
    const QFontInfo estimate(WaitForm->BlurbLabel->font());
    QCOMPARE(estimate.family(), sansSerif);
    QCOMPARE(estimate.pointSize(), 16);
}

// The upper group gets half the height rounded down, and the lower group gets the rest. So 321
// splits into 160 and 161, and 401 into 200 and 201.
void StartupTest::resizeSplitsTheCalibrationPanel_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("hiHeight");
    QTest::addColumn<int>("loTop");
    QTest::addColumn<int>("loHeight");
    QTest::newRow("320") << 320 << 160 << 160 << 160;
    QTest::newRow("321") << 321 << 160 << 160 << 161;
    QTest::newRow("401") << 401 << 200 << 200 << 201;
}

void StartupTest::resizeSplitsTheCalibrationPanel() {
    QFETCH(int, height);
    QFETCH(int, hiHeight);
    QFETCH(int, loTop);
    QFETCH(int, loHeight);
    Harness harness;
    TMainForm* form = harness.CreateMainForm();
    form->show();
    harness.App().SetOnIdle({});  // no run set-up here
    // The width is fixed so that only the height changes the split.
    form->resize(896, height);
    QCoreApplication::processEvents();

    QCOMPARE(form->CalibratePanel->height(), height);
    QCOMPARE(form->CalGroupHi->geometry(), QRect(0, 0, 144, hiHeight));
    QCOMPARE(form->CalGroupLo->geometry(), QRect(0, loTop, 144, loHeight));
    // Bottom-anchored controls keep their distance to the group's lower edge.
    QCOMPARE(form->mVErrorButtonLo->geometry(), QRect(8, loHeight - 32, 128, 24));
    QCOMPARE(form->mVErrorEditHi->geometry(), QRect(8, hiHeight - 56, 89, 21));
    QCOMPARE(form->CalCountEditHi->geometry(), QRect(56, 33, 80, 21));
}

void StartupTest::widerWindowWidensOnlyTheInstructions() {
    Harness harness;
    TMainForm* form = harness.CreateMainForm();
    form->show();
    harness.App().SetOnIdle({});  // no run set-up here
    QCoreApplication::processEvents();
    // At the default width the columns sum to 64 + 96 + 144 + 416 + 176 = 896.
    QCOMPARE(form->DACRadios->geometry(), QRect(0, 0, 64, 320));
    QCOMPARE(form->BlurbMemo->geometry(), QRect(304, 0, 416, 320));
    QCOMPARE(form->WriteAllButton->geometry(), QRect(8, 8, 160, 304));

    // The extra 104 pixels all go to the instructions, 416 + 104 = 520. Panel1 moves to 304 + 520
    // = 824 and ends at 1000.
    form->resize(1000, 320);
    QCoreApplication::processEvents();
    QCOMPARE(form->DACRadios->geometry(), QRect(0, 0, 64, 320));
    QCOMPARE(form->LevelRadios->geometry(), QRect(64, 0, 96, 320));
    QCOMPARE(form->CalibratePanel->geometry(), QRect(160, 0, 144, 320));
    QCOMPARE(form->BlurbMemo->geometry(), QRect(304, 0, 520, 320));
    QCOMPARE(form->Panel1->geometry(), QRect(824, 0, 176, 320));
}

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
