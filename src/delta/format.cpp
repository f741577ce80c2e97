// The compact patch header: packed, and read back with its checksum, version and fields checked
// (the layout is in format.h).
#include "delta/format.h"

#include <cstring>

const uint8_t MD_DELTA_MAGIC[MD_DELTA_MAGIC_SIZE] = {0x89, 'm', 'd', 'e', 'l', 't', 'a', 0x1A};

namespace {

// The checksum field gets the first MD_HEADER_CHECKSUM_SIZE bytes of the SHA-256 of the 104 bytes
// before it; out may point inside bytes, as in mdDeltaPackHeader, since only bytes before the
// field are hashed.
void checksum(const uint8_t* bytes, uint8_t out[MD_HEADER_CHECKSUM_SIZE])
{
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Of(bytes, MD_HEADER_CHECKSUM_AT, digest);
    std::memcpy(out, digest, MD_HEADER_CHECKSUM_SIZE);
}

// True when there are the magic's bytes and at most one of them differs from it.
bool nearlyTheMagic(const uint8_t* bytes, size_t size)
{
    // Too few bytes to hold the magic means no compact patch at all, not a damaged one.
    if (size < MD_DELTA_MAGIC_SIZE) {
        return false;
    }
    int differing = 0;
    for (size_t i = 0; i < MD_DELTA_MAGIC_SIZE; ++i) {
        // Every mismatching byte is counted, so a magic with one damaged byte still passes.
        differing += bytes[i] != MD_DELTA_MAGIC[i] ? 1 : 0;
    }
    return differing <= 1;
}

}  // namespace

// Byte i takes bits 8i to 8i+7: 0x01020304 is written 04 03 02 01.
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
    // Reading from the last byte down, each shift moves the bytes read so far up by one place.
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
    std::memcpy(out + MD_HEADER_MAGIC_AT, MD_DELTA_MAGIC, MD_DELTA_MAGIC_SIZE);
    mdPutLe32(out + MD_HEADER_VERSION_AT, header.version);
    mdPutLe32(out + MD_HEADER_SIZE_AT, static_cast<uint32_t>(MD_DELTA_HEADER_SIZE));
    mdPutLe64(out + MD_HEADER_SOURCE_LENGTH_AT, header.sourceLength);
    std::memcpy(out + MD_HEADER_SOURCE_HASH_AT, header.sourceHash, MD_SHA256_SIZE);
    mdPutLe64(out + MD_HEADER_TARGET_LENGTH_AT, header.targetLength);
    std::memcpy(out + MD_HEADER_TARGET_HASH_AT, header.targetHash, MD_SHA256_SIZE);
    mdPutLe32(out + MD_HEADER_FLAGS_AT, header.flags);
    mdPutLe32(out + MD_HEADER_RESERVED_AT, header.reserved);
    // The checksum is written last, after every field it covers is in out.
    checksum(out, out + MD_HEADER_CHECKSUM_AT);
}

mdHeaderVerdict mdDeltaParseHeader(const uint8_t* bytes, size_t size, mdDeltaHeader* header)
{
    if (!nearlyTheMagic(bytes, size)) {
        return MD_HEADER_NONE;
    }
    // The magic matched, so a short read is a damaged patch rather than no patch.
    if (size < MD_DELTA_HEADER_SIZE) {
        return MD_HEADER_CORRUPT;
    }
    uint8_t expected[MD_HEADER_CHECKSUM_SIZE];
    checksum(bytes, expected);
    // The checksum covers the magic and the version: a later version keeps these first 112 bytes'
    // layout, so a sound header of one is told from a damaged one.
    header->version = mdGetLe32(bytes + MD_HEADER_VERSION_AT);
    // A checksum mismatch and version 0 both count as damage.
    if (std::memcmp(expected, bytes + MD_HEADER_CHECKSUM_AT, MD_HEADER_CHECKSUM_SIZE) != 0 || header->version == 0) {
        return MD_HEADER_CORRUPT;
    }
    if (header->version > MD_DELTA_NEWEST_VERSION) {
        // Only header->version is filled here; the other fields of header are left as they were.
        return MD_HEADER_NEWER;
    }
    header->sourceLength = mdGetLe64(bytes + MD_HEADER_SOURCE_LENGTH_AT);
    std::memcpy(header->sourceHash, bytes + MD_HEADER_SOURCE_HASH_AT, MD_SHA256_SIZE);
    header->targetLength = mdGetLe64(bytes + MD_HEADER_TARGET_LENGTH_AT);
    std::memcpy(header->targetHash, bytes + MD_HEADER_TARGET_HASH_AT, MD_SHA256_SIZE);
    header->flags = mdGetLe32(bytes + MD_HEADER_FLAGS_AT);
    header->reserved = mdGetLe32(bytes + MD_HEADER_RESERVED_AT);
    // A header that passes the checksum is still refused when its size field, flags or reserved
    // bits differ from what this version writes.
    bool usable = mdGetLe32(bytes + MD_HEADER_SIZE_AT) == MD_DELTA_HEADER_SIZE && header->flags == 0 &&
                  header->reserved == 0;
    return usable ? MD_HEADER_VALID : MD_HEADER_CORRUPT;
}
