// The comparison of mdVerify on a chunk in memory, apart from the files it reads.
#pragma once

#include "engine/chunk.h"

#include <cstddef>
#include <cstdint>

/// What one chunk tells of the two files.
enum mdChunkVerdict {
    MD_CHUNK_CONTINUES,     ///< every block was full and equal: the files go on
    MD_CHUNK_FILES_EQUAL,   ///< an equal block shorter than MD_BLOCK_SIZE: both files end, equal
    MD_CHUNK_SIZE_DIFFERS,  ///< the first block whose two lengths differ
    MD_CHUNK_BYTES_DIFFER,  ///< the first block whose bytes differ (lengths equal)
};

/// Compares one chunk block by block: a bytes read of the reference and b of the candidate, each
/// at most MD_CHUNK_SIZE, and tells what the first block that ends the comparison says.
mdChunkVerdict mdCompareChunk(const uint8_t* reference, size_t a, const uint8_t* candidate, size_t b);
