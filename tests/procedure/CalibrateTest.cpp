// The automatic calibration's steps against the simulated board, with a meter in the
// test's own process that reads the board's model and fails on demand: the fit and the
// table bring a channel within the limit; a map through more points takes out the DAC's
// bow; a meter fault or a refused upload after the clear, or a map no DAC would give, gives
// the channel its backup back; a meter on another board's output clears nothing; a trial
// that misses the limit stays only when no worse than the backup; verifying changes
// nothing; a tampered backup is refused before anything reaches the board.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "BenchMeter.h"
#include "SimControl.h"
#include "board/Library.h"
#include "calibration/CalTable.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Backup.h"
#include "procedure/Calibrate.h"
#include "procedure/Measure.h"
#include "procedure/Restore.h"
#include "procedure/Runs.h"

namespace procedure {
namespace {

// The simulated board's upload, refusing the first `refusals` table files (not ":1TO1:").
uint32_t (*realSetCal)(uint32_t, uint32_t, const char*) = nullptr;
int refusals = 0;
uint32_t RefusingSetCal(uint32_t device, uint32_t channel, const char* file) {
    if (std::string(file) != ":1TO1:" && refusals > 0) {
        --refusals;
        return 31;
    }
    return realSetCal(device, channel, file);
}

class Calibration : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/calibrate-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        praxensim::FreshBench(dir_ + "/bench");
        library_ = board::Library::Open(PRAXEN_SIM_LIBRARY);
        platform::SetSleepHook([](uint32_t) {});
        plan_.range = calibration::FindRange("pm10");
        plan_.testCodes = {655, 6554, 32768, 58982, 64880};
        plan_.tablePath = dir_ + "/Cal.txt";
        ASSERT_TRUE(board::Board(*library_, 0).PrepareRange(true).Ok());
    }
    void TearDown() override {
        platform::SetSleepHook({});
        std::filesystem::remove_all(dir_);
    }
    ChannelOutcome Calibrate(const board::Library& library, uint32_t channel,
                             const std::function<void(const char*)>& phase = {}) {
        meter_.Close(meter::SwitchPoint(static_cast<int>(channel)));
        // The channel's table as a backup would keep it.
        BackupTable backup{dir_ + "/backup-ch" + std::to_string(channel) + ".txt",
                           *praxensim::StoredTable(0, channel)};
        platform::WriteFileAtomically(
            calibration::FormatCalTable(std::span<const uint16_t, calibration::kCalTableLines>(
                backup.table.data(), backup.table.size())),
            backup.file);
        return CalibrateChannel(board::Board(library, 0), meter_, channel, plan_, backup, nullptr,
                                phase);
    }

    // The worst error over 21 codes across the span, as the bench reads the stored table
    // driving them.
    double WorstOverTheSpan(uint32_t channel) const {
        const board::Board board(*library_, 0);
        double worst = 0;
        for (int k = 0; k <= 20; ++k) {
            const auto code = static_cast<uint16_t>(655 + (64880 - 655) * k / 20);
            EXPECT_TRUE(board.Drive(channel, code).Ok());
            const double nominal = -10 + code * 20.0 / 65535;
            worst = std::max(worst,
                             std::fabs(*praxensim::MeterVolts(0, channel) - nominal) * 65535 / 20);
        }
        return worst;
    }

    std::string dir_;
    std::shared_ptr<board::Library> library_;
    testmeter::BenchMeter meter_;
    CalibrationPlan plan_;
};

TEST_F(Calibration, FitAndTableBringEveryPointWithinHalfACount) {
    praxensim::SetMeterNoise(2e-6);
    for (uint32_t channel : {0u, 7u, 15u}) {
        const ChannelOutcome out = Calibrate(*library_, channel);
        ASSERT_EQ(out.action, Action::Calibrated) << out.failure;
        EXPECT_TRUE(out.fit.converged);
        // Every code is read twice at least: the four first codes and one confirming pass.
        EXPECT_LE(out.fitReadings, 12);
        // The fitted end points are the channel's true ones.
        const auto truth = *praxensim::TrueErrors(0, channel);
        EXPECT_NEAR(out.fit.low, truth.rawAtMin, 0.1);
        EXPECT_NEAR(out.fit.high, truth.rawAtMax, 0.1);
        for (const VerifyPoint& p : out.asLeft) {
            if (p.information) continue;
            EXPECT_LE(std::fabs(p.errorCounts), 0.6) << channel << " " << p.code;
        }
    }
}

