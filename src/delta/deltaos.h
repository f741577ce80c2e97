// The one operating-system service of compact patches: a 64-bit seek of a stream.
#pragma once

#include <cstdint>
#include <cstdio>

/// Puts the stream at offset bytes from its start; false when the system refuses.
bool mdDeltaSeek(FILE* stream, uint64_t offset);
