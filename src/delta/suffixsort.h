// Suffix sorting by induced sorting (SA-IS), with 32-bit indices: the matcher's index of the source.
#pragma once

#include <cstddef>
#include <cstdint>

/// Longest text mdSuffixSort takes: its indices are signed 32-bit.
constexpr size_t MD_SUFFIX_MAX = 0x7FFFFFF0;

/// Fills sa[0..n) with the start of every suffix of text[0..n) in increasing order (a shorter
/// suffix before a longer one it begins). False when n exceeds MD_SUFFIX_MAX or the work space
/// (at most about 2.2 n bytes beyond sa, less in practice) cannot be had.
bool mdSuffixSort(const uint8_t* text, int32_t* sa, size_t n);
