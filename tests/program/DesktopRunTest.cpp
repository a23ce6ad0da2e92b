// The run as a technician's bench: each listed channel's state in the DAC list through a
// whole run, "Revert DAC N", "Write DAC N", and the last range and channels of a board
// offered (never taken) as the next run's defaults.

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <set>
#include <vector>

#include "Harness.h"
#include "calibration/Counts.h"
#include "program/MainUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

QStringList Notes(const TMainForm* form) {
    QStringList notes;
    for (int i = 0; i < form->DACRadios->Count(); ++i) notes << form->DACRadios->ItemNote(i);
    return notes;
}

// Writes the run out so that it ends as chosen: nothing left for a recovery.
void WriteAll(Harness& harness, TMainForm* form) {
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
}

}  // namespace

class DesktopRunTest : public QObject {
    Q_OBJECT

  private slots:
    void theDacListShowsEachChannelsStateThroughARun();
    void revertPutsThePointsAsReadBack();
    void writeOneDacLeavesTheRunOpen();
    void theLastChoiceIsOfferedNeverTaken();
};

void DesktopRunTest::theDacListShowsEachChannelsStateThroughARun() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 5, 9});
    QCOMPARE(Notes(form), (QStringList{"set up", "set up", "set up"}));
    // The captions stay the channel numbers.
    QCOMPARE(form->DACRadios->ItemCaption(1), QStringLiteral("5"));

    form->Button2->click();  // +1h on DAC 2
    QCOMPARE(Notes(form), (QStringList{"trimmed", "set up", "set up"}));
    form->Button3->click();  // -1h: back to the points as read
    QCOMPARE(Notes(form), (QStringList{"set up", "set up", "set up"}));
    form->Button2->click();

    // The board refuses uploads once DACs 2 and 5 are written: DAC 9 failed.
    const size_t clearings = CallsOf("DACSetChannelCal").size();
    harness.onSleep = [clearings] {
        if (CallsOf("DACSetChannelCal").size() == clearings + 2)
            praxensim::SetFault(0, praxensim::Fault::UploadFails, true);
    };
    SeenMessage partly;
    harness.AnswerNext(ReadMessage(partly));
    form->WriteAllButton->click();
    harness.onSleep = {};
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::UploadFails, false));
    QCOMPARE(partly.caption, QStringLiteral("Cal Not Written"));
    QCOMPARE(Notes(form), (QStringList{"written", "written", "failed"}));

    // Tried again: all written, and the window closes.
    WriteAll(harness, form);
    QVERIFY(!form->isVisible());
    QCOMPARE(Notes(form), (QStringList{"written", "written", "written"}));
}

void DesktopRunTest::revertPutsThePointsAsReadBack() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {3, 6});
    form->DACRadios->SetItemIndex(1);  // DAC 6
    QCOMPARE(form->RevertButton->text(), QStringLiteral("Revert DAC 6"));
    const TCalPoint read = CalPoints[6];
    const TCalPoint other = CalPoints[3];
    form->Button1->click();  // +10h high
    form->Button9->click();  // -10h low
    QVERIFY(CalPoints[6].High != read.High && CalPoints[6].Low != read.Low);
    praxensim::ClearCallLog();
    form->RevertButton->click();
    QCOMPARE(CalPoints[6].Low, read.Low);
    QCOMPARE(CalPoints[6].High, read.High);
    QCOMPARE(CalPoints[3].Low, other.Low);  // only the current channel
    QCOMPARE(CalPoints[3].High, other.High);
    // The output and the counts follow at once.
    const std::vector<praxensim::Call> drives = CallsOf("DACDirect");
    QCOMPARE(drives.size(), size_t{1});
    QCOMPARE(drives.front().args.at(1), 6u);
    QCOMPARE(drives.front().args.at(2), static_cast<uint32_t>((read.Low + read.High) / 2));
    QCOMPARE(form->CalCountEditHi->text(),
             QString::fromStdString(calibration::FormatCount(read.High)));
    QCOMPARE(Notes(form).at(1), QStringLiteral("set up"));
}

void DesktopRunTest::writeOneDacLeavesTheRunOpen() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("0-10V"), {1, 4});
    form->DACRadios->SetItemIndex(1);
    QCOMPARE(form->WriteOneButton->text(), QStringLiteral("Write DAC 4"));
    praxensim::ClearCallLog();
    SeenMessage told;
    harness.AnswerNext(ReadMessage(told));
    form->WriteOneButton->click();
    QCOMPARE(told.caption, QStringLiteral("Cal Written"));
    QCOMPARE(told.text, QStringLiteral("Cal written to 1 DAC:\n4"));
    const std::vector<praxensim::Call> uploads = CallsOf("DACSetChannelCal");
    QCOMPARE(uploads.size(), size_t{1});
    QCOMPARE(uploads.front().args.at(1), 4u);
    QVERIFY(form->isVisible());
    QCOMPARE(UncalibratedChannels, std::set<int32_t>{1});
    QCOMPARE(Notes(form), (QStringList{"set up", "written"}));
    QVERIFY(!form->RevertButton->isEnabled());  // written: the points as read are gone
    form->DACRadios->SetItemIndex(0);
    QVERIFY(form->RevertButton->isEnabled());
    WriteAll(harness, form);
}

void DesktopRunTest::theLastChoiceIsOfferedNeverTaken() {
    Harness harness;
    harness.StartTrimming(QStringLiteral("0-5V"), {1, 3});
    ResetRunState();  // the process ends; its journal stays for the next start

    // The next run on a board of the same product ID: both dialogs are still asked, the
    // last range has the focus (Enter takes it), the last channels are checked, and closing
    // the channel dialog still ends the program with nothing taken.
    harness.AnswerNext([](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);  // the recovery question
        box->button(QMessageBox::No)->click();
    });
    QString focused;
    harness.AnswerNext([&focused](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Device Range"));
        if (auto* button = qobject_cast<QAbstractButton*>(dialog->focusWidget()))
            focused = button->text();
        QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    });
    std::vector<int> checked;
    harness.AnswerNext([&checked](QWidget* dialog) {
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Channels To Calibrate"));
        const QList<QCheckBox*> boxes = dialog->findChildren<QCheckBox*>();
        for (int i = 0; i < boxes.size(); ++i)
            if (boxes.at(i)->isChecked()) checked.push_back(i);
        dialog->close();
    });
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(focused, QStringLiteral("0-5V"));
    QCOMPARE(SpanVolts, 5);  // Enter took the focused range
    QCOMPARE(checked, (std::vector<int>{1, 3}));
    QVERIFY(ListedChannels.empty());
    QVERIFY(harness.App().Terminated());
}

QTEST_MAIN(DesktopRunTest)
#include "DesktopRunTest.moc"
