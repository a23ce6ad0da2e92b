// The program's small routines and the calibration-memory reader.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "SimControl.h"
#include "board/Library.h"
#include "device/Karvolt.h"
#include "platform/Platform.h"
#include "program/TheseUtils.h"
#include "toolkit/Errors.h"

namespace {

// Exercises the program's small helpers: the plural suffix, the temporary folder taken from
// TMPDIR, whole-file replacement by WriteStringToFile, the message font rule, and the calibration
// readers run against the simulated board library. Most checks are Qt Test data-driven pairs,
// where a _data slot fills a table of rows and the matching slot fetches one row's columns.
// initTestCase saves TMPDIR, checks both temporary folders and loads the simulator library before
// any reader test runs, and cleanupTestCase puts TMPDIR back. Each reader test starts from
// FreshBench on the bench folder and reads the simulator's call log afterwards.
constexpr int kCalTableBytes = 458752;  // 65,536 lines of "$XXXX" CR LF
constexpr uint32_t kSlot = 0;
// Expected as the second argument of the GenericVendorRead call that ReadCalWord makes.
constexpr uint8_t kReadCalRequest = 0xB5;
// The highest 16-bit entry index, used to reach the end of a channel's table.
constexpr uint16_t kLastEntry = 0xFFFF;

// Returns a marker text instead of failing, so a later comparison fails with a visible value.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
    return file.readAll();
}

// QVERIFY and QCOMPARE here return only from this helper, so the calling test keeps running after
// a failure is recorded.
void WriteRaw(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every byte value, line ends and zero bytes included, to the given length.
std::string AllByteValues(int length) {
    // Multiplying by 7 reaches all 256 values in any 256 consecutive bytes, and adding i / 256
    // shifts each block: i = 0 gives 0, but i = 256 gives 1793, whose low byte is 1.
    std::string text(static_cast<size_t>(length), '\0');
    for (int i = 0; i < length; ++i)
        text[static_cast<size_t>(i)] = static_cast<char>(i * 7 + i / 256);
    return text;
}

// Gives the EFileError text, or an empty string when the write succeeds; other exceptions pass
// through.
std::string WriteError(const std::string& text, const std::string& fileName) {
    try {
        WriteStringToFile(text, fileName);
    } catch (const toolkit::EFileError& error) {
        return error.what();
    }
    return {};
}

// Hidden and system entries are listed too, so the checks that only the target file remains also
// see dot-named leftovers.
QStringList FolderEntries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

// Through Qt's environment lock: Qt Test's watchdog thread reads the environment meanwhile.
void SetTmpdir(const std::optional<std::string>& value) {
    // An empty optional unsets the variable rather than setting it to an empty value.
    if (value)
        qputenv("TMPDIR", QByteArray::fromStdString(*value));
    else
        qunsetenv("TMPDIR");
}

}  // namespace

class TheseUtilsTest : public QObject {
    Q_OBJECT

  private slots:
    // savedTmpdir_ stays empty when TMPDIR is unset, so the later restores unset it again.
    void initTestCase() {
        const char* tmpdir = std::getenv("TMPDIR");
        if (tmpdir != nullptr) savedTmpdir_ = tmpdir;
        QVERIFY(folder_.isValid());
        QVERIFY(bench_.isValid());
        board::UseLibrary(board::Library::Open(PRAXEN_SIM_LIBRARY));
    }
    void cleanupTestCase() { SetTmpdir(savedTmpdir_); }

