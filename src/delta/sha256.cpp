// SHA-256 as FIPS 180-4 defines it, one 64-byte block at a time.
#include "delta/sha256.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// When defined, the SHA-extension path and its runtime check are compiled in; on other targets
// only compressPlain exists.
#define MD_SHA_X86 1
#endif

namespace {

// The 64 round constants of FIPS 180-4, one per round; compressShaNi also loads them four at a
// time as vectors, so their order must stay as it is.
const uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

uint32_t rotateRight(uint32_t x, int n)
{
    // n is always one of 2, 6, 7, 11, 13, 17, 18, 19, 22 or 25 here, never 0 or 32, so neither
    // shift spans the full 32-bit width.
    return (x >> n) | (x << (32 - n));
}

uint32_t bigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

// The first 16 schedule words are the block read big-endian, and each later word mixes the words
// 2, 7, 15 and 16 back; the 64 rounds' result is then added into state, so state must carry the
// running hash from block to block.
void compress(uint32_t state[8], const uint8_t* block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = bigEndian32(block + 4 * i);
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
        uint32_t choice = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choice + kRoundConstants[i] + w[i];
        uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}

// The portable path: consecutive 64-byte blocks, each compressed in turn.
void compressPlain(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64) {
        compress(state, data);
    }
}

#ifdef MD_SHA_X86
// The same rounds with the processor's SHA extensions, four rounds per pair of sha256rnds2. The
// state lives as ABEF and CDGH, the order the instructions take; each group of four schedule
// words comes from the four before it (sha256msg1, the words seven back, sha256msg2).
__attribute__((target("sha,sse4.1"))) void compressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks)
{
    // Reverses the bytes of each 32-bit lane, turning the block's big-endian words into the lane
    // values the instructions take.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
    // state holds a..h in order; these shuffles regroup them into the ABEF and CDGH vectors, and
    // the end of the function undoes the same regrouping.
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        // Kept so that the block's result can be added back at its end, as compress does with
        // state.
        __m128i savedAbef = abef;
        __m128i savedCdgh = cdgh;
        __m128i w[4];
        // 16 groups of four rounds make the 64; w keeps only the last four groups of schedule
        // words, indexed by i & 3 as a ring.
        for (int i = 0; i < 16; ++i) {
            __m128i& current = w[i & 3];
            if (i < 4) {
                current = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), byteSwap);
            } else {
                const __m128i& previous = w[(i - 1) & 3];
                __m128i sevenBack = _mm_alignr_epi8(previous, w[(i - 2) & 3], 4);
                current = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(current, w[(i - 3) & 3]), sevenBack),
                                               previous);
            }
            __m128i message = _mm_add_epi32(
                current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * i)));
            // Each sha256rnds2 runs two rounds on the low two words of message; shuffle 0x0E
            // brings the high two down for the next two rounds, and abef and cdgh swap roles
            // between the calls.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool hasShaExtensions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The shuffles need SSSE3 and the blends SSE4.1 (leaf 1, ECX); bit 29 of leaf 7's EBX flags
    // the SHA extensions.
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_SSE4_1) == 0 || (c & bit_SSSE3) == 0) {
        return false;
    }
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
}
#endif

using CompressBlocks = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);

CompressBlocks pickCompress()
{
#ifdef MD_SHA_X86
    if (hasShaExtensions()) {
        return compressShaNi;
    }
#endif
    return compressPlain;
}

// Chosen once at static initialization; mdSha256SetAccelerated can replace it later.
CompressBlocks g_compress = pickCompress();

}  // namespace

// Returns whether an accelerated path was in use before; asking for it on a processor without the
// extensions leaves compressPlain in place.
bool mdSha256SetAccelerated(bool on)
{
    bool was = g_compress != compressPlain;
    g_compress = on ? pickCompress() : compressPlain;
    return was;
}

void mdSha256Init(mdSha256* hash)
{
    static const uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(hash->state, kInitial, sizeof kInitial);
    hash->length = 0;
    hash->filled = 0;
}

void mdSha256Update(mdSha256* hash, const uint8_t* data, size_t size)
{
    hash->length += size;
    // A partly filled block is topped up first: with filled 60 and size 10, 4 bytes complete and
    // compress it, and the other 6 go on below.
    if (hash->filled > 0) {
        size_t take = 64 - hash->filled < size ? 64 - hash->filled : size;
        std::memcpy(hash->block + hash->filled, data, take);
        hash->filled += take;
        data += take;
        size -= take;
        if (hash->filled < 64) {
            return;
        }
        g_compress(hash->state, hash->block, 1);
        hash->filled = 0;
    }
    // Whole blocks straight from the caller's bytes, the rest kept for later.
    size_t blocks = size / 64;
    if (blocks > 0) {
        g_compress(hash->state, data, blocks);
        data += 64 * blocks;
        size -= 64 * blocks;
    }
    // Fewer than 64 bytes are left here and filled was 0, so they start a fresh pending block.
    std::memcpy(hash->block, data, size);
    hash->filled = size;
}

void mdSha256Final(mdSha256* hash, uint8_t digest[MD_SHA256_SIZE])
{
    uint64_t bits = hash->length * 8;
    uint8_t padding[72] = {0x80};
    // The padding is 0x80, zeros up to byte 56 of a block, then the bit count big-endian: filled
    // 55 gives padLength 1 (one block), filled 56 gives 64 and spills into a second block; 72
    // bytes hold the largest case, 64 + 8.
    size_t padLength = (hash->filled < 56 ? 56 : 120) - hash->filled;
    for (int i = 0; i < 8; ++i) {
        padding[padLength + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    // mdSha256Update adds the padding to length, so it is restored to the message's own length.
    uint64_t length = hash->length;
    mdSha256Update(hash, padding, padLength + 8);
    hash->length = length;
    for (int i = 0; i < 8; ++i) {
        // Each state word is written big-endian, as the standard's digest is.
        digest[4 * i] = static_cast<uint8_t>(hash->state[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(hash->state[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(hash->state[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(hash->state[i]);
    }
}

// One call for data held whole in memory.
void mdSha256Of(const uint8_t* data, size_t size, uint8_t digest[MD_SHA256_SIZE])
{
    mdSha256 hash;
    mdSha256Init(&hash);
    mdSha256Update(&hash, data, size);
    mdSha256Final(&hash, digest);
}
