// Every help option of every praxen-cal command prints the command's help and ends with
// status 0 before anything else: the board's library is not even loaded, and no file is
// written, whatever else the command line asks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CalProcess.h"
#include "record/RunRecord.h"

namespace {

using caltest::RunCal;
using caltest::Sandbox;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Help : public ::testing::Test {
  protected:
    void SetUp() override {
        std::ofstream(Record()) << record::ToJson(record::Run{});
        ::setenv("PRAXEN_RECORD_CALLS", Calls().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("PRAXEN_RECORD_CALLS"); }
    std::string Calls() const { return box_.dir + "/calls.txt"; }
    std::string Record() const { return box_.dir + "/RUN.json"; }
    std::string Out() const { return box_.dir + "/out"; }
    Sandbox box_;
};

TEST_F(Help, EveryHelpOptionHelpsAndDoesNothingElse) {
    const std::string library = PRAXEN_RECORDING_LIBRARY;
    const std::vector<std::string> board = {"--device-library", library, "--channels", "0"};
    const std::vector<std::string> meter = {"--meter", "tcp:127.0.0.1:1", "--range", "pm10",
                                            "--switch"};
    // Each command with what it needs to get to work.
    const std::vector<std::pair<std::string, std::vector<std::string>>> commands = {
        {"boards", {"--device-library", library}},
        {"backup", {"--out", Out()}},
        {"backup", {"--frobnicate", "--board", "99"}},  // help comes before any usage error
        {"restore", {box_.dir}},
        {"verify", meter},
        {"auto", meter},
        {"report", {Record(), "--html", Out()}},
        {"report", {Record(), "--pdf", Out()}},
        {"meters", {"check", "bench-dmm"}},
        {"history", {"LAB-1", "--html", Out()}},
        {"history", {"sync"}},
        {"approve", {box_.dir, "--approved-by", "Q. Manager"}},
    };
    // The help options that Qt's parser gives each command.
    for (const char* help : {"--help", "-h", "--help-all"}) {
        for (const auto& [command, extra] : commands) {
            std::vector<std::string> args = {command, help};
            args.insert(args.end(), extra.begin(), extra.end());
            if (command != "boards" && command != "report" && command != "meters" &&
                command != "history" && command != "approve")
                args.insert(args.end(), board.begin(), board.end());
            const caltest::Result r = RunCal(PRAXEN_CAL_EXE, args, box_);
            EXPECT_EQ(r.status, 0) << command << " " << help << ": " << r.output;
            EXPECT_NE(r.output.find("praxen-cal [options] " + command), std::string::npos)
                << command << " " << help << ": " << r.output;
            // An option declared twice is Qt's warning, and the second declaration's lost.
            EXPECT_EQ(r.output.find("QCommandLineParser"), std::string::npos)
                << command << " " << help << ": " << r.output;
            EXPECT_EQ(ReadAll(Calls()), "") << command << " " << help << " touched the board";
            EXPECT_FALSE(std::filesystem::exists(Out())) << command << " " << help << " wrote";
            EXPECT_FALSE(std::filesystem::exists(box_.State()))
                << command << " " << help << " made the state folder";
            std::filesystem::remove(Calls());
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(box_.dir + "/lock"));
}

// The sensor itself: a command without help loads the library and calls it.
TEST_F(Help, TheRecordingLibraryNotesACommandThatRuns) {
    const caltest::Result r =
        RunCal(PRAXEN_CAL_EXE, {"boards", "--device-library", PRAXEN_RECORDING_LIBRARY}, box_);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadAll(Calls()).rfind("loaded\nGetDevices\n", 0), 0u) << ReadAll(Calls());
}

}  // namespace