    void pluralSuffix_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("suffix");
        // 1 is the only row without a suffix; 0, 2, 16 and -1 all get "s".
        QTest::newRow("1") << 1 << QString();
        for (int count : {0, 2, 16, -1})
            QTest::newRow(qPrintable(QString::number(count))) << count << QStringLiteral("s");
    }
    void pluralSuffix() {
        QFETCH(int, count);
        QFETCH(QString, suffix);
        QCOMPARE(QString::fromStdString(PluralSuffix(count)), suffix);
    }

    void tempDirectoryEndsInOneSeparator_data() {
        QTest::addColumn<QString>("tmpdir");  // a null string: unset
        QTest::addColumn<QString>("expected");
        QTest::newRow("/x") << QStringLiteral("/x") << QStringLiteral("/x/");
        QTest::newRow("/x/") << QStringLiteral("/x/") << QStringLiteral("/x/");
        // Several trailing separators collapse to one.
        QTest::newRow("/x//") << QStringLiteral("/x//") << QStringLiteral("/x/");
        QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/");
        // A relative value is not used, and falls back to /tmp/ just as an unset one does.
        QTest::newRow("relative") << QStringLiteral("x") << QStringLiteral("/tmp/");
        QTest::newRow("unset") << QString() << QStringLiteral("/tmp/");
    }
    void tempDirectoryEndsInOneSeparator() {
        QFETCH(QString, tmpdir);
        SetTmpdir(tmpdir.isNull() ? std::nullopt : std::optional(tmpdir.toStdString()));
        const std::string folder = GetTempDirectory();
        // Restored before QTEST, because a failing QTEST returns at once and would leave this
        // row's TMPDIR set for later tests.
        SetTmpdir(savedTmpdir_);
        QTEST(QString::fromStdString(folder), "expected");
    }

    void writeReplacesTheFileWhole_data() {
        QTest::addColumn<int>("length");
        QTest::newRow("empty text truncates") << 0;
        QTest::newRow("a calibration table") << kCalTableBytes;
    }
    void writeReplacesTheFileWhole() {
        QFETCH(int, length);
        const QString path = folder_.filePath(QStringLiteral("Cal.txt"));
        // The old file is 100 bytes longer than the longest text, so a write that did not truncate
        // would leave trailing 'o' bytes.
        WriteRaw(path, QByteArray(kCalTableBytes + 100, 'o'));
        const std::string text = AllByteValues(length);

        WriteStringToFile(text, path.toStdString());

        QCOMPARE(ReadAll(path), QByteArray::fromStdString(text));
        // The folder holds only Cal.txt afterwards: the write leaves no other entry behind.
        QCOMPARE(FolderEntries(folder_.path()), QStringList{QStringLiteral("Cal.txt")});
        QFile::remove(path);
    }

    void aNewFileGetsTheUsualMode() {
        const QString path = folder_.filePath(QStringLiteral("mode.txt"));
        // With umask 022 the new file is expected as 0644; the old mask is restored right after
        // the write.
        const mode_t old = ::umask(022);
        WriteStringToFile("x", path.toStdString());
        ::umask(old);
        struct stat info {};
        QCOMPARE(::stat(path.toLocal8Bit().constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0644));
        QFile::remove(path);
    }

    void aLinkAtTheNameIsReplacedNotFollowed() {
        const QString target = folder_.filePath(QStringLiteral("elsewhere.txt"));
        const QString path = folder_.filePath(QStringLiteral("Cal.txt"));
        WriteRaw(target, "precious");
        // On Unix QFile::link makes a symbolic link; the write must replace the link itself while
        // the target keeps "precious".
        QVERIFY(QFile::link(target, path));

        WriteStringToFile("$0000\r\n", path.toStdString());

        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(ReadAll(path), QByteArray("$0000\r\n"));
        QCOMPARE(ReadAll(target), QByteArray("precious"));
        QFile::remove(path);
        QFile::remove(target);
    }

    void aMissingFolderCannotBeCreated() {
        // Two missing folder levels, so the file cannot be created.
        const std::string path = folder_.filePath(QStringLiteral("no/such/Cal.txt")).toStdString();
        QCOMPARE(
            QString::fromStdString(WriteError("text", path)),
            QString::fromStdString("Cannot create file " + path + ": No such file or directory"));
    }

    void aShortWriteFailsAndKeepsTheOldFile() {
        const QString path = folder_.filePath(QStringLiteral("Cal.txt"));
        WriteRaw(path, "old table");
        const std::string fileName = path.toStdString();
        // 4096 bytes is far below the 458,752-byte table, so the write is cut short.
        constexpr rlim_t kFileSizeLimit = 4096;

        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        // The size limit and the ignored signal apply only in the forked child; it sends its error
        // text through the pipe and exits 0 only if the write failed.
        const pid_t child = ::fork();
        if (child == 0) {
            // The limit cuts the write short; the signal would otherwise end the child.
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{kFileSizeLimit, kFileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with EFBIG, which
            // WriteStringToFile turns into an EFileError.
            const std::string message = WriteError(AllByteValues(kCalTableBytes), fileName);
            [[maybe_unused]] const ssize_t n = ::write(fds[1], message.data(), message.size());
            ::_exit(message.empty() ? 1 : 0);
        }
        ::close(fds[1]);
        // The parent closed its write end, so read returns 0 once the child exits and the loop
        // ends.
        std::string message;
        char buffer[512];
        ssize_t n = 0;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) message.append(buffer, size_t(n));
        ::close(fds[0]);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // Exit status 1 means the child's write succeeded.
        QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the write did not fail");

        QCOMPARE(QString::fromStdString(message),
                 QString::fromStdString("Cannot write file " + fileName + ": " +
                                        std::generic_category().message(EFBIG)));
        // The old contents survive the failed write, and no other entry is left in the folder.
        QCOMPARE(ReadAll(path), QByteArray("old table"));
        QCOMPARE(FolderEntries(folder_.path()), QStringList{QStringLiteral("Cal.txt")});
        QFile::remove(path);
    }

    void messageFontSizeRule_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("pixels");
        // The rows match three quarters of the absolute height, rounded to the nearest with halves
        // going to the even value: -14 gives 10.5 → 10 and -18 gives 13.5 → 14, while 16 and -16
        // both give 12.
        const std::pair<int, int> cases[] = {{-11, 8},  {-12, 9},  {-13, 10}, {-14, 10},
                                             {-15, 11}, {-16, 12}, {-18, 14}, {16, 12}};
        for (const auto& [height, pixels] : cases)
            QTest::newRow(qPrintable(QString::number(height))) << height << pixels;
    }
    void messageFontSizeRule() {
        QFETCH(int, height);
        QFETCH(int, pixels);
        // Starting at 20 points makes a size set by the rule distinguishable from the starting
        // one.
        QFont font(QStringLiteral("Serif"), 20);
        UseSystemMessageFont(font, platform::MessageFont{height, "Message Face"});
        QCOMPARE(font.family(), QStringLiteral("Message Face"));
        QCOMPARE(font.pixelSize(), pixels);
    }

    void aZeroSizeKeepsTheDefaultSize() {
        QFont font(QStringLiteral("Serif"), 20);
        // A zero height changes the face but keeps the 20-point size.
        UseSystemMessageFont(font, platform::MessageFont{0, "Message Face"});
        QCOMPARE(font.family(), QStringLiteral("Message Face"));
        QCOMPARE(font.pointSize(), 20);
    }

    void withoutTheSystemFontTahomaAtTheCurrentSize_data() {
        QTest::addColumn<int>("points");  // 0: pixel-sized instead
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<int>("expected");
        QTest::newRow("8 points") << 8 << 0 << 8;
        QTest::newRow("11 points") << 11 << 0 << 11;
        QTest::newRow("16 pixels are 12 points") << 0 << 16 << 12;
        QTest::newRow("13 pixels are 9.75, so 10 points") << 0 << 13 << 10;
    }
    // A point-sized font keeps its number as the pixel size (8 → 8), while a pixel-sized one gets
    // three quarters of it (16 → 12, 13 → 9.75 → 10).
    void withoutTheSystemFontTahomaAtTheCurrentSize() {
        QFETCH(int, points);
        QFETCH(int, pixelSize);
        QFont font(QStringLiteral("Serif"));
        if (points > 0)
            font.setPointSize(points);
        else
            font.setPixelSize(pixelSize);
        // std::nullopt stands for a system without a message font.
        UseSystemMessageFont(font, std::nullopt);
        QCOMPARE(font.family(), QStringLiteral("Tahoma"));
        QTEST(font.pixelSize(), "expected");
    }

    void theSystemsMessageFaceIsUsed() {
        const std::optional<platform::MessageFont> system = platform::SystemMessageFont();
        // Skipped rather than failed where the platform reports no message font.
        if (!system) QSKIP("no message font on this system");
        QFont font(QStringLiteral("Serif"), 20);
        UseSystemMessageFont(font);
        QCOMPARE(font.family(), QString::fromStdString(system->faceName));
        // Only a positive size is checked, because the system's height varies.
        QVERIFY(font.pixelSize() > 0);
    }

    void readCalWordReadsTheChannelsEntry_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("entry");
        QTest::newRow("first entry of channel 0") << 0 << 0;
        QTest::newRow("last entry of channel 0") << 0 << int(kLastEntry);
        QTest::newRow("first entry of channel 15") << 15 << 0;
        QTest::newRow("last entry of channel 15") << 15 << int(kLastEntry);
        QTest::newRow("middle of channel 7") << 7 << 0x1234;
    }
    void readCalWordReadsTheChannelsEntry() {
        QFETCH(int, channel);
        QFETCH(int, entry);
        praxensim::FreshBench(bench_.path().toStdString());
        // A table whose every entry differs from its neighbours and from the default.
        std::vector<uint16_t> table(65536);
        for (size_t e = 0; e < table.size(); ++e)
            table[e] = static_cast<uint16_t>(e * 3 + 0x1111 * channel + 1);
        QVERIFY(praxensim::StoreTable(kSlot, uint32_t(channel), table));
        praxensim::ClearCallLog();
        // A non-zero last error beforehand shows that a successful read sets it to 0.
        platform::SetLastError(12345);

        // The default 584 is ignored when the read succeeds.
        const uint16_t value = ReadCalWord(kSlot, channel, uint16_t(entry), 584);

        QCOMPARE(value, table[size_t(entry)]);
        QCOMPARE(platform::GetLastError(), 0u);
        const std::vector<praxensim::Call> calls = praxensim::CallLog();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(QString::fromStdString(calls[0].function), QStringLiteral("GenericVendorRead"));
        // Exactly one call with these six arguments: slot, request code, entry, channel, then 1
        // and 1.
        const std::vector<uint64_t> expected{
            kSlot, kReadCalRequest, uint64_t(entry), uint64_t(channel), 1, 1};
        QCOMPARE(calls[0].args, expected);
    }

    void addressesWrapAndShiftAsUnsigned32Bit_data() {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("entry");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("index");
        // (0x8000 * 65536 + 5) * 2 wraps to 10: channel 0, entry 5.
        QTest::newRow("channel 0x8000 wraps to 0") << 0x8000 << 5 << 5 << 0;
        // -1 is 0xFFFFFFFF: the byte address 0xFFFE000A, whose logical shift by 17 is
        // 0x7FFF (an arithmetic one would give 0xFFFF).
        QTest::newRow("channel -1") << -1 << 5 << 5 << 0x7FFF;
        // Channel 16 passes through unchanged as index 16, with entry 2 kept.
        QTest::newRow("channel 16, beyond the board") << 16 << 2 << 2 << 16;
    }
    void addressesWrapAndShiftAsUnsigned32Bit() {
        QFETCH(int, channel);
        QFETCH(int, entry);
        QFETCH(int, value);
        QFETCH(int, index);
        praxensim::FreshBench(bench_.path().toStdString());
        // The result is ignored; only the logged call's arguments and status matter here.
        ReadCalWord(kSlot, channel, uint16_t(entry), 584);
        const std::vector<praxensim::Call> calls = praxensim::CallLog();
        QCOMPARE(calls.size(), size_t(1));
        QCOMPARE(calls[0].args.at(2), uint64_t(value));
        QCOMPARE(calls[0].args.at(3), uint64_t(index));
        // The last error equals whatever status the simulated call returned.
        QCOMPARE(platform::GetLastError(), calls[0].result);
    }

    void aFailedReadGivesTheDefaultAndItsStatus_data() {
        QTest::addColumn<bool>("fault");
        QTest::addColumn<int>("channel");
        QTest::newRow("read fault") << true << 3;
        // Channel 0x7FFF with the last entry is word 0x7FFFFFFF, byte address 0xFFFFFFFE, which
        // the simulated memory does not hold.
        QTest::newRow("address beyond the memory") << false << 0x7FFF;
    }
    void aFailedReadGivesTheDefaultAndItsStatus() {
        QFETCH(bool, fault);
        QFETCH(int, channel);
        praxensim::FreshBench(bench_.path().toStdString());
        if (fault) QVERIFY(praxensim::SetFault(kSlot, praxensim::Fault::ReadFails, true));
        // Returned unchanged when the read fails.
        constexpr uint16_t kDefault = 65073;

        QCOMPARE(ReadCalWord(kSlot, channel, kLastEntry, kDefault), kDefault);

        const std::vector<praxensim::Call> calls = praxensim::CallLog();
        QCOMPARE(calls.size(), size_t(1));
        QVERIFY(calls[0].result != 0);
        QCOMPARE(platform::GetLastError(), calls[0].result);
    }

    void readCalMemoryReadsAtAByteAddress() {
        praxensim::FreshBench(bench_.path().toStdString());
        const std::optional<std::vector<uint16_t>> table = praxensim::StoredTable(kSlot, 1);
        QVERIFY(table.has_value());
        // Byte address of channel 1, entry 2: word 0x10002.
        uint16_t words[2] = {0, 0};
        uint32_t size = sizeof words;
        // Channel 1, entry 2 is word 1 * 65536 + 2 = 0x10002, and doubling it gives the byte
        // address 0x20004; size goes in as the bytes wanted and comes back as the bytes read.
        QCOMPARE(ReadCalMemory(kSlot, 0x20004, &size, words), 0u);
        QCOMPARE(size, uint32_t(sizeof words));
        QCOMPARE(words[0], table->at(2));
        QCOMPARE(words[1], table->at(3));
    }

  private:
    // Empty when TMPDIR was unset at start.
    std::optional<std::string> savedTmpdir_;
    // Holds the files of the WriteStringToFile tests.
    QTemporaryDir folder_;
    // The folder that FreshBench sets up for the simulated board.
    QTemporaryDir bench_;
};

QTEST_MAIN(TheseUtilsTest)
#include "TheseUtilsTest.moc"
