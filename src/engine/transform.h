// The byte-wise work of the transforms on a chunk in memory, apart from the files they run over.
#pragma once

#include "engine/chunk.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// out[i] = second[i] - first[i] (mod 256) for i < n: the difference of a new chunk from an old.
/// out may be second itself: each byte is read before it is replaced.
void mdSubtractChunk(const uint8_t* first, const uint8_t* second, uint8_t* out, size_t n);
/// out[i] = second[i] + first[i] (mod 256) for i < n: a difference chunk applied to a source chunk.
/// out may be second itself.
void mdAddChunk(const uint8_t* first, const uint8_t* second, uint8_t* out, size_t n);

/// The first bytes of an input, read from its stream before the transform began (to tell what kind
/// of file it is); the transform takes them before it reads on from the stream.
struct mdReadAhead {
    const uint8_t* bytes;
    size_t size;
};
/// mdMakeUpdateFresh on inputs already open, the difference file's first bytes already read into
/// ahead, so that each input is opened and read once (a pipe cannot be read twice). The caller
/// traces the step and closes the inputs.
mdResult mdMakeUpdateOpened(FILE* source, FILE* diff, mdReadAhead ahead, const char* sourcePath, const char* diffPath,
                            const char* tempPath);
