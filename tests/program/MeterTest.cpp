// The Meter window against the simulated board and the simulated meter (praxen-sim
// serve-meter, on the test's own bench): the live reading, "Correct From Meter", "Trim All
// Automatically" and the record after the write, checked afterwards by new processes.

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

#include "Harness.h"
#include "MeterBench.h"
#include "SimMeterProcess.h"
#include "calibration/Counts.h"
#include "calibration/Fit.h"
#include "calibration/Millivolts.h"
#include "calibration/Ranges.h"
#include "program/BenchMeter.h"
#include "program/MainUnit.h"
#include "program/MeterUnit.h"
#include "record/Filing.h"
#include "record/RunRecord.h"
#include "toolkit/RadioGroup.h"

namespace {

// The slot that holds every channel these tests drive; it goes into the "slot:channel" arguments
// for new processes and into every praxensim::MeterVolts query, so all of them must agree on it.
constexpr uint32_t kSlot = 0;
// One count is the 20 V span split into 65535 steps, about 305.18 µV, so a voltage error divided
// by it is an error in counts; for example, 0.61 mV off is about 2 counts.
constexpr double kCountVolts = 20.0 / 65535;  // ±10V
// The simulated meter rounds to 10 µV on its 10 V range.
constexpr double kResolutionVolts = 10e-6;

// Selects the DAC item and the level, as clicks would.
void Drive(TMainForm* form, int item, int level) {
    // The item is a position in the list of chosen channels, not a DAC number. With channels {2,
    // 9}, item 0 drives DAC 2 and item 1 drives DAC 9. The item is set before the level, as a
    // technician would click them.
    form->DACRadios->SetItemIndex(item);
    form->LevelRadios->SetItemIndex(level);
}

// The live point once it holds at least `readings` readings of the output driven now.
bool WaitForLivePoint(int readings) {
    // LivePoint is checked for null on every poll, because there is no point until the first
    // reading of the driven output arrives. The call returns false if the count is not reached
    // within the 10000 limit.
    return Harness::WaitUntil(
        [&] { return MeterForm->LivePoint() && MeterForm->LivePoint()->readings >= readings; },
        10000);
}

// What a new praxen-sim process reads on the channel at `code` through its calibration.
double ReadThroughNewProcesses(const Harness& harness, int channel, uint16_t code) {
    // Both commands run as separate processes that share only the bench folder, so the value shows
    // what the stored calibration does, not this process's memory.
    const std::string bench = harness.BenchDir().toStdString();
    // For example, channel 5 becomes "0:5".
    const std::string where = std::to_string(kSlot) + ":" + std::to_string(channel);
    // The code goes out as four upper-case hex digits, for example 32768 as "0x8000". The meter is
    // read only after this process has finished driving the output.
    metertest::RunTool(PRAXEN_SIM_EXE, bench,
                       {"output", where, QString::asprintf("0x%04X", code).toStdString()});
    const std::string line = metertest::RunTool(PRAXEN_SIM_EXE, bench, {"meter", where});
    // std::stod takes the leading number of the tool's line and throws if the line does not start
    // with one.
    return std::stod(line);
}

// Points well away from the right ones, as a technician's first guess: a fit must move them.
void Detune(const std::vector<int>& channels) {
    for (int channel : channels) {
        // Low moves up 40 and High moves down 40, so both points move inward. A trim that left a
        // channel alone would show as unchanged points. CalPoints is indexed by DAC number.
        CalPoints[static_cast<size_t>(channel)].Low += 40;
        CalPoints[static_cast<size_t>(channel)].High -= 40;
    }
}

QString ReadFile(const QString& path) {
    QFile file(path);
    // A file that cannot be opened gives an empty string, so the caller's contains or startsWith
    // check fails instead of the test stopping here.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

// Each private slot is one test case that QTest runs in turn. openUrl is a public slot so that
// QDesktopServices can call it by name once it is registered as the "file" URL handler.
class MeterTest : public QObject {
    Q_OBJECT

  public slots:
    // Keeps the URL instead of opening a viewer, so the test can check which report "Show Report"
    // asked to open.
    void openUrl(const QUrl& url) { opened = url; }

  private slots:
    void theReadingFollowsTheDrivenChannelAndLevel();
    void correctFromMeterMovesThePointAsTheTypedErrorWould();
    void trimAllThenWriteLeavesEveryChannelWithinOneCount();
    void aMeterFaultMidTrimIsToldAndLeavesTheRestUnchanged();
    void escapeStopsTheTrimAfterTheCurrentChannel();
    void theMainWindowTakesAClickWhileAReadingIsUnderWay();
    void withoutSwitchTheTechnicianIsAskedToMoveTheLeads();
    void aMeterThatDoesNotAnswerEndsTheProgramBeforeAnyChange();
    void aMeterOfTheRegisterByItsName();
    void withoutMeterThereIsNoMeterWindow();
    void aSwitchTheMeterRowLacksIsRefusedAtStart();
    void aDeadMeterIsToldAsLostAndReconnectBringsItBack();
    void theMeterWindowFollowsTrimAll();
    void correctFromMeterShowsTheBusySign();
    void writeOneDacTellsItsAsLeftAndTheRunGoesOn();

  private:
    QUrl opened;
};

void MeterTest::theReadingFollowsTheDrivenChannelAndLevel() {
    // A new bench for each case gives a fresh harness and its own meter server. Its destructor
    // resets the meter run and clears MeterOption, so the next case starts without a meter.
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {2, 9});
    QVERIFY(MeterForm != nullptr);
    QVERIFY(MeterForm->isVisible());
    QVERIFY(MeterForm->IdentityLabel->text().contains(QStringLiteral("SIM-DMM")));
    // Beside the main window, not over it.
    QVERIFY(!MeterForm->frameGeometry().intersects(form->frameGeometry()));

    struct Case {
        int item;
        int channel;
        int level;
        double nominal;
    };
    // Item 0 is DAC 2 and item 1 is DAC 9, in the order they were passed to StartTrimming. Max,
    // Min and Mid have nominals of +10, −10 and 0 V.
    const Case cases[] = {{0, 2, calibration::kLevelMax, 10.0},
                          {1, 9, calibration::kLevelMin, -10.0},
                          {1, 9, calibration::kLevelMax, 10.0},
                          {0, 2, calibration::kLevelMid, 0.0}};
    for (const Case& c : cases) {
        Drive(form, c.item, c.level);
        // Two readings, so the point is measured on the newly driven output and not left over from
        // the previous case.
        QVERIFY(WaitForLivePoint(2));
        const procedure::VerifyPoint& p = *MeterForm->LivePoint();
        // The simulator's own value for the output is the truth that the window's figures are held
        // to.
        const double truth = *praxensim::MeterVolts(kSlot, static_cast<uint32_t>(c.channel));
        QVERIFY2(std::fabs(p.measured - truth) <= kResolutionVolts,
                 qPrintable(QString::asprintf("channel %d: %.6f against %.6f", c.channel,
                                              p.measured, truth)));
        QCOMPARE(p.nominal, c.nominal);
        // The error is truth minus nominal. For example, 10.00031 V read at Max gives an error of
        // 0.00031 V.
        QVERIFY(std::fabs(p.errorVolts - (truth - c.nominal)) <= kResolutionVolts);
        // The tolerance is one meter step in counts: 10 µV / 305.18 µV ≈ 0.033 count. An error of
        // 0.00031 V is about 1.016 counts.
        QVERIFY(std::fabs(p.errorCounts - (truth - c.nominal) / kCountVolts) <=
                kResolutionVolts / kCountVolts);
        QVERIFY(MeterForm->OutputLabel->text().startsWith(QStringLiteral("DAC %1").arg(c.channel)));
        QVERIFY2(MeterForm->ErrorLabel->text().contains(QStringLiteral("mV")),
                 qPrintable(MeterForm->ErrorLabel->text()));
        // Correct From Meter takes one side: not at Mid.
        QCOMPARE(MeterForm->CorrectButton->isEnabled(), c.level != calibration::kLevelMid);
    }
}

// The loop runs twice: the High side is corrected with Alt+C in the main window, and the Low side
// with Return in the Meter window.
void MeterTest::correctFromMeterMovesThePointAsTheTypedErrorWould() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {4});
    for (const int level : {calibration::kLevelMax, calibration::kLevelMin}) {
        const bool high = level == calibration::kLevelMax;
        Drive(form, 0, level);
        // A reference, so after each correction the variable holds the point the program wrote
        // into CalPoints.
        int32_t& point = high ? CalPoints[4].High : CalPoints[4].Low;
        // Well away from the right point, as a first try by hand would leave it.
        point += 37;
        // Drives channel 4 again after the edit, so the board and the meter see the point moved by
        // 37.
        form->OutputLevel(4);
        // The correction from the earlier pass, if any. Comparing codes below proves that this key
        // press made a new one.
        const std::optional<procedure::VerifyPoint> earlier = MeterForm->LastCorrection();
        const int32_t before = point;
        const double nominal = high ? 10.0 : -10.0;
        const double truthBefore = *praxensim::MeterVolts(kSlot, 4) - nominal;

        // Alt+C from the main window, where the technician trims; Enter in the Meter window.
        if (high)
            QTest::keyClick(form, Qt::Key_C, Qt::AltModifier);
        else
            QTest::keyClick(MeterForm, Qt::Key_Return);
        QVERIFY(MeterForm->LastCorrection().has_value());
        QVERIFY(!earlier || earlier->code != MeterForm->LastCorrection()->code);
        const procedure::VerifyPoint measured = *MeterForm->LastCorrection();
        QVERIFY(measured.readings >= 2);
        QVERIFY(std::fabs(measured.errorVolts - truthBefore) <= kResolutionVolts);
        const int32_t corrected = point;
        // The meter path must give exactly the point that ApplyMvCorrection gives from the earlier
        // point and the measured error in millivolts.
        QCOMPARE(corrected, calibration::ApplyMvCorrection(before, measured.errorVolts * 1000, 20));
        // Undoing the +37 should land within 4 counts of the point before the offset.
        QVERIFY(std::abs(corrected - (before - 37)) <= 4);  // the factory points are close
        // The board got it, and the output is now within a count of the level.
        QVERIFY(std::fabs(*praxensim::MeterVolts(kSlot, 4) - nominal) <= kCountVolts);

        // Typing the same error and clicking "Correct mV Error" gives the same point.
        point = before;
        QLineEdit* edit = high ? form->mVErrorEditHi : form->mVErrorEditLo;
        // 17 significant digits let the double round-trip through the text, so the typed path gets
        // the same error as the meter path.
        edit->setText(QString::number(measured.errorVolts * 1000, 'g', 17));
        (high ? form->mVErrorButtonHi : form->mVErrorButtonLo)->click();
        // Both paths must agree exactly, not just within a count.
        QCOMPARE(point, corrected);
    }
}

