// The README, the manual page and docs/guarantees.md against each other and against the program:
// the synopsis, the examples and the guarantees' summary are written once, in the README (the
// summary in docs/guarantees.md), and the manual page holds, between its markers, exactly the
// roff made here from them; every documented command line is one the parser takes, and every
// keyword of the result codes' table is documented. On a difference the test prints the text to
// paste.
#include "main/frontend.h"

#include "doctext.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kManualPage[] = "packaging/mdiff.1.in";

// std::getline drops each '\n' and keeps a last line that has none; an empty line stays as an
// empty string, which manualExamples reads as a paragraph's end.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The command lines of a Markdown block: its lines indented as code, without the indent.
std::vector<std::string> commandsOf(const std::string& block)
{
    std::vector<std::string> commands;
    for (const std::string& line : linesOf(block)) {
        // A line shorter than four bytes compares unequal and is dropped; only four spaces count
        // as the indent, so a tab-indented line is no command.
        if (line.compare(0, 4, "    ") == 0) {
            commands.push_back(line.substr(4));
        }
    }
    return commands;
}

std::string readmeSynopsis() { return docLinesBetween("README.md", "<!-- synopsis", "<!-- end of synopsis"); }

std::string readmeExamples() { return docLinesBetween("README.md", "<!-- examples", "<!-- end of examples"); }

// "mdiff -update [-verbose] SOURCE DIFF OUTPUT" as the manual page's SYNOPSIS lines.
std::string manualSynopsisLine(const std::string& command)
{
    // Example: "mdiff -update [-verbose] SOURCE DIFF OUTPUT" gives ".B mdiff \-update", ".RB [
    // \-verbose ]" and ".I SOURCE DIFF OUTPUT"; every bracketed word goes out before the operands'
    // line wherever it stands, and a command of fewer than two words throws from at().
    std::vector<std::string> words = wordsOf(command);
    std::string out = ".B " + roffEscaped(words.at(0) + " " + words.at(1)) + "\n";
    std::string operands;
    for (size_t i = 2; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            out += ".RB [ " + roffEscaped(word.substr(1, word.size() - 2)) + " ]\n";
        } else {
            operands += (operands.empty() ? "" : " ") + word;
        }
    }
    return out + ".I " + operands + "\n";
}

std::string manualSynopsis()
{
    std::string out;
    for (const std::string& command : commandsOf(readmeSynopsis())) {
        out += (out.empty() ? "" : ".br\n") + manualSynopsisLine(command);
    }
    return out;
}

// The README's examples as roff: a prose paragraph as filled text, a code paragraph as bold
// command lines set in, paragraphs apart.
std::string manualExamples()
{
    std::string out;
    std::string prose;
    std::vector<std::string> code;
    // Flushes the gathered paragraph: prose, when there is any, becomes filled text with each
    // backquoted part in bold; otherwise the command lines become ".B" lines parted by ".br"
    // between ".RS" and ".RE". Both buffers are then cleared for the next paragraph.
    auto endParagraph = [&]() {
        if (prose.empty() && code.empty()) {
            return;
        }
        out += out.empty() ? "" : ".PP\n";
        if (!prose.empty()) {
            out += roffLines(roffMarked(prose, "\\fB", "\\fR"));
        } else {
            out += ".RS\n";
            for (size_t i = 0; i < code.size(); ++i) {
                out += (i == 0 ? "" : ".br\n") + std::string(".B ") + roffEscaped(code[i]) + "\n";
            }
            out += ".RE\n";
        }
        prose.clear();
        code.clear();
    };
    // A blank line ends a paragraph; a prose line joins the previous one with a space, so "a" then
    // "b" becomes "a b" before roffLines wraps it.
    for (const std::string& line : linesOf(readmeExamples())) {
        if (line.empty()) {
            endParagraph();
        } else if (line.compare(0, 4, "    ") == 0) {
            code.push_back(line.substr(4));
        } else {
            prose += (prose.empty() ? "" : " ") + line;
        }
    }
    endParagraph();
    return out;
}

// Makes the guarantees summary one line, "a\nb\n" becoming "a b", so that roffLines breaks it
// afresh at 80 bytes, not at the Markdown's own line ends.
std::string joinedLines(const std::string& text)
{
    std::string joined;
    for (const std::string& line : linesOf(text)) {
        joined += (joined.empty() ? "" : " ") + line;
    }
    return joined;
}

struct Parsed {
    bool ok;
    int mode;
    bool verbose;
};

// The words are copied so that data() yields the mutable char* an argv needs; words[0] stands as
// the program name, and argv points into args, which lives through the mdParseArgs call.
Parsed parse(const std::vector<std::string>& words)
{
    std::vector<std::string> args = words;
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    mdRequest request;
    bool ok = mdParseArgs(static_cast<int>(args.size()), argv.data(), &request);
    return {ok, request.mode, request.verbose};
}

