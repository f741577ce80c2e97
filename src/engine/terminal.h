// The operating-system services of the progress line: whether standard error is a terminal, and
// writing to it.
#pragma once

#include <cstddef>

/// True when standard error is a terminal (POSIX) or a console (Windows): a redirected or piped
/// standard error is none, and nothing is drawn on it.
bool mdTermErrorIsTerminal();

/// Writes size bytes to standard error at once, past any buffering of the C runtime; a failure is
/// not told (the line is an aid, never part of the result).
void mdTermErrorWrite(const char* text, size_t size);