void MeterTest::trimAllThenWriteLeavesEveryChannelWithinOneCount() {
    MeterBench bench;
    // Set before StartTrimming so the Meter window's asset label can name BENCH-7 when it opens.
    MeterOption->history.asset = "BENCH-7";  // the history is the test's own state folder's
    const std::vector<int> channels{0, 5, 11};
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), channels);
    QVERIFY2(MeterForm->AssetLabel->text().startsWith(
                 QStringLiteral("BENCH-7: no calibration in the history")),
             qPrintable(MeterForm->AssetLabel->text()));
    Detune(channels);
    // auto deduces a value type, so this is a copy of the detuned points to compare against after
    // the trim.
    const auto before = CalPoints;
    // The checks right after the click rely on the whole trim having finished when click()
    // returns.
    MeterForm->TrimAllButton->click();
    QVERIFY2(MeterForm->StatusLabel->text().contains(QStringLiteral("0, 5, 11")),
             qPrintable(MeterForm->StatusLabel->text()));
    for (int channel : channels) {
        const TCalPoint& p = CalPoints[static_cast<size_t>(channel)];
        // A channel passes if either of its points moved.
        QVERIFY(p.Low != before[static_cast<size_t>(channel)].Low ||
                p.High != before[static_cast<size_t>(channel)].High);
    }
    // The main window shows the trimmed points of the channel it drives.
    QCOMPARE(form->CalCountEditHi->text(),
             QString::fromStdString(calibration::FormatCount(CalPoints[0].High)));

    // While "Write All" runs, file URLs go to openUrl. The handler is removed again right after
    // the write.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QString summary;
    bench.harness.AnswerNext([&summary](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        summary = box->text();
        // Returning the void result of click() ends the answer, so QFAIL is reached only if the
        // box has no "Show Report" button.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Show Report")) return button->click();
        QFAIL("no Show Report button");
    });
    form->WriteAllButton->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY2(summary.startsWith(QStringLiteral("Cal written to 3 DACs:\n0, 5, 11\nReport: ")),
             qPrintable(summary));
    // Everything after "Report: " is the report's path.
    const QString report = summary.section(QStringLiteral("Report: "), 1);
    QVERIFY(QFileInfo::exists(report));
    QCOMPARE(opened, QUrl::fromLocalFile(report));
    QVERIFY(ReadFile(report).contains(QStringLiteral("adjustment at the desktop program")));
    const QString folder = QFileInfo(report).path();
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/RUN.csv")));
    QVERIFY(ReadFile(folder + QStringLiteral("/report.pdf")).startsWith(QStringLiteral("%PDF")));
    const record::Run run =
        record::FromJson(ReadFile(folder + QStringLiteral("/RUN.json")).toStdString());
    QCOMPARE(QString::fromStdString(run.command), QStringLiteral("desktop"));
    QCOMPARE(run.channels.size(), channels.size());
    // Stored in the history under its asset, read back through the store.
    QCOMPARE(QString::fromStdString(run.item.asset), QStringLiteral("BENCH-7"));
    // No pending marker in the run folder means the history entry was stored, not left for later.
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/HISTORY-PENDING")));
    const QString status = QString::fromStdString(record::AssetStatus(MeterOption->history));
    QVERIFY2(status.startsWith(QStringLiteral("BENCH-7: last calibrated ")), qPrintable(status));
    QCOMPARE(MeterForm->AssetLabel->text(), status);

    // Afterwards, from new processes: every channel within a count at 1, 50 and 99 %, and
    // the record's as-left errors there say the same.
    const calibration::OutputRange& range = *calibration::FindRange("±10V");
    for (int channel : channels) {
        const record::RunChannel* recorded = nullptr;
        // Searches the recorded channels for this DAC. If none matches, the pointer stays null and
        // the next check fails.
        for (const record::RunChannel& c : run.channels)
            if (c.channel == static_cast<uint32_t>(channel)) recorded = &c;
        QVERIFY(recorded != nullptr);
        QCOMPARE(QString::fromStdString(recorded->action), QStringLiteral("calibrated"));
        QVERIFY(QFileInfo::exists(
            QString::fromStdString(run.backupFolder + "/" + recorded->backupFile)));
        for (const double percent : {1.0, 50.0, 99.0}) {
            const uint16_t code = calibration::CodeAtPercent(percent);
            // The error is in counts: (read − nominal) / 305.18 µV. For example, 0.2 mV high gives
            // about 0.66 count, within the limit of 1.
            const double error = (ReadThroughNewProcesses(bench.harness, channel, code) -
                                  calibration::NominalVolts(range, code)) /
                                 kCountVolts;
            QVERIFY2(std::fabs(error) <= 1.0,
                     qPrintable(QString::asprintf("channel %d at %g %%: %.2f counts", channel,
                                                  percent, error)));
            const record::RunPoint* point = nullptr;
            for (const record::RunPoint& p : run.points)
                if (p.channel == static_cast<uint32_t>(channel) && p.phase == "as-left" &&
                    p.code == code)
                    point = &p;
            QVERIFY(point != nullptr);
            // The as-left error in the record must agree with the fresh reading to 0.1 count.
            QVERIFY2(std::fabs(point->errorCounts - error) <= 0.1,
                     qPrintable(QString::asprintf("recorded %.2f, checked %.2f", point->errorCounts,
                                                  error)));
        }
        bool foundAsFound = false;
        // The record must also hold at least one as-found point for the channel.
        for (const record::RunPoint& p : run.points)
            foundAsFound |= p.channel == static_cast<uint32_t>(channel) && p.phase == "as-found";
        QVERIFY(foundAsFound);
    }
}

