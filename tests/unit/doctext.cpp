// Helpers of the documentation tests (doctext.h).
#include "doctext.h"

#include "testsupport.h"

#include <gtest/gtest.h>

std::string docLinesBetween(const std::string& file, const std::string& begin, const std::string& end)
{
    std::string text = fileBytes(std::string(MD_SOURCE_DIR) + "/" + file);
    // Searching for "\n" + begin lets the marker match only at a line's start, never on the file's
    // first line; from then moves to the newline ending the marker line.
    size_t from = text.find("\n" + begin);
    from = from == std::string::npos ? std::string::npos : text.find('\n', from + 1);
    size_t to = from == std::string::npos ? std::string::npos : text.find("\n" + end, from);
    if (to == std::string::npos) {
        ADD_FAILURE() << file << " has no lines between '" << begin << "' and '" << end << "'";
        return "";
    }
    // The lines come whole, each with its '\n': "<!-- a\nL1\nL2\n<!-- b" gives "L1\nL2\n", and ""
    // when the end marker follows at once.
    return text.substr(from + 1, to + 1 - (from + 1));
}

std::string roffEscaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c == '-' ? std::string("\\-") : c == '~' ? std::string("\\(ti") : std::string(1, c);
    }
    return out;
}

std::string roffMarked(const std::string& text, const std::string& open, const std::string& close)
{
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t quote = text.find('`', at);
        // A backquote with no partner ends the marking: the rest, that backquote included, is
        // escaped as plain text.
        size_t end = quote == std::string::npos ? std::string::npos : text.find('`', quote + 1);
        if (end == std::string::npos) {
            out += roffEscaped(text.substr(at));
            break;
        }
        out += roffEscaped(text.substr(at, quote - at)) + open + roffEscaped(text.substr(quote + 1, end - quote - 1)) +
               close;
        at = end + 1;
    }
    return out;
}

namespace {

// A text line that roff would read as a request is guarded.
std::string guarded(const std::string& line)
{
    // \& is a zero-width character, so the line no longer starts with a control character.
    return !line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" + line : line;
}

}  // namespace

std::string roffLines(const std::string& text)
{
    std::string out;
    std::string line;
    size_t at = 0;
    // <= lets one more round take the text after the last space, or the whole text when there is
    // none; a word over 80 bytes gets a line of its own.
    while (at <= text.size()) {
        size_t space = text.find(' ', at);
        std::string word = text.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!line.empty() && line.size() + 1 + word.size() > 80) {
            out += guarded(line) + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = space == std::string::npos ? text.size() + 1 : space + 1;
    }
    return out + guarded(line) + "\n";
}
