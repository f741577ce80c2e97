// The compact patch header, 112 bytes, little-endian:
//   0 magic (8)  8 version (4)  12 header size (4)  16 source length (8)  24 source SHA-256 (32)
//   56 target length (8)  64 target SHA-256 (32)  96 flags (4)  100 reserved (4)
//   104 checksum: the first 8 bytes of the SHA-256 of bytes 0..103.
#include "delta/format.h"

#include <cstring>

const uint8_t MD_DELTA_MAGIC[MD_DELTA_MAGIC_SIZE] = {0x89, 'm', 'd', 'e', 'l', 't', 'a', 0x1A};

namespace {

constexpr size_t kChecksumAt = 104;

void checksum(const uint8_t* bytes, uint8_t out[8])
{
    mdSha256 hash;
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Init(&hash);
    mdSha256Update(&hash, bytes, kChecksumAt);
    mdSha256Final(&hash, digest);
    std::memcpy(out, digest, 8);
}

// True when there are the magic's bytes and at most one of them differs from it.
bool nearlyTheMagic(const uint8_t* bytes, size_t size)
{
    if (size < MD_DELTA_MAGIC_SIZE) {
        return false;
    }
    int differing = 0;
    for (size_t i = 0; i < MD_DELTA_MAGIC_SIZE; ++i) {
        differing += bytes[i] != MD_DELTA_MAGIC[i] ? 1 : 0;
    }
    return differing <= 1;
}

}  // namespace

void mdPutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void mdPutLe64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t mdGetLe32(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

uint64_t mdGetLe64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

void mdDeltaPackHeader(const mdDeltaHeader& header, uint8_t out[MD_DELTA_HEADER_SIZE])
{
    std::memcpy(out, MD_DELTA_MAGIC, 8);
    mdPutLe32(out + 8, MD_DELTA_VERSION);
    mdPutLe32(out + 12, static_cast<uint32_t>(MD_DELTA_HEADER_SIZE));
    mdPutLe64(out + 16, header.sourceLength);
    std::memcpy(out + 24, header.sourceHash, MD_SHA256_SIZE);
    mdPutLe64(out + 56, header.targetLength);
    std::memcpy(out + 64, header.targetHash, MD_SHA256_SIZE);
    mdPutLe32(out + 96, header.flags);
    mdPutLe32(out + 100, header.reserved);
    checksum(out, out + kChecksumAt);
}

mdHeaderVerdict mdDeltaParseHeader(const uint8_t* bytes, size_t size, mdDeltaHeader* header)
{
    if (!nearlyTheMagic(bytes, size)) {
        return MD_HEADER_NONE;
    }
    if (size < MD_DELTA_HEADER_SIZE) {
        return MD_HEADER_CORRUPT;
    }
    uint8_t expected[8];
    checksum(bytes, expected);
    // The checksum covers the magic and the version: a later version keeps these first 112 bytes'
    // layout, so a sound header of one is told from a damaged one.
    header->version = mdGetLe32(bytes + 8);
    if (std::memcmp(expected, bytes + kChecksumAt, 8) != 0 || header->version == 0) {
        return MD_HEADER_CORRUPT;
    }
    if (header->version > MD_DELTA_VERSION) {
        return MD_HEADER_NEWER;
    }
    header->sourceLength = mdGetLe64(bytes + 16);
    std::memcpy(header->sourceHash, bytes + 24, MD_SHA256_SIZE);
    header->targetLength = mdGetLe64(bytes + 56);
    std::memcpy(header->targetHash, bytes + 64, MD_SHA256_SIZE);
    header->flags = mdGetLe32(bytes + 96);
    header->reserved = mdGetLe32(bytes + 100);
    bool usable = mdGetLe32(bytes + 12) == MD_DELTA_HEADER_SIZE && header->flags == 0 && header->reserved == 0;
    return usable ? MD_HEADER_VALID : MD_HEADER_CORRUPT;
}
