// "Write All Cal To Device": the table file, the uploads, the summary, and the failures.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "Harness.h"
#include "calibration/CalTable.h"
#include "platform/EventLog.h"
#include "program/MainUnit.h"
#include "program/WaitUnit.h"
#include "toolkit/RadioGroup.h"

namespace {

// Drives "Write All Cal To Device" and "Write DAC N" through the test Harness and checks what the
// operator and the board end up with. Each test starts trimming a range on a list of channels,
// queues an answer that records the next message box, clicks a button, and then checks the summary
// or failure report, the DACSetChannelCal uploads in the simulator's call log, the tables stored
// on the board and whether the forms remain shown. Failures come from simulator faults that refuse
// uploads or flip words, from an unusable table path, or from folders renamed away by onSleep
// between uploads. Entries gives the table the board should hold for a low/high pair, one
// CalTableEntry per table line.
std::vector<uint16_t> Entries(int32_t low, int32_t high) {
    std::vector<uint16_t> entries;
    for (int32_t i = 0; i < calibration::kCalTableLines; ++i)
        entries.push_back(static_cast<uint16_t>(calibration::CalTableEntry(low, high, i)));
    return entries;
}

}  // namespace

class WriteTest : public QObject {
    Q_OBJECT

  private slots:
    void writesEveryListedChannelAndEnds();
    void oneChannel();
    void refusedUploadsAreNotReportedAsWritten();
    void aFileThatCannotBeWrittenIsReportedLikeARefusal();
    void aFileFailureOnTheSecondChannel();
    void oneTableOfFreeSpaceIsEnough();
    void aTableTheBoardKeepsOtherwiseIsNotWritten();
    void aWriteTheJournalCannotNoteIsToldAsNotRecorded();
    void eachWritesOutcomeGoesToTheSystemsLog();
};

void WriteTest::writesEveryListedChannelAndEnds() {
    Harness harness;
    // The calibration points are set after StartTrimming: an ordinary pair, the full 0 to 0xFFFF
    // range, and the same range reversed.
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0, 1, 5});
    CalPoints[0] = {0x0248, 0xFE31};
    CalPoints[1] = {0, 0xFFFF};
    CalPoints[5] = {0xFFFF, 0};
    // Sleeps and calls from the set-up are cleared, so only the write's own are counted.
    harness.sleeps.clear();
    praxensim::ClearCallLog();

    QStringList estimates;
    std::vector<int> secondsAhead;
    std::vector<size_t> uploadsBeforeSleep;
    // At each sleep, samples the wait form's text, its estimate and the number of uploads made so
    // far.
    harness.onSleep = [&] {
        estimates << WaitForm->BlurbLabel->text();
        secondsAhead.push_back(SecondsAhead(estimates.back()));
        uploadsBeforeSleep.push_back(CallsOf("DACSetChannelCal").size());
    };
    SeenMessage summary;
    // Queued before the click, since the summary appears while click() is still running.
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
    QCOMPARE(summary.text, QStringLiteral("Cal written to 3 DACs:\n0, 1, 5"));
    QCOMPARE(summary.icon, int(QMessageBox::Information));
    // A full success hides both the main form and the wait form.
    QVERIFY(!form->isVisible());
    QVERIFY(!WaitForm->isVisible());

    const std::vector<praxensim::Call> uploads = CallsOf("DACSetChannelCal");
    QCOMPARE(uploads.size(), size_t{3});
    for (const praxensim::Call& call : uploads) QCOMPARE(call.text, CalFilePath);
    // One 1000 ms sleep per channel, each following its own upload.
    QCOMPARE(harness.sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
    QCOMPARE(uploadsBeforeSleep, (std::vector<size_t>{1, 2, 3}));
    // 162, 108 and 54 quarter seconds.
    QCOMPARE(estimates.size(), 3);
    // Row i expects (3 - i) * 54 quarter seconds within 6: for i = 0 that is 162, so an estimate
    // of 40 seconds (160) passes.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::abs(secondsAhead[static_cast<size_t>(i)] * 4 - (3 - i) * 54) <= 6,
                 qPrintable(estimates[i]));

    // Each channel got its own table; each file was removed once uploaded.
    QCOMPARE(*praxensim::StoredTable(0, 0), Entries(0x0248, 0xFE31));
    QCOMPARE(*praxensim::StoredTable(0, 1), Entries(0, 0xFFFF));
    QCOMPARE(*praxensim::StoredTable(0, 5), Entries(0xFFFF, 0));
    // The table file no longer exists after the last upload.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(CalFilePath)));
}

