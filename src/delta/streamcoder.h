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

/// Version 2's recent words: a changed byte inside a match often begins a 4-byte field (a branch's
/// displacement, a pointer) that changed by the same amount as another one not long before, since
/// code and data that moved together moved their references alike. The differences of the last
/// MD_RECENT_WORDS such fields, most recent first, and the models that pick one. Zero bytes are
/// its initial state.
constexpr unsigned MD_RECENT_BITS = 6;
constexpr unsigned MD_RECENT_WORDS = 1u << MD_RECENT_BITS;
struct mdRecentWords {
    uint32_t recent[MD_RECENT_WORDS];
    mdBitProb hit[2];            ///< is the field's difference a recent one? by whether the last was
    mdBitProb index[MD_RECENT_WORDS];  ///< which one, a tree of MD_RECENT_BITS levels
    unsigned lastHit;
    unsigned countdown;  ///< bytes until a field that was no recent one is complete; 0 for none
    uint32_t oldWindow;  ///< the last four source bytes inside matches, the latest in the top byte
    uint32_t newWindow;  ///< the same of the target
};

/// The adaptive state of one patch's stream: the models, and the contexts that choose among them.
/// Zero bytes are its initial state, so zeroed storage (static, or calloc'ed) needs no clearing,
/// and the pages of models that a patch never uses are never touched; mdCoderBegin then names the
/// format version.
struct mdCoderState {
    mdDeltaModel model;
    mdDiffFlagStart flagStart;  ///< version 2
    mdRecentWords words;        ///< version 2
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

/// A field's difference becomes the most recent one: moved to the front, or pushed in.
inline void mdRememberWord(mdRecentWords* w, unsigned from, uint32_t delta)
{
    for (unsigned k = from; k > 0; --k) {
        w->recent[k] = w->recent[k - 1];
    }
    w->recent[0] = delta;
}

/// The one step of the contexts after a byte inside a match: oldByte + diff is the target's byte.
inline void mdStepAfterDiff(mdCoderState* s, uint8_t oldByte, uint8_t diff)
{
    mdRecentWords* w = &s->words;
    w->oldWindow = w->oldWindow >> 8 | static_cast<uint32_t>(oldByte) << 24;
    w->newWindow = w->newWindow >> 8 | static_cast<uint32_t>(static_cast<uint8_t>(oldByte + diff)) << 24;
    if (w->countdown > 0 && --w->countdown == 0) {
        mdRememberWord(w, MD_RECENT_WORDS - 1, w->newWindow - w->oldWindow);
    }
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
// non-zero difference by the one before it. In version 2, a non-zero difference with at least
// four bytes of the match left may instead begin a field whose difference is a recent one ----

inline uint32_t mdLe32At(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

/// Whether a non-zero difference with left bytes of the match from it on may begin a field.
inline bool mdWordAllowed(const mdCoderState* s, uint64_t left)
{
    return s->version2 && s->words.countdown == 0 && left >= 4;
}

/// The four target bytes of a field over the source's bytes old with the difference delta, and
/// the contexts' steps over them.
inline void mdStepAfterWord(mdCoderState* s, const uint8_t old[4], uint32_t delta, uint8_t out[4])
{
    uint32_t word = mdLe32At(old) + delta;
    for (int k = 0; k < 4; ++k) {
        out[k] = static_cast<uint8_t>(word >> (8 * k));
        mdStepAfterDiff(s, old[k], static_cast<uint8_t>(out[k] - old[k]));
    }
}

/// Codes the target's bytes from newBytes[0] on, whose difference from the source's bytes
/// oldBytes[0] is known not to be 0, left of them in the match: one byte, or a field of four;
/// returns how many.
inline unsigned mdEncodeChangedAt(mdRangeEncoder* e, mdCoderState* s, const uint8_t* oldBytes,
                                  const uint8_t* newBytes, uint64_t left)
{
    if (mdWordAllowed(s, left)) {
        mdRecentWords* w = &s->words;
        uint32_t delta = mdLe32At(newBytes) - mdLe32At(oldBytes);
        unsigned k = 0;
        while (k < MD_RECENT_WORDS && w->recent[k] != delta) {
            ++k;
        }
        bool hit = k < MD_RECENT_WORDS;
        mdEncodeBit(e, &w->hit[w->lastHit], hit ? 1 : 0);
        w->lastHit = hit ? 1u : 0u;
        if (hit) {
            unsigned node = 1;
            for (int bit = MD_RECENT_BITS - 1; bit >= 0; --bit) {
                int b = static_cast<int>((k >> bit) & 1u);
                mdEncodeBit(e, &w->index[node], b);
                node = node << 1 | static_cast<unsigned>(b);
            }
            mdRememberWord(w, k, delta);
            uint8_t out[4];
            mdStepAfterWord(s, oldBytes, delta, out);
            return 4;
        }
        w->countdown = 4;  // remembered once this byte and the three after it are coded
    }
    uint8_t diff = static_cast<uint8_t>(newBytes[0] - oldBytes[0]);
    mdEncodeTreeByte(e, s->model.diffTree[s->lastDiff], diff);
    mdStepAfterDiff(s, oldBytes[0], diff);
    return 1;
}

/// Codes the target's bytes from newBytes[0] on against the source's from oldBytes[0], left of
/// them in the match: the decision whether the difference is 0, then as mdEncodeChangedAt when it
/// is not; returns how many bytes.
inline unsigned mdEncodeDiffAt(mdRangeEncoder* e, mdCoderState* s, const uint8_t* oldBytes, const uint8_t* newBytes,
                               uint64_t left)
{
    bool changed = newBytes[0] != oldBytes[0];
    mdEncodeBit(e, mdDiffFlag(s, oldBytes[0]), changed ? 1 : 0);
    mdDiffFlagLearn(s, changed ? 1 : 0);
    if (!changed) {
        mdStepAfterDiff(s, oldBytes[0], 0);
        return 1;
    }
    return mdEncodeChangedAt(e, s, oldBytes, newBytes, left);
}

/// Decodes a difference known not to be 0 over the source byte oldByte, left bytes of the match
/// from it on: returns 1 with the target's byte in *out, or 4 for a field, whose difference is in
/// *delta (the caller forms its bytes with mdStepAfterWord). A damaged stream may give a
/// difference of 0, which is taken as it is.
inline unsigned mdDecodeChangedAt(mdRangeDecoder* d, mdCoderState* s, uint8_t oldByte, uint64_t left, uint8_t* out,
                                  uint32_t* delta)
{
    if (mdWordAllowed(s, left)) {
        mdRecentWords* w = &s->words;
        int hit = mdDecodeBit(d, &w->hit[w->lastHit]);
        w->lastHit = static_cast<unsigned>(hit);
        if (hit != 0) {
            unsigned node = 1;
            while (node < MD_RECENT_WORDS) {
                node = node << 1 | static_cast<unsigned>(mdDecodeBit(d, &w->index[node]));
            }
            unsigned k = node - MD_RECENT_WORDS;
            *delta = w->recent[k];
            mdRememberWord(w, k, *delta);
            return 4;
        }
        w->countdown = 4;
    }
    uint8_t diff = static_cast<uint8_t>(mdDecodeTreeByte(d, s->model.diffTree[s->lastDiff]));
    mdStepAfterDiff(s, oldByte, diff);
    *out = s->lastOut;
    return 1;
}

/// Decodes the difference over the source byte oldByte as mdEncodeDiffAt coded it: returns 1 with
/// the target's byte in *out, or 4 for a field, as mdDecodeChangedAt.
inline unsigned mdDecodeDiffAt(mdRangeDecoder* d, mdCoderState* s, uint8_t oldByte, uint64_t left, uint8_t* out,
                               uint32_t* delta)
{
    int changed = mdDecodeBit(d, mdDiffFlag(s, oldByte));
    mdDiffFlagLearn(s, changed);
    if (changed == 0) {
        mdStepAfterDiff(s, oldByte, 0);
        *out = oldByte;
        return 1;
    }
    return mdDecodeChangedAt(d, s, oldByte, left, out, delta);
}

// ---- version 2: a run of zero differences, by its count; the non-zero difference that ends it
// (when the match goes on) follows without the decision that it is not 0 (mdEncodeChangedAt) ----

inline void mdEncodeZeroRun(mdRangeEncoder* e, mdCoderState* s, uint64_t count)
{
    mdEncodeNumber(e, &s->model, MD_FIELD_ZERO_RUN, count);
}

/// The count as it is read: a damaged stream gives any value, for the caller to check.
inline uint64_t mdDecodeZeroRun(mdRangeDecoder* d, mdCoderState* s)
{
    return mdDecodeNumber(d, &s->model, MD_FIELD_ZERO_RUN);
}

/// The length bytes of a match, coded as differences from the source's: a decision each, a field of
/// four, or in version 2, after enough zero differences in a row, the count of the zero differences
/// that follow and the non-zero one that ends them. Both makers code through it, each reading its
/// files its own way: bytesAt(i, left, &oldBytes, &newBytes) points at the source's and the target's
/// bytes from offset i of the match (left of them in it; the first byte, and four when it differs
/// and four are left), and zerosFrom(i, left) counts the equal bytes from i on, at most left.
template <typename BytesAt, typename ZerosFrom>
void mdEncodeDiffs(mdRangeEncoder* e, mdCoderState* s, uint64_t length, BytesAt bytesAt, ZerosFrom zerosFrom)
{
    const uint8_t* oldBytes = nullptr;
    const uint8_t* newBytes = nullptr;
    uint64_t i = 0;
    while (i < length) {
        if (!mdInZeroRun(s)) {
            bytesAt(i, length - i, &oldBytes, &newBytes);
            i += mdEncodeDiffAt(e, s, oldBytes, newBytes, length - i);
            continue;
        }
        uint64_t zeros = zerosFrom(i, length - i);
        mdEncodeZeroRun(e, s, zeros);
        if (zeros > 0) {
            bytesAt(i + zeros - 1, 1, &oldBytes, &newBytes);
            mdStepAfterZeros(s, zeros, oldBytes[0]);
            i += zeros;
        }
        if (i < length) {
            bytesAt(i, length - i, &oldBytes, &newBytes);
            i += mdEncodeChangedAt(e, s, oldBytes, newBytes, length - i);
        }
    }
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
