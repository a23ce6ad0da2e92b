// The Meter window against the simulated board and the simulated meter (praxen-sim
// serve-meter, on the test's own bench): the live reading, "Correct From Meter", "Trim All
// Automatically" and the record after the write, checked afterwards by new processes.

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
#include <cmath>
#include <memory>

#include "Harness.h"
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

constexpr uint32_t kSlot = 0;
constexpr double kCountVolts = 20.0 / 65535;  // ±10V
// The simulated meter rounds to 10 µV on its 10 V range.
constexpr double kResolutionVolts = 10e-6;

// A bench with the simulated meter on it, and the program told to use it.
struct MeterBench {
    explicit MeterBench(std::vector<std::string> serverOptions = {"--time-scale", "50",
                                                                  "--idle-seconds", "120"})
        : server(PRAXEN_SIM_EXE, harness.BenchDir().toStdString(), std::move(serverOptions)) {
        MeterOption = MeterChoice{server.Resource(), true, std::nullopt, {}};
    }
    ~MeterBench() {
        ResetMeterRun();
        MeterOption.reset();
    }

    Harness harness;
    metertest::SimMeterServer server;
};

// Selects the DAC item and the level, as clicks would.
void Drive(TMainForm* form, int item, int level) {
    form->DACRadios->SetItemIndex(item);
    form->LevelRadios->SetItemIndex(level);
}

// The live point once it holds at least `readings` readings of the output driven now.
bool WaitForLivePoint(int readings) {
    return Harness::WaitUntil(
        [&] { return MeterForm->LivePoint() && MeterForm->LivePoint()->readings >= readings; },
        10000);
}

// What a new praxen-sim process reads on the channel at `code` through its calibration.
double ReadThroughNewProcesses(const Harness& harness, int channel, uint16_t code) {
    const std::string bench = harness.BenchDir().toStdString();
    const std::string where = std::to_string(kSlot) + ":" + std::to_string(channel);
    metertest::RunTool(PRAXEN_SIM_EXE, bench,
                       {"output", where, QString::asprintf("0x%04X", code).toStdString()});
    const std::string line = metertest::RunTool(PRAXEN_SIM_EXE, bench, {"meter", where});
    return std::stod(line);
}

// Points well away from the right ones, as a technician's first guess: a fit must move them.
void Detune(const std::vector<int>& channels) {
    for (int channel : channels) {
        CalPoints[static_cast<size_t>(channel)].Low += 40;
        CalPoints[static_cast<size_t>(channel)].High -= 40;
    }
}

QString ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

class MeterTest : public QObject {
    Q_OBJECT

  public slots:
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

  private:
    QUrl opened;
};

void MeterTest::theReadingFollowsTheDrivenChannelAndLevel() {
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
    const Case cases[] = {{0, 2, calibration::kLevelMax, 10.0},
                          {1, 9, calibration::kLevelMin, -10.0},
                          {1, 9, calibration::kLevelMax, 10.0},
                          {0, 2, calibration::kLevelMid, 0.0}};
    for (const Case& c : cases) {
        Drive(form, c.item, c.level);
        QVERIFY(WaitForLivePoint(2));
        const procedure::VerifyPoint& p = *MeterForm->LivePoint();
        const double truth = *praxensim::MeterVolts(kSlot, static_cast<uint32_t>(c.channel));
        QVERIFY2(std::fabs(p.measured - truth) <= kResolutionVolts,
                 qPrintable(QString::asprintf("channel %d: %.6f against %.6f", c.channel,
                                              p.measured, truth)));
        QCOMPARE(p.nominal, c.nominal);
        QVERIFY(std::fabs(p.errorVolts - (truth - c.nominal)) <= kResolutionVolts);
        QVERIFY(std::fabs(p.errorCounts - (truth - c.nominal) / kCountVolts) <=
                kResolutionVolts / kCountVolts);
        QVERIFY(MeterForm->OutputLabel->text().startsWith(QStringLiteral("DAC %1").arg(c.channel)));
        QVERIFY2(MeterForm->ErrorLabel->text().contains(QStringLiteral("mV")),
                 qPrintable(MeterForm->ErrorLabel->text()));
        // Correct From Meter takes one side: not at Mid.
        QCOMPARE(MeterForm->CorrectButton->isEnabled(), c.level != calibration::kLevelMid);
    }
}

