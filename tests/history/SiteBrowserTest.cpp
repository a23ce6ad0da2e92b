// praxen-cal history --site opened in a real browser (headless Chromium, from the file
// system): the index lists every asset and sorts, each link opens its page, a chart is drawn,
// and history --due says which date makes each asset due, with its exit status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QRegularExpression>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "CalProcess.h"
#include "cli/HistorySite.h"
#include "history/Location.h"
#include "history/Store.h"

namespace {

constexpr char kChromium[] = "/usr/bin/chromium";

using caltest::Capture;

// One point a channel, calibrated every `months` months from `first` (days ago): as found
// `rate` counts a month after the as-left of 0 before.
void Calibrations(history::Store& store, const std::string& asset, int firstDaysAgo, int count,
                  int months, double rate, const char* lastVerdict = "pass") {
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-firstDaysAgo);
    for (int i = 0; i < count; ++i) {
        history::RunEntry r;
        r.key = asset + "/" + std::to_string(i);
        r.command = "auto";
        r.asset = asset;
        r.bench = "bench-1";
        r.started = start.addMonths(i * months).toString(Qt::ISODate).toStdString();
        r.ended = r.started;
        r.channels.push_back({0, i == count - 1 ? lastVerdict : "pass", "calibrated", "", ""});
        if (i > 0)
            r.points.push_back({0, "as-found", 0x8000, 0, 0, 0, rate * months, 1, {}, "pass"});
        r.points.push_back({0, "as-left", 0x8000, 0, 0, 0, 0, 1, {}, "pass"});
        ASSERT_TRUE(store.StoreRun(r));
    }
}

class Site : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
        store_ = box_.dir + "/history.sqlite";
        const auto store = history::OpenStore(history::ParseLocation(store_, ""));
        // Drifting fast: due by its predicted limit within weeks, long before the interval.
        Calibrations(*store, "LAB-FAST", 200, 3, 3, 0.8);
        // Steady, calibrated a month ago: due by the interval.
        Calibrations(*store, "LAB-STEADY", 400, 3, 6, 0.001, "conditional pass");
        // Calibrated two years ago: overdue. Its ID needs spelling out as a file name.
        Calibrations(*store, "OLD/1 <b>", 900, 2, 2, 0.01);
    }

    caltest::Result Cal(std::vector<std::string> args) {
        args.insert(args.end(), {"--history", store_});
        return caltest::RunCal(PRAXEN_CAL_EXE, std::move(args), box_);
    }

    // The page's DOM after its scripts ran.
    std::string Dom(const std::string& url) {
        return Capture(Chromium() + "--dump-dom '" + url + "' 2>/dev/null").second;
    }

    std::string Chromium() {
        ++profiles_;
        return "HOME='" + box_.dir + "' timeout 90 " + kChromium +
               (::geteuid() == 0 ? " --no-sandbox" : "") +
               " --headless --disable-gpu --no-first-run --disable-background-networking "
               "--disable-component-update --disable-sync --user-data-dir='" +
               box_.dir + "/chromium-" + std::to_string(profiles_) + "' ";
    }

    // The asset links of the index's table, in the order of its rows.
    static std::vector<std::string> Links(const std::string& dom) {
        std::vector<std::string> links;
        static const QRegularExpression link(QStringLiteral("<a href=\"(assets/[^\"]+)\""));
        auto it = link.globalMatch(QString::fromStdString(dom));
        while (it.hasNext()) links.push_back(it.next().captured(1).toStdString());
        return links;
    }

    caltest::Sandbox box_;
    std::string store_;
    int profiles_ = 0;
};

