// The bounded maker's index of a source: a hash of the B bytes at every S-th position (a block;
// S, the step, at most B), kept in an open-addressing table of block numbers, each beside 32 bits
// of its hash. Any run of at least B + S - 1 bytes that the target shares with the source holds a
// whole block, so a rolling hash of the target at every position finds it, in 10 bytes of memory
// per block. Bytes common in the source (more than a few blocks of one hash) are told apart by
// the hash of more bytes from the block on: a block's level.
#pragma once

#include "delta/heaparray.h"

#include <cstddef>
#include <cstdint>

/// Shortest and longest block; the block is the step, or MD_BLOCK_MIN bytes when the step is shorter.
constexpr uint32_t MD_BLOCK_MIN = 8;
constexpr uint32_t MD_BLOCK_MAX = uint32_t{1} << 20;
/// The densest step: blocks start every 4 bytes, so that matches of 11 bytes are found.
constexpr uint32_t MD_STEP_MIN = 4;
/// At most this many blocks are indexed (the step grows with the source to keep to it):
/// 2^26 blocks take 640 MiB, in pieces that a 32-bit process can still have.
constexpr uint64_t MD_BLOCK_COUNT_MAX = uint64_t{1} << 26;
/// Blocks of the same hash the index keeps, the first ones of the source, and so the most a
/// look-up names.
constexpr size_t MD_BLOCK_SAME_MAX = 8;
/// A block whose bytes are there MD_BLOCK_SAME_MAX times already is indexed by the hash of more
/// bytes from its start (a level up): twice as many at each level, up to MD_LEVEL_BYTES_MAX (so
/// 8 to 256 bytes for 8-byte blocks, one level for blocks of more than 128 bytes).
constexpr uint32_t MD_LEVEL_BYTES_MAX = 256;
constexpr unsigned MD_LEVELS_MAX = 6;

/// The step for a source: the smallest power of two from MD_STEP_MIN up that makes at most
/// MD_BLOCK_COUNT_MAX blocks (or MD_BLOCK_MAX). It depends on the size alone, so that the patch
/// is the same on every machine.
uint32_t mdBlockStepFor(uint64_t sourceSize);

/// The bytes of a block taken every step bytes: the step, but at least MD_BLOCK_MIN.
uint32_t mdBlockSizeFor(uint32_t step);

/// Bytes of memory the index of such a source takes.
uint64_t mdBlockIndexBytes(uint64_t sourceSize, uint32_t blockSize, uint32_t step);

/// The hash of size bytes: the polynomial that mdRollHash moves along.
uint64_t mdBlockHash(const uint8_t* bytes, size_t size);

/// The hash of n + size bytes, from that of their first n (hash) and the size bytes after them:
/// a level's hash from the one below it.
uint64_t mdBlockHashMore(uint64_t hash, const uint8_t* bytes, size_t size);

/// The hash of the size bytes after `out`, from that of the size bytes that start with it and the
/// byte that follows them; outFactor is mdRollFactor(size).
inline uint64_t mdRollHash(uint64_t hash, uint8_t out, uint8_t in, uint64_t outFactor)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    return (hash - out * outFactor) * kMultiplier + in;
}

/// The weight of a block's first byte in its hash.
uint64_t mdRollFactor(size_t size);

constexpr unsigned MD_BLOCK_PIECE_BITS = 23;
constexpr uint64_t MD_BLOCK_PIECE_SLOTS = uint64_t{1} << MD_BLOCK_PIECE_BITS;
/// Enough pieces for MD_BLOCK_COUNT_MAX blocks at the table's fill (four fifths).
constexpr size_t MD_BLOCK_PIECES_MAX = 16;
static_assert((MD_BLOCK_COUNT_MAX * 5 / 4 + 1) <= MD_BLOCK_PIECES_MAX * MD_BLOCK_PIECE_SLOTS, "pieces enough");

struct mdBlockIndex {
    uint32_t blockSize;        ///< bytes hashed at each indexed place
    uint32_t step;             ///< distance between indexed places: block number b starts at b * step
    uint64_t blocks;           ///< whole blocks of the source (its tail shorter than a block is not indexed)
    unsigned levels;           ///< level l hashes blockSize << l bytes (mdBlockLevelSize)
    uint64_t capacity;         ///< slots of the table
    /// The slots, in pieces of MD_BLOCK_PIECE_SLOTS (one large block of memory is what a
    /// 32-bit address space lacks first). A slot holds 32 bits of the hash above the block's
    /// number + 1, so that a probe reads one array in order; 0 is an empty slot.
    mdHeapArray<uint64_t> pieces[MD_BLOCK_PIECES_MAX];
    uint64_t& slot(uint64_t at) const { return pieces[at >> MD_BLOCK_PIECE_BITS][at & (MD_BLOCK_PIECE_SLOTS - 1)]; }
};

/// Makes an empty index for a source of sourceSize bytes; false when the memory cannot be had.
bool mdBlockIndexInit(mdBlockIndex* index, uint64_t sourceSize, uint32_t blockSize, uint32_t step);

/// Bytes hashed at a level of the index.
inline uint32_t mdBlockLevelSize(const mdBlockIndex& index, unsigned level)
{
    return index.blockSize << level;
}

/// Adds block number block by the hash of its level's bytes. False, and the block left out, when
/// that hash is there MD_BLOCK_SAME_MAX times already (the same bytes earlier in the source, as a
/// rule), so that repeated bytes make no long chains: the next level may take it.
bool mdBlockIndexAdd(mdBlockIndex* index, unsigned level, uint64_t block, uint64_t hash);

/// Asks the processor to fetch the slot where a block of hash at level would be looked for first,
/// so that an add or a find a little later need not wait for it: the table is far larger than
/// the caches, and a pass that adds blocks in order otherwise waits on each of them in turn.
void mdBlockIndexPrefetch(const mdBlockIndex& index, unsigned level, uint64_t hash);

/// The blocks whose hash at level may be hash (checked by 32 bits only), at most max of them,
/// into out, in the order the table holds them (the source's order for blocks of the same hash);
/// how many.
size_t mdBlockIndexFind(const mdBlockIndex& index, unsigned level, uint64_t hash, uint32_t* out, size_t max);
