// Windows only: a C runtime stream over a file handle that a Win32 call opened.
#pragma once

#include <cstdint>
#include <cstdio>

/// Hands handle (a HANDLE from CreateFileA, passed as its integer value) to the C runtime as a
/// stream: descriptorFlags for _open_osfhandle (_O_WRONLY with _O_BINARY or _O_TEXT), mode for
/// _fdopen. Null on failure, with the handle closed: the caller owns nothing then.
FILE* mdWinStreamFromHandle(intptr_t handle, int descriptorFlags, const char* mode);
