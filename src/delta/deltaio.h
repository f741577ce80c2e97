// The byte streams of compact patches: the source, read at any offset; the patch being applied,
// read in order; the output or the patch being made, written in order. Each is a context and its
// functions, so that the maker and the applier run on C streams (the forms below) or on memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// How a source can be read.
enum mdStreamAccess {
    MD_ACCESS_SIZED,     ///< a regular file: random access, and its size is known
    MD_ACCESS_UNSIZED,   ///< random access, but no size (a device): read it to learn its length
    MD_ACCESS_ONCE,      ///< read once, in order (a pipe, a FIFO, a socket, a terminal)
};

/// The source of a patch, read at any offset.
struct mdDeltaSource {
    void* context;
    /// How the source can be read; *size is set for MD_ACCESS_SIZED.
    mdStreamAccess (*access)(void* context, uint64_t* size);
    /// Reads up to size bytes from offset on into out and returns how many. Fewer only at the end
    /// or on a failure, which sets *failed (a read error or a refused seek; the end is none).
    size_t (*readAt)(void* context, uint64_t offset, uint8_t* out, size_t size, bool* failed);
};

/// A stream read in order: the patch being applied.
struct mdDeltaInput {
    void* context;
    /// Reads up to size bytes into out and returns how many. Fewer only at the end or on a
    /// failure, which sets *failed (a read error; the end is none).
    size_t (*read)(void* context, uint8_t* out, size_t size, bool* failed);
};

/// A stream written in order: the patch being made, the file being rebuilt.
struct mdDeltaOutput {
    void* context;
    /// Writes size bytes; false when not all of them were written.
    bool (*write)(void* context, const uint8_t* bytes, size_t size);
};

/// The C stream forms. The source is put at each offset it is read from (deltaos.h for the kind
/// of file and the 64-bit seek); the others read and write where the stream stands. A failed
/// call leaves the system's error as the stream call left it, for the caller to keep.
mdDeltaSource mdDeltaFileSource(FILE* stream);
/// A source on a C stream's file, read at each offset without the stream's position or buffer, so
/// that several threads may read it at once (the bounded maker's).
mdDeltaSource mdDeltaFileSourceAt(FILE* stream);
mdDeltaInput mdDeltaFileInput(FILE* stream);
mdDeltaOutput mdDeltaFileOutput(FILE* stream);
