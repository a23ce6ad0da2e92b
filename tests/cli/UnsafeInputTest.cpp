// praxen-cal given files that are not what they claim: a FIFO or an endless device as a run
// record, a FIFO in a backup. Each ends at once with status 1 and names the file. The limit
// on a record still takes the largest that a run makes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "CalProcess.h"
#include "SimControl.h"
#include "record/RunRecord.h"

namespace {

using namespace std::chrono_literals;
using caltest::RunCal;
using caltest::Sandbox;

struct InputCase {
    const char* name;
    // Makes the unsafe input and returns praxen-cal's arguments and the file to be named.
    std::function<std::pair<std::vector<std::string>, std::string>(const Sandbox&)> make;
    friend void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }
};

std::string Fifo(const std::string& path) {
    std::filesystem::remove(path);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return path;
}

// A good backup of channel 0 with one of its files replaced by a FIFO.
std::pair<std::vector<std::string>, std::string> BackupWithFifo(const Sandbox& box,
                                                                const char* file) {
    const std::string root = box.dir + "/backups";
    const caltest::Result made =
        RunCal(PRAXEN_CAL_EXE, {"backup", "--simulate", "--channels", "0", "--out", root}, box);
    if (made.status != 0) throw std::runtime_error("backup failed: " + made.output);
    const std::string folder = std::filesystem::directory_iterator(root)->path().string();
    return {{"restore", "--simulate", folder}, Fifo(folder + "/" + file)};
}

class UnsafeInput : public ::testing::TestWithParam<InputCase> {
  protected:
    void SetUp() override {
        praxensim::FreshBench(box_.Bench());
        praxensim::SetSettleMs(0);
    }
    Sandbox box_;
};

TEST_P(UnsafeInput, EndsAtOnceWithStatus1NamingTheFileAndWhy) {
    const auto [args, file] = GetParam().make(box_);
    const caltest::Result r = RunCal(PRAXEN_CAL_EXE, args, box_, 20s);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(file + ": not a regular file"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeInput,
    ::testing::Values(
        InputCase{
            "record_fifo",
            [](const Sandbox& box) {
                const std::string fifo = Fifo(box.dir + "/RUN.json");
                return std::pair<std::vector<std::string>, std::string>{{"report", fifo}, fifo};
            }},
        InputCase{"record_endless",
                  [](const Sandbox&) {
                      return std::pair<std::vector<std::string>, std::string>{
                          {"report", "/dev/zero"}, "/dev/zero"};
                  }},
        InputCase{"manifest_fifo",
                  [](const Sandbox& box) { return BackupWithFifo(box, "manifest.json"); }},
        InputCase{"table_fifo", [](const Sandbox& box) { return BackupWithFifo(box, "ch0.txt"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole board at the most points: 16 channels, 101 test points and codes 0 and 65535 as
// found and as left, a 64-point map, every number at full precision.
record::Run LargestRun() {
    constexpr uint32_t kChannels = 16;
    constexpr int kJudged = 101, kMapPoints = 64;
    constexpr double kLong = -9.682461234567891;
    record::Run run;
    run.command = "auto";
    run.fitPoints = kMapPoints;
    run.testPoints.assign(kJudged, 50.5);
    for (uint32_t c = 0; c < kChannels; ++c) {
        record::RunChannel channel;
        channel.channel = c;
        channel.map.assign(kMapPoints, {606, kLong, kLong, kLong});
        run.channels.push_back(channel);
        for (const char* phase : {"as-found", "as-left"})
            for (int p = 0; p < kJudged + 2; ++p)
                run.points.push_back(
                    {phase, c, 0x8000, kLong, kLong, kLong, kLong, 1, false, "pass"});
    }
    return run;
}

TEST(RecordLimit, TakesTheLargestRecordARunMakes) {
    const Sandbox box;
    const std::string record = box.dir + "/RUN.json";
    const std::string json = record::ToJson(LargestRun());
    ASSERT_GT(json.size(), size_t{1} << 20) << json.size();  // more than a MiB
    std::ofstream(record) << json;
    const caltest::Result r =
        RunCal(PRAXEN_CAL_EXE, {"report", record, "--html", box.dir + "/report.html"}, box, 20s);
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