// Noise that a further pass would only draw again: each pass's readings off by +e, the next
// by -e. The end points are fitted through the readings of every confirming pass, so a
// little is averaged out at once, more over the passes; noise that moves them by more than
// half a count at the codes before is refused.
TEST_F(Calibration, ReadingNoiseIsAveragedOutOrRefused) {
    const double count = 20.0 / 65535;
    struct Case {
        double e;  // counts
        Action action;
    } cases[] = {{0.1, Action::Calibrated}, {0.4, Action::Calibrated}, {3, Action::Restored}};
    for (const Case& c : cases) {
        int fitFrom = 1 << 30;
        // Noiseless readings stop at two a code: the first pass reads 8, each confirming
        // pass 4.
        meter_.noise = [&](int reading) {
            const int pass = reading < fitFrom + 8 ? 0 : 1 + (reading - fitFrom - 8) / 4;
            return reading < fitFrom ? 0.0 : (pass % 2 ? -c.e : c.e) * count;
        };
        const ChannelOutcome out = Calibrate(*library_, 2, [&](const char* phase) {
            if (std::string(phase) == "fitting") fitFrom = meter_.readings;
        });
        EXPECT_EQ(out.action, c.action) << c.e << ": " << out.failure;
        if (c.action == Action::Calibrated) {
            EXPECT_TRUE(out.fit.converged);
            const auto truth = *praxensim::TrueErrors(0, 2);
            EXPECT_NEAR(out.fit.low, truth.rawAtMin, c.e / 2);
            EXPECT_NEAR(out.fit.high, truth.rawAtMax, c.e / 2);
        } else {
            EXPECT_NE(out.failure.find("did not converge"), std::string::npos) << out.failure;
        }
    }
    meter_.noise = {};
}

TEST_F(Calibration, FailureAfterTheClearRestoresTheBackup) {
    board::Functions fn = library_->Fn();
    realSetCal = fn.DACSetChannelCal;
    fn.DACSetChannelCal = RefusingSetCal;
    const board::Library refusing(fn, "refusing");
    const std::vector<uint16_t> before = *praxensim::StoredTable(0, 3);
    struct Case {
        const char* what;
        int failAt;  // meter reading that fails
        int refuse;  // table uploads refused
        bool keep;
        Action action;
    } cases[] = {
        // As found takes 7 points of 4 readings, the fit 12 readings.
        {"meter fault in the fit", 31, 0, false, Action::Restored},
        {"meter fault in the as-found points", 2, 0, false, Action::None},
        {"upload refused", -1, 1, false, Action::Restored},
        {"upload and restore refused", -1, 2, false, Action::Uncalibrated},
        {"meter fault, new table kept", 48, 0, true, Action::Kept},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(praxensim::StoreTable(0, 3, before));
        meter_.readings = 0;
        meter_.failAt = c.failAt;
        refusals = c.refuse;
        plan_.keepFailed = c.keep;
        const ChannelOutcome out = Calibrate(refusing, 3);
        EXPECT_EQ(out.action, c.action) << c.what;
        EXPECT_FALSE(out.failure.empty()) << c.what;
        const std::vector<uint16_t> after = *praxensim::StoredTable(0, 3);
        if (c.action == Action::Restored || c.action == Action::None)
            EXPECT_TRUE(after == before) << c.what;
        else
            EXPECT_FALSE(after == before) << c.what;
    }
}

// Leads on another board's output: the as-found readings stand still while the codes move,
// so the channel is not cleared and the message says where to look.
TEST_F(Calibration, AMeterThatDoesNotFollowTheChannelClearsNothing) {
    ASSERT_TRUE(praxensim::AddBoard(1, 0x8070));
    meter_.slot = 1;
    for (const uint32_t channel : {0u, 9u}) {
        const std::string before = TableSha256(*praxensim::StoredTable(0, channel));
        const ChannelOutcome out = Calibrate(*library_, channel);
        EXPECT_EQ(out.action, Action::None);
        EXPECT_TRUE(out.wiring);
        EXPECT_EQ(out.failure, "the meter does not follow channel " + std::to_string(channel) +
                                   " (check the leads / the scanner point)");
        EXPECT_FALSE(out.trialMeasured);
        EXPECT_EQ(TableSha256(*praxensim::StoredTable(0, channel)), before);
    }
}

