// A whole calibration as a technician does it: the real program's windows against a fresh
// simulated bench, each listed channel trimmed against the meter until it reads the
// nominal voltage within half a count, written, and then checked with the meter from a
// new process after the program has ended.

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>

#include "Harness.h"
#include "program/MainUnit.h"
#include "program/ProgramEntry.h"
#include "toolkit/RadioGroup.h"

namespace {

constexpr uint32_t kSlot = 0;
constexpr double kCountsPerSpan = 65536.0;

double Meter(int channel) {
    const std::optional<double> volts =
        praxensim::MeterVolts(kSlot, static_cast<uint32_t>(channel));
    return volts.value_or(NAN);
}

// What a technician does with one calibration point: corrections in mV while the error is
// large, a typed count once, then single steps until the meter is as close as it gets.
class Technician {
  public:
    Technician(TMainForm* form, double spanVolts)
        : form_(form), count_(spanVolts / kCountsPerSpan) {}

    void Trim(int channel, bool high, double nominal) {
        QLineEdit* mvEdit = high ? form_->mVErrorEditHi : form_->mVErrorEditLo;
        QPushButton* correct = high ? form_->mVErrorButtonHi : form_->mVErrorButtonLo;
        QLineEdit* countEdit = high ? form_->CalCountEditHi : form_->CalCountEditLo;
        QPushButton* up = high ? form_->Button2 : form_->Button7;
        QPushButton* down = high ? form_->Button3 : form_->Button8;

        for (int round = 0; round < 6 && std::fabs(Error(channel, nominal)) > 3 * count_; ++round) {
            mvEdit->setText(QString::number(Error(channel, nominal) * 1000.0, 'f', 4));
            correct->click();
        }
        // Typing the count that the meter suggests, in hex, and Enter.
        const int shown = countEdit->text().toInt(nullptr, 16);
        const int guess = shown - static_cast<int>(std::lround(Error(channel, nominal) / count_));
        countEdit->selectAll();
        QTest::keyClicks(countEdit, QString::asprintf("%x", guess));
        QTest::keyClick(countEdit, Qt::Key_Return);

        // Single steps towards the nominal voltage until the error changes sign; keep the
        // better of the last two.
        for (int step = 0; step < 64; ++step) {
            const double before = Error(channel, nominal);
            if (std::fabs(before) <= count_ / 2) break;
            QPushButton* towards = before < 0 ? up : down;
            QPushButton* back = before < 0 ? down : up;
            towards->click();
            const double after = Error(channel, nominal);
            if ((after < 0) != (before < 0)) {
                if (std::fabs(after) > std::fabs(before)) back->click();
                break;
            }
        }
    }

  private:
    double Error(int channel, double nominal) const { return Meter(channel) - nominal; }

    TMainForm* form_;
    double count_;
};

struct RangeCase {
    QString caption;
    int fullScale;
    double min, max;
};

// Drives a code into a channel and reads the meter, each from a new praxen-sim process.
double MeterAfterProgram(const QString& benchDir, int channel, const QString& code) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PRAXEN_SIM_DIR", benchDir);
    const auto run = [&env](const QStringList& args) {
        QProcess sim;
        sim.setProcessEnvironment(env);
        sim.start(QStringLiteral(PRAXEN_SIM_EXE), args);
        if (!sim.waitForFinished(20000) || sim.exitCode() != 0) return QString();
        return QString::fromUtf8(sim.readAllStandardOutput()).trimmed();
    };
    const QString where = QStringLiteral("%1:%2").arg(kSlot).arg(channel);
    if (run({"output", where, code}).isNull()) return NAN;
    const QString reading = run({"meter", where});
    bool ok = false;
    const double volts = reading.section(' ', 0, 0).toDouble(&ok);
    return ok ? volts : NAN;
}

}  // namespace

class CalibrateTest : public QObject {
    Q_OBJECT

  private slots:
    void calibratesListedChannels_data();
    void calibratesListedChannels();
};

void CalibrateTest::calibratesListedChannels_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<int>("fullScale");
    QTest::addColumn<double>("minVolts");
    QTest::addColumn<double>("maxVolts");
    QTest::addColumn<std::vector<int>>("channels");
    QTest::newRow("±10V") << QStringLiteral("±10V") << 10 << -10.0 << 10.0
                          << std::vector<int>{1, 6, 13};
    QTest::newRow("0-5V, 5 V jumper")
        << QStringLiteral("0-5V") << 5 << 0.0 << 5.0 << std::vector<int>{0, 7, 15};
}