void MeterTest::aMeterFaultMidTrimIsToldAndLeavesTheRestUnchanged() {
    MeterBench bench;
    bench.harness.StartTrimming(QStringLiteral("±10V"), {1, 2, 3});
    Detune({1, 2, 3});
    const auto before = CalPoints;
    // Once the first channel has its points, the meter hangs up at every reading.
    bench.harness.onSleep = [&] {
        if (CalPoints[1].Low != before[1].Low || CalPoints[1].High != before[1].High)
            praxensim::SetMeterFault(praxensim::MeterFault::Close, true);
    };
    SeenMessage told;
    bench.harness.AnswerNext(ReadMessage(told));
    MeterForm->TrimAllButton->click();
    // The hook is cleared and the fault turned off right after the trim, so neither stays in place
    // for the checks or for later cases.
    bench.harness.onSleep = {};
    praxensim::SetMeterFault(praxensim::MeterFault::Close, false);

    QVERIFY(bench.harness.AllAnswered());
    QCOMPARE(told.icon, int(QMessageBox::Critical));
    // The failure shows up at DAC 2, the channel after the one that was fitted, and the message
    // must name it.
    QVERIFY2(told.text.contains(QStringLiteral("DAC 2")), qPrintable(told.text));
    QVERIFY(CalPoints[1].Low != before[1].Low || CalPoints[1].High != before[1].High);
    for (size_t channel : {size_t{2}, size_t{3}}) {
        QCOMPARE(CalPoints[channel].Low, before[channel].Low);
        QCOMPARE(CalPoints[channel].High, before[channel].High);
    }
    // After the failure the trim is over, and Trim All can be clicked again.
    QVERIFY(!MeterForm->Trimming());
    QVERIFY(MeterForm->TrimAllButton->isEnabled());
}

