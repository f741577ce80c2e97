// The operating-system services of compact patches: what kind of file a source stream is, a
// 64-bit seek of a stream, and the physical memory that sets the maker's default budget.
#pragma once

#include "delta/deltaio.h"

#include <cstdint>
#include <cstdio>

/// What kind of file stream is; *size is set for MD_ACCESS_SIZED.
mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size);

/// Puts the stream at offset bytes from its start; false when the system refuses.
bool mdDeltaSeek(FILE* stream, uint64_t offset);

/// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t mdDeltaPhysicalMemory();
