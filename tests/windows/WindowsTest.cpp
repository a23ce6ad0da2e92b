// The Windows paths of the platform, the board's loader and the meter's resources, run
// under wine against the simulated Karvolt.dll and its decorated and 32-bit stand-ins.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "SimControl.h"
#include "SimTestSupport.h"
#include "board/Board.h"
#include "board/BoardLock.h"
#include "board/Library.h"
#include "lab/Lab.h"
#include "meter/MeterError.h"
#include "meter/Resource.h"
#include "platform/Files.h"
#include "platform/Platform.h"
#include "procedure/Upload.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary folder in dir_; Path joins a name to it with a backslash, the
// Windows separator.
class WindowsFiles : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) const { return dir_.path() + "\\" + name; }
    simtest::TempDir dir_;
};

TEST_F(WindowsFiles, AWholeWriteReplacesAnExistingFileAndKeepsCrLf) {
    const std::string path = Path("table.txt");
    // This first write creates the file, so the second write below must replace an existing target
    // rather than create one.
    platform::WriteFileAtomically("old\r\n", path);
    // rename() would refuse the existing target; the write must replace it, byte for byte.
    const std::string text = "$0000\r\n$FFFF\r\n\r\n\n\r";
    platform::WriteFileAtomically(text, path);
    EXPECT_EQ(platform::ReadRegularFile(path, 1000), text);
    // The text mixes CR LF with a lone LF and a lone CR, so any line-end translation in either
    // direction would change the size, which this check catches even where the read-back might
    // hide it.
    EXPECT_EQ(fs::file_size(path), text.size());
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator{}), 1);
}

TEST_F(WindowsFiles, ANewFileIsNeverWrittenOverAnother) {
    const std::string path = Path("new.txt");
    platform::WriteNewFile("first", path);
    try {
        // The second call must throw FileError carrying EEXIST, and the first content must survive
        // unchanged.
        platform::WriteNewFile("second", path);
        FAIL() << "a second WriteNewFile succeeded";
    } catch (const platform::FileError& e) {
        EXPECT_EQ(e.Errno(), EEXIST) << e.what();
    }
    EXPECT_EQ(platform::ReadRegularFile(path, 100), "first");
}

// The limit passed below is 10 bytes and "big" holds 11, one over, while NUL, the system's null
// device, and the folder itself are refused as not regular files; reasons are matched by
// substring.
TEST_F(WindowsFiles, ReadingRefusesWhatIsNoFileAndWhatIsTooLarge) {
    platform::WriteFileAtomically(std::string(11, 'x'), Path("big"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"NUL", "not a regular file"},
        {dir_.path(), "not a regular file"},
        {Path("big"), "larger than 10 bytes"},
    };
    for (const auto& c : cases) {
        try {
            platform::ReadRegularFile(c.path, 10);
            ADD_FAILURE() << c.path << " was read";
        } catch (const platform::ReadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.path << ": " << e.what();
        }
    }
}

TEST_F(WindowsFiles, ALockExcludesASecondHolderLetsItsNoteBeReadAndCannotBeDeleted) {
    const std::string path = Path("board-3.lock");
    platform::FileLock first;
    ASSERT_EQ(first.TryLock(path, 0666), platform::FileLock::Result::Locked) << first.Problem();
    ASSERT_TRUE(first.WriteNote("4711 praxen-abscal\n"));
    // A lock of Windows belongs to a handle: a second one is another holder, as another
    // process would be.
    platform::FileLock second;
    EXPECT_EQ(second.TryLock(path, 0666), platform::FileLock::Result::HeldElsewhere);
    EXPECT_EQ(platform::FileLock::ReadNote(path), "4711 praxen-abscal\n");
    // The open handle of the held lock keeps the file from being deleted, so DeleteFileA returns
    // FALSE.
    EXPECT_FALSE(::DeleteFileA(path.c_str()));
    // Assigning an empty FileLock replaces the first holder and releases its lock, so the second
    // holder can now take it.
    first = platform::FileLock();
    EXPECT_EQ(second.TryLock(path, 0666), platform::FileLock::Result::Locked) << second.Problem();
}

