// The run's steps against the simulated board: a backup restores a channel exactly, reads
// shrink to what the library takes, backups never overwrite, the manifest says what is there.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <random>

#include "SimTestSupport.h"
#include "board/Library.h"
#include "platform/Platform.h"
#include "procedure/Backup.h"
#include "procedure/SetUp.h"
#include "procedure/WriteTables.h"

namespace procedure {
namespace {

// Fixture for every test below: a temporary folder for backups and written files, the simulated
// device library, and a sleep hook that records each requested pause in milliseconds instead of
// leaving the timing unseen.
class Procedure : public simtest::BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        dir_ = files_.path();
        library_ = board::Library::Open(PRAXEN_SIM_LIBRARY);
        // The hook captures this, so it must be cleared before the fixture goes away, which
        // TearDown does by passing an empty function.
        platform::SetSleepHook([this](uint32_t ms) { sleeps_.push_back(ms); });
    }
    void TearDown() override { platform::SetSleepHook({}); }
    // A fresh board value over the shared library on each call, always at index 0, the same 0 that
    // the praxensim calls below pass.
    board::Board Board() const { return board::Board(*library_, 0); }
    Backup TakeBackup(const std::vector<uint32_t>& channels,
                      const board::Library* library = nullptr) {
        // A test may pass another library, as the large-read test does; the board is still index
        // 0. Backups go into a "backups" folder under the fixture's folder, and the tool name
        // given here is the one the manifest must repeat.
        const board::Board board(library != nullptr ? *library : *library_, 0);
        return BackUp(board, {0, 0x8070, "Bench A"}, channels, dir_ + "/backups",
                      {"procedure_test", "9.9"}, {});
    }

    simtest::TempDir files_;
    std::string dir_;
    std::shared_ptr<board::Library> library_;
    std::vector<uint32_t> sleeps_;
};

// Returns an empty array when the file cannot be opened, so a missing file makes the size and
// content checks fail instead of stopping the test.
QByteArray ReadFile(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(Procedure, BackupRestoresTheChannelExactly) {
    // A table that is no straight line, so that nothing but the whole table would do.
    std::vector<uint16_t> table(65536);
    // A fixed seed gives the same table on each run, so any failure can be repeated.
    std::mt19937 random(11);
    for (uint16_t& entry : table) entry = static_cast<uint16_t>(random());
    ASSERT_TRUE(praxensim::StoreTable(0, 6, table));
    // Channel 2's stored table is kept to check that the backup also brings back a channel this
    // test never wrote.
    const std::vector<uint16_t> other = *praxensim::StoredTable(0, 2);

    const Backup backup = TakeBackup({2, 6});
    ASSERT_TRUE(backup.AllOk()) << backup.error;
    ASSERT_EQ(backup.channels.size(), 2u);

    // Clear both, then upload the backup's files: every word is back.
    ClearChannels(Board(), {2, 6}, {}, nullptr);
    // The clear must have changed channel 6, or restoring it would prove nothing.
    EXPECT_NE(*praxensim::StoredTable(0, 6), table);
    for (const ChannelBackup& channel : backup.channels) {
        const std::string file = backup.folder + "/" + channel.file;
        // Both files must have the same size because every table has 65536 entries, whatever their
        // values.
        EXPECT_EQ(ReadFile(file).size(), 458752);
        EXPECT_TRUE(Board().UploadTable(channel.channel, file).Ok());
    }
    EXPECT_EQ(*praxensim::StoredTable(0, 6), table);
    EXPECT_EQ(*praxensim::StoredTable(0, 2), other);

    // The manifest names the board, and each file with its hash and end points.
    const QJsonObject manifest =
        QJsonDocument::fromJson(ReadFile(backup.folder + "/manifest.json")).object();
    EXPECT_EQ(manifest["format"].toString(), "praxen-abscal-backup");
    EXPECT_EQ(manifest["version"].toInt(), 1);
    EXPECT_TRUE(QDateTime::fromString(manifest["created"].toString(), Qt::ISODate).isValid());
    EXPECT_EQ(manifest["tool"].toObject()["name"].toString(), "procedure_test");
    EXPECT_EQ(manifest["board"].toObject()["productId"].toString(), "0x8070");
    EXPECT_EQ(manifest["board"].toObject()["name"].toString(), "Bench A");
    const QJsonArray channels = manifest["channels"].toArray();
    ASSERT_EQ(channels.size(), 2);
    // Entries follow the order of the channels given to the backup, so index 1 is channel 6.
    const QJsonObject six = channels[1].toObject();
    EXPECT_EQ(six["channel"].toInt(), 6);
    EXPECT_EQ(six["file"].toString(), "ch6.txt");
    EXPECT_EQ(
        six["sha256"].toString(),
        QCryptographicHash::hash(ReadFile(backup.folder + "/ch6.txt"), QCryptographicHash::Sha256)
            .toHex());
    EXPECT_EQ(six["low"].toString(), QString::asprintf("0x%04X", table.front()));
    EXPECT_EQ(six["high"].toString(), QString::asprintf("0x%04X", table.back()));
}

TEST_F(Procedure, BackupsNeverOverwrite) {
    const Backup first = TakeBackup({1});
    const Backup second = TakeBackup({1});
    const Backup third = TakeBackup({1});
    ASSERT_TRUE(first.AllOk() && second.AllOk() && third.AllOk());
    // Each backup of the same slot needs its own folder.
    EXPECT_NE(first.folder, second.folder);
    EXPECT_NE(second.folder, third.folder);
    // In the system's own form: a backslash before the name on Windows.
    const QString separator = QRegularExpression::escape(QString(QChar(platform::kPathSeparator)));
    // The folder's name is eight digits, a dash, six digits and "-slot0".
    EXPECT_TRUE(QString::fromStdString(first.folder)
                    .contains(QRegularExpression(separator + "\\d{8}-\\d{6}-slot0")));
    // Within the same second the names go on with -2, -3 (the clock may pass into the next
    // second between any two of them).
    if (second.folder == first.folder + "-2" && third.folder.starts_with(first.folder)) {
        EXPECT_EQ(third.folder, first.folder + "-3");
    }
}

// The simulated board's read, refusing any call of more than 256 bytes.
uint32_t (*realRead)(uint32_t, uint8_t, uint16_t, uint16_t, uint32_t*, void*) = nullptr;
uint32_t SmallReadsOnly(uint32_t device, uint8_t request, uint16_t value, uint16_t index,
                        uint32_t* size, void* data) {
    // Any request over 256 bytes gets status 31 without reaching the simulated board; smaller ones
    // pass through unchanged.
    if (*size > 256) return 31;
    return realRead(device, request, value, index, size, data);
}

TEST_F(Procedure, BackupWithALibraryThatRefusesLargeReads) {
    // The library's function table is copied and only its read entry replaced, so the limited
    // library shares every other call with the real one.
    board::Functions fn = library_->Fn();
    realRead = fn.GenericVendorRead;
    fn.GenericVendorRead = SmallReadsOnly;
    const board::Library limited(fn, "limited");
    const Backup backup = TakeBackup({3}, &limited);
    ASSERT_TRUE(backup.AllOk()) << backup.channels.at(0).error;
    // The reference file comes from a backup through the full library; the two files must match
    // byte for byte.
    const std::string expected = ReadFile(TakeBackup({3}).folder + "/ch3.txt").toStdString();
    EXPECT_EQ(ReadFile(backup.folder + "/ch3.txt").toStdString(), expected);
}

TEST_F(Procedure, AFailedBackupSaysWhyAndKeepsTheRest) {
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::ReadFails, true));
    const Backup failed = TakeBackup({0, 1});
    EXPECT_FALSE(failed.AllOk());
    ASSERT_EQ(failed.channels.size(), 2u);
    // The error carries the failing status in eight hex digits; 0x0000001F is 31.
    EXPECT_NE(failed.channels[0].error.find("status 0x0000001F"), std::string::npos)
        << failed.channels[0].error;
    // The manifest lists only what was backed up: here nothing.
    const QJsonObject manifest =
        QJsonDocument::fromJson(ReadFile(failed.folder + "/manifest.json")).object();
    EXPECT_TRUE(manifest["channels"].toArray().isEmpty());

    // A root that cannot be made fails every channel with the reason.
    const Backup nowhere = BackUp(Board(), {0, 0x8070, ""}, {0}, "/proc/no-such/backups",
                                  {"procedure_test", "9.9"}, {});
    EXPECT_TRUE(nowhere.folder.empty());
    EXPECT_FALSE(nowhere.channels.at(0).error.empty());
}

