// "Write All Cal To Device": the table file, the uploads, the summary, and the failures.

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <span>

#include "CalTable.h"
#include "Harness.h"
#include "MainUnit.h"
#include "RadioGroup.h"
#include "WaitUnit.h"

namespace {

std::string ExpectedTable(int32_t low, int32_t high) {
    std::string text(calibration::kCalTableBytes, '\0');
    calibration::FillCalTable(
        low, high, std::span<char, calibration::kCalTableBytes>(text.data(), text.size()));
    return text;
}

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
    void aFileThatCannotBeWrittenStopsTheWrite();
};

void WriteTest::writesEveryListedChannelAndEnds() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {0, 1, 5});
    CalPoints[0] = {0x0248, 0xFE31};
    CalPoints[1] = {0, 0xFFFF};
    CalPoints[5] = {0xFFFF, 0};
    harness.sleeps.clear();
    praxensim::ClearCallLog();

    QStringList estimates;
    std::vector<int> secondsAhead;
    std::vector<size_t> uploadsBeforeSleep;
    harness.onSleep = [&] {
        estimates << WaitForm->BlurbLabel->text();
        secondsAhead.push_back(SecondsAhead(estimates.back()));
        uploadsBeforeSleep.push_back(CallsOf("DACSetChannelCal").size());
    };
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
    QCOMPARE(summary.text, QStringLiteral("Cal written to 3 DACs:\n0, 1, 5"));
    QCOMPARE(summary.icon, int(QMessageBox::Information));
    QVERIFY(!form->isVisible());
    QVERIFY(!WaitForm->isVisible());

    const std::vector<praxensim::Call> uploads = CallsOf("DACSetChannelCal");
    QCOMPARE(uploads.size(), size_t{3});
    for (const praxensim::Call& call : uploads) QCOMPARE(call.text, CalFilePath);
    QCOMPARE(harness.sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
    QCOMPARE(uploadsBeforeSleep, (std::vector<size_t>{1, 2, 3}));
    // 162, 108 and 54 quarter seconds.
    QCOMPARE(estimates.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(std::abs(secondsAhead[static_cast<size_t>(i)] * 4 - (3 - i) * 54) <= 6,
                 qPrintable(estimates[i]));

    // Each channel got its own table; the file holds the last one.
    QCOMPARE(*praxensim::StoredTable(0, 0), Entries(0x0248, 0xFE31));
    QCOMPARE(*praxensim::StoredTable(0, 1), Entries(0, 0xFFFF));
    QCOMPARE(*praxensim::StoredTable(0, 5), Entries(0xFFFF, 0));
    QFile file(QString::fromStdString(CalFilePath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toStdString(), ExpectedTable(0xFFFF, 0));
}

void WriteTest::oneChannel() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {7});
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));
    form->WriteAllButton->click();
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
    QCOMPARE(*praxensim::StoredTable(0, 2), Entries(CalPoints[2].Low, CalPoints[2].High));
}

void WriteTest::aFileThatCannotBeWrittenStopsTheWrite() {
    Harness harness;
    TMainForm* form = harness.StartTrimming(QStringLiteral("±10V"), {4, 5});
    CalFilePath = harness.Dir().toStdString() + "/missing/Cal.txt";
    praxensim::ClearCallLog();
    SeenMessage error;
    harness.AnswerNext(ReadMessage(error));
    form->WriteAllButton->click();

    QVERIFY(harness.AllAnswered());
    QCOMPARE(error.icon, int(QMessageBox::Critical));
    QCOMPARE(error.text, "Cannot create file " + QString::fromStdString(CalFilePath) + ".");
    QCOMPARE(CallsOf("DACSetChannelCal").size(), size_t{0});
    QVERIFY(form->isVisible());
}

QTEST_MAIN(WriteTest)
#include "WriteTest.moc"
