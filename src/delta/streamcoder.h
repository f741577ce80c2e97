// How the stream of a compact patch is coded, each encoding beside its decoding: a command's three
// numbers (its seek zig-zag coded), the bytes inside a match as differences from the source, the
// bytes outside as literals. The maker and the applier code through these same functions, so that
// both move the models and the contexts that choose among them alike.
#pragma once

#include "delta/rangecoder.h"

#include <cstdint>

/// Version 2's start of the "difference is not 0" decisions: each context (the history and the
/// source's byte) is started, on its first use, from the state its family (the same history, any
/// source byte) has reached, and the family learns from every use of each of its contexts. So a
/// context's first decisions cost what the family already knows rather than a coin's toss each,
/// which is most of a small patch. Zero bytes are its initial state.
struct mdDiffFlagStart {
    mdBitProb family[16];
    uint8_t started[16][256];
};

/// The adaptive state of one patch's stream: the models, and the contexts that choose among them.
/// Zero bytes are its initial state, so zeroed storage (static, or calloc'ed) needs no clearing,
/// and the pages of models that a patch never uses are never touched; mdCoderBegin then names the
/// format version.
struct mdCoderState {
    mdDeltaModel model;
    mdDiffFlagStart flagStart;  ///< version 2
    bool version2;     ///< the stream is of version 2: family starts and runs of zero differences
    unsigned zeroStreak;  ///< zero differences in a row, counted up to MD_ZERO_RUN_AFTER
    unsigned history;  ///< were the last four differences non-zero? (bit 0: the last one)
    uint8_t lastDiff;  ///< the last difference inside a match
    uint8_t lastOut;   ///< the last byte of the target
};

/// Readies a zeroed state for a stream of the given format version (1 or 2).
inline void mdCoderBegin(mdCoderState* s, uint32_t version)
{
    s->version2 = version >= 2;
}

/// Version 2: after this many zero differences in a row, the zero differences that follow inside
/// the match are coded as one number, their count, rather than a decision each.
constexpr unsigned MD_ZERO_RUN_AFTER = 128;

/// Whether the next difference starts with a run's count rather than a decision.
inline bool mdInZeroRun(const mdCoderState* s)
{
    return s->version2 && s->zeroStreak >= MD_ZERO_RUN_AFTER;
}

/// The probability of the "difference is not 0" decision for the source byte oldByte.
inline mdBitProb* mdDiffFlag(mdCoderState* s, uint8_t oldByte)
{
    mdBitProb* p = &s->model.diffIsZero[s->history][oldByte];
    if (s->version2) {
        uint8_t* started = &s->flagStart.started[s->history][oldByte];
        if (*started == 0) {
            *started = 1;
            *p = s->flagStart.family[s->history];
        }
    }
    return p;
}

/// The family of the decision just taken learns it too (version 2).
inline void mdDiffFlagLearn(mdCoderState* s, int nonZero)
{
    if (s->version2) {
        mdProbUpdate(&s->flagStart.family[s->history], nonZero);
    }
}

/// The one step of the contexts after a byte inside a match: oldByte + diff is the target's byte.
inline void mdStepAfterDiff(mdCoderState* s, uint8_t oldByte, uint8_t diff)
{
    s->history = ((s->history << 1) | (diff != 0 ? 1u : 0u)) & 15u;
    s->zeroStreak = diff != 0 ? 0 : s->zeroStreak + (s->zeroStreak < MD_ZERO_RUN_AFTER ? 1u : 0u);
    s->lastDiff = diff;
    s->lastOut = static_cast<uint8_t>(oldByte + diff);
}

/// The same step after count zero differences (count > 0), the last over the source byte lastOld.
inline void mdStepAfterZeros(mdCoderState* s, uint64_t count, uint8_t lastOld)
{
    s->history = count >= 4 ? 0u : (s->history << count) & 15u;
    s->zeroStreak = count >= MD_ZERO_RUN_AFTER - s->zeroStreak ? MD_ZERO_RUN_AFTER
                                                                : s->zeroStreak + static_cast<unsigned>(count);
    s->lastDiff = 0;
    s->lastOut = lastOld;
}

/// The one step of the contexts after a literal byte.
inline void mdStepAfterLiteral(mdCoderState* s, uint8_t byte)
{
    s->lastOut = byte;
}

// ---- a byte inside a match: zero or not, by the differences before and the source's byte; a
// non-zero difference by the one before it ----

inline void mdEncodeDiff(mdRangeEncoder* e, mdCoderState* s, uint8_t oldByte, uint8_t newByte)
{
    uint8_t diff = static_cast<uint8_t>(newByte - oldByte);
    mdEncodeBit(e, mdDiffFlag(s, oldByte), diff != 0);
    mdDiffFlagLearn(s, diff != 0);
    if (diff != 0) {
        mdEncodeTreeByte(e, s->model.diffTree[s->lastDiff], diff);
    }
    mdStepAfterDiff(s, oldByte, diff);
}

