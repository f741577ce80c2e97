// Arrays for the maker's large work (whole files, the suffix array): malloc'ed, so that a lack of
// memory is an answer (null) and no exception machinery is linked in; freed by their owner.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

struct mdFreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using mdHeapArray = std::unique_ptr<T[], mdFreeDeleter>;

/// count elements, or null when the memory cannot be had (or the size overflows).
template <typename T>
mdHeapArray<T> mdAllocArray(size_t count)
{
    if (count > static_cast<size_t>(-1) / sizeof(T)) {
        return mdHeapArray<T>();
    }
    return mdHeapArray<T>(static_cast<T*>(std::malloc(count > 0 ? count * sizeof(T) : 1)));
}

/// count elements of zero bytes (calloc: a large block comes as fresh pages, untouched until
/// used), or null as mdAllocArray.
template <typename T>
mdHeapArray<T> mdAllocZeroed(size_t count)
{
    return mdHeapArray<T>(static_cast<T*>(std::calloc(count > 0 ? count : 1, sizeof(T))));
}
