// The board layer: protocol numbers, status words, choosing and loading the device
// library, slot scans and shrinking reads against the simulated board, the board lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "board/Board.h"
#include "board/BoardLock.h"
#include "board/Library.h"
#include "board/Protocol.h"
#include "platform/Platform.h"

namespace board {
namespace {

TEST(Protocol, DacCountsAndCompatibility) {
    const std::pair<uint32_t, int32_t> cases[] = {
        {0x8070, 16},    {0x8071, 16},
        {0x8072, 12},    {0x8073, 12},
        {0x8074, 8},     {0x8075, 8},
        {0x8076, 4},     {0x8077, 4},
        {0x8078, 16},    {0x8079, 16},
        {0x807A, 12},    {0x807B, 12},
        {0x807C, 8},     {0x807D, 8},
        {0x807E, 4},     {0x807F, 4},
        {0x806F, 0},     {0x8080, 0},
        {0, 0},          {0x18070, 0},
        {0xFFFFFFFF, 0}, {0x80000000u + 0x8070, 0},
    };
    for (const auto& [id, count] : cases) {
        EXPECT_EQ(DacCountForProductId(id), count) << std::hex << id;
        EXPECT_EQ(IsCompatibleProductId(id), count != 0) << std::hex << id;
    }
}

TEST(Protocol, CalibrationMemoryAddresses) {
    struct Case {
        uint32_t channel, entry, byteAddress;
        uint16_t value, index;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {3, 0, 0x60000, 0, 3},
        {3, 0xFFFF, 0x7FFFE, 0xFFFF, 3},
        {15, 0xFFFF, 0x1FFFFE, 0xFFFF, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalByteAddress(c.channel, c.entry), c.byteAddress);
        const VendorAddress address = CalVendorAddress(c.byteAddress);
        EXPECT_EQ(address.value, c.value) << c.byteAddress;
        EXPECT_EQ(address.index, c.index) << c.byteAddress;
    }
}

TEST(Status, WordsKeepTheNumber) {
    EXPECT_TRUE(Status().Ok());
    EXPECT_EQ(Status(1167).Describe(), "the board is not connected (status 0x0000048F)");
    EXPECT_EQ(Status(31).Hex(), "0x0000001F");
    EXPECT_NE(Status(31).Words().find("did not answer"), std::string::npos);
    // A code the library never explained still shows its number.
    EXPECT_EQ(Status(0xC0000005).Describe(),
              "an error the device library did not explain (status 0xC0000005)");
}

TEST(Library, ChoiceFirstMatchWins) {
    using Source = LibraryChoice::Source;
    const std::string folder = "/opt/x/bin";
    const std::string sim = "/opt/x/bin/../lib/praxen-abscal/sim/libKarvolt.so";
    struct Case {
        std::optional<std::string> option;
        bool simulate;
        const char* environment;
        std::string file;
        Source source;
    };
    const Case cases[] = {
        {"/a/lib.so", true, "/b/lib.so", "/a/lib.so", Source::Option},
        {std::nullopt, true, "/b/lib.so", "/b/lib.so", Source::Environment},
        {std::nullopt, true, "", sim, Source::Simulated},
        {std::nullopt, true, nullptr, sim, Source::Simulated},
        // Never the simulated board in place of the maker's library.
        {std::nullopt, false, nullptr, "libKarvolt.so", Source::System},
    };
    for (const Case& c : cases) {
        const LibraryChoice choice = ChooseLibrary(c.option, c.simulate, c.environment, folder);
        EXPECT_EQ(choice.file, c.file);
        EXPECT_EQ(choice.source, c.source) << c.file;
    }
}

TEST(Library, RefusedWithTheLoadersReason) {
    try {
        Library::Open("/nonexistent/libKarvolt.so");
        FAIL() << "a missing file was loaded";
    } catch (const LoadError& error) {
        EXPECT_EQ(error.File(), "/nonexistent/libKarvolt.so");
        EXPECT_NE(error.Reason().find("No such file"), std::string::npos) << error.Reason();
    }
    // A real library without the seven functions: the first missing one is named.
    try {
        Library::Open("libm.so.6");
        FAIL() << "a library without the functions was accepted";
    } catch (const LoadError& error) {
        EXPECT_NE(error.Reason().find("GetDevices"), std::string::npos) << error.Reason();
    }
}

// The shared folder of the board locks is taken only as root's and sticky: a user who owned
// it could open it up or remove another user's lock.
TEST(SharedLockFolder, OnlyAStickyFolderOfRootsIsFit) {
    constexpr uid_t kStranger = 12345;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string problem;  // empty: fit
        bool needsRoot;       // for a folder of root's
    };
    const std::string strangers =
        "belongs to user " + std::to_string(root ? kStranger : ::geteuid()) + ", not to root";
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "does not exist", false},
        {"a file", [](const std::string& p) { simtest::WriteFile(p, ""); }, "is not a folder",
         false},
        {"a link to a fit folder",
         [](const std::string& p) {
             ASSERT_EQ(::symlink(std::filesystem::temp_directory_path().c_str(), p.c_str()), 0);
         },
         "is a symbolic link", false},
        {"a user's, sticky",
         [root](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(p.c_str(), 01777), 0);
             if (root) {
                 ASSERT_EQ(::chown(p.c_str(), kStranger, kStranger), 0);
             }
         },
         strangers, false},
        {"root's, not sticky",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(p.c_str(), 0777), 0);
         },
         "is not sticky (mode 0777)", true},
        {"root's, sticky",
         [](const std::string& p) {
             ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
             ASSERT_EQ(::chmod(p.c_str(), 01777), 0);
         },
         "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        const simtest::TempDir parent;
        const std::string path = parent.path() + "/praxen-abscal";
        c.make(path);
        EXPECT_EQ(SharedFolderProblem(path), c.problem);
    }
}

