// What the executable reader's files share: little-endian fields, overflow-safe bounds of the
// file, and address arithmetic at the image's width.
#pragma once

#include "delta/exe.h"

#include <cstdint>

inline uint16_t mdExeLe16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t mdExeLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint64_t mdExeLe64(const uint8_t* p)
{
    return mdExeLe32(p) | static_cast<uint64_t>(mdExeLe32(p + 4)) << 32;
}

/// True when n bytes from offset lie in a file of size bytes (no sum that could overflow).
inline bool mdExeFits(uint64_t size, uint64_t offset, uint64_t n)
{
    return offset <= size && n <= size - offset;
}

/// How many of n bytes from offset lie in a file of size bytes.
inline uint64_t mdExeClip(uint64_t size, uint64_t offset, uint64_t n)
{
    if (offset >= size) {
        return 0;
    }
    return n < size - offset ? n : size - offset;
}

/// Addresses wrap at the image's width.
inline uint64_t mdExeAddressMask(const mdExeImage& image)
{
    return image.addressBits == 64 ? ~uint64_t(0) : 0xFFFFFFFFu;
}

/// The file offset of address and how many file bytes of its section follow it (at least one).
bool mdExeFileRun(const mdExeImage& image, uint64_t address, uint64_t* offset, uint64_t* run);
