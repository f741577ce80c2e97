// Win32 services of the progress line: the console behind the standard error handle.
#include "engine/terminal.h"

#include <windows.h>

bool mdTermErrorIsTerminal()
{
    // GetConsoleMode succeeds only on a console handle: a file, a pipe or a terminal emulator's
    // pipe (mintty, an IDE's output pane) is none, and gets nothing.
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void mdTermErrorWrite(const char* text, size_t size)
{
    // The last error is kept: the file services read it for their failures' reasons.
    DWORD saved = GetLastError();
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    WriteFile(handle, text, static_cast<DWORD>(size), &written, nullptr);
    SetLastError(saved);
}