TEST_F(Procedure, SetUpClearsEachChannelAfterItsCallerHasReadIt) {
    std::vector<size_t> before;
    std::vector<std::vector<uint16_t>> seen;
    // The callback gets the position in the channel list, 0 for channel 4 and 1 for channel 9, and
    // runs before that channel is cleared.
    const ClearResult results = ClearChannels(
        Board(), {4, 9},
        [&](size_t i) {
            before.push_back(i);
            seen.push_back(*praxensim::StoredTable(0, i == 0 ? 4 : 9));
        },
        nullptr);
    ASSERT_EQ(results.channels.size(), 2u);
    EXPECT_EQ(before, (std::vector<size_t>{0, 1}));
    // One pause of 1000 ms per cleared channel, recorded by the fixture's hook.
    EXPECT_EQ(sleeps_, (std::vector<uint32_t>{1000, 1000}));
    for (size_t i = 0; i < 2; ++i) {
        const ChannelClear& result = results.channels[i];
        EXPECT_TRUE(result.cleared.Ok());
        // The caller saw the table before its removal.
        EXPECT_NE(seen[i][0x1234], 0x1234);
        EXPECT_EQ((*praxensim::StoredTable(0, result.channel))[0x1234], 0x1234);
    }
}

TEST_F(Procedure, WritingRemovesEachTableAndGoesOnPastAFailure) {
    const std::string path = dir_ + "/Cal.txt";
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::UploadFails, false));
    // Each request is a channel with two values; both channels go to the board, and no file is
    // left at the given path.
    const WriteResult ok = WriteTables(Board(), {{1, 0x0248, 0xFE31}, {2, 0, 0xFFFF}}, path, {});
    EXPECT_EQ(ok.written, (std::vector<uint32_t>{1, 2}));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    // After channel 2 is written with 0 and 0xFFFF, the stored entry at 0x8000 reads 0x8000.
    EXPECT_EQ((*praxensim::StoredTable(0, 2))[0x8000], 0x8000);

    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::UploadFails, true));
    // With uploads failing, every channel ends up in failed with the board's refusal, so the run
    // still tries the second after the first fails.
    const WriteResult refused = WriteTables(Board(), {{1, 0, 1}, {2, 0, 1}}, path, {});
    EXPECT_TRUE(refused.written.empty());
    ASSERT_EQ(refused.failed.size(), 2u);
    ASSERT_TRUE(refused.failed[0].refused.has_value());
    ASSERT_TRUE(refused.failed[1].refused.has_value());
    // The refusal keeps the library's status, 31 here.
    EXPECT_EQ(refused.failed[1].refused->Code(), 31u);
}

}  // namespace
}  // namespace procedure
