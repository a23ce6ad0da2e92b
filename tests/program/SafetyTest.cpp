// What keeps a run from losing a board's calibration: the backup before clearing and its
// question, one program per board, a drive that did not reach the board, the question
// when the window is closed with channels left uncalibrated.

#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Harness.h"
#include "board/BoardLock.h"
#include "calibration/Counts.h"
#include "program/MainUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// True only when the slot-0 board's stored table for `channel` exists and maps codes 0, 0x8000 and
// 0xFFFF to themselves. Only these three entries are checked. The tests below take this as the
// sign that a channel's calibration was cleared.
bool IsIdentity(uint32_t channel) {
    const auto table = praxensim::StoredTable(0, channel);
    return table && (*table)[0] == 0 && (*table)[0x8000] == 0x8000 && (*table)[0xFFFF] == 0xFFFF;
}

// Lists the subfolders of the harness's backups folder, without "." and "..". Each backup a run
// takes is one entry, so the list's size is the number of backups taken.
QStringList BackupFolders(const Harness& harness) {
    return QDir(harness.BackupsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// Qt Test runs each private slot as one test. A slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class SafetyTest : public QObject {
    Q_OBJECT

  private slots:
    void backupIsTakenBeforeClearing();
    void aFailedBackupAsksFirst_data();
    void aFailedBackupAsksFirst();
    void aSecondProgramIsRefused();
    void anotherBoardStillWorks();
    void aDriveThatFailsIsToldOnce();
    void closingAsksWhileChannelsAreUncalibrated();
};

// StartTrimming clears channel 3. This test checks that exactly one backup folder exists
// afterwards, that its name ends in "-slot0", and that the global BackupFolder points at it.
void SafetyTest::backupIsTakenBeforeClearing() {
    Harness harness;
    // The copy must be taken before StartTrimming, because after it the stored table is the
    // identity one.
    const std::vector<uint16_t> factory = *praxensim::StoredTable(0, 3);
    harness.StartTrimming(QStringLiteral("±10V"), {3});
    QVERIFY(IsIdentity(3));
    const QStringList folders = BackupFolders(harness);
    QCOMPARE(folders.size(), 1);
    QVERIFY2(folders[0].endsWith("-slot0"), qPrintable(folders[0]));
    QCOMPARE(QString::fromStdString(BackupFolder), harness.BackupsDir() + "/" + folders[0]);
    // The backup's file puts the factory table back exactly.
    const std::string file = BackupFolder + "/ch3.txt";
    QVERIFY(QFileInfo::exists(QString::fromStdString(file)));
    QVERIFY(QFileInfo::exists(QString::fromStdString(BackupFolder + "/manifest.json")));
    // Uploading ch3.txt must bring the stored table back to the copy taken at the start. That
    // proves the backup holds the contents from before the clear.
    QVERIFY(TheBoard().UploadTable(3, file).Ok());
    QCOMPARE(*praxensim::StoredTable(0, 3), factory);
}

// One row per answer to the "Backup Failed" question: No keeps the calibration, Yes removes it
// anyway.
void SafetyTest::aFailedBackupAsksFirst_data() {
    QTest::addColumn<bool>("removeAnyway");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

// With reads failing on slot 0, the backup cannot be taken. The answers are queued in the order
// the dialogs open: the range button, channels 1 and 2, then the question, whose text, title and
// default button are recorded before it is clicked.
void SafetyTest::aFailedBackupAsksFirst() {
    QFETCH(bool, removeAnyway);
    Harness harness;
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::ReadFails, true));
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(CheckChannels({1, 2}));
    QString question;
    QString caption;
    bool noIsDefault = false;
    harness.AnswerNext([&](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        question = box->text();
        caption = box->windowTitle();
        // No as the default button means that pressing Enter keeps the old calibration.
        noIsDefault = box->defaultButton() == box->button(QMessageBox::No);
        box->button(removeAnyway ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    SeenMessage unread;  // the end points cannot be read either
    // Only after Yes does the run go on to report its unread end points. After No the program ends
    // first, so queuing that answer would leave it unused and make AllAnswered fail.
    if (removeAnyway) harness.AnswerNext(ReadMessage(unread));
    harness.StartRun();

    // AllAnswered holds only when every queued answer was used, that is, each expected dialog
    // actually appeared.
    QVERIFY(harness.AllAnswered());
    QCOMPARE(caption, QStringLiteral("Backup Failed"));
    QVERIFY2(question.contains("DAC 1: ") && question.contains("DAC 2: "), qPrintable(question));
    QVERIFY2(question.endsWith("Remove their calibration anyway?"), qPrintable(question));
    QVERIFY(noIsDefault);
    if (removeAnyway) {
        QVERIFY(!harness.App().Terminated());
        QVERIFY(IsIdentity(1) && IsIdentity(2));
        // Closing names no restore for tables that are not in the backup.
        QString leave;
        harness.AnswerNext([&](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box != nullptr);
            leave = box->text();
            box->button(QMessageBox::No)->click();
        });
        // Channels 1 and 2 are now cleared without a backup, so closing asks the leave question.
        // Answering No keeps the window open.
        MainForm->close();
        QVERIFY(harness.AllAnswered());
        QVERIFY2(leave.endsWith("DACs 1, 2 have no backup."), qPrintable(leave));
        QVERIFY2(!leave.contains("restore"), qPrintable(leave));
    } else {
        // Ended with status 1, before anything was cleared.
        QVERIFY(harness.App().Terminated());
        QCOMPARE(harness.App().ExitCode(), 1);
        // The simulator's call log holds no DACSetChannelCal, and both tables still differ from
        // identity, so nothing was cleared.
        QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{0});
        QVERIFY(!IsIdentity(1) && !IsIdentity(2));
    }
}

// The lock on slot 0 is taken in this same process, so the refusal names praxen-abscal together
// with this process's own id from getpid.
void SafetyTest::aSecondProgramIsRefused() {
    Harness harness;
    // The lock stays held until the test ends, which covers the whole of CreateMainForm.
    const board::BoardLock other = board::BoardLock::Acquire(0, "praxen-abscal");
    SeenMessage error;
    harness.AnswerNext(ReadMessage(error));
    harness.CreateMainForm();

    QCOMPARE(error.icon, int(QMessageBox::Critical));
    QCOMPARE(error.text,
             QStringLiteral("The board in slot 0 is in use by praxen-abscal, process %1.")
                 .arg(::getpid()));
    QVERIFY(harness.App().Terminated());
    QCOMPARE(harness.App().ExitCode(), 1);
    // Only the resolution and the query: nothing that changes the board.
    for (const praxensim::Call& call : praxensim::CallLog())
        QVERIFY2(call.function == "ResolveDeviceIndex" || call.function == "QueryDeviceInfo",
                 call.function.c_str());
}

// A second board is added at slot 1 while slot 0 stays locked. Two boards make the selection
// window open, and choosing row 1 lets the run go on with the free board.
void SafetyTest::anotherBoardStillWorks() {
    Harness harness;
    QVERIFY(praxensim::AddBoard(1, 0x8074));
    const board::BoardLock other = board::BoardLock::Acquire(0, "praxen-abscal");
    // Two boards: the selection window; the free one is chosen and the run goes on.
    harness.AnswerNext([](QWidget* dialog) {
        dialog->findChild<QListWidget*>()->setCurrentRow(1);
        ClickButton(QStringLiteral("Go"))(dialog);
    });
    harness.AnswerNext(ClickButton(QStringLiteral("0-10V")));
    harness.AnswerNext(CheckChannels({0}));
    TMainForm* form = harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QVERIFY(!harness.App().Terminated());
    // The run uses slot 1. The DAC radio group's selection is at index 0, the one channel that was
    // checked.
    QCOMPARE(DeviceIndex, 1u);
    QCOMPARE(form->DACRadios->ItemIndex(), 0);
}

// Once channel 2 is being trimmed, unplugging the board makes each +1h click fail to drive it. The
// first failure shows a critical message. Later failures stay silent until a drive has succeeded,
// after which the next failure is reported again with the same text.
void SafetyTest::aDriveThatFailsIsToldOnce() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2});
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::Unplugged, true));
    SeenMessage error;
    harness.AnswerNext(ReadMessage(error));
    form->Button2->click();  // +1h
    QVERIFY(harness.AllAnswered());
    QCOMPARE(error.icon, int(QMessageBox::Critical));
    QCOMPARE(error.text, QStringLiteral("The output of DAC 2 did not reach the board: the board is "
                                        "not connected (status 0x0000048F)."));
    // The counts still follow the clicks, and the failure is not told again ...
    const int before = harness.DialogsAnswered();
    form->Button2->click();
    // The short wait gives any queued dialog the chance to appear. An unchanged answer count and
    // no modal window then show that nothing was shown.
    QTest::qWait(50);
    QCOMPARE(harness.DialogsAnswered(), before);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // The high-count edit matches CalPoints[2].High, so the count followed the click even though
    // the drive failed.
    QCOMPARE(form->CalCountEditHi->text(),
             QString::fromStdString(calibration::FormatCount(CalPoints[2].High)));
    // ... until a drive has worked in between.
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::Unplugged, false));
    // With the fault cleared this click drives the board, which re-arms the report for the next
    // failure.
    form->Button2->click();
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::Unplugged, true));
    SeenMessage again;
    harness.AnswerNext(ReadMessage(again));
    form->Button2->click();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(again.text, error.text);
}

