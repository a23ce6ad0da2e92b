// A run that ended after the clearing (the program killed, its display gone): the next
// start asks to put the channels' backup back. "Yes" (the default) uploads it and the run
// goes on; "No" leaves the journal for the next start; a run that ended as the user chose
// leaves nothing to ask.
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <vector>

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
    QTest::addColumn<std::vector<int>>("channels");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("confirmation");
    const QString two = QStringLiteral(
        "The last run on the board in slot 0 ended before it was done: DACs 1, 2 may be without "
        "calibration. Upload their backup now?");
    QTest::newRow("Yes uploads the backup")
        << true << std::vector<int>{1, 2} << two
        << QStringLiteral(
               "The backup of DACs 1, 2 was uploaded to the board in slot 0: their "
               "calibration is as it was before the run that ended.");
    QTest::newRow("No leaves the journal") << false << std::vector<int>{1, 2} << two << QString();
    QTest::newRow("one DAC is its")
        << true << std::vector<int>{3}
        << QStringLiteral(
               "The last run on the board in slot 0 ended before it was done: DAC 3 "
               "may be without calibration. Upload its backup now?")
        << QStringLiteral(
               "The backup of DAC 3 was uploaded to the board in slot 0: its "
               "calibration is as it was before the run that ended.");
}

void RecoveryTest::afterAKillTheNextStartOffersTheBackup() {
    QFETCH(bool, yes);
    QFETCH(std::vector<int>, channels);
    QFETCH(QString, question);
    QFETCH(QString, confirmation);
    Harness harness;
    std::vector<std::string> before;
    for (const int channel : channels) before.push_back(Hash(channel));
    harness.StartTrimming(QStringLiteral("±10V"), channels);
    for (size_t i = 0; i < channels.size(); ++i) QVERIFY(Hash(channels[i]) != before[i]);
    // The process dies: no close, no question; its journal object and lock go with it.
    ResetRunState();
    QVERIFY(Unfinished());

    QString asked;
    bool yesIsDefault = false;
    harness.AnswerNext(
        AnswerRecovery(yes ? QMessageBox::Yes : QMessageBox::No, asked, yesIsDefault));
    SeenMessage confirmed;
    if (yes) harness.AnswerNext(ReadMessage(confirmed));
    harness.AnswerNext(CloseDialog());  // then the range dialog: the program ends
    harness.StartRun();
    QVERIFY(harness.AllAnswered());
    QCOMPARE(asked, question);
    QVERIFY(yesIsDefault);
    QCOMPARE(confirmed.text, confirmation);
    for (size_t i = 0; i < channels.size(); ++i) {
        if (yes)
            QCOMPARE(Hash(channels[i]), before[i]);
        else
            QVERIFY(Hash(channels[i]) != before[i]);
    }
    QCOMPARE(Unfinished(), !yes);  // a refused recovery stays for the next start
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