void WriteTest::oneChannel() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {7});
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    // A single channel gives "DAC" without the plural.
    QCOMPARE(summary.text, QStringLiteral("Cal written to 1 DAC:\n7"));
}

void WriteTest::refusedUploadsAreNotReportedAsWritten() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 3});
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::UploadFails, true));
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();

    QCOMPARE(report.icon, int(QMessageBox::Warning));
    // The report names both channels and a status, and does not claim them as written.
    QVERIFY2(report.text.contains("2") && report.text.contains("3"), qPrintable(report.text));
    QVERIFY2(report.text.contains("status 0x"), qPrintable(report.text));
    QVERIFY2(!report.text.startsWith("Cal written to 2"), qPrintable(report.text));
    QVERIFY(form->isVisible());
    QCOMPARE(*praxensim::StoredTable(0, 2)->begin(), uint16_t{0});  // still the identity

    // Once the board takes them, another click writes both.
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::UploadFails, false));
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    QCOMPARE(summary.text, QStringLiteral("Cal written to 2 DACs:\n2, 3"));
    QVERIFY(!form->isVisible());
    // The retried write stores the table built from channel 2's points.
    QCOMPARE(*praxensim::StoredTable(0, 2), Entries(CalPoints[2].Low, CalPoints[2].High));
}

void WriteTest::aFileThatCannotBeWrittenIsReportedLikeARefusal() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {4, 5});
    // A missing folder makes the table file impossible to create, so no channel is uploaded.
    CalFilePath = harness.Dir().toStdString() + "/missing/Cal.txt";
    praxensim::ClearCallLog();
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(report.caption, QStringLiteral("Cal Not Written"));
    QCOMPARE(report.icon, int(QMessageBox::Warning));
    const QString error =
        "Cannot create file " + QString::fromStdString(CalFilePath) + ": No such file or directory";
    // Each channel's line carries the same creation error.
    QVERIFY2(report.text.contains("DAC 4: " + error), qPrintable(report.text));
    QVERIFY2(report.text.contains("DAC 5: " + error), qPrintable(report.text));
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{0});
    QVERIFY(form->isVisible());
    QVERIFY(!WaitForm->isVisible());
}

void WriteTest::aFileFailureOnTheSecondChannel() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {4, 5});
    praxensim::ClearCallLog();
    // The folder goes while the first table is being taken, so the second cannot be written.
    const QString folder = QFileInfo(QString::fromStdString(CalFilePath)).path();
    // The first sleep follows the first upload, so renaming the folder then makes only channel 5's
    // file fail.
    harness.onSleep = [&] { QDir().rename(folder, folder + "-gone"); };
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(report.caption, QStringLiteral("Cal Not Written"));
    // The partial success comes first, followed by the failure lines.
    QVERIFY2(report.text.startsWith("Cal written to 1 DAC:\n4\n"), qPrintable(report.text));
    QVERIFY2(report.text.contains("DAC 5: Cannot create file "), qPrintable(report.text));
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{1});
    QCOMPARE(*praxensim::StoredTable(0, 4), Entries(CalPoints[4].Low, CalPoints[4].High));
    QVERIFY(form->isVisible());
    QVERIFY(!WaitForm->isVisible());
    QDir().rename(folder + "-gone", folder);
}

void WriteTest::oneTableOfFreeSpaceIsEnough() {
    // Run by ctest under its own mount namespace with a tmpfs that holds one table and a
    // little more, but not two.
    const QByteArray small = qgetenv("PRAXEN_SMALL_TMPDIR");
    // Skipped unless the small tmpfs has been provided.
    if (small.isEmpty()) QSKIP("needs PRAXEN_SMALL_TMPDIR (see tests/program/CMakeLists.txt)");
    Harness harness;
    // TMPDIR is set before StartTrimming, which is when CalFilePath is chosen under it.
    qputenv("TMPDIR", small);
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0, 1, 2});
    QVERIFY(CalFilePath.starts_with(small.toStdString()));
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
    // Three tables fit in a space that holds only one, since each table file is removed before the
    // next is written.
    QCOMPARE(summary.text, QStringLiteral("Cal written to 3 DACs:\n0, 1, 2"));
    for (uint32_t channel : {0u, 1u, 2u})
        QCOMPARE(*praxensim::StoredTable(0, channel),
                 Entries(CalPoints[channel].Low, CalPoints[channel].High));
}