void MeterTest::escapeStopsTheTrimAfterTheCurrentChannel() {
    MeterBench bench;
    bench.harness.StartTrimming(QStringLiteral("±10V"), {1, 2, 3});
    Detune({1, 2, 3});
    const auto before = CalPoints;
    // Esc while the first channel is being fitted: the window takes it, though input is
    // blocked.
    bool pressed = false;
    bench.harness.onSleep = [&] {
        // Only the first pause presses Esc. Pressing again would not show that the trim stops
        // after the current channel.
        if (pressed) return;
        pressed = true;
        QTest::keyClick(MeterForm, Qt::Key_Escape);
    };
    MeterForm->TrimAllButton->click();
    bench.harness.onSleep = {};
    QVERIFY(pressed);
    // The channel being fitted when Esc came is finished; the channels after it keep their detuned
    // points.
    QVERIFY(CalPoints[1].Low != before[1].Low || CalPoints[1].High != before[1].High);
    for (size_t channel : {size_t{2}, size_t{3}}) {
        QCOMPARE(CalPoints[channel].Low, before[channel].Low);
        QCOMPARE(CalPoints[channel].High, before[channel].High);
    }
    QVERIFY2(MeterForm->StatusLabel->text().contains(QStringLiteral("Stopped before the next")),
             qPrintable(MeterForm->StatusLabel->text()));
}