class SimulatedBoard : public simtest::BenchTest {
  protected:
    void SetUp() override {
        BenchTest::SetUp();
        library_ = Library::Open(PRAXEN_SIM_LIBRARY);
        setenv("PRAXEN_LOCK_DIR", locks_.path().c_str(), 1);
    }

    simtest::TempDir locks_;
    std::shared_ptr<Library> library_;
};

TEST_F(SimulatedBoard, ScanShowsEverySlot) {
    ASSERT_TRUE(praxensim::AddBoard(4, 0x9999, "Other"));
    const std::vector<SlotInfo> slots = ScanSlots(*library_);
    ASSERT_EQ(slots.size(), kSlots);
    EXPECT_TRUE(slots[0].Compatible());
    EXPECT_EQ(slots[0].info.productId, 0x8070u);
    EXPECT_FALSE(slots[0].info.name.empty());
    EXPECT_TRUE(slots[4].present);
    EXPECT_FALSE(slots[4].Compatible());
    EXPECT_EQ(slots[4].info.name, "Other");
    EXPECT_FALSE(slots[1].present);
    EXPECT_EQ(ResolveBoard(*library_), 0u);
}

// The settle after a calibration call is shortened only by a library that exports the
// optional DACSettleMs and asks for less; never lengthened; a library without it takes the
// full pause.
TEST_F(SimulatedBoard, SettleShortenedOnlyByALibraryThatAsks) {
    EXPECT_EQ(library_->SettleMs(), kSettleMs);
    praxensim::SetSettleMs(20);
    EXPECT_EQ(library_->SettleMs(), 20u);
    std::vector<uint32_t> pauses;
    const platform::SleepHook previous =
        platform::SetSleepHook([&](uint32_t ms) { pauses.push_back(ms); });
    const Board board(*library_, 0);
    EXPECT_TRUE(board.ClearCalibration(3).Ok());
    const Library wrapped(library_->Fn(), "wrapped");  // the seven functions, no extension
    EXPECT_EQ(wrapped.SettleMs(), kSettleMs);
    EXPECT_TRUE(Board(wrapped, 0).ClearCalibration(3).Ok());
    platform::SetSleepHook(previous);
    EXPECT_EQ(pauses, (std::vector<uint32_t>{20, kSettleMs}));
    EXPECT_THROW(praxensim::SetSettleMs(kSettleMs + 1), std::invalid_argument);
}