void SafetyTest::closingAsksWhileChannelsAreUncalibrated() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 5});
    QString question;
    // Builds one answer per button. The inner lambda takes `button` by value because the outer
    // call's parameter no longer exists by the time the dialog is answered. It takes `question` by
    // reference so the text can be read after the dialog closes.
    const auto answer = [&](QMessageBox::StandardButton button) {
        return [&question, button](QWidget* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            QVERIFY(box != nullptr);
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
            question = box->text();
            box->button(button)->click();
        };
    };
    // No keeps the window open. The question names both channels and the backup folder, and ends
    // with the restore command for that folder.
    harness.AnswerNext(answer(QMessageBox::No));
    form->close();
    QVERIFY(harness.AllAnswered());
    QVERIFY(form->isVisible());
    QVERIFY2(question.startsWith("Leave DACs 2, 5 without calibration?"), qPrintable(question));
    QVERIFY2(question.contains(QString::fromStdString(BackupFolder)), qPrintable(question));
    QVERIFY2(question.endsWith(QString::fromStdString("praxen-cal restore '" + BackupFolder + "'")),
             qPrintable(question));

    // After a write that the board took for channel 2 only (it refuses every upload after
    // the first), the question names channel 5.
    harness.onSleep = [&] { praxensim::SetFault(0, praxensim::Fault::UploadFails, true); };
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();
    QVERIFY2(report.text.startsWith("Cal written to 1 DAC:\n2"), qPrintable(report.text));
    // The hook is cleared so that later sleeps in the test do not touch the upload fault.
    harness.onSleep = nullptr;

    // Only channel 5 is still uncalibrated, and answering Yes lets the window close.
    harness.AnswerNext(answer(QMessageBox::Yes));
    form->close();
    QVERIFY(harness.AllAnswered());
    QVERIFY2(question.startsWith("Leave DAC 5 without calibration?"), qPrintable(question));
    QVERIFY(!form->isVisible());
}

QTEST_MAIN(SafetyTest)
#include "SafetyTest.moc"