void MeterTest::correctFromMeterMovesThePointAsTheTypedErrorWould() {
    MeterBench bench;
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), {4});
    for (const int level : {calibration::kLevelMax, calibration::kLevelMin}) {
        const bool high = level == calibration::kLevelMax;
        Drive(form, 0, level);
        int32_t& point = high ? CalPoints[4].High : CalPoints[4].Low;
        // Well away from the right point, as a first try by hand would leave it.
        point += 37;
        form->OutputLevel(4);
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
        QCOMPARE(corrected, calibration::ApplyMvCorrection(before, measured.errorVolts * 1000, 20));
        QVERIFY(std::abs(corrected - (before - 37)) <= 4);  // the factory points are close
        // The board got it, and the output is now within a count of the level.
        QVERIFY(std::fabs(*praxensim::MeterVolts(kSlot, 4) - nominal) <= kCountVolts);

        // Typing the same error and clicking "Correct mV Error" gives the same point.
        point = before;
        QLineEdit* edit = high ? form->mVErrorEditHi : form->mVErrorEditLo;
        edit->setText(QString::number(measured.errorVolts * 1000, 'g', 17));
        (high ? form->mVErrorButtonHi : form->mVErrorButtonLo)->click();
        QCOMPARE(point, corrected);
    }
}

void MeterTest::trimAllThenWriteLeavesEveryChannelWithinOneCount() {
    MeterBench bench;
    MeterOption->history.asset = "BENCH-7";  // the history is the test's own state folder's
    const std::vector<int> channels{0, 5, 11};
    TMainForm* form = bench.harness.StartTrimming(QStringLiteral("±10V"), channels);
    QVERIFY2(MeterForm->AssetLabel->text().startsWith(
                 QStringLiteral("BENCH-7: no calibration in the history")),
             qPrintable(MeterForm->AssetLabel->text()));
    Detune(channels);
    const auto before = CalPoints;
    MeterForm->TrimAllButton->click();
    QVERIFY2(MeterForm->StatusLabel->text().contains(QStringLiteral("0, 5, 11")),
             qPrintable(MeterForm->StatusLabel->text()));
    for (int channel : channels) {
        const TCalPoint& p = CalPoints[static_cast<size_t>(channel)];
        QVERIFY(p.Low != before[static_cast<size_t>(channel)].Low ||
                p.High != before[static_cast<size_t>(channel)].High);
    }
    // The main window shows the trimmed points of the channel it drives.
    QCOMPARE(form->CalCountEditHi->text(),
             QString::fromStdString(calibration::FormatCount(CalPoints[0].High)));

    QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    QString summary;
    bench.harness.AnswerNext([&summary](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        summary = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Show Report")) return button->click();
        QFAIL("no Show Report button");
    });
    form->WriteAllButton->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QVERIFY2(summary.startsWith(QStringLiteral("Cal written to 3 DACs:\n0, 5, 11\nReport: ")),
             qPrintable(summary));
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
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/HISTORY-PENDING")));
    const QString status = QString::fromStdString(record::AssetStatus(MeterOption->history));
    QVERIFY2(status.startsWith(QStringLiteral("BENCH-7: last calibrated ")), qPrintable(status));
    QCOMPARE(MeterForm->AssetLabel->text(), status);

    // Afterwards, from new processes: every channel within a count at 1, 50 and 99 %, and
    // the record's as-left errors there say the same.
    const calibration::OutputRange& range = *calibration::FindRange("±10V");
    for (int channel : channels) {
        const record::RunChannel* recorded = nullptr;
        for (const record::RunChannel& c : run.channels)
            if (c.channel == static_cast<uint32_t>(channel)) recorded = &c;
        QVERIFY(recorded != nullptr);
        QCOMPARE(QString::fromStdString(recorded->action), QStringLiteral("calibrated"));
        QVERIFY(QFileInfo::exists(
            QString::fromStdString(run.backupFolder + "/" + recorded->backupFile)));
        for (const double percent : {1.0, 50.0, 99.0}) {
            const uint16_t code = calibration::CodeAtPercent(percent);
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
            QVERIFY2(std::fabs(point->errorCounts - error) <= 0.1,
                     qPrintable(QString::asprintf("recorded %.2f, checked %.2f", point->errorCounts,
                                                  error)));
        }
        bool foundAsFound = false;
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
    bench.harness.onSleep = {};
    praxensim::SetMeterFault(praxensim::MeterFault::Close, false);

    QVERIFY(bench.harness.AllAnswered());
    QCOMPARE(told.icon, int(QMessageBox::Critical));
    QVERIFY2(told.text.contains(QStringLiteral("DAC 2")), qPrintable(told.text));
    QVERIFY(CalPoints[1].Low != before[1].Low || CalPoints[1].High != before[1].High);
    for (size_t channel : {size_t{2}, size_t{3}}) {
        QCOMPARE(CalPoints[channel].Low, before[channel].Low);
        QCOMPARE(CalPoints[channel].High, before[channel].High);
    }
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
        if (pressed) return;
        pressed = true;
        QTest::keyClick(MeterForm, Qt::Key_Escape);
    };
    MeterForm->TrimAllButton->click();
    bench.harness.onSleep = {};
    QVERIFY(pressed);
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
    QVERIFY(Harness::WaitUntil([] { return MeterForm->Bench().ReadingUnderWay(); }));
    praxensim::ClearCallLog();
    const int32_t high = CalPoints[6].High;
    form->Button2->click();  // +1h
    const bool stillReading = MeterForm->Bench().ReadingUnderWay();
    QCOMPARE(CalPoints[6].High, high + 1);
    const std::vector<praxensim::Call> drives = CallsOf("DACDirect");
    QCOMPARE(drives.size(), size_t{1});
    QVERIFY2(stillReading, "the click waited for the reading");
    // The reading under way was of the old code: the window shows the new one's.
    QVERIFY(WaitForLivePoint(1));
    QVERIFY(std::fabs(MeterForm->LivePoint()->measured - *praxensim::MeterVolts(kSlot, 6)) <=
            kResolutionVolts);
}

