// The maker's thread count and its shared list of jobs, on the system's threads (delta/deltaos.h).
#include "delta/workers.h"

#include "delta/deltaos.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

// Only a setting made wholly of digits counts, so "4x" or "0" leaves the processor count in place.
// The final clamp also lifts a processor count of zero to 1. For example, "12" with 4 processors
// gives 12, which is capped to 8.
unsigned mdThreadCountFrom(const char* setting, unsigned processors)
{
    unsigned count = processors;
    if (setting != nullptr && *setting != '\0') {
        unsigned value = 0;
        const char* c = setting;
        for (; *c >= '0' && *c <= '9'; ++c) {
            // Saturated: a long number is far above the cap, and must not wrap below it.
            value = std::min(value * 10 + static_cast<unsigned>(*c - '0'), 1000u);
        }
        if (*c == '\0' && value >= 1) {
            count = value;
        }
    }
    return std::max(1u, std::min(count, MD_DELTA_MAX_THREADS));
}

unsigned mdDeltaThreadCount()
{
    return mdThreadCountFrom(std::getenv("MDIFF_THREADS"), mdDeltaProcessorCount());
}

namespace {

struct JobList {
    void (*job)(void* context, size_t index);
    void* context;
    size_t count;
    std::atomic<size_t> next;
};

void takeJobs(void* argument)
{
    auto* list = static_cast<JobList*>(argument);
    // next++ is an atomic fetch-and-add, so each index is drawn by exactly one thread. A thread
    // stops once it draws an index at or past count.
    for (size_t i = list->next++; i < list->count; i = list->next++) {
        list->job(list->context, i);
    }
}

}  // namespace

void mdRunJobs(unsigned threads, size_t count, void (*job)(void* context, size_t index), void* context)
{
    JobList list;
    list.job = job;
    list.context = context;
    list.count = count;
    list.next = 0;
    mdDeltaThread helpers[MD_DELTA_MAX_THREADS];
    unsigned started = 0;
    // The caller works too, so at most threads - 1 and count - 1 helpers start. For example,
    // threads 4 with 2 jobs starts one helper.
    for (unsigned t = 1; t < threads && t < count && t < MD_DELTA_MAX_THREADS; ++t) {
        if (!mdDeltaThreadStart(&helpers[started], takeJobs, &list)) {
            break;
        }
        ++started;
    }
    // Because the caller takes jobs itself, the list is worked through even when no helper
    // started. The list lives on this stack, so every started helper is joined before returning.
    takeJobs(&list);
    for (unsigned t = 0; t < started; ++t) {
        mdDeltaThreadJoin(&helpers[t]);
    }
}
