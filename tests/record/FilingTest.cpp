// Every fixture record through the one reader, filed in the history (SQLite) and read back;
// the runs' identifiers as the store's key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "history/Location.h"
#include "history/Pending.h"
#include "history/Store.h"
#include "record/Errors.h"
#include "record/HistoryStore.h"
#include "record/RunRecord.h"

namespace record {
namespace {

std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(PRAXEN_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Filing : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/praxen-filing-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        store_ = history::OpenStore(history::ParseLocation(dir_ + "/history.sqlite", ""));
    }
    void TearDown() override {
        store_.reset();
        std::filesystem::remove_all(dir_);
    }
    // A run folder holding `json` as its RUN.json, marked pending.
    std::string RunFolder(const std::string& name, const std::string& json) {
        const std::string folder = dir_ + "/runs/" + name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/" + kRunFile, std::ios::binary) << json;
        history::MarkPending(folder, "");
        return folder;
    }

    std::string dir_;
    std::unique_ptr<history::Store> store_;
};

// What each fixture must read as, and what the history must give back of it.
struct FixtureCase {
    const char* file;
    int version;
    const char* key;  // the identifier, or the derived key of a record without one
    const char* command;
    uint32_t productId;
    const char* technician;
    const char* certificateNumber;
    bool isCertificate;
    size_t channels;
    size_t points;
    const char* firstPhase;    // as stored: the record's spelling, whatever it wrote
    const char* firstVerdict;  // of the first judged point: in version 1, from its pass
    bool register_;            // the register's entry of the meter kept
};

TEST_F(Filing, EveryFixtureRecordIsReadOnceStoredAndReadBack) {
    const FixtureCase cases[] = {
        {"run-v1.json", 1, "bench-1/run-v1/2026-12-17T05:28:42Z", "auto", 0x8076, "A. Tester", "",
         false, 2, 28, "as-found", "fail", false},
        {"run-v2.json", 2, "bench-1/run-v2/2026-10-05T14:00:00+02:00", "verify", 0x8076,
         "C. Person", "", false, 1, 1, "as-found", "conditional pass", false},
        {"run-v3.json", 3, "5b0e3c57-3c52-4f8e-9a52-0d5f3f1c2a77", "auto", 0x8070, "D. Person",
         "20261201-083000-slot3", false, 1, 3, "as-found", "fail", true},
        {"run-certificate.json", 2, "bench-1/run-certificate/2026-11-02T09:15:00+01:00", "auto",
         0x8074, "A. Person", "ECL-000017", true, 2, 4, "as-found", "pass", true},
    };
    int64_t stored = 0;
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string json = ReadFixture(c.file);
        const record::Run run = FromJson(json);
        EXPECT_EQ(run.version, c.version);
        const std::string name = std::string(c.file).substr(0, std::string(c.file).find('.'));
        const std::string folder = RunFolder(name, json);
        // Filed as a finished run is: through the reader, the mark removed.
        ASSERT_TRUE(StoreRunFolder(*store_, folder));
        EXPECT_FALSE(history::IsPending(folder));
        EXPECT_EQ(store_->RunCount(), ++stored);
        // A sync that runs again stores it once.
        history::MarkPending(folder, "");
        EXPECT_FALSE(StoreRunFolder(*store_, folder));
        EXPECT_EQ(store_->RunCount(), stored);

        // Back from the store: a run without an asset is in no asset's history, so the
        // entry is filed again under an asset of the test's own to be read back.
        history::RunEntry entry = StoredRun(run, json, name, "bench-1");
        EXPECT_EQ(entry.key, c.key);
        const std::string asset = "TABLE-" + name;
        entry.asset = asset;
        entry.key += "/again";
        entry.certificateNumber.clear();
        ASSERT_TRUE(store_->StoreRun(entry));
        ++stored;
        const std::vector<history::RunEntry> back = store_->RunsOfAsset(asset);
        ASSERT_EQ(back.size(), 1u);
        const history::RunEntry& b = back[0];
        EXPECT_EQ(b.command, c.command);
        EXPECT_EQ(b.productId, c.productId);
        EXPECT_EQ(b.technician, c.technician);
        EXPECT_EQ(b.started, run.started);
        EXPECT_EQ(b.ended, run.ended);
        EXPECT_EQ(StoredRun(run, json, name, "bench-1").certificateNumber, c.certificateNumber);
        EXPECT_EQ(StoredRun(run, json, name, "bench-1").isCertificate, c.isCertificate);
        EXPECT_EQ(b.meterRegister.empty(), !c.register_);
        ASSERT_EQ(b.channels.size(), c.channels);
        for (size_t i = 0; i < c.channels; ++i) {
            EXPECT_EQ(b.channels[i].channel, run.channels[i].channel);
            EXPECT_EQ(b.channels[i].action, run.channels[i].action);
            EXPECT_EQ(b.channels[i].sha256After, run.channels[i].sha256After);
        }
        ASSERT_EQ(b.points.size(), c.points);
        EXPECT_EQ(b.points[0].phase, c.firstPhase);
        const auto judged = std::find_if(b.points.begin(), b.points.end(),
                                         [](const auto& p) { return p.verdict != "information"; });
        ASSERT_NE(judged, b.points.end());
        EXPECT_EQ(judged->verdict, c.firstVerdict);
        for (size_t i = 0; i < c.points; ++i) {
            const RunPoint& p = run.points[i];
            EXPECT_EQ(b.points[i].channel, p.channel);
            EXPECT_EQ(b.points[i].phase, p.phase);
            EXPECT_TRUE(p.phase == kAsFound || p.phase == kAsLeft) << p.phase;
            EXPECT_EQ(b.points[i].code, p.code);
            EXPECT_DOUBLE_EQ(b.points[i].measuredVolts, p.measured);
            EXPECT_DOUBLE_EQ(b.points[i].errorCounts, p.errorCounts);
            EXPECT_EQ(b.points[i].uncertaintyVolts, p.uncertaintyVolts);
            EXPECT_EQ(b.points[i].verdict, p.information ? "information" : p.verdict);
        }
    }
}

