// The adaptive binary range coder of compact patches, and the models of their streams. Encoder and
// decoder share the models below, so that both take every decision on the same probabilities.
#pragma once

#include "delta/deltaio.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Probability of a 0 bit, in 1/65536: the mean of a fast estimate, which moves by 1/4 of the
/// distance after each bit, and a slow one, which moves by 1/32. Each is stored XOR 0x8000, so
/// that zero bytes are the initial state (one half): a model that was never used needs no
/// clearing, and the pages of contexts that a patch never uses are never touched.
struct mdBitProb {
    uint16_t fast;
    uint16_t slow;
};
constexpr uint16_t MD_PROB_STORED = 0x8000;
constexpr int MD_PROB_FAST = 2;
constexpr int MD_PROB_SLOW = 5;

inline uint32_t mdProbOf(const mdBitProb* p)
{
    return (static_cast<uint32_t>(p->fast ^ MD_PROB_STORED) + (p->slow ^ MD_PROB_STORED)) >> 1;
}

inline void mdProbUpdate(mdBitProb* p, int bit)
{
    uint32_t fast = p->fast ^ MD_PROB_STORED;
    uint32_t slow = p->slow ^ MD_PROB_STORED;
    if (bit == 0) {
        fast += (65536 - fast) >> MD_PROB_FAST;
        slow += (65536 - slow) >> MD_PROB_SLOW;
    } else {
        fast -= fast >> MD_PROB_FAST;
        slow -= slow >> MD_PROB_SLOW;
    }
    p->fast = static_cast<uint16_t>(fast ^ MD_PROB_STORED);
    p->slow = static_cast<uint16_t>(slow ^ MD_PROB_STORED);
}
constexpr uint32_t MD_RANGE_TOP = 1u << 24;

/// Writes the coded bytes to an output through a buffer of its own.
struct mdRangeEncoder {
    mdDeltaOutput out;
    bool failed;          ///< a write fell short
    uint64_t low;
    uint32_t range;
    uint8_t cache;
    uint64_t cacheSize;
    uint64_t written;     ///< bytes handed to the stream so far
    size_t used;
    uint8_t buffer[1 << 16];
};

void mdEncoderStart(mdRangeEncoder* e, const mdDeltaOutput& out);
/// The same, to a C stream.
inline void mdEncoderStart(mdRangeEncoder* e, FILE* out)
{
    mdEncoderStart(e, mdDeltaFileOutput(out));
}
/// Pushes the last bytes of the code out; false when any write failed.
bool mdEncoderFinish(mdRangeEncoder* e);
void mdEncoderShiftLow(mdRangeEncoder* e);

inline void mdEncodeBit(mdRangeEncoder* e, mdBitProb* p, int bit)
{
    uint32_t bound = (e->range >> 16) * mdProbOf(p);
    if (bit == 0) {
        e->range = bound;
    } else {
        e->low += bound;
        e->range -= bound;
    }
    mdProbUpdate(p, bit);
    while (e->range < MD_RANGE_TOP) {
        e->range <<= 8;
        mdEncoderShiftLow(e);
    }
}

/// Reads the coded bytes from an input through a buffer of its own. Past the end of the input it
/// reads zeros and counts them: a complete code never needs one.
struct mdRangeDecoder {
    mdDeltaInput in;
    bool readError;       ///< the stream failed (not its end)
    uint64_t pastEnd;     ///< bytes asked for beyond the end of the stream
    uint8_t firstByte;    ///< the stream's first byte: 0 in every stream the encoder writes
    uint32_t code;
    uint32_t range;
    size_t next;
    size_t filled;
    uint8_t buffer[1 << 16];
};

void mdDecoderStart(mdRangeDecoder* d, const mdDeltaInput& in);
uint8_t mdDecoderRefill(mdRangeDecoder* d);
/// True when the stream ends exactly with the code: the code is whole (its first byte 0, its last
/// ones the end the encoder writes) and no byte follows it.
bool mdDecoderAtEnd(mdRangeDecoder* d);

inline uint8_t mdDecoderByte(mdRangeDecoder* d)
{
    return d->next < d->filled ? d->buffer[d->next++] : mdDecoderRefill(d);
}

inline int mdDecodeBit(mdRangeDecoder* d, mdBitProb* p)
{
    uint32_t bound = (d->range >> 16) * mdProbOf(p);
    int bit;
    if (d->code < bound) {
        d->range = bound;
        bit = 0;
    } else {
        d->code -= bound;
        d->range -= bound;
        bit = 1;
    }
    mdProbUpdate(p, bit);
    while (d->range < MD_RANGE_TOP) {
        d->range <<= 8;
        d->code = d->code << 8 | mdDecoderByte(d);
    }
    return bit;
}

/// The numbers of a command, each with a model of its own, and (version 2) a run of zero differences.
enum mdNumberField { MD_FIELD_DIFF_LENGTH, MD_FIELD_LITERAL_LENGTH, MD_FIELD_SEEK, MD_FIELD_ZERO_RUN, MD_FIELD_COUNT };

/// All probabilities of one patch's streams, about 580 KiB: held where a large object can live
/// (static storage or the heap). Zero bytes are the initial state (mdBitProb).
struct mdDeltaModel {
    /// A number: its bit length (0..64) by a 7-level tree, then each bit below the top one.
    mdBitProb lengthTree[MD_FIELD_COUNT][128];
    mdBitProb numberBits[MD_FIELD_COUNT][65][64];
    /// A byte inside a match: zero or not, by whether the four bytes before were zero and the old byte.
    mdBitProb diffIsZero[16][256];
    /// A non-zero byte inside a match, by the byte before it.
    mdBitProb diffTree[256][256];
    /// A byte outside the matches, by the output byte before it.
    mdBitProb literalTree[256][256];
};

/// Puts every probability in its initial state.
void mdModelReset(mdDeltaModel* model);

void mdEncodeNumber(mdRangeEncoder* e, mdDeltaModel* m, mdNumberField field, uint64_t value);
uint64_t mdDecodeNumber(mdRangeDecoder* d, mdDeltaModel* m, mdNumberField field);

inline void mdEncodeTreeByte(mdRangeEncoder* e, mdBitProb* tree, unsigned value)
{
    unsigned node = 1;
    for (int i = 7; i >= 0; --i) {
        int bit = (value >> i) & 1;
        mdEncodeBit(e, &tree[node], bit);
        node = node << 1 | bit;
    }
}

inline unsigned mdDecodeTreeByte(mdRangeDecoder* d, mdBitProb* tree)
{
    unsigned node = 1;
    while (node < 256) {
        node = node << 1 | mdDecodeBit(d, &tree[node]);
    }
    return node - 256;
}
