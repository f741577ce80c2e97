// The operating-system services of compact patches: what kind of file a source stream is, and a
// 64-bit seek of a stream.
#pragma once

#include <cstdint>
#include <cstdio>

/// How a source stream can be read.
enum mdStreamAccess {
    MD_ACCESS_SIZED,     ///< a regular file: random access, and its size is known
    MD_ACCESS_UNSIZED,   ///< random access, but no size (a device): read it to learn its length
    MD_ACCESS_ONCE,      ///< read once, in order (a pipe, a FIFO, a socket, a terminal)
};
/// What kind of file stream is; *size is set for MD_ACCESS_SIZED.
mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size);

/// Puts the stream at offset bytes from its start; false when the system refuses.
bool mdDeltaSeek(FILE* stream, uint64_t offset);
