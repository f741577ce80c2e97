// POSIX services of the progress line: isatty and write on descriptor 2.
#include "engine/terminal.h"

#include <cerrno>
#include <unistd.h>

bool mdTermErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void mdTermErrorWrite(const char* text, size_t size)
{
    // A terminal takes a short line whole; a signal may still cut a write short, so the rest is
    // written on. errno is kept: the file services read it for their failures' reasons.
    int saved = errno;
    while (size > 0) {
        ssize_t written = write(STDERR_FILENO, text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        text += written;
        size -= static_cast<size_t>(written);
    }
    errno = saved;
}