// A synopsis line made a command line: operands named in lower case, an option in brackets given
// (withOption) or left out.
std::vector<std::string> commandFrom(const std::string& synopsis, bool withOption)
{
    std::vector<std::string> words;
    for (const std::string& word : wordsOf(synopsis)) {
        // Example: "mdiff -update [-verbose] SOURCE DIFF OUTPUT" gives mdiff -update -verbose
        // source diff output with withOption, and the same without -verbose otherwise; only the
        // first byte is checked for '[', and one byte is cut at each end.
        if (word.size() > 2 && word.front() == '[') {
            if (withOption) {
                words.push_back(word.substr(1, word.size() - 2));
            }
        } else if (word[0] != '-' && word != "mdiff") {
            std::string name;
            for (char c : word) {
                name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            words.push_back(name);
        } else {
            words.push_back(word);
        }
    }
    return words;
}

std::set<std::string> synopsisKeywords()
{
    std::set<std::string> keywords;
    for (const std::string& command : commandsOf(readmeSynopsis())) {
        keywords.insert(wordsOf(command).at(1));
    }
    return keywords;
}

TEST(Docs, ManualPageSynopsisIsTheReadmes)
{
    // Without this, a README that lost its command lines and an empty manual section would compare
    // equal and pass.
    EXPECT_FALSE(commandsOf(readmeSynopsis()).empty());
    // The manual's section, from the line after ".SH SYNOPSIS" to the line before ".SH
    // DESCRIPTION", must equal the generated roff byte for byte.
    EXPECT_EQ(docLinesBetween(kManualPage, ".SH SYNOPSIS", ".SH DESCRIPTION"), manualSynopsis());
}

TEST(Docs, EverySynopsisLineIsACommandTheParserTakes)
{
    std::set<int> modes;
    for (const std::string& synopsis : commandsOf(readmeSynopsis())) {
        bool hasOption = synopsis.find('[') != std::string::npos;
        // Each form is parsed bare and, when it has a bracketed option, also with it; verbose must
        // be set exactly when the option is given.
        for (bool withOption : {false, true}) {
            if (withOption && !hasOption) {
                continue;
            }
            Parsed parsed = parse(commandFrom(synopsis, withOption));
            EXPECT_TRUE(parsed.ok) << synopsis;
            EXPECT_EQ(parsed.verbose, withOption) << synopsis;
            if (!withOption) {
                // Only the bare runs fill the set: two forms parsing to one mode fail here, as
                // insert's second is false on a repeat.
                EXPECT_TRUE(modes.insert(parsed.mode).second) << synopsis << ": a second line of one mode";
            }
        }
    }
}

TEST(Docs, EveryKeywordIsDescribedInBoth)
{
    // The README text runs from the line after "## Usage" to the one before "## Result codes"; a
    // bullet reads "- `-update` ..." and must follow a newline within that text, so it cannot be
    // the section's very first line.
    std::string readme = docLinesBetween("README.md", "## Usage", "## Result codes");
    std::string manual = docLinesBetween(kManualPage, ".SH KEYWORDS", ".SH EXIT STATUS");
    for (const std::string& keyword : synopsisKeywords()) {
        EXPECT_NE(readme.find("\n- `" + keyword + "` "), std::string::npos) << "README: no bullet for " << keyword;
        std::string roff = roffEscaped(keyword);
        EXPECT_TRUE(manual.find(".BI " + roff + " ") != std::string::npos ||
                    manual.find(".BR " + roff + " ") != std::string::npos)
            << "manual page: no KEYWORDS entry for " << keyword;
    }
}

TEST(Docs, EveryKeywordOfTheResultCodesIsInTheSynopsis)
{
    std::set<std::string> keywords = synopsisKeywords();
    std::vector<std::string> named;
// Each MD_RESULT line of results.inc adds its keyword argument, a text that may list several
// keywords parted by commas.
#define MD_RESULT(name, value, keyword, meaning) named.push_back(keyword);
#include "engine/results.inc"
#undef MD_RESULT
    for (const std::string& list : named) {
        std::istringstream in(list);
        // in >> std::ws skips the blanks before each item, so "-diff, -update" yields "-diff" and
        // "-update"; an empty list yields nothing to check.
        for (std::string keyword; std::getline(in >> std::ws, keyword, ',');) {
            EXPECT_EQ(keywords.count(keyword), 1u) << "results.inc names " << keyword << ", which the synopsis lacks";
        }
    }
}

TEST(Docs, ManualPageExamplesAreTheReadmes)
{
    // The markers are roff comment lines, .\" examples and .\" end of examples, with the backslash
    // and quote escaped in the literal.
    EXPECT_EQ(docLinesBetween(kManualPage, ".\\\" examples", ".\\\" end of examples"), manualExamples());
}

TEST(Docs, EveryExampleIsACommandTheParserTakes)
{
    std::vector<std::string> examples = commandsOf(readmeExamples());
    EXPECT_FALSE(examples.empty());
    for (const std::string& example : examples) {
        std::vector<std::string> words = wordsOf(example);
        EXPECT_EQ(words.at(0), "mdiff") << example;
        EXPECT_TRUE(parse(words).ok) << example;
    }
}

TEST(Docs, GuaranteesSummaryIsOneText)
{
    std::string summary = docLinesBetween("docs/guarantees.md", "<!-- summary", "<!-- end of summary");
    EXPECT_FALSE(summary.empty());
    // The README's copy must match docs/guarantees.md byte for byte; the manual's copy is that
    // text joined into one line, each backquoted part in italics, rewrapped.
    EXPECT_EQ(docLinesBetween("README.md", "<!-- guarantees summary", "<!-- end of guarantees summary"), summary);
    EXPECT_EQ(docLinesBetween(kManualPage, ".\\\" guarantees summary", ".\\\" end of guarantees summary"),
              roffLines(roffMarked(joinedLines(summary), "\\fI", "\\fR")));
}

}  // namespace
