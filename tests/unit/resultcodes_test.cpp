// The result codes' one source, engine/results.inc, against what the README's table and the manual
// page's EXIT STATUS say: each holds, between its markers, exactly the text made here from the
// table. On a difference the test prints the text to paste.
#include "engine/engine.h"

#include "doctext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Row {
    int value;
    std::string keyword;
    std::string meaning;
};

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
#define MD_RESULT(name, value, keyword, meaning) {name, keyword, meaning},
#include "engine/results.inc"
#undef MD_RESULT
    };
    return table;
}

// The rows of one value told together: "meaning, or keyword: meaning".
template <typename Tell>
std::vector<std::pair<int, std::string>> byValue(Tell tell)
{
    std::vector<std::pair<int, std::string>> told;
    for (const Row& row : rows()) {
        if (!told.empty() && told.back().first == row.value) {
            told.back().second += ", or " + tell(row);
        } else {
            told.push_back({row.value, tell(row)});
        }
    }
    return told;
}

std::string readmeTable()
{
    std::string table = "| Code | Meaning |\n|---|---|\n";
    for (const auto& entry : byValue([](const Row& row) {
             std::string head = row.keyword.empty() ? "" : "`" + row.keyword + "`: ";
             return head + row.meaning;
         })) {
        table += "| " + std::to_string(entry.first) + " | " + entry.second + " |\n";
    }
    return table;
}

std::string manualEntries()
{
    std::string entries = ".TP 10\n";
    bool first = true;
    for (const auto& entry : byValue([](const Row& row) {
             std::string head = row.keyword.empty() ? "" : "\\fB" + roffEscaped(row.keyword) + "\\fR: ";
             return head + roffMarked(row.meaning, "\\fI", "\\fR");
         })) {
        entries += (first ? "" : ".TP\n") + std::string(".B ") + roffEscaped(std::to_string(entry.first)) + "\n" +
                   roffLines(entry.second);
        first = false;
    }
    return entries;
}

TEST(ResultCodes, ValuesAreZeroOrNegativeAndInOrder)
{
    int previous = 1;
    for (const Row& row : rows()) {
        EXPECT_LE(row.value, previous) << row.meaning;
        EXPECT_LE(row.value, 0) << row.meaning;
        EXPECT_FALSE(row.meaning.empty());
        previous = row.value;
    }
}

TEST(ResultCodes, ReadmeTableIsTheTable)
{
    EXPECT_EQ(docLinesBetween("README.md", "<!-- result codes", "<!-- end of result codes"), readmeTable());
}

TEST(ResultCodes, ManualPageExitStatusIsTheTable)
{
    EXPECT_EQ(docLinesBetween("packaging/mdiff.1.in", ".\\\" result codes", ".\\\" end of result codes"), manualEntries());
}

}  // namespace
