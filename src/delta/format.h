// The header of a compact patch: what it says, and how it is written and recognised.
#pragma once

#include "delta/sha256.h"

#include <cstddef>
#include <cstdint>

/// Bytes of the header; the coded stream follows it.
constexpr size_t MD_DELTA_HEADER_SIZE = 112;
/// The format versions this program writes and reads: 1; 2, whose stream differs only in how
/// some models start (streamcoder.h); and 3, whose stream gives every command before any byte and
/// reads the source with its references moved (predict.h). The header is the same for all.
constexpr uint32_t MD_DELTA_VERSION_1 = 1;
constexpr uint32_t MD_DELTA_VERSION_2 = 2;
constexpr uint32_t MD_DELTA_VERSION_3 = 3;
constexpr uint32_t MD_DELTA_NEWEST_VERSION = MD_DELTA_VERSION_3;
/// Bytes of the magic, the start of every compact patch, which decides whether a difference file
/// is one.
constexpr size_t MD_DELTA_MAGIC_SIZE = 8;
extern const uint8_t MD_DELTA_MAGIC[MD_DELTA_MAGIC_SIZE];

/// Where each field of the header starts; numbers are little-endian. Each field begins where the
/// one before it ends, and the checksum ends the header (checked below).
constexpr size_t MD_HEADER_MAGIC_AT = 0;
constexpr size_t MD_HEADER_VERSION_AT = 8;          ///< 4 bytes
constexpr size_t MD_HEADER_SIZE_AT = 12;            ///< 4 bytes: MD_DELTA_HEADER_SIZE
constexpr size_t MD_HEADER_SOURCE_LENGTH_AT = 16;   ///< 8 bytes
constexpr size_t MD_HEADER_SOURCE_HASH_AT = 24;     ///< MD_SHA256_SIZE bytes
constexpr size_t MD_HEADER_TARGET_LENGTH_AT = 56;   ///< 8 bytes
constexpr size_t MD_HEADER_TARGET_HASH_AT = 64;     ///< MD_SHA256_SIZE bytes
constexpr size_t MD_HEADER_FLAGS_AT = 96;           ///< 4 bytes
constexpr size_t MD_HEADER_RESERVED_AT = 100;       ///< 4 bytes
/// The checksum: the first MD_HEADER_CHECKSUM_SIZE bytes of the SHA-256 of all bytes before it.
constexpr size_t MD_HEADER_CHECKSUM_AT = 104;
constexpr size_t MD_HEADER_CHECKSUM_SIZE = 8;

static_assert(MD_HEADER_VERSION_AT == MD_HEADER_MAGIC_AT + MD_DELTA_MAGIC_SIZE, "the version follows the magic");
static_assert(MD_HEADER_SIZE_AT == MD_HEADER_VERSION_AT + 4, "the header size follows the version");
static_assert(MD_HEADER_SOURCE_LENGTH_AT == MD_HEADER_SIZE_AT + 4, "the source length follows the header size");
static_assert(MD_HEADER_SOURCE_HASH_AT == MD_HEADER_SOURCE_LENGTH_AT + 8, "the source hash follows its length");
static_assert(MD_HEADER_TARGET_LENGTH_AT == MD_HEADER_SOURCE_HASH_AT + MD_SHA256_SIZE,
              "the target length follows the source hash");
static_assert(MD_HEADER_TARGET_HASH_AT == MD_HEADER_TARGET_LENGTH_AT + 8, "the target hash follows its length");
static_assert(MD_HEADER_FLAGS_AT == MD_HEADER_TARGET_HASH_AT + MD_SHA256_SIZE, "the flags follow the target hash");
static_assert(MD_HEADER_RESERVED_AT == MD_HEADER_FLAGS_AT + 4, "the reserved field follows the flags");
static_assert(MD_HEADER_CHECKSUM_AT == MD_HEADER_RESERVED_AT + 4, "the checksum follows the reserved field");
static_assert(MD_HEADER_CHECKSUM_AT + MD_HEADER_CHECKSUM_SIZE == MD_DELTA_HEADER_SIZE, "the checksum ends the header");
static_assert(MD_HEADER_CHECKSUM_SIZE <= MD_SHA256_SIZE, "the checksum is part of a digest");

struct mdDeltaHeader {
    uint32_t version;   ///< the format version the header names: 1 to MD_DELTA_NEWEST_VERSION when packed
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
