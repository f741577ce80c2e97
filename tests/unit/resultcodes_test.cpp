// The result codes' one source, engine/results.inc, against what the README's table and the manual
// page's EXIT STATUS say: each holds, between its markers, exactly the text made here from the
// table. On a difference the test prints the text to paste.
#include "engine/engine.h"

#include "testsupport.h"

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

// Each `name` of a meaning through mark (open, close); the rest through plain.
std::string marked(const std::string& text, const std::string& open, const std::string& close,
                   std::string (*plain)(const std::string&))
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t quote = text.find('`', at);
        size_t end = quote == std::string::npos ? std::string::npos : text.find('`', quote + 1);
        if (end == std::string::npos) {
            out += plain(text.substr(at));
            break;
        }
        out += plain(text.substr(at, quote - at)) + open + plain(text.substr(quote + 1, end - quote - 1)) + close;
        at = end + 1;
    }
    return out;
}

std::string roffEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '-' ? std::string("\\-") : c == '~' ? std::string("\\(ti") : std::string(1, c);
    }
    return out;
}

// Text broken at spaces into lines of at most 80 bytes (longer lines are a remark of mandoc's lint).
std::string roffLines(const std::string& text)
{
    std::string out;
    std::string line;
    size_t at = 0;
    while (at <= text.size()) {
        size_t space = text.find(' ', at);
        std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!line.empty() && line.size() + 1 + word.size() > 80) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = space == std::string::npos ? text.size() + 1 : space + 1;
    }
    return out + line + "\n";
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
             return head + marked(row.meaning, "\\fI", "\\fR", roffEscaped);
         })) {
        entries += (first ? "" : ".TP\n") + std::string(".B ") + roffEscaped(std::to_string(entry.first)) + "\n" +
                   roffLines(entry.second);
        first = false;
    }
    return entries;
}

// The lines after the line that begins with begin, up to the line that begins with end.
std::string between(const std::string& file, const std::string& begin, const std::string& end)
{
    std::string text = fileBytes(std::string(MD_SOURCE_DIR) + "/" + file);
    size_t from = text.find("\n" + begin);
    from = from == std::string::npos ? std::string::npos : text.find('\n', from + 1);
    size_t to = from == std::string::npos ? std::string::npos : text.find("\n" + end, from);
    if (to == std::string::npos) {
        ADD_FAILURE() << file << " has no lines between '" << begin << "' and '" << end << "'";
        return "";
    }
    return text.substr(from + 1, to + 1 - (from + 1));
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
    EXPECT_EQ(between("README.md", "<!-- result codes", "<!-- end of result codes"), readmeTable());
}

TEST(ResultCodes, ManualPageExitStatusIsTheTable)
{
    EXPECT_EQ(between("packaging/mdiff.1.in", ".\\\" result codes", ".\\\" end of result codes"), manualEntries());
}

}  // namespace
