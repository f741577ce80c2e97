// The operating-system services of compact patches: what kind of file a source stream is, a
// 64-bit seek of a stream, and the threads the maker works on and the lock they share a stream by.
#pragma once

#include "delta/deltaio.h"

#include <cstdint>
#include <cstdio>

/// What kind of file stream is; *size is set for MD_ACCESS_SIZED.
mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size);

/// Puts the stream at offset bytes from its start; false when the system refuses.
bool mdDeltaSeek(FILE* stream, uint64_t offset);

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

/// A lock the maker's threads take in turn: around the reads of a stream they share (a seek and a
/// read that must not be parted). Storage for the system's own lock, set up by mdDeltaLockInit
/// and released by mdDeltaLockFree.
struct mdDeltaLock {
    alignas(16) unsigned char storage[64];
};

/// Readies a lock; false when the system will not give one.
bool mdDeltaLockInit(mdDeltaLock* lock);
/// Waits until the lock is free and takes it.
void mdDeltaLockTake(mdDeltaLock* lock);
/// Gives back a lock taken by this thread.
void mdDeltaLockGive(mdDeltaLock* lock);
/// Lets the system forget a lock that was readied and is not taken.
void mdDeltaLockFree(mdDeltaLock* lock);