// A trial that misses the limit (the as-left readings are made to read off by a set
// amount) stays when it is no worse than the backup, which was measured as found, and is
// rolled back otherwise; after a roll-back, as left is the backup measured again and the
// trial's points are kept as the trial's.
TEST_F(Calibration, ATrialThatMissesTheLimitStaysOnlyWhenNoWorseThanTheBackup) {
    const uint32_t channel = 6;
    // A backup well off: its table 8 counts above the factory's.
    std::vector<uint16_t> backup = *praxensim::StoredTable(0, channel);
    for (uint16_t& w : backup) w = static_cast<uint16_t>(std::min(w + 8, 0xFFFF));
    const board::Board board(*library_, 0);
    auto measureBackup = [&] {
        Measurement m{&board, &meter_, plan_.range, channel, plan_.settlingMs};
        meter_.Close(meter::SwitchPoint(static_cast<int>(channel)));
        return Verify(m, plan_.testCodes, plan_.limitCounts);
    };
    ASSERT_TRUE(praxensim::StoreTable(0, channel, backup));
    const double backupWorst = WorstError(measureBackup());
    ASSERT_GE(backupWorst, 4.0);

    const double count = 20.0 / 65535;
    struct Case {
        double offBy;  // what the trial's as-left readings are off by, counts below the backup's
        Action action;
    } cases[] = {{1.5, Action::TrialKept}, {-2.0, Action::Restored}};
    for (const Case& c : cases) {
        ASSERT_TRUE(praxensim::StoreTable(0, channel, backup));
        double offset = 0;
        meter_.noise = [&](int) { return offset; };
        const ChannelOutcome out = Calibrate(*library_, channel, [&](const char* phase) {
            offset = std::string(phase) == "as left" ? (backupWorst - c.offBy) * count : 0;
        });
        meter_.noise = {};
        ASSERT_EQ(out.action, c.action) << c.offBy << ": " << out.failure;
        EXPECT_EQ(out.failure, "an as-left point is beyond the limit");
        EXPECT_TRUE(out.trialMeasured);
        EXPECT_NEAR(out.trialWorst, backupWorst - c.offBy, 0.6) << c.offBy;
        const std::vector<uint16_t> stays = *praxensim::StoredTable(0, channel);
        if (c.action == Action::TrialKept) {
            EXPECT_FALSE(stays == backup);
            EXPECT_TRUE(out.trial.empty());  // the trial's points are its as left
            continue;
        }
        EXPECT_TRUE(stays == backup);
        // The rolled-back trial's own points stay on record.
        ASSERT_EQ(out.trial.size(), plan_.testCodes.size() + 2);
        EXPECT_DOUBLE_EQ(WorstError(out.trial), out.trialWorst);
        // As left is what stays: the backup, as a new measurement of it reads it.
        const std::vector<VerifyPoint> again = measureBackup();
        ASSERT_EQ(out.asLeft.size(), again.size());
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(out.asLeft[i].code, again[i].code);
            EXPECT_NEAR(out.asLeft[i].errorCounts, again[i].errorCounts, 0.05) << again[i].code;
        }
        EXPECT_NEAR(WorstError(out.asLeft), backupWorst, 0.05);
    }
}

TEST_F(Calibration, AMapThroughMorePointsTakesOutTheBow) {
    praxensim::SetBowCounts(2);
    struct Case {
        int fitPoints;
        double limit;
        double leastWorst, mostWorst;  // the worst error over the span after it
    } cases[] = {
        {2, 3, 1.5, 2.6},  // the straight line leaves the bow
        {5, 1, 0, 0.75},
        {17, 1, 0, 0.6},
    };
    for (const Case& c : cases) {
        plan_.fitPoints = c.fitPoints;
        plan_.limitCounts = c.limit;
        const ChannelOutcome out = Calibrate(*library_, 5);
        ASSERT_EQ(out.action, Action::Calibrated) << c.fitPoints << ": " << out.failure;
        const double worst = WorstOverTheSpan(5);
        EXPECT_GE(worst, c.leastWorst) << c.fitPoints;
        EXPECT_LE(worst, c.mostWorst) << c.fitPoints;
        if (c.fitPoints == 2) {
            EXPECT_TRUE(out.linearity.points.empty());
            continue;
        }
        ASSERT_EQ(out.linearity.points.size(), static_cast<size_t>(c.fitPoints));
        // The map leans against the bow by its size, nothing at the end points.
        EXPECT_NEAR(std::fabs(out.largestDeparture), 2.0, 0.1) << c.fitPoints;
        EXPECT_NEAR(out.linearity.departures.front(), 0, 0.1);
        EXPECT_NEAR(out.linearity.departures.back(), 0, 0.1);
    }
}