void CalibrateTest::calibratesListedChannels() {
    QFETCH(QString, range);
    QFETCH(int, fullScale);
    QFETCH(double, minVolts);
    QFETCH(double, maxVolts);
    QFETCH(std::vector<int>, channels);
    const double span = maxVolts - minVolts;
    const double count = span / kCountsPerSpan;

    Harness harness(false);  // the program makes its own application object
    praxensim::EmptyBench();
    QVERIFY(praxensim::AddBoard(kSlot, 0x8070, "Bench board", fullScale, 0x5EED));

    // The channels' errors differ, so a table copied from one would not fit another.
    std::vector<praxensim::ChannelErrors> errors;
    std::vector<std::vector<uint16_t>> factory;
    for (uint32_t channel = 0; channel < 16; ++channel) {
        errors.push_back(*praxensim::TrueErrors(kSlot, channel));
        factory.push_back(*praxensim::StoredTable(kSlot, channel));
    }
    for (int a : channels)
        for (int b : channels)
            if (a != b) QVERIFY(std::fabs(errors[a].rawAtMin - errors[b].rawAtMin) > 1);
    // The listed channels start from no calibration at all, so the program begins at its
    // default points and every channel has to be trimmed.
    std::vector<uint16_t> identity(65536);
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = static_cast<uint16_t>(i);
    for (int channel : channels)
        QVERIFY(praxensim::StoreTable(kSlot, static_cast<uint32_t>(channel), identity));

    harness.AnswerNext(ClickButton(range));
    harness.AnswerNext(CheckChannels(channels));
    SeenMessage summary;
    harness.AnswerNext(ReadMessage(summary));

    std::vector<double> untrimmed, trimmedHigh, trimmedLow;
    QTimer technicianArrives;
    technicianArrives.setInterval(10);
    QObject::connect(&technicianArrives, &QTimer::timeout, [&] {
        if (MainForm == nullptr || MainForm->DACRadios->ItemIndex() < 0) return;
        technicianArrives.stop();
        TMainForm* form = MainForm;
        Technician technician(form, span);
        for (int item = 0; item < form->DACRadios->Count(); ++item) {
            form->DACRadios->Item(item)->click();
            const int channel = form->DACRadios->ItemCaption(item).toInt();
            form->LevelRadios->Item(0)->click();  // Max: the high point
            untrimmed.push_back(Meter(channel) - maxVolts);
            technician.Trim(channel, true, maxVolts);
            trimmedHigh.push_back(Meter(channel) - maxVolts);
            form->LevelRadios->Item(2)->click();  // Min: the low point
            technician.Trim(channel, false, minVolts);
            trimmedLow.push_back(Meter(channel) - minVolts);
        }
        form->WriteAllButton->click();
    });
    technicianArrives.start();

    QCOMPARE(RunProgram(), 0);
    QVERIFY(harness.AllAnswered());
    QCOMPARE(summary.caption, QStringLiteral("Cal Written"));
    QCOMPARE(summary.text, QStringLiteral("Cal written to 3 DACs:\n%1, %2, %3")
                               .arg(channels[0])
                               .arg(channels[1])
                               .arg(channels[2]));

    // The default points were far off; each trimmed point is as close as the raw code's
    // step allows: half a count and a little.
    QCOMPARE(untrimmed.size(), channels.size());
    QVERIFY(std::any_of(untrimmed.begin(), untrimmed.end(),
                        [count](double error) { return std::fabs(error) > 10 * count; }));
    for (size_t i = 0; i < channels.size(); ++i) {
        const praxensim::ChannelErrors& e = errors[static_cast<size_t>(channels[i])];
        const double halfStep = span / (e.rawAtMax - e.rawAtMin) / 2;
        QVERIFY2(std::fabs(trimmedHigh[i]) <= std::max(count / 2, halfStep * 1.05),
                 qPrintable(QString::number(trimmedHigh[i] * 1000, 'f', 4)));
        QVERIFY2(std::fabs(trimmedLow[i]) <= std::max(count / 2, halfStep * 1.05),
                 qPrintable(QString::number(trimmedLow[i] * 1000, 'f', 4)));
    }

    // After the program has ended: the calibrated outputs, read by a new process.
    for (int channel : channels) {
        const double atMin = MeterAfterProgram(harness.BenchDir(), channel, "0x0000");
        const double atMid = MeterAfterProgram(harness.BenchDir(), channel, "0x8000");
        const double atMax = MeterAfterProgram(harness.BenchDir(), channel, "0xFFFF");
        const QString where = QStringLiteral("channel %1: %2 %3 %4")
                                  .arg(channel)
                                  .arg(atMin, 0, 'f', 6)
                                  .arg(atMid, 0, 'f', 6)
                                  .arg(atMax, 0, 'f', 6);
        QVERIFY2(std::fabs(atMin - minVolts) <= count, qPrintable(where));
        QVERIFY2(std::fabs(atMid - (minVolts + maxVolts) / 2) <= count, qPrintable(where));
        QVERIFY2(std::fabs(atMax - maxVolts) <= count, qPrintable(where));
    }
    // Unlisted channels kept their factory calibration.
    for (uint32_t channel = 0; channel < 16; ++channel) {
        if (std::find(channels.begin(), channels.end(), int(channel)) != channels.end()) continue;
        QVERIFY2(*praxensim::StoredTable(kSlot, channel) == factory[channel],
                 qPrintable(QString::number(channel)));
    }
}

QTEST_MAIN(CalibrateTest)
#include "CalibrateTest.moc"