// The lock folder comes from the environment; a second Acquire of slot 5 in the same process is
// refused, and the message names the holder and process id recorded in the first lock's note.
TEST_F(WindowsFiles, BoardLockNamesTheHolder) {
    setenv(board::kLockFolderEnvironment, dir_.path().c_str(), 1);
    const board::BoardLock held = board::BoardLock::Acquire(5, "praxen-abscal");
    try {
        board::BoardLock::Acquire(5, "praxen-cal");
        FAIL() << "the board was locked twice";
    } catch (const board::BoardLockError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "The board in slot 5 is in use by praxen-abscal, process " +
                      std::to_string(::GetCurrentProcessId()) + ".");
    }
    unsetenv(board::kLockFolderEnvironment);
}

// The folder's name must begin with the prefix, then this process's id and a dash; rfind(..., 0)
// == 0 is the starts-with test.
TEST_F(WindowsFiles, APrivateFolderIsTheUsersAloneAndGoesWithItsOwner) {
    std::string path;
    {
        const platform::PrivateFolder folder(dir_.path(), "praxen-abscal-");
        path = folder.Path();
        ASSERT_TRUE(fs::is_directory(path));
        EXPECT_EQ(fs::path(path).filename().string().rfind(
                      "praxen-abscal-" + std::to_string(::GetCurrentProcessId()) + "-", 0),
                  0u)
            << path;
        // A file inside shows that removing the folder also removes what it holds.
        platform::WriteNewFile("Cal", path + "\\Cal.txt");
    }
    // Leaving the scope destroyed the PrivateFolder, which must have deleted the folder with its
    // file.
    EXPECT_FALSE(fs::exists(path));
}

TEST(WindowsPlatform, TheTemporaryFolderIsTmpAsTheSystemReadsIt) {
    char expected[MAX_PATH + 1];
    // GetTempPathA returns the path's length, or 0 on failure; TempPath must match it exactly,
    // trailing backslash included.
    ASSERT_GT(::GetTempPathA(sizeof expected, expected), 0u);
    EXPECT_EQ(platform::TempPath(), expected);
    EXPECT_TRUE(fs::is_directory(platform::TempPath()));
}

TEST(WindowsPlatform, TheMessageFontHasAFaceAndAHeight) {
    const auto font = platform::SystemMessageFont();
    ASSERT_TRUE(font.has_value());
    EXPECT_FALSE(font->faceName.empty());
    EXPECT_NE(font->height, 0);
}

// Each stand-in, by the names it exports, drives the simulated board.
class WindowsLoader : public simtest::BenchTest {};

TEST_F(WindowsLoader, EveryKindOfExportedNameIsFound) {
    // The stand-ins are DLLs of their own, with their own idea of the bench: the
    // environment's.
    setenv("PRAXEN_SIM_DIR", BenchPath().c_str(), 1);
    praxensim::SetSettleMs(7);
    for (const char* file : {PRAXEN_SIM_LIBRARY, PRAXEN_DECORATED_LIBRARY, PRAXEN_MSVC_LIBRARY}) {
        // The three files export the same functions under plain, decorated and MSVC names; each
        // must be found under its own kind of name.
        const auto library = board::Library::Open(file);
        EXPECT_EQ(library->Fn().GetDevices(), 1u) << file;  // slot 0's bit
        // The optional DACSettleMs is found by its decorated name too.
        EXPECT_EQ(library->SettleMs(), 7u) << file;
        uint32_t pid = 0, size = 64, dio = 0, counters = 0;
        char name[64] = {};
        // A 64-byte buffer is ample for the name; only the status and product id are checked.
        EXPECT_EQ(library->Fn().QueryDeviceInfo(0, &pid, &size, name, &dio, &counters), 0u);
        EXPECT_EQ(pid, 0x8070u) << file;
    }
    unsetenv("PRAXEN_SIM_DIR");
}

// The reason is compared in full, so any change to its wording must be made here too.
TEST(WindowsLoaderErrors, A32BitLibraryIsToldInOneSentenceNamingBoth) {
#ifdef PRAXEN_KARVOLT32_LIBRARY
    try {
        board::Library::Open(PRAXEN_KARVOLT32_LIBRARY);
        FAIL() << "a 32-bit DLL was loaded";
    } catch (const board::LoadError& e) {
        EXPECT_EQ(e.Reason(),
                  "it is a 32-bit (x86) DLL, and this program is 64-bit (x64), which can load only "
                  "a DLL of its own kind: install the board maker's 64-bit (x64) Karvolt.dll");
    }
#else
    GTEST_SKIP() << "no 32-bit compiler: no 32-bit stand-in was built";
#endif
}

