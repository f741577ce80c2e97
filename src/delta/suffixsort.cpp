// SA-IS: the sorted LMS substrings induce the order of all suffixes; a reduced text of their names
// is sorted the same way, recursively, when two names are equal. The empty suffix after the text's
// end counts as the smallest one and is never stored.
#include "delta/suffixsort.h"

#include "delta/heaparray.h"

#include <algorithm>

namespace {

// Per level: the type of each suffix (true for S: smaller than the next one) and bucket bounds.
struct Level {
    mdHeapArray<uint8_t> isS;
    mdHeapArray<int32_t> bucket;
    int32_t alphabet;
};

template <typename C>
void bucketBounds(const C* s, int32_t n, Level* level, bool ends)
{
    int32_t* b = level->bucket.get();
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

bool isLms(const Level& level, int32_t i)
{
    return i > 0 && level.isS[i] && !level.isS[i - 1];
}

// From the LMS suffixes placed at their buckets' ends, the L suffixes (left to right) and then the
// S suffixes (right to left) take their places.
template <typename C>
void induce(const C* s, int32_t* sa, int32_t n, Level* level)
{
    bucketBounds(s, n, level, false);
    // The empty suffix comes first; the last suffix, an L one, follows from it.
    sa[level->bucket[s[n - 1]]++] = n - 1;
    for (int32_t i = 0; i < n; ++i) {
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && !level->isS[j]) {
            sa[level->bucket[s[j]]++] = j;
        }
    }
    bucketBounds(s, n, level, true);
    for (int32_t i = n - 1; i >= 0; --i) {
        int32_t j = sa[i] - 1;
        if (sa[i] > 0 && level->isS[j]) {
            sa[--level->bucket[s[j]]] = j;
        }
    }
}

// True when the LMS substrings at a and b (up to the next LMS position, included) are equal.
template <typename C>
bool sameLmsSubstring(const C* s, int32_t n, const Level& level, int32_t a, int32_t b)
{
    for (int32_t d = 0;; ++d) {
        if (a + d == n || b + d == n) {
            return false;  // only one substring reaches the end: the empty suffix is unique
        }
        if (s[a + d] != s[b + d] || level.isS[a + d] != level.isS[b + d]) {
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

template <typename C>
bool sais(const C* s, int32_t* sa, int32_t n, int32_t alphabet)
{
    if (n <= 1) {
        if (n == 1) {
            sa[0] = 0;
        }
        return true;
    }
    Level level;
    level.isS = mdAllocArray<uint8_t>(static_cast<size_t>(n));
    level.bucket = mdAllocArray<int32_t>(static_cast<size_t>(alphabet));
    level.alphabet = alphabet;
    if (!level.isS || !level.bucket) {
        return false;
    }
    level.isS[n - 1] = 0;
    for (int32_t i = n - 2; i >= 0; --i) {
        level.isS[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && level.isS[i + 1]);
    }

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
    induce(s, sa, n, &level);

    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (isLms(level, sa[i])) {
            sa[n1++] = sa[i];
        }
    }
    int32_t names = nameLmsSubstrings(s, sa, n, n1, level);
    int32_t* reduced = sa + n - n1;
    if (names < n1) {
        if (!sais(reduced, sa, n1, names)) {
            return false;
        }
    } else {
        for (int32_t i = 0; i < n1; ++i) {
            sa[reduced[i]] = i;
        }
    }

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
    induce(s, sa, n, &level);
    return true;
}

}  // namespace

bool mdSuffixSort(const uint8_t* text, int32_t* sa, size_t n)
{
    if (n > MD_SUFFIX_MAX) {
        return false;
    }
    return sais(text, sa, static_cast<int32_t>(n), 256);
}