TEST_F(Calibration, AMapNoDacWouldGiveRestoresTheBackup) {
    praxensim::SetBowCounts(2);
    const std::vector<uint16_t> before = *praxensim::StoredTable(0, 4);
    struct Case {
        const char* what;
        int fitPoints;
        praxensim::MeterFault fault;
        double offsetVolts;
        bool keep;
        const char* failure;
    } cases[] = {
        {"a reading drops half a volt", 64, praxensim::MeterFault::Wrong, -0.5, false,
         "does not rise"},
        {"the readings jump by 10 mV", 17, praxensim::MeterFault::Wrong, 0.01, false,
         "departs from the straight line"},
        {"the same, --keep-failed", 17, praxensim::MeterFault::Wrong, 0.01, true,
         "departs from the straight line"},
        {"the meter stops answering", 17, praxensim::MeterFault::Silent, 0, false, "silent"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(praxensim::StoreTable(0, 4, before));
        plan_.fitPoints = c.fitPoints;
        plan_.keepFailed = c.keep;
        // The fault comes on halfway through the map's points.
        int switchAt = -1;
        meter_.beforeReading = [&](int readings) {
            if (readings == switchAt) praxensim::SetMeterFault(c.fault, true, c.offsetVolts);
        };
        const ChannelOutcome out = Calibrate(*library_, 4, [&](const char* phase) {
            if (std::string(phase) == "measuring the nonlinearity")
                switchAt = meter_.readings + c.fitPoints / 2;
        });
        praxensim::SetMeterFault(c.fault, false);
        EXPECT_EQ(out.action, Action::Restored) << c.what;
        EXPECT_NE(out.failure.find(c.failure), std::string::npos) << c.what << ": " << out.failure;
        if (c.fault == praxensim::MeterFault::Wrong) {
            EXPECT_NE(out.failure.find("meter or wiring fault"), std::string::npos) << c.what;
        }
        EXPECT_TRUE(*praxensim::StoredTable(0, 4) == before) << c.what;
    }
}

TEST_F(Calibration, VerifyChangesNoTable) {
    praxensim::SetMeterNoise(2e-6);
    std::vector<std::string> before;
    for (uint32_t c = 0; c < 16; ++c) before.push_back(TableSha256(*praxensim::StoredTable(0, c)));
    const board::Board board(*library_, 0);
    for (uint32_t c = 0; c < 16; ++c) {
        meter_.Close(meter::SwitchPoint(static_cast<int>(c)));
        Measurement m{&board, &meter_, plan_.range, c, 0};
        const std::vector<VerifyPoint> points = Verify(m, plan_.testCodes, 1.0);
        ASSERT_EQ(points.size(), 7u);  // the five test points and codes 0 and 65535
        EXPECT_TRUE(points.front().information && points.back().information);
        // What is found is what the board does: its model at the table's raw code.
        const auto truth = *praxensim::TrueErrors(0, c);
        const std::vector<uint16_t> table = *praxensim::StoredTable(0, c);
        for (const VerifyPoint& p : points) {
            const double expected =
                -10 + (table[p.code] - truth.rawAtMin) * 20 / (truth.rawAtMax - truth.rawAtMin);
            EXPECT_NEAR(p.measured, expected, 2e-5) << c << " " << p.code;
            EXPECT_NEAR(p.errorCounts, (p.measured - p.nominal) * 65535 / 20, 1e-6);
        }
    }
    // The meter is told what each reading is of (a meter read by hand shows it).
    EXPECT_EQ(meter_.expected, "channel 15, code 0xFFFF, nominal +10.000000 V");
    ASSERT_TRUE(ZeroOutputs(board, *plan_.range, {0, 1, 2}).Ok());
    EXPECT_EQ(*praxensim::RawOutput(0, 1), (*praxensim::StoredTable(0, 1))[0x8000]);
    for (uint32_t c = 0; c < 16; ++c)
        EXPECT_EQ(TableSha256(*praxensim::StoredTable(0, c)), before[c]) << c;
}

TEST_F(Calibration, TamperedBackupIsRefusedBeforeTheBoardIsTouched) {
    const board::Board board(*library_, 0);
    const Backup backup = BackUp(board, {0, 0x8070, "PX-DA16 Simulated"}, {1, 2}, dir_ + "/backups",
                                 {"test", "1"}, {});
    ASSERT_TRUE(backup.AllOk());
    const BackupManifest manifest = ReadManifest(backup.folder);
    ASSERT_EQ(manifest.channels.size(), 2u);
    // Untouched, it restores word for word.
    ASSERT_TRUE(praxensim::StoreTable(0, 2, std::vector<uint16_t>(65536, 0x1234)));
    RunControl control;
    const RunResult restored =
        RunRestore(board, manifest.board, manifest, {2}, dir_, {"test", "1"}, control);
    ASSERT_EQ(restored.channels.size(), 1u);
    EXPECT_EQ(restored.channels[0].outcome.action, Action::Restored) << restored.channels[0].note;
    EXPECT_EQ(manifest.Find(2)->sha256, TableSha256(*praxensim::StoredTable(0, 2)));
    // One byte changed in a file: refused, and nothing uploaded.
    const std::string file = backup.folder + "/" + manifest.Find(2)->file;
    std::filesystem::permissions(file, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    QFile f(QString::fromStdString(file));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(7 * 100 + 1);
    f.write("F");
    f.close();
    praxensim::ClearCallLog();
    EXPECT_THROW(RunRestore(board, manifest.board, manifest, {}, dir_, {"test", "1"}, control),
                 BackupError);
    for (const auto& call : praxensim::CallLog()) EXPECT_NE(call.function, "DACSetChannelCal");
}

TEST(Restore, TargetCheck) {
    const BoardIdentity backup{0, 0x8070, "Bench A"};
    EXPECT_TRUE(CheckTarget(backup, {3, 0x8070, "Bench A"}).error.empty());
    EXPECT_TRUE(CheckTarget(backup, {3, 0x8070, "Bench A"}).warning.empty());
    EXPECT_FALSE(CheckTarget(backup, {0, 0x8074, "Bench A"}).error.empty());
    const TargetCheck renamed = CheckTarget(backup, {0, 0x8070, "Bench B"});
    EXPECT_TRUE(renamed.error.empty());
    EXPECT_NE(renamed.warning.find("Bench B"), std::string::npos);
}

// Readings that drift while a point is averaged are told, and the point read again after a
// longer wait, which the readings then taken stand for alone; readings that never stop
// drifting fail the point with the advice the front end gave.
TEST_F(Calibration, ReadingsThatDriftAreReadAgainAfterALongerWait) {
    std::vector<uint32_t> waits;
    platform::SetSleepHook([&](uint32_t ms) { waits.push_back(ms); });
    const board::Board board(*library_, 0);
    meter_.Close(meter::SwitchPoint(4));
    const uint16_t code = 0x8000;
    Measurement m{&board, &meter_, plan_.range, 4, 50};
    m.settlingAdvice = "give it longer";
    // The first 16 readings close in on the output by 1 mV; then it has settled.
    meter_.noise = [](int reading) { return reading < 16 ? -1e-3 * (16 - reading) / 16 : 0.0; };
    const Sample s = m.SampleAt(code, kLeastJudgedReadings);
    ASSERT_EQ(m.settlingFaults.size(), 1u);
    EXPECT_EQ(m.settlingFaults[0].rfind("channel 4, code 0x8000: the readings drifted by ", 0), 0u)
        << m.settlingFaults[0];
    EXPECT_NE(
        m.settlingFaults[0].find(" µV while averaged: the output may not have settled; read again "
                                 "after a wait of 100 ms (give it longer)"),
        std::string::npos)
        << m.settlingFaults[0];
    EXPECT_EQ(waits, (std::vector<uint32_t>{50, 100}));
    EXPECT_EQ(s.volts.size(), static_cast<size_t>(kLeastJudgedReadings));
    EXPECT_NEAR(s.mean, *praxensim::MeterVolts(0, 4), 1e-9);

    // A steady creep of 20 µV a reading: never settled.
    waits.clear();
    meter_.noise = [](int reading) { return 20e-6 * reading; };
    Measurement creeping{&board, &meter_, plan_.range, 4, 50};
    creeping.settlingAdvice = "give it longer";
    try {
        creeping.SampleAt(code, kLeastJudgedReadings);
        ADD_FAILURE() << "a creeping output was taken";
    } catch (const SettlingError& e) {
        EXPECT_NE(
            std::string(e.what()).find("the output may not have settled, even after a wait of "
                                       "800 ms; give it longer"),
            std::string::npos)
            << e.what();
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{50, 100, 200, 400, 800}));
    EXPECT_EQ(creeping.settlingFaults.size(), static_cast<size_t>(kMostSettlingRetries));
}

}  // namespace
}  // namespace procedure
