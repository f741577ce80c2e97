// The source as the target would hold it (format version 3). When code and data move, every
// branch, RIP-relative operand and relocated pointer whose target moved by another amount than
// the reference itself changes value, and a byte-wise difference pays for each one. Where the
// source is an executable (exe.h), the maker and the applier both list its references, learn from
// the patch's commands (all of which come before any byte in a version 3 stream) where each
// piece of the source went in the target, and read the source inside a match with each reference
// field that lies whole in the match already moved as its target moved. A field that moved so
// costs nothing but a zero difference; every other byte is read as it is.
//
// Both sides compute the same fields from the same source bytes and commands, with the same caps:
// the bytes a patch decodes to never depend on the platform or the word size.
#pragma once

#include "delta/exe.h"
#include "delta/heaparray.h"

#include <cstddef>
#include <cstdint>

/// Most references of the source that are predicted: those at the lowest locations. At 12 bytes
/// each, the list costs at most 24 MiB (and 32 bytes each while it is made); references beyond it
/// are read as they are.
constexpr uint64_t MD_PREDICT_MAX_REFERENCES = uint64_t{1} << 21;
/// Most commands a version 3 stream may have: the applier keeps each (12 bytes) and a piece of the
/// map (16 bytes), at most 112 MiB. A patch that would need more is written in version 2.
constexpr uint64_t MD_PREDICT_MAX_COMMANDS = uint64_t{1} << 22;
/// Largest source and target of a version 3 patch: the applier holds the source whole to read its
/// references, and offsets fit 32 bits. Larger pairs are written in version 2.
constexpr uint64_t MD_PREDICT_MAX_SIZE = uint64_t{256} << 20;

/// A match of the patch: length source bytes from oldStart are the target's from newStart on.
struct mdMatchSpan {
    uint32_t oldStart;
    uint32_t length;
    uint32_t newStart;
};

/// A piece of the map from source offsets to target offsets: the bytes [oldStart, oldEnd) went to
/// oldStart + shift on.
struct mdShiftPiece {
    uint32_t oldStart;
    uint32_t oldEnd;
    int64_t shift;
};

/// Slots of the table of corrections learnt (16 bytes each: 1 MiB), one target offset in each: a
/// target's slot is its offset's hash (mdPredictorSlot), and a later target of the same slot takes
/// it over.
constexpr uint64_t MD_PREDICT_LEARNED = uint64_t{1} << 16;
/// Most lessons one match gives (the first fields in it that were read wrong).
constexpr size_t MD_PREDICT_LESSONS = size_t{1} << 12;

/// A target's correction: what is added to its references' values beyond the map's shift, learnt
/// from a field the map got wrong. key is the target offset + 1 (0: an empty slot).
struct mdLearnedShift {
    uint64_t key;
    int64_t correction;
};

/// What one match teaches, in the order of its fields: the corrections of their targets.
struct mdLessonList {
    struct {
        uint64_t targetOffset;
        int64_t correction;
    } items[MD_PREDICT_LESSONS];
    size_t count;
};

/// A reference as the prediction keeps it: where its field is, where its target is, what kind of
/// field it is, and for a pointer whether the field holds its target (else it is read as it is).
struct mdPredictedField {
    uint32_t location;
    uint32_t targetOffset;  ///< MD_PREDICT_NO_TARGET for none
    mdExeRefKind kind;
    bool holdsTarget;
};
/// A reference's target without a place in the file.
constexpr uint32_t MD_PREDICT_NO_TARGET = 0xFFFFFFFFu;

/// What the prediction reads: the whole source, its image, its references (sorted by location, no
/// two overlapping), the map and the corrections learnt.
struct mdPredictor {
    const uint8_t* source;
    uint64_t sourceSize;
    mdExeImage image;
    mdHeapArray<mdPredictedField> references;
    uint64_t referenceCount;
    mdHeapArray<mdShiftPiece> pieces;
    uint64_t pieceCount;
    mdHeapArray<mdLearnedShift> learned;  ///< MD_PREDICT_LEARNED slots
};

/// A piece of the target as the lessons read it: its bytes [at, at + n), and up to 8 bytes before
/// them (the end of the piece before), for a field that began there.
struct mdTargetPiece {
    const uint8_t* bytes;
    uint64_t at;
    size_t n;
    uint8_t before[8];
    size_t beforeCount;
};

/// Reads the source as an executable and lists its references. False when it is no executable
/// this reads, or has no references, or the list's memory cannot be had (*noMemory then set): the
/// source is then read as it is everywhere.
bool mdPredictorStart(mdPredictor* p, const uint8_t* source, uint64_t sourceSize, bool* noMemory);

/// Builds the map from the patch's matches (spans; count of them, sorted here in place). Where
/// several matches read one source byte, the one that starts first in the source names where it
/// went (of those that start at once, the longest, then the first in the target). False when the
/// map's memory cannot be had.
bool mdPredictorMap(mdPredictor* p, mdMatchSpan* spans, uint64_t count);

/// Overwrites bytes (the source's n bytes from offset at, inside the match of length bytes from
/// oldStart placed at newStart in the target) with what the references there would hold had they
/// moved as their targets did (by the map's shift and the correction learnt for the target): each
/// field that lies whole in the match, whose target the map knows, and, for a pointer, whose bytes
/// hold its target.
void mdPredictBytes(const mdPredictor& p, uint64_t oldStart, uint64_t length, uint64_t newStart, uint64_t at,
                    uint8_t* bytes, size_t n);

/// The whole source with every reference moved as its target did against the place the map gives
/// the reference itself: what the maker searches a second time, for matches that hold once the
/// references are moved (out: sourceSize bytes).
void mdPredictWhole(const mdPredictor& p, uint8_t* out);

/// Adds to lessons (up to MD_PREDICT_LESSONS) what the fields of the match read from the source
/// (mdPredictBytes) and ending in the piece of the target teach: for each that the target holds
/// otherwise, its target's correction that would have read it right.
void mdPredictorLessons(const mdPredictor& p, uint64_t oldStart, uint64_t length, uint64_t newStart,
                        const mdTargetPiece& piece, mdLessonList* lessons);

/// Takes the lessons into the corrections, in order: both sides learn after each match, so that
/// the references to a target the map got wrong are read right from the next match on.
void mdPredictorLearn(mdPredictor* p, const mdLessonList& lessons);

/// Forgets every correction learnt: a stream is coded from none.
void mdPredictorForget(mdPredictor* p);