void MeterTest::theMainWindowTakesAClickWhileAReadingIsUnderWay() {
    // A real meter's time: a reading at NPLC 10 with autozero takes 400 ms.
    MeterBench bench({"--time-scale", "1", "--idle-seconds", "120"});
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {6});
    Drive(form, 0, calibration::kLevelMax);
    QVERIFY(WaitForLivePoint(1));
    // Waits until a reading is in progress, so the click below lands in the middle of one.
    QVERIFY(Harness::WaitUntil([] { return MeterForm->Bench().ReadingUnderWay(); }));
    // Clearing the call log makes the count of DACDirect calls below cover only the click.
    praxensim::ClearCallLog();
    const int32_t high = CalPoints[6].High;
    form->Button2->click();  // +1h
    // Sampled at once: if the reading were still under way after the click returned, the click did
    // not wait for it.
    const bool stillReading = MeterForm->Bench().ReadingUnderWay();
    QCOMPARE(CalPoints[6].High, high + 1);
    const std::vector<praxensim::Call> drives = CallsOf("DACDirect");
    // Exactly one drive of the board for one click.
    QCOMPARE(drives.size(), size_t{1});
    QVERIFY2(stillReading, "the click waited for the reading");
    // The reading under way was of the old code: the window shows the new one's.
    QVERIFY(WaitForLivePoint(1));
    QVERIFY(std::fabs(MeterForm->LivePoint()->measured - *praxensim::MeterVolts(kSlot, 6)) <=
            kResolutionVolts);
}

void MeterTest::withoutSwitchTheTechnicianIsAskedToMoveTheLeads() {
    MeterBench bench;
    // Without the switch, the program must ask for the leads to be moved for each measurement.
    MeterOption->useSwitch = false;
    QStringList asked;
    // The technician moves the leads (here: praxen-sim's leads) and answers Yes.
    const auto moveLeads = [&asked](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        asked << box->text();
        // Answering the prompt moves the simulator's leads to DAC 7 before Yes is clicked, as a
        // technician would.
        QVERIFY(praxensim::SetLeads(kSlot, 7));
        box->button(QMessageBox::Yes)->click();
    };
    // Answers are queued in the order the dialogs come: the range, the channels, then the lead
    // prompt of the as-found step.
    bench.harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    bench.harness.AnswerNext(CheckChannels({7}));
    bench.harness.AnswerNext(moveLeads);  // as found, in the set-up
    bench.harness.StartRun();
    bench.harness.App().SetOnIdle({});
    QVERIFY(bench.harness.WaitAnswered());
    Detune({7});
    const TCalPoint before = CalPoints[7];
    bench.harness.AnswerNext(moveLeads);  // the automatic trim
    MeterForm->TrimAllButton->click();
    QVERIFY(bench.harness.AllAnswered());
    // One prompt for the set-up and one for the automatic trim.
    QCOMPARE(asked.size(), 2);
    for (const QString& text : asked)
        QVERIFY2(text.startsWith(QStringLiteral("Put the meter's leads on DAC 7 (slot 0).")),
                 qPrintable(text));
    // Both points must move here, not just one.
    QVERIFY(CalPoints[7].Low != before.Low && CalPoints[7].High != before.High);
}

