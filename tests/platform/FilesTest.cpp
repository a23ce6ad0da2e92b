// Files in folders that others can reach: the lock file, reading a file whole, the private
// folder and what killed processes left of theirs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "InChild.h"
#include "platform/Files.h"

namespace {

// Used as both owner and group in the chown calls, so the "belongs to user 12345" wording the
// strangers_file case expects follows from this value.
constexpr uid_t kStranger = 12345;  // a user that is neither the caller nor root
// Passed as the child's alarm, so a child that blocks (say, on opening a FIFO) is killed by
// SIGALRM and reports "hung" instead of stalling the whole test run.
constexpr unsigned kChildSeconds = 5;

// A folder that every user may write to, gone with the test.
class OpenFolder {
  public:
    // mkdtemp fills in the XXXXXX of the string's own buffer, so `pattern` holds the real folder
    // name afterwards; mkdtemp makes the folder 0700, hence the chmod to 0777 so a child that
    // dropped to another user can still create and open files in it.
    OpenFolder() {
        std::string pattern = ::testing::TempDir() + "praxen-files-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        ::chmod(path_.c_str(), 0777);
    }
    // Uses the error_code overload so a failed removal is ignored instead of throwing out of a
    // destructor.
    ~OpenFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so exactly one object removes the folder.
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    // Only joins the strings and checks nothing: File(".") names the folder itself, which the read
    // cases use to get a folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// `work` in a child process that is killed after a few seconds, as an ordinary user when
// the test runs as root (root opens what others cannot); "hung" when it was killed.
std::string RunAsUser(const std::function<std::string()>& work) {
    // Runs with the alarm and with asNobody set; when the test is not root, asNobody changes
    // nothing and the child runs as the caller.
    return platformtest::RunInChild(work, {kChildSeconds, true});
}

// Maps the lock's result to words a child can send back: "locked", "held", or for Failed the
// lock's own problem text, which the cases compare with what they expect.
std::string TryLock(const std::string& path) {
    platform::FileLock lock;
    // No default case, so each Result value is handled explicitly and only Failed falls through to
    // the problem text.
    switch (lock.TryLock(path, 0666)) {
        case platform::FileLock::Result::Locked:
            return "locked";
        case platform::FileLock::Result::HeldElsewhere:
            return "held";
        case platform::FileLock::Result::Failed:
            break;
    }
    return lock.Problem();
}

// The temporary stream is flushed and closed at the end of its statement, before the chmod; the
// chmod then sets the exact mode, which file creation alone would leave subject to the umask.
void MakeFile(const std::string& path, mode_t mode) {
    std::ofstream(path) << "4711 someone\n";
    ::chmod(path.c_str(), mode);
}

// One thing placed at the lock's name and what a TryLock from the child must then report.
struct LockFileCase {
    const char* name;
    std::function<void(const std::string& path)> place;  // what lies at the lock's name
    const char* outcome;                                 // "locked", or the problem's words
    bool needsRoot;                                      // to give a file to another user
    // Lets gtest print a failing case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const LockFileCase& c, std::ostream* os) { *os << c.name; }
};

class LockFileTest : public ::testing::TestWithParam<LockFileCase> {};

// When the test runs as root, the child drops to another user, so roots_file checks that a
// non-root caller takes root's file and strangers_file checks a file owned by neither the caller
// nor root.
TEST_P(LockFileTest, TakesOnlyARegularFileOfTheCallersOrRoots) {
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    const OpenFolder folder;
    const std::string path = folder.File("board-0.lock");
    GetParam().place(path);
    const std::string seen = RunAsUser([&] { return TryLock(path); });
    const std::string outcome = GetParam().outcome;
    if (outcome == "locked") {
        EXPECT_EQ(seen, "locked");
    } else {
        // rfind with position 0 only matches at the start, so this is a starts-with test: the
        // problem must begin with the path and a space.
        EXPECT_EQ(seen.rfind(path + " ", 0), 0u) << seen;  // names the file first
        EXPECT_NE(seen.find(outcome), std::string::npos) << seen;
    }
}

// The name generator turns each case's name into the test's name, so names must be unique and
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFileTest,
    ::testing::Values(
        LockFileCase{"none_yet", [](const std::string&) {}, "locked", false},
        LockFileCase{"own_file", [](const std::string& p) { MakeFile(p, 0666); }, "locked", false},
        LockFileCase{"roots_file",
                     [](const std::string& p) {
                         // MakeFile leaves the file 0666, so after the chown a non-root child can
                         // still open it and only ownership decides.
                         MakeFile(p, 0666);
                         // ASSERT in a void lambda only returns from the lambda; the failure is
                         // recorded but the test body goes on.
                         ASSERT_EQ(::chown(p.c_str(), 0, 0), 0);
                     },
                     "locked", true},
        // Read-only, so that only a read-only open is left, which waits for a writer.
        LockFileCase{"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0444), 0); },
                     "is not a regular file", false},
        LockFileCase{"folder", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0777), 0); },
                     "is not a regular file", false},
        LockFileCase{"link",
                     [](const std::string& p) {
                         // The target is an ordinary file of the caller's, so any refusal comes
                         // from the link itself.
                         MakeFile(p + ".target", 0666);
                         ASSERT_EQ(::symlink((p + ".target").c_str(), p.c_str()), 0);
                     },
                     "is a symbolic link", false},
        LockFileCase{"strangers_file",
                     [](const std::string& p) {
                         // Mode 0666 means the child could open it; only its owner makes it
                         // unacceptable.
                         MakeFile(p, 0666);
                         // Changing the owner to another user needs root, hence needsRoot for this
                         // case.
                         ASSERT_EQ(::chown(p.c_str(), kStranger, kStranger), 0);
                     },
                     "belongs to user 12345", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reading the note of a FIFO must return at once with nothing; it runs in the child so that a read
// that blocks shows up as "hung" under the alarm.
TEST(LockFileTest, TheNoteOfAFifoIsNotWaitedFor) {
    const OpenFolder folder;
    const std::string path = folder.File("board-0.lock");
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    // The prefix keeps the expected text non-empty: an empty note reads "note: ", while "hung" or
    // "child failed" differ from it.
    EXPECT_EQ(RunAsUser([&] { return "note: " + platform::FileLock::ReadNote(path); }), "note: ");
    // A second name is used because board-0.lock is already the FIFO; this one is read in the
    // test's own process and must come back whole.
    MakeFile(folder.File("board-1.lock"), 0644);
    EXPECT_EQ(platform::FileLock::ReadNote(folder.File("board-1.lock")), "4711 someone\n");
}

struct ReadCase {
    const char* name;
    std::function<std::string(const OpenFolder& folder)> place;  // the path to read
    // The byte limit handed to ReadRegularFile; in the cases that succeed it is also the size the
    // read must return.
    size_t most;
    const char* reason;  // empty: read whole
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// The limit's value appears in the expected reason "larger than 4096 bytes", so the two must
// change together.
constexpr size_t kLimit = 4096;

// Every call writes to the same name "file", filled with `bytes` copies of 'x'.
std::string FileOf(const OpenFolder& folder, size_t bytes) {
    const std::string path = folder.File("file");
    std::ofstream(path) << std::string(bytes, 'x');
    return path;
}

class ReadRegularFileTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRegularFileTest, ReadsAWholeRegularFileWithinTheLimitAndNothingElse) {
    const OpenFolder folder;
    const std::string path = GetParam().place(folder);
    const std::string reason = GetParam().reason;
    // The explicit return type is needed because one branch builds a std::string and the other
    // returns e.what(), a const char*.
    const std::string seen = RunAsUser([&]() -> std::string {
        try {
            return "read " +
                   std::to_string(platform::ReadRegularFile(path, GetParam().most).size());
        } catch (const platform::ReadError& e) {
            return e.what();
        }
    });
    // An empty reason means success: the read size must equal `most`, which is why the success
    // cases write files of exactly that size (4096 and 0).
    if (reason.empty())
        EXPECT_EQ(seen, "read " + std::to_string(GetParam().most));
    else
        EXPECT_EQ(seen, "Cannot read file " + path + ": " + reason);
}

// Traced: one_byte_more writes 4097 bytes against a limit of 4096, one byte too many, so the read
// must fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRegularFileTest,
    ::testing::Values(ReadCase{"exactly_the_limit",
                               [](const OpenFolder& f) { return FileOf(f, kLimit); }, kLimit, ""},
                      ReadCase{"empty", [](const OpenFolder& f) { return FileOf(f, 0); }, 0, ""},
                      ReadCase{"one_byte_more",
                               [](const OpenFolder& f) { return FileOf(f, kLimit + 1); }, kLimit,
                               "larger than 4096 bytes"},
                      ReadCase{"fifo",
                               [](const OpenFolder& f) {
                                   // A FIFO with no writer; an open or read that waits for one
                                   // would be killed by the child's alarm.
                                   const std::string path = f.File("fifo");
                                   ::mkfifo(path.c_str(), 0666);
                                   return path;
                               },
                               kLimit, "not a regular file"},
                      ReadCase{"endless_device",
                               [](const OpenFolder&) { return std::string("/dev/zero"); }, kLimit,
                               "not a regular file"},
                      ReadCase{"folder", [](const OpenFolder& f) { return f.File("."); }, kLimit,
                               "not a regular file"},
                      ReadCase{"missing", [](const OpenFolder& f) { return f.File("none"); },
                               kLimit, "No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ID of a process that has ended.
pid_t DeadPid() {
    // The child ends at once and waitpid reaps it, so the returned ID names a process that no
    // longer exists.
    const pid_t child = ::fork();
    // _exit skips the parent's atexit handlers and stdio buffers, which the forked child shares
    // copies of.
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// The same prefix names the planted leftovers and is passed to PrivateFolder, so only the
// prefix-matching cases are candidates for removal.
constexpr char kPrefix[] = "praxen-cal-";

struct LeftFolderCase {
    const char* name;
    // Places something in `parent` and returns its name there.
    std::function<std::string(const std::string& parent)> place;
    // Whether the planted entry must be gone once PrivateFolder has been created.
    bool removed;
    bool needsRoot;
    friend void PrintTo(const LeftFolderCase& c, std::ostream* os) { *os << c.name; }
};

// A folder as a killed program of `pid` leaves it: Cal.txt, a subfolder, and a link to a
// file of someone else's that must survive the clean-up.
std::string LeftFolder(const std::string& parent, pid_t pid) {
    // Same shape as a folder PrivateFolder makes: prefix, process ID, a dash and six characters.
    const std::string name = kPrefix + std::to_string(pid) + "-a1B2c3";
    const std::string folder = parent + "/" + name;
    ::mkdir(folder.c_str(), 0700);
    ::mkdir((folder + "/sub").c_str(), 0700);
    std::ofstream(folder + "/Cal.txt") << "$0000\r\n";
    std::ofstream(folder + "/sub/x") << "x";
    // A link to the parent's `outside` file: removing the folder must remove the link, not what it
    // points to.
    std::filesystem::create_symlink(parent + "/outside", folder + "/link");
    // A directory link back up to the parent: a clean-up that followed it would reach `outside`
    // and the parent itself.
    std::filesystem::create_directory_symlink(parent, folder + "/sub/up");
    return name;
}

class LeftFolderTest : public ::testing::TestWithParam<LeftFolderCase> {};

TEST_P(LeftFolderTest, OnlyThisUsersFoldersOfEndedProcessesAreRemoved) {
    if (GetParam().needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to chown";
    const OpenFolder folder;
    // An inner folder that only the caller can enter, inside the world-writable one.
    const std::string parent = folder.File("tmp");
    ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
    // A sentinel outside the leftovers, checked at the end to show that nothing was removed
    // through a link.
    std::ofstream(parent + "/outside") << "keep";
    const std::string left = GetParam().place(parent);
    std::string made;
    {
        // Leftovers are checked while `mine` still exists, so any sweep has happened by the end of
        // construction; its own folder is checked after the scope ends.
        const platform::PrivateFolder mine(parent, kPrefix);
        made = mine.Path();
        EXPECT_EQ(made.rfind(parent + "/" + kPrefix + std::to_string(::getpid()) + "-", 0), 0u)
            << made;
        // Traced: parent's length, plus 1 for the slash, 11 for "praxen-cal-", the digits of the
        // test's PID, 1 for the dash and 6 trailing characters.
        EXPECT_EQ(made.size(), parent.size() + 1 + std::strlen(kPrefix) +
                                   std::to_string(::getpid()).size() + 1 + 6)
            << made;
        // lstat does not follow links, so a link left in place counts as present in itself.
        struct stat info {};
        EXPECT_EQ(::lstat((parent + "/" + left).c_str(), &info) != 0, GetParam().removed);
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    std::ifstream outside(parent + "/outside");
    std::string kept;
    outside >> kept;
    EXPECT_EQ(kept, "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeftFolderTest,
    ::testing::Values(
        LeftFolderCase{"ended_process",
                       [](const std::string& p) { return LeftFolder(p, DeadPid()); }, true, false},
        LeftFolderCase{"running_process",
                       [](const std::string& p) { return LeftFolder(p, ::getppid()); }, false,
                       false},
        // A process that the ID does not show (another PID namespace) still holds its lock.
        LeftFolderCase{"locked_by_its_owner",
                       [](const std::string& p) {
                           // The folder's PID is dead, so only the lock can save it.
                           const std::string name = LeftFolder(p, DeadPid());
                           const int fd = ::open((p + "/" + name).c_str(), O_RDONLY | O_DIRECTORY);
                           ::flock(fd, LOCK_EX);  // held until the test ends
                           return name;
                       },
                       false, false},
        LeftFolderCase{"another_users",
                       [](const std::string& p) {
                           const std::string name = LeftFolder(p, DeadPid());
                           // EXPECT, not ASSERT, because ASSERT cannot be used in a lambda that
                           // returns a string; the chown needs root, hence needsRoot.
                           EXPECT_EQ(::chown((p + "/" + name).c_str(), kStranger, kStranger), 0);
                           return name;
                       },
                       false, true},
        LeftFolderCase{"a_link_in_its_place",
                       [](const std::string& p) {
                           // Named exactly like a dead process's folder, but it is a link to a
                           // real folder holding a Cal.txt, and both must survive.
                           const std::string name = kPrefix + std::to_string(DeadPid()) + "-a1B2c3";
                           ::mkdir((p + "/target").c_str(), 0700);
                           std::ofstream(p + "/target/Cal.txt") << "x";
                           EXPECT_EQ(::symlink((p + "/target").c_str(), (p + "/" + name).c_str()),
                                     0);
                           return name;
                       },
                       false, false},
        LeftFolderCase{"another_prefix",
                       [](const std::string& p) {
                           // "praxen-abscal-" differs from the prefix after "praxen-", so it does
                           // not match even though it carries a dead PID.
                           const std::string name =
                               "praxen-abscal-" + std::to_string(DeadPid()) + "-a1B2c3";
                           ::mkdir((p + "/" + name).c_str(), 0700);
                           return name;
                       },
                       false, false},
        LeftFolderCase{"no_process_in_the_name",
                       [](const std::string& p) {
                           // Nothing between the prefix and the suffix can be read as a process
                           // ID.
                           const std::string name = std::string(kPrefix) + "a1B2c3";
                           ::mkdir((p + "/" + name).c_str(), 0700);
                           return name;
                       },
                       false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file that the user names as an output: what stands at the name decides whether it is
// replaced, written through or refused; a link, a FIFO or a device is never replaced.
struct OutputCase {
    const char* name;
    std::function<std::string(const OpenFolder&)> place;  // the path to write
    const char* error;                                    // empty: written
    // Checks what stands at the path after the write, whether or not the write failed.
    std::function<void(const OpenFolder&, const std::string& path)> after;
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

constexpr char kOutputText[] = "phase,channel\nas-found,0\n";

// Reads the file whole in binary mode; a file that cannot be opened yields an empty string.
std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// lstat, so a link is judged as a link and never as its target.
bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Dangling when no target is created; the link's name is always "link".
std::string LinkTo(const OpenFolder& f, bool dangling) {
    if (!dangling) std::ofstream(f.File("target")) << "kept";
    std::filesystem::create_symlink(f.File("target"), f.File("link"));
    return f.File("link");
}

// A null target means the target must still not exist, so the write did not create a file through
// a dangling link; otherwise its contents must be unchanged.
void ExpectLinkKept(const OpenFolder& f, const std::string& path, const char* target) {
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    if (target == nullptr)
        EXPECT_FALSE(std::filesystem::exists(f.File("target")));
    else
        EXPECT_EQ(Contents(f.File("target")), target);
}

class OutputFileTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFileTest, OnlyARegularFileIsReplaced) {
    const OpenFolder folder;
    const std::string path = GetParam().place(folder);
    std::string error;
    try {
        platform::WriteOutputFile(kOutputText, path);
    } catch (const platform::FileError& e) {
        error = e.what();
    }
    // An empty `error` means the write must succeed; otherwise the message must contain "Cannot
    // write file", the path and the expected reason.
    if (*GetParam().error == '\0')
        EXPECT_EQ(error, "");
    else
        EXPECT_NE(error.find(std::string("Cannot write file ") + path + ": " + GetParam().error),
                  std::string::npos)
            << error;
    // Runs in both outcomes, so a refused write is also checked for leaving the file system as it
    // found it.
    GetParam().after(folder, path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFileTest,
    ::testing::Values(
        OutputCase{
            "a_new_name", [](const OpenFolder& f) { return f.File("new.csv"); }, "",
            [](const OpenFolder&, const std::string& p) { EXPECT_EQ(Contents(p), kOutputText); }},
        OutputCase{
            "a_regular_file",
            [](const OpenFolder& f) {
                // Longer than kOutputText, so an exact match afterwards shows the old text was
                // truncated, not just overwritten at the start.
                std::ofstream(f.File("old.csv")) << "an older and longer text";
                return f.File("old.csv");
            },
            "",
            [](const OpenFolder&, const std::string& p) { EXPECT_EQ(Contents(p), kOutputText); }},
        OutputCase{"a_link_to_a_file", [](const OpenFolder& f) { return LinkTo(f, false); },
                   "it is a symbolic link",
                   [](const OpenFolder& f, const std::string& p) { ExpectLinkKept(f, p, "kept"); }},
        OutputCase{
            "a_dangling_link", [](const OpenFolder& f) { return LinkTo(f, true); },
            "it is a symbolic link",
            [](const OpenFolder& f, const std::string& p) { ExpectLinkKept(f, p, nullptr); }},
        OutputCase{"a_folder",
                   [](const OpenFolder& f) {
                       std::filesystem::create_directory(f.File("dir"));
                       return f.File("dir");
                   },
                   "it is a folder",
                   [](const OpenFolder&, const std::string& p) {
                       // A refused folder must be left empty: nothing was written inside it.
                       EXPECT_TRUE(std::filesystem::is_empty(p));
                   }},
        OutputCase{
            "the_null_device", [](const OpenFolder&) { return std::string("/dev/null"); }, "",
            [](const OpenFolder&, const std::string& p) { EXPECT_TRUE(IsCharacterDevice(p)); }},
        OutputCase{
            "a_full_device", [](const OpenFolder&) { return std::string("/dev/full"); },
            "No space left on device",
            [](const OpenFolder&, const std::string& p) { EXPECT_TRUE(IsCharacterDevice(p)); }}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

// A FIFO is written through to its reader and stays a FIFO.
TEST(OutputFileTest, AFifoIsWrittenThroughToItsReader) {
    // Opening a FIFO for writing waits for a reader, so the reader thread must start before the
    // write and be joined after it.
    const OpenFolder folder;
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string read;
    // Contents reads until the writer closes its end, so `read` holds everything written.
    std::thread reader([&] { read = Contents(fifo); });
    EXPECT_NO_THROW(platform::WriteOutputFile(kOutputText, fifo));
    reader.join();
    EXPECT_EQ(read, kOutputText);
    struct stat st {};
    // lstat shows the FIFO was written through, not replaced by a regular file.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// "-" is standard output, and a standard output that refuses the bytes is an error.
TEST(OutputFileTest, ADashIsStandardOutput) {
    // Each case writes to "-" in a child whose standard output is first pointed at a file or at
    // /dev/full; the error must name "standard output", not the path.
    const OpenFolder folder;
    const struct {
        std::string stdoutFile;
        const char* outcome;
    } cases[] = {
        {folder.File("stdout"), "written"},
        {"/dev/full", "Cannot write file standard output: No space left on device"},
    };
    for (const auto& c : cases) {
        const std::string outcome = platformtest::RunInChild([&]() -> std::string {
            const int fd = ::open(c.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // dup2 puts the opened file on descriptor 1, the descriptor that standard output uses.
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return "no standard output";
            try {
                platform::WriteOutputFile(kOutputText, platform::kStandardOutput);
            } catch (const platform::FileError& e) {
                return e.what();
            }
            return "written";
        });
        EXPECT_EQ(outcome, c.outcome) << c.stdoutFile;
    }
    // Checked after both cases: only the first wrote to this file, and it must hold exactly the
    // text.
    EXPECT_EQ(Contents(folder.File("stdout")), kOutputText);
}

}  // namespace
