// The header of a compact patch: what it says, and how it is written and recognised.
#pragma once

#include "delta/sha256.h"

#include <cstddef>
#include <cstdint>

/// Bytes of the header; the coded stream follows it.
constexpr size_t MD_DELTA_HEADER_SIZE = 112;
/// The format version this program writes and reads.
constexpr uint32_t MD_DELTA_VERSION = 1;
/// Bytes of the magic, the start of every compact patch, which decides whether a difference file
/// is one.
constexpr size_t MD_DELTA_MAGIC_SIZE = 8;
extern const uint8_t MD_DELTA_MAGIC[MD_DELTA_MAGIC_SIZE];

struct mdDeltaHeader {
    uint32_t version;   ///< the format version the header names
    uint64_t sourceLength;
    uint8_t sourceHash[MD_SHA256_SIZE];
    uint64_t targetLength;
    uint8_t targetHash[MD_SHA256_SIZE];
    uint32_t flags;     ///< 0: no option defined yet
    uint32_t reserved;  ///< 0
};

/// The header's bytes, its checksum included.
void mdDeltaPackHeader(const mdDeltaHeader& header, uint8_t out[MD_DELTA_HEADER_SIZE]);

/// How a difference file's first bytes read. A file is a compact patch, sound or damaged, when it
/// has MD_DELTA_MAGIC_SIZE bytes and at most one of them differs from the magic: one damaged byte
/// of the magic must not turn a damaged patch into a byte-wise difference file, and a random file
/// comes that close to the magic with a chance of about 2^-53.
enum mdHeaderVerdict {
    MD_HEADER_NONE,     ///< no compact patch: fewer bytes than the magic, or two or more of them differ
    MD_HEADER_VALID,    ///< a compact header of this version, every field usable
    MD_HEADER_CORRUPT,  ///< a compact patch whose header is cut short, or whose checksum, version 0,
                        ///< header size, flags or reserved bits are wrong
    MD_HEADER_NEWER,    ///< a sound header of a later format version (header->version tells which)
};
/// Reads size bytes (any count, the first bytes of a difference file) as a header. header is
/// filled for MD_HEADER_VALID; its version also for MD_HEADER_NEWER.
mdHeaderVerdict mdDeltaParseHeader(const uint8_t* bytes, size_t size, mdDeltaHeader* header);

/// Little-endian fields.
void mdPutLe32(uint8_t* p, uint32_t v);
void mdPutLe64(uint8_t* p, uint64_t v);
uint32_t mdGetLe32(const uint8_t* p);
uint64_t mdGetLe64(const uint8_t* p);