TEST_F(Site, TheIndexListsEveryAssetSortsAndLinksToPagesWithCharts) {
    const std::string site = box_.dir + "/site";
    const caltest::Result made = Cal({"history", "--site", site});
    ASSERT_EQ(made.status, 0) << made.output;
    EXPECT_NE(made.output.find("wrote the history of 3 assets"), std::string::npos) << made.output;

    const std::string index = "file://" + site + "/index.html";
    const std::string byName = Dom(index);
    ASSERT_NE(byName.find("<table id=\"assets\""), std::string::npos) << byName;
    const std::vector<std::string> names = {"assets/" + cli::AssetPageName("LAB-FAST"),
                                            "assets/" + cli::AssetPageName("LAB-STEADY"),
                                            "assets/" + cli::AssetPageName("OLD/1 <b>")};
    EXPECT_EQ(Links(byName), names);
    EXPECT_NE(byName.find("OLD/1 &lt;b&gt;"), std::string::npos);
    EXPECT_NE(byName.find("predicted limit"), std::string::npos);
    EXPECT_NE(byName.find("conditional pass"), std::string::npos);

    // The page's own script sorts it: by due date the overdue one first, the steady one last.
    const std::string byDue = Dom(index + "#sort=due");
    EXPECT_NE(byDue.find("data-sorted=\"due\""), std::string::npos) << byDue;
    EXPECT_EQ(Links(byDue), (std::vector<std::string>{names[2], names[0], names[1]}));
    const std::string byNameDown = Dom(index + "#sort=asset-desc");
    EXPECT_EQ(Links(byNameDown), (std::vector<std::string>{names[2], names[1], names[0]}));

    // Every link opens the asset's page, and its way back leads to the index.
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(std::filesystem::is_regular_file(site + "/" + names[i]));
        const std::string page = Dom("file://" + site + "/" + names[i]);
        const char* titles[] = {"History of LAB-FAST", "History of LAB-STEADY",
                                "History of OLD/1 &lt;b&gt;"};
        EXPECT_NE(page.find(titles[i]), std::string::npos) << page.substr(0, 400);
        EXPECT_NE(page.find("href=\"../index.html\""), std::string::npos);
    }
    const std::string due = Dom("file://" + site + "/due.html");
    EXPECT_NE(due.find(names[2]), std::string::npos) << due;  // overdue
    EXPECT_NE(due.find(names[0]), std::string::npos) << due;  // its limit within 30 days
    EXPECT_EQ(due.find(names[1]), std::string::npos) << due;  // due in months

    // Drawn: the as-found marks and the drift marks in their colours on the screen.
    const std::string shot = box_.dir + "/fast.png";
    Capture(Chromium() + "--window-size=900,1400 --screenshot='" + shot + "' 'file://" + site +
            "/" + names[0] + "' 2>/dev/null");
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull()) << "no screenshot";
    int found = 0, drift = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 0xd0) < 12 && std::abs(c.green() - 0x80) < 12 && c.blue() < 12)
                ++found;
            if (std::abs(c.red() - 0x70) < 12 && std::abs(c.green() - 0x30) < 12 &&
                std::abs(c.blue() - 0xa0) < 12)
                ++drift;
        }
    EXPECT_GT(found, 20) << "no as-found marks drawn";
    EXPECT_GT(drift, 20) << "no drift marks drawn";
}

TEST_F(Site, TheDueListSaysWhichDateAndFailsWhenOneIsOverdue) {
    const caltest::Result all = Cal({"history", "--due", "--within", "12m"});
    EXPECT_EQ(all.status, 1) << all.output;  // OLD/1 <b> is overdue
    std::istringstream lines(all.output);
    std::map<std::string, std::string> byAsset;
    for (std::string line; std::getline(lines, line);)
        byAsset[line.substr(0, line.find(' '))] = line;
    EXPECT_NE(byAsset["LAB-FAST"].find("by the predicted limit date"), std::string::npos)
        << all.output;
    EXPECT_NE(byAsset["LAB-STEADY"].find("by the interval"), std::string::npos) << all.output;
    EXPECT_NE(byAsset["OLD/1"].find("overdue since"), std::string::npos) << all.output;
}

TEST(SiteNames, EveryAssetHasAFileOfItsOwnInTheFolder) {
    const std::string ids[] = {"LAB-1", "lab-1", "a/b", "a_2Fb", "../x", ".",
                               "..",    "x y",   "ä",   "a\\b",  "CON",  ""};
    std::set<std::string> names;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string name = cli::AssetPageName(id);
        EXPECT_TRUE(names.insert(name).second) << name << " given twice";
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\\'), std::string::npos);
        EXPECT_EQ(name.rfind("asset-", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 5), ".html");
        for (const char c : name)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
                        c == '_')
                << name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
