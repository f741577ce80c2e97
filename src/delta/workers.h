// The maker's threads: how many it uses, and a list of independent jobs shared out among them.
// Whatever the count, every job is done exactly once and its result is the same: the count only
// changes how soon the work is done.
#pragma once

#include <cstddef>

/// Most threads the maker works on: the memory each one needs for its share stays small beside
/// the index, and more rarely helps the memory-bound work.
constexpr unsigned MD_DELTA_MAX_THREADS = 8;

/// The thread count from the setting MDIFF_THREADS (null when unset) and the processor count: a
/// setting that is a whole number from 1 up wins, any other is ignored; the result is within
/// 1..MD_DELTA_MAX_THREADS.
unsigned mdThreadCountFrom(const char* setting, unsigned processors);

/// The threads the maker uses on this machine: mdThreadCountFrom of the environment and the system.
unsigned mdDeltaThreadCount();

/// Runs job(context, i) for every i in [0, count), on up to threads threads (the calling one
/// among them), each thread taking the next job not yet taken; returns when all are done. A
/// thread the system will not start leaves its share to the others.
void mdRunJobs(unsigned threads, size_t count, void (*job)(void* context, size_t index), void* context);
