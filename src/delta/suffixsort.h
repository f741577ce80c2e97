// Suffix sorting by induced sorting (SA-IS), with 32-bit indices, on the maker's threads: the
// matcher's index of the source.
#pragma once

#include "delta/progress.h"

#include <cstddef>
#include <cstdint>

/// How many entries ahead of a scan of the suffix array the sort fetches what it will read next.
constexpr int32_t MD_SUFFIX_PREFETCH_AHEAD = 16;
/// Longest text mdSuffixSort takes. Its indices are signed 32-bit, and a scan at index i < n
/// forms i + MD_SUFFIX_PREFETCH_AHEAD, which must not overflow: hence a margin of the prefetch
/// distance less one below INT32_MAX (0x7FFFFFF0 bytes, 16 short of 2 GiB).
constexpr size_t MD_SUFFIX_MAX = INT32_MAX - (MD_SUFFIX_PREFETCH_AHEAD - 1);
static_assert(MD_SUFFIX_MAX == 0x7FFFFFF0, "the limit the program states in its messages");

/// Fills sa[0..n) with the start of every suffix of text[0..n) in increasing order (a shorter
/// suffix before a longer one it begins), on threads threads (0: mdDeltaThreadCount()); the array
/// is the same whatever the count. False when n exceeds MD_SUFFIX_MAX or the work space (at most
/// about 2.2 n bytes beyond sa, less in practice, and on several threads under 0.1 n more) cannot
/// be had. progress, when given, hears MD_PHASE_SORTING in a few coarse steps of the top level's
/// passes.
bool mdSuffixSort(const uint8_t* text, int32_t* sa, size_t n, const mdDeltaProgress* progress = nullptr,
                  unsigned threads = 0);