void MeterTest::aMeterThatDoesNotAnswerEndsTheProgramBeforeAnyChange() {
    Harness harness;
    praxensim::ClearCallLog();
    // Port 1 of the loopback interface: nothing listens there.
    MeterOption = MeterChoice{"tcp:127.0.0.1:1", true, std::nullopt, {}};
    SeenMessage told;
    harness.AnswerNext(ClickButton(QStringLiteral("±10V")));
    harness.AnswerNext(ReadMessage(told));
    harness.StartRun();
    // Cleared before the checks: a failing QVERIFY returns from the case, and no bench destructor
    // would clear it.
    MeterOption.reset();
    QVERIFY(harness.App().Terminated());
    QCOMPARE(harness.App().ExitCode(), 1);
    QCOMPARE(told.icon, int(QMessageBox::Critical));
    QVERIFY2(told.text.startsWith(QStringLiteral("The meter could not be opened")),
             qPrintable(told.text));
    // No backups folder and no calibration writes: the program ended before touching the board.
    QVERIFY(!QFileInfo::exists(harness.BackupsDir()));
    QVERIFY(CallsOf("DACSetChannelCal").empty());
    QVERIFY(MeterForm == nullptr);
}

void MeterTest::aMeterOfTheRegisterByItsName() {
    // The extra option sets the simulated meter's personality, for a meter chosen by its name in
    // the register.
    MeterBench bench({"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    const QByteArray config = (bench.harness.Dir() + QStringLiteral("/config")).toLocal8Bit();
    QDir().mkpath(QString::fromLocal8Bit(config) + QStringLiteral("/praxen-abscal"));
    // Points the config lookup at the test's own folder, where writeRegister puts
    // praxen-abscal/meters.toml.
    qputenv("XDG_CONFIG_HOME", config);
    const auto writeRegister = [&](const char* due) {
        QFile file(QString::fromLocal8Bit(config) + QStringLiteral("/praxen-abscal/meters.toml"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[meters.bench-dmm]\nresource = \"%1\"\nmodel = \"34465A\"\n"
                                  "serial = \"MY00000001\"\nasset = \"LAB-0042\"\n"
                                  "certificate = \"C-2026-117\"\ncalibrated = 2025-03-01\n"
                                  "due = %2\naccuracy_ppm_reading = 30\naccuracy_ppm_range = 5\n")
                       .arg(QString::fromStdString(bench.server.Resource()), QLatin1String(due))
                       .toUtf8());
    };
    // A meter past its due date is refused before anything starts.
    writeRegister("2025-12-01");
    // The register's due date is in the past here, so the check refuses the meter.
    const std::string refused = CheckMeterChoice({"bench-dmm", true, std::nullopt, {}}, true);
    QVERIFY2(refused.find("was due for calibration on 2025-12-01") != std::string::npos,
             refused.c_str());

    // A due date far in the future, so the same meter is now accepted and used for the run.
    writeRegister("2099-03-01");
    QCOMPARE(CheckMeterChoice({"bench-dmm", true, std::nullopt, {}}, true), std::string());
    MeterOption = MeterChoice{"bench-dmm", true, std::nullopt, {}};
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {3});
    QVERIFY(MeterForm != nullptr);
    Drive(form, 0, calibration::kLevelMax);
    QVERIFY(WaitForLivePoint(2));
    // U from the register's accuracy: 30 ppm of the reading and 5 ppm of the 10 V range.
    const procedure::VerifyPoint& p = *MeterForm->LivePoint();
    QVERIFY(p.uncertainty.stated);
    // The stated accuracy is 30e-6·10 + 5e-6·10 = 350 µV. Divided by √3 that is about 202.1 µV,
    // and doubled about 404.1 µV; with the 0.99 margin, the expanded uncertainty must exceed about
    // 400.1 µV.
    QVERIFY(p.uncertainty.expandedVolts > 2 * (30e-6 * 10 + 5e-6 * 10) / std::sqrt(3.0) * 0.99);
    qunsetenv("XDG_CONFIG_HOME");
}

// --switch with a meter row that has no scanner command is refused before the program
// starts, like every other meter option it cannot take.
void MeterTest::aSwitchTheMeterRowLacksIsRefusedAtStart() {
    // Each case gives a meter row, whether the switch is asked for, and whether the check must
    // refuse it.
    const struct {
        const char* model;
        bool useSwitch;
        bool refused;
    } cases[] = {
        {"rigol-dm3000", true, true},
        {"rigol-dm3000", false, false},
        {"34401a", true, false},
    };
    for (const auto& c : cases) {
        const std::string said =
            CheckMeterChoice({"tcp:127.0.0.1:5025", c.useSwitch, std::string(c.model), {}}, true);
        // An empty message means the choice was accepted, so emptiness must be the opposite of
        // refused.
        QVERIFY2(said.empty() != c.refused, (std::string(c.model) + ": " + said).c_str());
        if (c.refused)
            QVERIFY2(said.find("--switch: the Rigol DM3058/DM3068 row has no scanner command") == 0,
                     said.c_str());
    }
}

void MeterTest::withoutMeterThereIsNoMeterWindow() {
    Harness harness;
    MeterOption.reset();
    harness.StartTrimming(QStringLiteral("±10V"), {0});
    QVERIFY(MeterForm == nullptr);
    // With no meter option, HaveMeter reports none and no Meter window exists.
    QVERIFY(!HaveMeter());
}

void MeterTest::aDeadMeterIsToldAsLostAndReconnectBringsItBack() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {2});
    Drive(form, 0, calibration::kLevelMax);
    QVERIFY(WaitForLivePoint(1));
    // The port is saved before the server stops, so a new meter process can come back on the same
    // resource.
    const int port = bench.server.port();
    bench.server.child().Stop();  // the meter's process ends

    // The window must notice the lost connection by itself, with no user action.
    QVERIFY(Harness::WaitUntil([] { return MeterForm->Lost(); }, 10000));
    QVERIFY2(MeterForm->ReadingLabel->text().startsWith(
                 QStringLiteral("the connection to the meter is lost")),
             qPrintable(MeterForm->ReadingLabel->text()));
    QVERIFY(MeterForm->ReadingLabel->wordWrap());
    QVERIFY(!MeterForm->CorrectButton->isEnabled());
    QVERIFY(!MeterForm->TrimAllButton->isEnabled());
    QVERIFY(MeterForm->ReconnectButton->isVisible());
    // Alt+C does nothing now: no error box, no change.
    const TCalPoint before = CalPoints[2];
    // With the meter lost, Alt+C must neither open a dialog nor change the High point.
    QTest::keyClick(form, Qt::Key_C, Qt::AltModifier);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QCOMPARE(CalPoints[2].High, before.High);

    // Nothing listens yet: not reconnected, and still lost.
    MeterForm->ReconnectButton->click();
    QVERIFY2(MeterForm->StatusLabel->text().startsWith(QStringLiteral("Not reconnected: ")),
             qPrintable(MeterForm->StatusLabel->text()));
    QVERIFY(MeterForm->Lost());

    // The meter back on the same resource: its identity is checked, the readings resume.
    metertest::Child again({PRAXEN_SIM_EXE, "serve-meter", "--port", std::to_string(port),
                            "--time-scale", "50", "--idle-seconds", "120"},
                           {"PRAXEN_SIM_DIR=" + bench.harness.BenchDir().toStdString()});
    // A line starting "port " means the new process is listening, so reconnecting can now succeed.
    QVERIFY(again.ReadLine(metertest::kStartDeadline).starts_with("port "));
    MeterForm->ReconnectClick();
    // After a successful reconnect, the window is no longer lost and Reconnect is hidden again.
    QVERIFY(!MeterForm->Lost());
    QVERIFY(!MeterForm->ReconnectButton->isVisible());
    QVERIFY(MeterForm->CorrectButton->isEnabled());
    QVERIFY(MeterForm->TrimAllButton->isEnabled());
    QVERIFY(WaitForLivePoint(2));
    QVERIFY(std::fabs(MeterForm->LivePoint()->measured - *praxensim::MeterVolts(kSlot, 2)) <=
            kResolutionVolts);
    // The new process is stopped here; it is not part of the bench.
    again.Stop();
}

