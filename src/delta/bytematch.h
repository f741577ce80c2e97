// How far two byte runs agree: the one comparison both makers stretch their matches with.
#pragma once

#include <cstdint>
#include <cstring>

/// Bytes at the start of a and b (n of each at most) that agree. Eight bytes at a time while they
/// agree, then byte by byte in the word that differs.
inline int64_t mdCommonPrefix(const uint8_t* a, const uint8_t* b, int64_t n)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa;
        uint64_t wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb) {
            break;
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}
