// The sampled block index of the bounded maker (blockindex.h).
#include "delta/blockindex.h"

namespace {

constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// Probes before an insertion gives up: a table two-thirds full has short chains, so only
// pathological input meets this, and then a block is left out rather than the time lost.
constexpr uint64_t kMaxProbes = 64;

// The polynomial's low bits depend on few of the bytes: mixed before they choose a slot.
uint64_t mixed(uint64_t hash)
{
    hash ^= hash >> 31;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return hash;
}

uint64_t homeSlot(const mdBlockIndex& index, uint64_t key)
{
    return ((key >> 32) * index.capacity) >> 32;
}

uint16_t checkOf(uint64_t key)
{
    return static_cast<uint16_t>(key);
}

uint64_t capacityFor(uint64_t blocks)
{
    return blocks + blocks / 2 + 1;
}

}  // namespace

uint32_t mdBlockSizeFor(uint64_t sourceSize)
{
    uint32_t size = MD_BLOCK_MIN;
    while (size < MD_BLOCK_MAX && sourceSize / size > MD_BLOCK_COUNT_MAX) {
        size <<= 1;
    }
    return size;
}

uint64_t mdBlockIndexBytes(uint64_t sourceSize, uint32_t blockSize)
{
    uint64_t blocks = sourceSize / blockSize;
    return capacityFor(blocks) * (sizeof(uint32_t) + sizeof(uint16_t));
}

uint64_t mdBlockHash(const uint8_t* bytes, size_t size)
{
    uint64_t hash = 0;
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

bool mdBlockIndexInit(mdBlockIndex* index, uint64_t sourceSize, uint32_t blockSize)
{
    index->blockSize = blockSize;
    index->blocks = sourceSize / blockSize;
    index->capacity = capacityFor(index->blocks);
    if (static_cast<size_t>(index->capacity) != index->capacity || index->blocks >= UINT32_MAX) {
        return false;
    }
    index->slots = mdAllocZeroed<uint32_t>(static_cast<size_t>(index->capacity));
    index->checks = mdAllocArray<uint16_t>(static_cast<size_t>(index->capacity));
    return index->slots && index->checks;
}

void mdBlockIndexAdd(mdBlockIndex* index, uint64_t block, uint64_t hash)
{
    uint64_t key = mixed(hash);
    uint16_t check = checkOf(key);
    uint64_t slot = homeSlot(*index, key);
    for (uint64_t probe = 0; probe < kMaxProbes; ++probe) {
        uint32_t held = index->slots[slot];
        if (held == 0) {
            index->slots[slot] = static_cast<uint32_t>(block + 1);
            index->checks[slot] = check;
            return;
        }
        if (index->checks[slot] == check) {
            return;  // the same bytes (or a 1 in 65,536 look-alike) are there already
        }
        slot = slot + 1 == index->capacity ? 0 : slot + 1;
    }
}

size_t mdBlockIndexFind(const mdBlockIndex& index, uint64_t hash, uint32_t* out, size_t max)
{
    uint64_t key = mixed(hash);
    uint16_t check = checkOf(key);
    uint64_t slot = homeSlot(index, key);
    size_t found = 0;
    for (uint64_t probe = 0; probe < kMaxProbes && found < max; ++probe) {
        uint32_t held = index.slots[slot];
        if (held == 0) {
            break;
        }
        if (index.checks[slot] == check) {
            out[found++] = held - 1;
        }
        slot = slot + 1 == index.capacity ? 0 : slot + 1;
    }
    return found;
}