void MeterTest::theMeterWindowFollowsTrimAll() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {1, 4});
    Drive(form, 0, calibration::kLevelMax);
    Detune({1, 4});
    struct Seen {
        int32_t current;
        QString output;
        QString status;
    };
    std::vector<Seen> seen;
    // At every pause of the trim: what the two windows show.
    bench.harness.onSleep = [&] {
        // Each pause records the main window's channel and the Meter window's output and status
        // texts, so the test can check later what was shown while each DAC was trimmed.
        seen.push_back({form->CurrentChannel(), MeterForm->OutputLabel->text(),
                        MeterForm->StatusLabel->text()});
    };
    MeterForm->TrimAllButton->click();
    bench.harness.onSleep = {};
    for (const int channel : {1, 4}) {
        const QString dac = QStringLiteral("DAC %1").arg(channel);
        // Passes if at least one pause showed this DAC as current, as being trimmed, and named in
        // the Esc hint.
        const bool shown = std::any_of(seen.begin(), seen.end(), [&](const Seen& s) {
            return s.current == channel &&
                   s.output.startsWith(dac + QStringLiteral(" being trimmed, raw code ")) &&
                   s.status.contains(QStringLiteral("Esc stops after ") + dac + ".");
        });
        QVERIFY2(shown, qPrintable(dac));
    }
    // Afterwards the channel and level the technician had chosen.
    QCOMPARE(form->CurrentChannel(), 1);
    QCOMPARE(form->CurrentLevel(), calibration::kLevelMax);
    QVERIFY(MeterForm->OutputLabel->text().startsWith(QStringLiteral("DAC 1 at Max, raw code ")));
}

