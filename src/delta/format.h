// The header of a compact patch: what it says, and how it is written and recognised.
#pragma once

#include "delta/sha256.h"

#include <cstddef>
#include <cstdint>

/// Bytes of the header; the coded stream follows it.
constexpr size_t MD_DELTA_HEADER_SIZE = 112;
/// The format version this program writes and reads.
constexpr uint32_t MD_DELTA_VERSION = 1;
/// The first eight bytes of every compact patch.
extern const uint8_t MD_DELTA_MAGIC[8];

struct mdDeltaHeader {
    uint64_t sourceLength;
    uint8_t sourceHash[MD_SHA256_SIZE];
    uint64_t targetLength;
    uint8_t targetHash[MD_SHA256_SIZE];
    uint32_t flags;     ///< 0: no option defined yet
    uint32_t reserved;  ///< 0
};

/// The header's bytes, its checksum included.
void mdDeltaPackHeader(const mdDeltaHeader& header, uint8_t out[MD_DELTA_HEADER_SIZE]);

/// How a patch's first bytes read.
enum mdHeaderVerdict {
    MD_HEADER_NONE,     ///< not a compact header: magic, version or checksum wrong, or too short
    MD_HEADER_VALID,    ///< a compact header of this version, every field usable
    MD_HEADER_UNUSABLE, ///< a compact header whose fields this program cannot use
};
/// Reads size bytes (any count) as a header.
mdHeaderVerdict mdDeltaParseHeader(const uint8_t* bytes, size_t size, mdDeltaHeader* header);

/// Little-endian fields.
void mdPutLe32(uint8_t* p, uint32_t v);
void mdPutLe64(uint8_t* p, uint64_t v);
uint32_t mdGetLe32(const uint8_t* p);
uint64_t mdGetLe64(const uint8_t* p);