TEST(WindowsLoaderErrors, AMissingLibraryOrFunctionIsTold) {
    try {
        board::Library::Open("C:\\nonexistent\\Karvolt.dll");
        FAIL();
    } catch (const board::LoadError& e) {
        // 126 is the Windows error code for a module that cannot be found; the reason must carry
        // it in this form.
        EXPECT_NE(e.Reason().find("(error 126)"), std::string::npos) << e.what();
    }
    // The system's own kernel32 is a DLL of the right kind without the seven.
    try {
        board::Library::Open("kernel32.dll");
        FAIL();
    } catch (const board::LoadError& e) {
        // GetDevices is the function named, so the first missing export is what the reason
        // reports.
        EXPECT_EQ(e.Reason(), "it exports no function GetDevices") << e.what();
    }
}

// A table written by the program's writer reaches the board byte for byte: CR LF stays
// CR LF on the way (text mode once made every correct table a refused one).
TEST_F(WindowsLoader, ATableUploadRoundTripsByteForByte) {
    const auto library = board::Library::Open(PRAXEN_SIM_LIBRARY);
    const board::Board board(*library, 0);
    const std::vector<uint16_t> table = simtest::FallingTable();
    const std::string file = FilePath("Cal.txt");
    procedure::WriteTableFile(table, file);
    // The read-back must equal the expected text exactly, CR LF included; 1 << 20 bytes is a
    // generous read limit.
    EXPECT_EQ(platform::ReadRegularFile(file, 1 << 20), simtest::TableText(table));
    const procedure::UploadResult result = procedure::UploadTable(board, 0, table, file);
    ASSERT_TRUE(result.Ok()) << result.reason;
    // The board's stored table for slot 0, channel 0 must equal the table that was written.
    EXPECT_EQ(*praxensim::StoredTable(0, 0), table);
}

TEST(WindowsPlatform, TheLabsSettingsAreInAppDataUnlessXdgConfigHomeNamesAFolder) {
    const std::string appData = std::getenv("APPDATA");
    // With XDG_CONFIG_HOME unset, the folder is APPDATA plus praxen-abscal.
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(lab::UserConfigFolder(), appData + "\\praxen-abscal");
    // A relative XDG_CONFIG_HOME is ignored and APPDATA is used; only an absolute one replaces it.
    setenv("XDG_CONFIG_HOME", "relative\\config", 1);
    EXPECT_EQ(lab::UserConfigFolder(), appData + "\\praxen-abscal");
    setenv("XDG_CONFIG_HOME", "C:\\lab\\config", 1);
    EXPECT_EQ(lab::UserConfigFolder(), "C:\\lab\\config\\praxen-abscal");
    unsetenv("XDG_CONFIG_HOME");
}

TEST(WindowsResource, SerialLinesAreComPorts) {
    const struct {
        const char* text;
        const char* device;
        uint32_t baud;
    } good[] = {
        {"serial:COM3", "COM3", 9600},
        {"serial:COM12:115200:7E1:rts", "COM12", 115200},
        {"serial:\\\\.\\COM4:19200", "\\\\.\\COM4", 19200},
        {"ASRL2::INSTR", "COM2", 9600},
    };
    for (const auto& c : good) {
        const meter::Resource r = meter::ParseResource(c.text);
        EXPECT_EQ(r.kind, meter::Resource::Kind::Serial) << c.text;
        EXPECT_EQ(r.device, c.device) << c.text;
        EXPECT_EQ(r.baud, c.baud) << c.text;
    }
    // A POSIX device, port number 0, a printer port and COM without a number must each throw
    // MeterError.
    for (const char* bad : {"serial:/dev/ttyUSB0", "serial:COM0", "serial:LPT1", "serial:COM"})
        EXPECT_THROW(meter::ParseResource(bad), meter::MeterError) << bad;
}

}  // namespace
