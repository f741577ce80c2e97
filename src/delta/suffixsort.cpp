// SA-IS: the sorted LMS substrings induce the order of all suffixes; a reduced text of their names
// is sorted the same way, recursively, when two names are equal. The empty suffix after the text's
// end counts as the smallest one and is never stored.
#include "delta/suffixsort.h"

#include "delta/heaparray.h"

#include <algorithm>

namespace {

// Per level: the type of each suffix (a bit, set for S: smaller than the next one) and bucket
// bounds. Bits, not bytes: the maker's peak memory is the suffix array's work.
struct Level {
    mdHeapArray<uint8_t> types;
    mdHeapArray<int32_t> ownBucket;
    int32_t* bucket;  // ownBucket, or space the caller lent
    int32_t alphabet;
};

// The top level's passes, told to the listener as steps of one count: the recursion, on at most
// half as many names, is given two steps, each other pass over the text one.
constexpr uint64_t kSortSteps = 8;

struct SortSteps {
    const mdDeltaProgress* progress;  // null below the top level: only its passes are told
    uint64_t done;
};

void advance(SortSteps* steps, uint64_t count)
{
    if (steps != nullptr) {
        steps->done += count;
        mdReportProgress(steps->progress, MD_PHASE_SORTING, steps->done, kSortSteps);
    }
}

template <typename C>
void bucketBounds(const C* s, int32_t n, Level* level, bool ends)
{
    int32_t* b = level->bucket;
    std::fill(b, b + level->alphabet, 0);
    for (int32_t i = 0; i < n; ++i) {
        ++b[s[i]];
    }
    int32_t sum = 0;
    for (int32_t c = 0; c < level->alphabet; ++c) {
        sum += b[c];
        b[c] = ends ? sum : sum - b[c];
    }
}

bool isS(const Level& level, int32_t i)
{
    return (level.types[static_cast<size_t>(i) >> 3] >> (i & 7)) & 1;
}

void setS(Level* level, int32_t i, bool s)
{
    uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
    uint8_t& byte = level->types[static_cast<size_t>(i) >> 3];
    byte = static_cast<uint8_t>(s ? byte | bit : byte & ~bit);
}

bool isLms(const Level& level, int32_t i)
{
    return i > 0 && isS(level, i) && !isS(level, i - 1);
}

// The scans below read the text and the type bits at the places the suffix array names, in no
// order the caches can guess: fetching them a few entries ahead hides most of the wait. Whatever
// an entry holds (still -1, or 0), the address stays inside the arrays.
template <typename C>
void prefetchEntry(const C* s, const int32_t* sa, int32_t n, const Level& level, int32_t i)
{
    if (i >= 0 && i < n) {
        int32_t j = sa[i] > 0 ? sa[i] - 1 : 0;
        __builtin_prefetch(s + j);
        __builtin_prefetch(level.types.get() + (static_cast<size_t>(j) >> 3));
    }
}

// From the LMS suffixes placed at their buckets' ends, the L suffixes (left to right) and then the
// S suffixes (right to left) take their places.
template <typename C>
void induce(const C* s, int32_t* sa, int32_t n, Level* level, SortSteps* steps)
{
    bucketBounds(s, n, level, false);
    // The empty suffix comes first; the last suffix, an L one, follows from it.
    sa[level->bucket[s[n - 1]]++] = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        prefetchEntry(s, sa, n, *level, i + MD_SUFFIX_PREFETCH_AHEAD);
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !isS(*level, j)) {
            sa[level->bucket[s[j]]++] = j;
        }
    }
    advance(steps, 1);
    bucketBounds(s, n, level, true);
    for (int32_t i = n - 1; i >= 0; --i) {
        prefetchEntry(s, sa, n, *level, i - MD_SUFFIX_PREFETCH_AHEAD);
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && isS(*level, j)) {
            sa[--level->bucket[s[j]]] = j;
        }
    }
    advance(steps, 1);
}

// True when the LMS substrings at a and b (up to the next LMS position, included) are equal.
template <typename C>
bool sameLmsSubstring(const C* s, int32_t n, const Level& level, int32_t a, int32_t b)
{
    for (int32_t d = 0;; ++d) {
        if (a + d == n || b + d == n) {
            return false;  // only one substring reaches the end: the empty suffix is unique
        }
        if (s[a + d] != s[b + d] || isS(level, a + d) != isS(level, b + d)) {
            return false;
        }
        if (d > 0 && (isLms(level, a + d) || isLms(level, b + d))) {
            return isLms(level, a + d) && isLms(level, b + d);
        }
    }
}