void WriteTest::aTableTheBoardKeepsOtherwiseIsNotWritten() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {3, 6});
    // With FlipsWord the board holds a different word, which each channel's report names with its
    // entry.
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::FlipsWord, true));
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();

    QCOMPARE(report.caption, QStringLiteral("Cal Not Written"));
    for (const int channel : {3, 6})
        QVERIFY2(report.text.contains(QStringLiteral("DAC %1: the board holds 0x").arg(channel)),
                 qPrintable(report.text));
    QVERIFY2(report.text.contains("at entry 0x1234"), qPrintable(report.text));
    QVERIFY2(!report.text.startsWith("Cal written"), qPrintable(report.text));
    QVERIFY(form->isVisible());
}

void WriteTest::aWriteTheJournalCannotNoteIsToldAsNotRecorded() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 3});
    // The run's folder goes during the first upload: its "verified" cannot be written.
    const QString folder = QString::fromStdString(RunFolder());
    praxensim::ClearCallLog();
    harness.onSleep = [&] { QDir().rename(folder, folder + "-gone"); };
    SeenMessage report;
    harness.AnswerNext(ReadMessage(report));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(report.caption, QStringLiteral("Cal Not Written"));
    QVERIFY2(report.text.contains("DAC 2 is written, but not recorded: the run's journal could "
                                  "not be written (Cannot create file "),
             qPrintable(report.text));
    QVERIFY2(report.text.contains("DAC 3: not uploaded"), qPrintable(report.text));
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{1});
    QDir().rename(folder + "-gone", folder);
}

// After "Write All Cal To Device" and "Write DAC N": one event each, the channels in it,
// worded as praxen-cal's runs are.
void WriteTest::eachWritesOutcomeGoesToTheSystemsLog() {
    Harness harness;
    std::vector<std::pair<platform::EventKind, std::string>> events;
    // Collects every event the program logs until the hook is reset.
    platform::SetEventHook([&events](platform::EventKind kind, const std::string& text) {
        events.emplace_back(kind, text);
    });
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {2, 5});
    QVERIFY(events.empty());  // the set-up is no write

    QVERIFY(praxensim::SetFault(0, praxensim::Fault::UploadFails, true));
    SeenMessage partly;
    harness.AnswerNext(ReadMessage(partly));
    form->WriteAllButton->click();
    QVERIFY(praxensim::SetFault(0, praxensim::Fault::UploadFails, false));
    // Index 1 of the channel radios is channel 5, the second of {2, 5}.
    form->DACRadios->SetItemIndex(1);
    // CloseDialog dismisses the success message of each remaining write.
    harness.AnswerNext(CloseDialog());
    form->WriteOneButton->click();
    harness.AnswerNext(CloseDialog());
    form->WriteAllButton->click();
    // Reset before the checks so the hook stops writing into the local vector it captured.
    platform::SetEventHook({});

    QCOMPARE(partly.caption, QStringLiteral("Cal Not Written"));
    // One event per click: the failed Write All, Write DAC 5, and the successful Write All.
    QCOMPARE(events.size(), size_t{3});
    QCOMPARE(events[0].first, platform::EventKind::Error);
    const std::string& failed = events[0].second;
    // Both refused channels appear, joined by "; ", and the text ends with a full stop.
    QVERIFY2(failed.starts_with("praxen-abscal Write All Cal To Device failed: DAC 2 not written: "
                                "status 0x") &&
                 failed.find("; DAC 5 not written: status 0x") != std::string::npos &&
                 failed.ends_with("."),
             failed.c_str());
    QCOMPARE(events[1].first, platform::EventKind::Information);
    QCOMPARE(events[1].second, std::string("praxen-abscal Write DAC 5 ended well: DAC 5 written."));
    QCOMPARE(events[2].first, platform::EventKind::Information);
    QCOMPARE(events[2].second,
             std::string("praxen-abscal Write All Cal To Device ended well: DACs 2, 5 written."));
}

QTEST_MAIN(WriteTest)
#include "WriteTest.moc"
