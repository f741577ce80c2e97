// The sampled block index of the bounded maker (blockindex.h).
#include "delta/blockindex.h"

#include <algorithm>

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// Probes before an insertion gives up: a table four fifths full has short chains, so only
// pathological input meets this, and then a block is left out rather than the time lost.
constexpr uint64_t kMaxProbes = 256;

// The polynomial's low bits depend on few of the bytes: mixed before they choose a slot. The
// level is mixed in too, as bytes that start with zeros hash as the shorter bytes after them.
uint64_t mixed(uint64_t hash, unsigned level)
{
    hash += level * 0xA24BAED4963EE407ull;
    hash ^= hash >> 31;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return hash;
}

uint64_t homeSlot(const mdBlockIndex& index, uint64_t key)
{
    return ((key >> 32) * index.capacity) >> 32;
}

uint64_t checkOf(uint64_t key)
{
    return key << 32;
}

constexpr uint64_t kBlockBits = 0xFFFFFFFFull;

// Four fifths full: the probes stay short, in a table of 10 bytes a block.
uint64_t capacityFor(uint64_t blocks)
{
    return blocks + blocks / 4 + 1;
}

uint64_t blockCount(uint64_t sourceSize, uint32_t blockSize, uint32_t step)
{
    return sourceSize < blockSize ? 0 : (sourceSize - blockSize) / step + 1;
}

}  // namespace

uint32_t mdBlockStepFor(uint64_t sourceSize)
{
    uint32_t step = MD_STEP_MIN;
    while (step < MD_BLOCK_MAX && sourceSize / step > MD_BLOCK_COUNT_MAX) {
        step <<= 1;
    }
    return step;
}

uint32_t mdBlockSizeFor(uint32_t step)
{
    return std::max(step, MD_BLOCK_MIN);
}

uint64_t mdBlockIndexBytes(uint64_t sourceSize, uint32_t blockSize, uint32_t step)
{
    return capacityFor(blockCount(sourceSize, blockSize, step)) * sizeof(uint64_t);
}

uint64_t mdBlockHash(const uint8_t* bytes, size_t size)
{
    return mdBlockHashMore(0, bytes, size);
}

uint64_t mdBlockHashMore(uint64_t hash, const uint8_t* bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        hash = hash * kMultiplier + bytes[i];
    }
    return hash;
}

uint64_t mdRollFactor(size_t size)
{
    uint64_t factor = 1;
    for (size_t i = 1; i < size; ++i) {
        factor *= kMultiplier;
    }
    return factor;
}

bool mdBlockIndexInit(mdBlockIndex* index, uint64_t sourceSize, uint32_t blockSize, uint32_t step)
{
    index->blockSize = blockSize;
    index->step = step;
    index->blocks = blockCount(sourceSize, blockSize, step);
    index->levels = 1;
    while (index->levels < MD_LEVELS_MAX && mdBlockLevelSize(*index, index->levels) <= MD_LEVEL_BYTES_MAX) {
        ++index->levels;
    }
    index->capacity = capacityFor(index->blocks);
    if (static_cast<size_t>(index->capacity) != index->capacity || index->blocks >= UINT32_MAX) {
        return false;
    }
    size_t pieces = static_cast<size_t>((index->capacity + MD_BLOCK_PIECE_SLOTS - 1) >> MD_BLOCK_PIECE_BITS);
    if (pieces > MD_BLOCK_PIECES_MAX) {
        return false;
    }
    for (size_t i = 0; i < pieces; ++i) {
        uint64_t left = index->capacity - (uint64_t{i} << MD_BLOCK_PIECE_BITS);
        index->pieces[i] = mdAllocZeroed<uint64_t>(static_cast<size_t>(std::min(left, MD_BLOCK_PIECE_SLOTS)));
        if (!index->pieces[i]) {
            return false;
        }
    }
    return true;
}

bool mdBlockIndexAdd(mdBlockIndex* index, unsigned level, uint64_t block, uint64_t hash)
{
    uint64_t key = mixed(hash, level);
    uint64_t check = checkOf(key);
    uint64_t slot = homeSlot(*index, key);
    size_t same = 0;
    for (uint64_t probe = 0; probe < kMaxProbes; ++probe) {
        uint64_t& held = index->slot(slot);
        if (held == 0) {
            held = check | (block + 1);
            return true;
        }
        if ((held & ~kBlockBits) == check && ++same == MD_BLOCK_SAME_MAX) {
            return false;  // the same bytes (or a rare look-alike) are there often enough already
        }
        slot = slot + 1 == index->capacity ? 0 : slot + 1;
    }
    return true;  // left out: a crowded stretch of the table, not a crowded hash
}

void mdBlockIndexPrefetch(const mdBlockIndex& index, unsigned level, uint64_t hash)
{
    __builtin_prefetch(&index.slot(homeSlot(index, mixed(hash, level))), 1);
}

size_t mdBlockIndexFind(const mdBlockIndex& index, unsigned level, uint64_t hash, uint32_t* out, size_t max)
{
    uint64_t key = mixed(hash, level);
    uint64_t check = checkOf(key);
    uint64_t slot = homeSlot(index, key);
    size_t found = 0;
    for (uint64_t probe = 0; probe < kMaxProbes && found < max; ++probe) {
        uint64_t held = index.slot(slot);
        if (held == 0) {
            break;
        }
        if ((held & ~kBlockBits) == check) {
            out[found++] = static_cast<uint32_t>((held & kBlockBits) - 1);
        }
        slot = slot + 1 == index.capacity ? 0 : slot + 1;
    }
    return found;
}
