// The history's table of runs: every value stands apart from the next, whatever its length.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/HistoryReport.h"

namespace cli {
namespace {

// The run lines of the table: those after the summary that start with a date.
std::vector<std::string> RunLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 4 && line.compare(0, 4, "  20") == 0) lines.push_back(line);
    return lines;
}

// The values of a line, split where two or more spaces stand.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    const std::regex gap(" {2,}");
    for (std::sregex_token_iterator i(line.begin(), line.end(), gap, -1), end; i != end; ++i)
        if (i->length() > 0) fields.push_back(*i);
    return fields;
}

TEST(HistoryText, ColumnsStandApartWhateverTheirLength) {
    struct Case {
        const char* command;
        const char* certificate;
        const char* verdict;
    };
    const Case cases[] = {
        {"auto", "ECL-2026-000001-slot0", "pass"},
        {"desktop", "", "conditional pass"},
        {"verify", "A-1", "conditional fail"},
        {"restore", "LONGPREFIX-2026-0000000042", "fail"},
    };
    history::AssetHistory h;
    h.asset = "B-1";
    const QDateTime when(QDate(2026, 3, 1), QTime(10, 0));
    for (const Case& c : cases)
        h.runs.push_back({.when = when,
                          .command = c.command,
                          .certificateNumber = c.certificate,
                          .boardName = "PX",
                          .bench = "bench1",
                          .technician = "",
                          .verdict = c.verdict});
    const std::vector<std::string> lines = RunLines(HistoryText(h));
    ASSERT_EQ(lines.size(), std::size(cases));
    std::optional<size_t> verdictColumn;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Case& c = cases[i];
        const std::vector<std::string> want = {"2026-03-01 10:00", c.command,
                                               *c.certificate ? c.certificate : "-", c.verdict,
                                               "bench1"};
        EXPECT_EQ(Fields(lines[i]), want) << lines[i];
        // The columns line up: every verdict starts where the first one does.
        const size_t at = lines[i].rfind(c.verdict);
        if (!verdictColumn) verdictColumn = at;
        EXPECT_EQ(at, *verdictColumn) << lines[i];
    }
}

}  // namespace
}  // namespace cli
