// A run that ended after the clearing (the program killed, its display gone): the next
// start asks to put the channels' backup back. "Yes" (the default) uploads it and the run
// goes on; "No" leaves the journal for the next start; a run that ended as the user chose
// leaves nothing to ask.
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Harness.h"
#include "procedure/Journal.h"
#include "procedure/Recovery.h"
#include "procedure/Restore.h"
#include "program/MainUnit.h"

namespace {

std::string Hash(uint32_t channel) {
    return procedure::TableSha256(*praxensim::StoredTable(0, channel));
}

bool Unfinished() {
    return !procedure::ReadSlotJournals(procedure::RunsFolder(), 0).Unfinished().empty();
}

// Answers the recovery question with `button`, noting its text and default button.
Harness::Answer AnswerRecovery(QMessageBox::StandardButton button, QString& text,
                               bool& yesIsDefault) {
    return [button, &text, &yesIsDefault](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        text = box->text();
        yesIsDefault = box->defaultButton() == box->button(QMessageBox::Yes);
        box->button(button)->click();
    };
}

}  // namespace

class RecoveryTest : public QObject {
    Q_OBJECT

  private slots:
    void afterAKillTheNextStartOffersTheBackup_data();
    void afterAKillTheNextStartOffersTheBackup();
    void aRunEndedAsChosenLeavesNothingToAsk();
    void aNewerWrittenTableIsNeverOfferedBack();
    void aJournalThatCannotBeReadIsTold();
    void anotherBoardInTheSlotIsToldAndGetsNothing();
};

void RecoveryTest::afterAKillTheNextStartOffersTheBackup_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes uploads the backup") << true;
    QTest::newRow("No leaves the journal") << false;
}

void RecoveryTest::afterAKillTheNextStartOffersTheBackup() {
    QFETCH(bool, yes);
    Harness harness;
    const std::string before1 = Hash(1);
    const std::string before2 = Hash(2);
    harness.StartTrimming(QStringLiteral("±10V"), {1, 2});
    QVERIFY(Hash(1) != before1 && Hash(2) != before2);
    // The process dies: no close, no question; its journal object and lock go with it.
    ResetRunState();
    QVERIFY(Unfinished());

    QString question;
    bool yesIsDefault = false;
    harness.AnswerNext(
        AnswerRecovery(yes ? QMessageBox::Yes : QMessageBox::No, question, yesIsDefault));
    harness.AnswerNext(CloseDialog());  // then the range dialog: the program ends
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(question, QStringLiteral("The last run on the board in slot 0 ended before it was "
                                      "done: DACs 1, 2 may be without calibration. Upload their "
                                      "backup now?"));
    QVERIFY(yesIsDefault);
    if (yes) {
        QCOMPARE(Hash(1), before1);
        QCOMPARE(Hash(2), before2);
        QVERIFY(!Unfinished());
    } else {
        QVERIFY(Hash(1) != before1);
        QVERIFY(Unfinished());  // for the next start
    }
}

void RecoveryTest::aRunEndedAsChosenLeavesNothingToAsk() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("0-10V"), {4});
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
    QVERIFY(!Unfinished());
}

void RecoveryTest::aNewerWrittenTableIsNeverOfferedBack() {
    Harness harness;
    harness.StartTrimming(QStringLiteral("±10V"), {0});
    ResetRunState();  // killed while DAC 0 is cleared
    QString question;
    bool yesIsDefault = false;
    harness.AnswerNext(AnswerRecovery(QMessageBox::No, question, yesIsDefault));
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0});
    QVERIFY(!question.isEmpty());
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
    const std::string written = Hash(0);
    ResetRunState();  // the program ended

    QString asked;
    harness.AnswerNext([&asked](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) asked = box->text();
        dialog->close();  // the range dialog: the program ends
    });
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QVERIFY2(asked.isEmpty(), qPrintable(asked));
    QCOMPARE(Hash(0), written);
    QVERIFY(!Unfinished());  // the old journal is closed
}

void RecoveryTest::aJournalThatCannotBeReadIsTold() {
    Harness harness;
    harness.StartTrimming(QStringLiteral("±10V"), {3});
    ResetRunState();
    const procedure::JournalRecord killed =
        procedure::ReadSlotJournals(procedure::RunsFolder(), 0).Unfinished().at(0);
    const std::string path = killed.folder + "/" + procedure::kJournalFile;
    QFile file(QString::fromStdString(path));
    QVERIFY(file.resize(file.size() / 2));

    SeenMessage told;
    harness.AnswerNext(ReadMessage(told));
    harness.AnswerNext(CloseDialog());  // then the range dialog: the program ends
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QVERIFY2(told.text.contains(QString::fromStdString(path)), qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("cannot be read")), qPrintable(told.text));
    QCOMPARE(told.icon, static_cast<int>(QMessageBox::Warning));
}

void RecoveryTest::anotherBoardInTheSlotIsToldAndGetsNothing() {
    Harness harness;
    harness.StartTrimming(QStringLiteral("±10V"), {1});
    ResetRunState();
    QVERIFY(praxensim::RemoveBoard(0));
    QVERIFY(praxensim::AddBoard(0, 0x8072));
    const std::string held = Hash(1);
    praxensim::ClearCallLog();

    SeenMessage told;
    harness.AnswerNext(ReadMessage(told));
    harness.AnswerNext(CloseDialog());  // then the range dialog: the program ends
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QVERIFY2(told.text.contains(QStringLiteral("changed the board with product ID 0x8070")),
             qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral("has product ID 0x8072")), qPrintable(told.text));
    QVERIFY(CallsOf("DACSetChannelCal").empty());
    QCOMPARE(Hash(1), held);
    QVERIFY(Unfinished());  // kept for its own board
}

QTEST_MAIN(RecoveryTest)
#include "RecoveryTest.moc"