// The simulated board's read, with a limit on what one call may ask for.
decltype(Functions::GenericVendorRead) realRead = nullptr;
uint32_t readLimit = 0;
bool shortInsteadOfRefused = false;
uint32_t LimitedRead(uint32_t device, uint8_t request, uint16_t value, uint16_t index,
                     uint32_t* size, void* data) {
    if (*size > readLimit) {
        if (!shortInsteadOfRefused) return 31;
        *size = readLimit;  // gives less than asked and says so
    }
    return realRead(device, request, value, index, size, data);
}

TEST_F(SimulatedBoard, ReadsShrinkToWhatTheLibraryTakes) {
    const std::vector<uint16_t> stored = *praxensim::StoredTable(0, 5);
    for (const bool shortReads : {false, true}) {
        Functions fn = library_->Fn();
        realRead = fn.GenericVendorRead;
        fn.GenericVendorRead = LimitedRead;
        readLimit = 600;  // not a power of two: the size ends at 512
        shortInsteadOfRefused = shortReads;
        const Library limited(fn, "limited");
        std::vector<uint16_t> table(kEntriesPerChannel);
        uint32_t chunk = 4096;
        EXPECT_TRUE(Board(limited, 0).ReadCalWords(5, 0, table, chunk).Ok());
        EXPECT_EQ(chunk, 512u);
        EXPECT_EQ(table, stored);
    }
    // A board that refuses even one word fails, with the library's status.
    ASSERT_TRUE(praxensim::SetFault(0, praxensim::Fault::ReadFails, true));
    std::vector<uint16_t> table(16);
    uint32_t chunk = 4096;
    EXPECT_FALSE(Board(*library_, 0).ReadCalWords(5, 0, table, chunk).Ok());
    EXPECT_EQ(chunk, 2u);
}

std::string RunHolder(uint32_t slot) {
    const std::string command =
        std::string(PRAXEN_LOCK_HOLDER) + " " + std::to_string(slot) + " </dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    return out;
}

TEST_F(SimulatedBoard, OneProgramPerBoard) {
    {
        const BoardLock lock = BoardLock::Acquire(0, "board_test");
        EXPECT_EQ(RunHolder(0), "The board in slot 0 is in use by board_test, process " +
                                    std::to_string(getpid()) + ".\n");
        EXPECT_EQ(RunHolder(1), "locked\n");  // another board is free
    }
    EXPECT_EQ(RunHolder(0), "locked\n");  // released with its holder
}

// A lock file is anyone's making: something else at its name is refused at once and named,
// and a holder's note that would put control bytes on the terminal is not repeated.
TEST_F(SimulatedBoard, ALockFileIsTrustedOnlyAsFarAsItMustBe) {
    const std::string fifo = locks_.path() + "/board-2.lock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0);
    try {
        BoardLock::Acquire(2, "board_test");
        FAIL() << "a FIFO was taken for a lock file";
    } catch (const BoardLockError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The board in slot 2 cannot be locked (" + fifo + " is not a regular file).");
    }
    platform::FileLock other;
    ASSERT_EQ(other.TryLock(locks_.path() + "/board-3.lock", 0666),
              platform::FileLock::Result::Locked);
    ASSERT_TRUE(other.WriteNote("4711 \x1b]0;owned\x07\n"));
    EXPECT_EQ(RunHolder(3), "The board in slot 3 is in use by another program.\n");
}

}  // namespace
}  // namespace board
