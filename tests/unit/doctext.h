// Helpers of the documentation tests: the text between two marker lines of a file in the source
// tree, and Markdown-like text turned into the manual page's roff.
#pragma once

#include <string>

/// The lines of `file` (relative to the source tree) after the line that begins with `begin`, up
/// to the line that begins with `end`; a test failure and "" when there are no such lines.
std::string docLinesBetween(const std::string& file, const std::string& begin, const std::string& end);

/// Text with roff's special characters escaped: '-' as "\-", '~' as "\(ti".
std::string roffEscaped(const std::string& text);

/// Text where each `backquoted` part is put between open and close, every part through
/// roffEscaped.
std::string roffMarked(const std::string& text, const std::string& open, const std::string& close);

/// Text broken at spaces into lines of at most 80 bytes (longer lines are a remark of mandoc's
/// lint); a line that would begin with '.' or '\'' is guarded by "\&".
std::string roffLines(const std::string& text);