// Names the sorted LMS substrings held in sa[0..n1) and stores the reduced text, in text order,
// in sa[n - n1..n). Returns the number of names.
template <typename C>
int32_t nameLmsSubstrings(const C* s, int32_t* sa, int32_t n, int32_t n1, const Level& level)
{
    for (int32_t i = n1; i < n; ++i) {
        sa[i] = -1;
    }
    int32_t names = 0;
    int32_t previous = -1;
    for (int32_t i = 0; i < n1; ++i) {
        if (i + MD_SUFFIX_PREFETCH_AHEAD < n1) {
            int32_t ahead = sa[i + MD_SUFFIX_PREFETCH_AHEAD];
            __builtin_prefetch(s + ahead);
            __builtin_prefetch(sa + n1 + ahead / 2, 1);
        }
        int32_t pos = sa[i];
        if (previous < 0 || !sameLmsSubstring(s, n, level, previous, pos)) {
            ++names;
            previous = pos;
        }
        // LMS positions are at least two apart, so pos / 2 is a slot of its own.
        sa[n1 + pos / 2] = names - 1;
    }
    for (int32_t i = n - 1, j = n - 1; i >= n1; --i) {
        if (sa[i] >= 0) {
            sa[j--] = sa[i];
        }
    }
    return names;
}

// spare: spareSize slots of the caller's array that are free meanwhile; the bucket bounds live
// there when they fit, as the caller's unused part of the suffix array does for a reduced text.
// steps: the listener's count at the top level, null below it.
template <typename C>
bool sais(const C* s, int32_t* sa, int32_t n, int32_t alphabet, int32_t* spare, int32_t spareSize, SortSteps* steps)
{
    if (n <= 1) {
        if (n == 1) {
            sa[0] = 0;
        }
        return true;
    }
    Level level;
    level.types = mdAllocArray<uint8_t>(static_cast<size_t>(n) / 8 + 1);
    if (alphabet <= spareSize) {
        level.bucket = spare;
    } else {
        level.ownBucket = mdAllocArray<int32_t>(static_cast<size_t>(alphabet));
        level.bucket = level.ownBucket.get();
    }
    level.alphabet = alphabet;
    if (!level.types || level.bucket == nullptr) {
        return false;
    }
    std::fill(level.types.get(), level.types.get() + n / 8 + 1, uint8_t{0});
    setS(&level, n - 1, false);
    for (int32_t i = n - 2; i >= 0; --i) {
        setS(&level, i, s[i] < s[i + 1] || (s[i] == s[i + 1] && isS(level, i + 1)));
    }
    advance(steps, 1);

    // Sort the LMS substrings by one induced pass from their positions in any order.
    for (int32_t i = 0; i < n; ++i) {
        sa[i] = -1;
    }
    bucketBounds(s, n, &level, true);
    for (int32_t i = 1; i < n; ++i) {
        if (isLms(level, i)) {
            sa[--level.bucket[s[i]]] = i;
        }
    }
    induce(s, sa, n, &level, steps);

    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (i + MD_SUFFIX_PREFETCH_AHEAD < n) {
            __builtin_prefetch(level.types.get() + (static_cast<size_t>(sa[i + MD_SUFFIX_PREFETCH_AHEAD]) >> 3));
        }
        if (isLms(level, sa[i])) {
            sa[n1++] = sa[i];
        }
    }
    int32_t names = nameLmsSubstrings(s, sa, n, n1, level);
    advance(steps, 1);
    int32_t* reduced = sa + n - n1;
    if (names < n1) {
        // Between the reduced text's suffix array (sa[0..n1)) and the text itself (sa[n - n1..n)).
        if (!sais(reduced, sa, n1, names, sa + n1, n - 2 * n1, nullptr)) {
            return false;
        }
    } else {
        for (int32_t i = 0; i < n1; ++i) {
            sa[reduced[i]] = i;
        }
    }
    advance(steps, 2);

    // The LMS suffixes in their true order, then the rest induced from them.
    for (int32_t i = 1, j = 0; i < n; ++i) {
        if (isLms(level, i)) {
            reduced[j++] = i;
        }
    }
    for (int32_t i = 0; i < n1; ++i) {
        sa[i] = reduced[sa[i]];
    }
    for (int32_t i = n1; i < n; ++i) {
        sa[i] = -1;
    }
    bucketBounds(s, n, &level, true);
    for (int32_t i = n1 - 1; i >= 0; --i) {
        int32_t j = sa[i];
        sa[i] = -1;
        sa[--level.bucket[s[j]]] = j;
    }
    induce(s, sa, n, &level, steps);
    return true;
}

}  // namespace

bool mdSuffixSort(const uint8_t* text, int32_t* sa, size_t n, const mdDeltaProgress* progress)
{
    if (n > MD_SUFFIX_MAX) {
        return false;
    }
    SortSteps steps = {progress, 0};
    mdReportProgress(progress, MD_PHASE_SORTING, 0, kSortSteps);
    return sais(text, sa, static_cast<int32_t>(n), 256, nullptr, 0, &steps);
}