/// The target's byte.
inline uint8_t mdDecodeDiff(mdRangeDecoder* d, mdCoderState* s, uint8_t oldByte)
{
    uint8_t diff = 0;
    int nonZero = mdDecodeBit(d, mdDiffFlag(s, oldByte));
    mdDiffFlagLearn(s, nonZero);
    if (nonZero != 0) {
        diff = static_cast<uint8_t>(mdDecodeTreeByte(d, s->model.diffTree[s->lastDiff]));
    }
    mdStepAfterDiff(s, oldByte, diff);
    return s->lastOut;
}

// ---- version 2: a run of zero differences, by its count, and the non-zero difference that ends
// it (when the match goes on) without the decision that it is not 0 ----

inline void mdEncodeZeroRun(mdRangeEncoder* e, mdCoderState* s, uint64_t count)
{
    mdEncodeNumber(e, &s->model, MD_FIELD_ZERO_RUN, count);
}

/// The count as it is read: a damaged stream gives any value, for the caller to check.
inline uint64_t mdDecodeZeroRun(mdRangeDecoder* d, mdCoderState* s)
{
    return mdDecodeNumber(d, &s->model, MD_FIELD_ZERO_RUN);
}

inline void mdEncodeNonZeroDiff(mdRangeEncoder* e, mdCoderState* s, uint8_t oldByte, uint8_t newByte)
{
    uint8_t diff = static_cast<uint8_t>(newByte - oldByte);
    mdEncodeTreeByte(e, s->model.diffTree[s->lastDiff], diff);
    mdStepAfterDiff(s, oldByte, diff);
}

/// The target's byte; a difference decoded as 0 (a damaged stream) is taken as it is.
inline uint8_t mdDecodeNonZeroDiff(mdRangeDecoder* d, mdCoderState* s, uint8_t oldByte)
{
    uint8_t diff = static_cast<uint8_t>(mdDecodeTreeByte(d, s->model.diffTree[s->lastDiff]));
    mdStepAfterDiff(s, oldByte, diff);
    return s->lastOut;
}

// ---- a literal byte, by the target's byte before it ----

inline void mdEncodeLiteral(mdRangeEncoder* e, mdCoderState* s, uint8_t byte)
{
    mdEncodeTreeByte(e, s->model.literalTree[s->lastOut], byte);
    mdStepAfterLiteral(s, byte);
}

inline uint8_t mdDecodeLiteral(mdRangeDecoder* d, mdCoderState* s)
{
    uint8_t byte = static_cast<uint8_t>(mdDecodeTreeByte(d, s->model.literalTree[s->lastOut]));
    mdStepAfterLiteral(s, byte);
    return byte;
}

// ---- a command ----

/// One command: diffLength bytes against the source from where the seek puts it, then
/// literalLength bytes as they are. The seek is counted from where the source was last read.
struct mdCommand {
    uint64_t diffLength;
    uint64_t literalLength;
    bool backwards;     ///< the seek's direction
    uint64_t distance;  ///< the seek's length: more than 0 when backwards
};

/// A seek as the stream holds it (zig-zag): forwards d is 2d, backwards d is 2d - 1, so that short
/// seeks either way are small numbers.
inline uint64_t mdZigZagEncode(bool backwards, uint64_t distance)
{
    return backwards ? ((distance - 1) << 1) | 1 : distance << 1;
}

/// The seek that value holds, for any 64-bit value: *backwards and the distance, which is
/// computed without overflow.
inline uint64_t mdZigZagDecode(uint64_t value, bool* backwards)
{
    *backwards = (value & 1) != 0;
    return (value >> 1) + (value & 1);
}

inline void mdEncodeCommand(mdRangeEncoder* e, mdCoderState* s, const mdCommand& command)
{
    mdEncodeNumber(e, &s->model, MD_FIELD_DIFF_LENGTH, command.diffLength);
    mdEncodeNumber(e, &s->model, MD_FIELD_LITERAL_LENGTH, command.literalLength);
    mdEncodeNumber(e, &s->model, MD_FIELD_SEEK, mdZigZagEncode(command.backwards, command.distance));
}

/// The numbers as they are read: a damaged stream gives any values, for the caller to check.
inline mdCommand mdDecodeCommand(mdRangeDecoder* d, mdCoderState* s)
{
    mdCommand command;
    command.diffLength = mdDecodeNumber(d, &s->model, MD_FIELD_DIFF_LENGTH);
    command.literalLength = mdDecodeNumber(d, &s->model, MD_FIELD_LITERAL_LENGTH);
    command.distance = mdZigZagDecode(mdDecodeNumber(d, &s->model, MD_FIELD_SEEK), &command.backwards);
    return command;
}
