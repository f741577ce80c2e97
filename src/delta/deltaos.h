// The operating-system services of compact patches: what kind of file a source stream is, a
// 64-bit seek of a stream, a read at an offset that threads may share, and the threads the maker
// works on.
#pragma once

#include "delta/deltaio.h"

#include <cstdint>
#include <cstdio>

/// What kind of file stream is; *size is set for MD_ACCESS_SIZED.
mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size);

/// Puts the stream at offset bytes from its start; false when the system refuses.
bool mdDeltaSeek(FILE* stream, uint64_t offset);

/// Reads up to size bytes at offset of the stream's file, neither moving the stream nor using its
/// buffer (pread; ReadFile at an offset), so that several threads may read one file at once.
/// Returns how many: fewer only at the end or on a failure, which sets *failed and keeps the
/// system's error code for mdDeltaReadError (the first failure's of the process).
size_t mdDeltaReadAt(FILE* stream, uint64_t offset, uint8_t* out, size_t size, bool* failed);

/// The system's error code (errno, GetLastError) of the first read at an offset that failed, on
/// whichever thread; 0 when none has. A worker thread's code is not the caller's to see otherwise.
unsigned mdDeltaReadError();
/// Keeps a failed read's code for mdDeltaReadError, unless one is kept already (both systems'
/// reads call it; deltaio.cpp holds it).
void mdDeltaKeepReadError(unsigned code);

/// How many processors this process may run on; at least 1.
unsigned mdDeltaProcessorCount();

/// A thread of the maker's: the system's handle and what it runs. The caller keeps it in place
/// from the start to the join.
struct mdDeltaThread {
    uintptr_t handle;
    void (*run)(void* context);
    void* context;
};

/// Starts run(context) on a thread of its own; false when the system will not start one (then
/// nothing runs). Every started thread is joined once.
bool mdDeltaThreadStart(mdDeltaThread* thread, void (*run)(void* context), void* context);
/// Waits until the thread's run has returned, and lets the system forget the thread.
void mdDeltaThreadJoin(mdDeltaThread* thread);