void MeterTest::withoutSwitchTheTechnicianIsAskedToMoveTheLeads() {
    MeterBench bench;
    MeterOption->useSwitch = false;
    QStringList asked;
    // The technician moves the leads (here: praxen-sim's leads) and answers Yes.
    const auto moveLeads = [&asked](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(box != nullptr);
        asked << box->text();
        QVERIFY(praxensim::SetLeads(kSlot, 7));
        box->button(QMessageBox::Yes)->click();
    };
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
    QCOMPARE(asked.size(), 2);
    for (const QString& text : asked)
        QVERIFY2(text.startsWith(QStringLiteral("Put the meter's leads on DAC 7 (slot 0).")),
                 qPrintable(text));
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
    MeterOption.reset();
    QVERIFY(harness.App().Terminated());
    QCOMPARE(harness.App().ExitCode(), 1);
    QCOMPARE(told.icon, int(QMessageBox::Critical));
    QVERIFY2(told.text.startsWith(QStringLiteral("The meter could not be opened")),
             qPrintable(told.text));
    QVERIFY(!QFileInfo::exists(harness.BackupsDir()));
    QVERIFY(CallsOf("DACSetChannelCal").empty());
    QVERIFY(MeterForm == nullptr);
}

void MeterTest::aMeterOfTheRegisterByItsName() {
    MeterBench bench({"--time-scale", "50", "--idle-seconds", "120", "--personality", "truevolt"});
    const QByteArray config = (bench.harness.Dir() + QStringLiteral("/config")).toLocal8Bit();
    QDir().mkpath(QString::fromLocal8Bit(config) + QStringLiteral("/praxen-abscal"));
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
    const std::string refused = CheckMeterChoice({"bench-dmm", true, std::nullopt, {}}, true);
    QVERIFY2(refused.find("was due for calibration on 2025-12-01") != std::string::npos,
             refused.c_str());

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
    QVERIFY(p.uncertainty.expandedVolts > 2 * (30e-6 * 10 + 5e-6 * 10) / std::sqrt(3.0) * 0.99);
    qunsetenv("XDG_CONFIG_HOME");
}

// --switch with a meter row that has no scanner command is refused before the program
// starts, like every other meter option it cannot take.
void MeterTest::aSwitchTheMeterRowLacksIsRefusedAtStart() {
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
    QVERIFY(!HaveMeter());
}

QTEST_MAIN(MeterTest)
#include "MeterTest.moc"