// What the report refuses, the history refuses too, with the same sentence; the run stays
// pending for a build that can read it.
TEST_F(Filing, ARecordTheReaderRefusesIsNotStored) {
    std::string newer = ReadFixture("run-v3.json");
    newer.replace(newer.find("\"version\": 3"), 12, "\"version\": 4");
    std::string badProduct = ReadFixture("run-v2.json");
    badProduct.replace(badProduct.find("\"0x8076\""), 8, "\"8076z\"");
    std::string noStart = ReadFixture("run-v2.json");
    noStart.replace(noStart.find("\"2026-10-05T14:00:00+02:00\""), 27, "\"\"");
    const std::pair<std::string, const char*> cases[] = {
        {newer, "version: 4 is no run record version this build reads (1 to 3)"},
        {badProduct, "board.productId: \"8076z\" is no product ID"},
        {noStart, "started: the run record has no start time"},
    };
    int n = 0;
    for (const auto& [json, why] : cases) {
        SCOPED_TRACE(why);
        const std::string folder = RunFolder("bad-" + std::to_string(++n), json);
        try {
            StoreRunFolder(*store_, folder);
            ADD_FAILURE() << "stored";
        } catch (const RecordError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
        EXPECT_TRUE(history::IsPending(folder));
    }
    EXPECT_EQ(store_->RunCount(), 0);
}

// Two runs started in the same second on the same bench, in folders of the same name (two
// benches of one host name sharing a store): each has its own identifier, both are stored.
TEST_F(Filing, TwoRunsOfTheSameSecondAreBothStored) {
    record::Run run = FromJson(ReadFixture("run-v3.json"));
    run.certificate.number = "ECL-000001";
    record::Run other = run;
    run.id = NewRunId();
    other.id = NewRunId();
    other.certificate.number = "ECL-000002";
    ASSERT_NE(run.id, other.id);
    EXPECT_EQ(run.id.size(), 36u);
    EXPECT_EQ(run.id[14], '4');  // version 4: random
    for (const record::Run& r : {run, other}) {
        const std::string json = ToJson(r);
        EXPECT_TRUE(
            store_->StoreRun(StoredRun(FromJson(json), json, "20261201-083000-slot3", "bench")));
    }
    EXPECT_EQ(store_->RunCount(), 2);
    EXPECT_EQ(store_->RunsOfAsset("LAB-0099").size(), 2u);
    // Records without an identifier fall back to bench, folder and start, as stored before:
    // there the second is refused with a sentence, never counted as stored already.
    run.id.clear();
    other.id.clear();
    run.certificate.number = "ECL-000003";
    other.certificate.number = "ECL-000004";
    const std::string first = ToJson(run), second = ToJson(other);
    EXPECT_TRUE(store_->StoreRun(StoredRun(run, first, "same", "bench")));
    EXPECT_THROW(store_->StoreRun(StoredRun(other, second, "same", "bench")), history::StoreError);
    EXPECT_EQ(store_->RunCount(), 3);
}

}  // namespace
}  // namespace record

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);  // Qt SQL's drivers need it
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