void MeterTest::correctFromMeterShowsTheBusySign() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {5});
    Drive(form, 0, calibration::kLevelMin);
    std::vector<bool> busy;
    // Each pause records whether the wait cursor is up. The test needs at least one pause, and the
    // cursor up at all of them.
    bench.harness.onSleep = [&] {
        const QCursor* cursor = QApplication::overrideCursor();
        busy.push_back(cursor != nullptr && cursor->shape() == Qt::WaitCursor);
    };
    MeterForm->CorrectButton->click();
    bench.harness.onSleep = {};
    QVERIFY(!busy.empty());
    QVERIFY(std::all_of(busy.begin(), busy.end(), [](bool b) { return b; }));
    // The override cursor must be removed once the correction is done.
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void MeterTest::writeOneDacTellsItsAsLeftAndTheRunGoesOn() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {1, 2});
    // Both DACs are trimmed first, so each item's note starts "meter " before the write.
    MeterForm->TrimAllButton->click();
    QVERIFY(form->DACRadios->ItemNote(0).startsWith(QStringLiteral("meter ")));
    QCOMPARE(form->WriteOneButton->text(), QStringLiteral("Write DAC 1"));
    SeenMessage told;
    bench.harness.AnswerNext(ReadMessage(told));
    form->WriteOneButton->click();
    QVERIFY(bench.harness.AllAnswered());
    QCOMPARE(told.caption, QStringLiteral("Cal Written"));
    QVERIFY2(told.text.startsWith(QStringLiteral("Cal written to 1 DAC:\n1\nDAC 1 as left: worst "
                                                 "error ")),
             qPrintable(told.text));
    QVERIFY2(told.text.contains(QStringLiteral(", within the limit of ")), qPrintable(told.text));
    // The run goes on: the window is open, DAC 2 still to write, DAC 1 past reverting.
    QVERIFY(form->isVisible());
    // After the write, DAC 1's note starts "pass " while DAC 2 is still waiting to be written.
    QVERIFY(form->DACRadios->ItemNote(0).startsWith(QStringLiteral("pass ")));
    QVERIFY(form->DACRadios->ItemNote(1).startsWith(QStringLiteral("meter ")));
    QVERIFY(!form->RevertButton->isEnabled());
    // Only DAC 2 is still uncalibrated after DAC 1 has been written.
    QCOMPARE(UncalibratedChannels, std::set<int32_t>{2});
    // The reading of DAC 1 now goes through its table.
    QVERIFY2(MeterForm->OutputLabel->text().contains(QStringLiteral("its table's entry for code")),
             qPrintable(MeterForm->OutputLabel->text()));
    QVERIFY(
        MeterForm->NominalLabel->text().contains(QStringLiteral("the nominal voltage of code")));
}

// QTEST_MAIN creates the application and runs each private slot as a test. The .moc include is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MeterTest)
#include "MeterTest.moc"
