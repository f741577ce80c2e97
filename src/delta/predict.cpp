// The source as the target would hold it: the references listed once, the map built once from the
// matches, then each field moved as its target moved whenever the source is read inside a match.
#include "delta/predict.h"

#include "delta/exe_bytes.h"
#include "delta/predict_tables.h"

#include <algorithm>
#include <cstring>

namespace {

bool decoded(mdExeRefKind kind)
{
    return kind == MD_REF_REL32 || kind == MD_REF_RIP32;
}

// How far the source byte at offset moved in the target; false when no match read it.
bool shiftOf(const mdPredictor& p, uint64_t offset, int64_t* shift)
{
    uint64_t low = 0;
    uint64_t high = p.pieceCount;  // the first piece that starts after offset lies in [low, high]
    while (low < high) {
        uint64_t mid = low + (high - low) / 2;
        if (p.pieces[mid].oldStart <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    if (low == 0) {
        if (p.pieceCount == 0) {
            return false;
        }
        *shift = p.pieces[0].shift;
        return true;
    }
    *shift = p.pieces[low - 1].shift;
    return true;
}

// The first reference that ends after offset.
uint64_t firstEndingAfter(const mdPredictor& p, uint64_t offset)
{
    uint64_t low = 0;
    uint64_t high = p.referenceCount;
    while (low < high) {
        uint64_t mid = low + (high - low) / 2;
        const mdPredictedField& r = p.references[mid];
        if (r.location + mdExeRefWidth(r.kind) <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// The slot of a target's correction.
size_t slotOf(uint64_t targetOffset)
{
    return static_cast<size_t>((targetOffset * 0x9E3779B97F4A7C15u) >> 48);
}
static_assert(MD_PREDICT_LEARNED == uint64_t{1} << 16, "the slot is the hash's top 16 bits");

int64_t correctionOf(const mdPredictor& p, uint64_t targetOffset)
{
    const mdLearnedShift& slot = p.learned[slotOf(targetOffset)];
    return slot.key == targetOffset + 1 ? slot.correction : 0;
}

// A symbol index, read as the index of the place its entry went to in the dynamic symbol table,
// which moved with its first entry; false when that place is not an entry's.
bool predictedIndex(const mdPredictor& p, const mdPredictedField& r, int64_t targetShift, uint64_t* value)
{
    int64_t tableShift = 0;
    if (!shiftOf(p, p.image.symbolTables[p.image.dynamicSymbols].fileOffset, &tableShift) ||
        (targetShift - tableShift) % static_cast<int64_t>(MD_ELF64_SYMBOL_ENTRY) != 0) {
        return false;
    }
    int64_t change = (targetShift - tableShift) / static_cast<int64_t>(MD_ELF64_SYMBOL_ENTRY) + correctionOf(p, r.targetOffset);
    *value = (mdExeLe32(p.source + r.location) + static_cast<uint64_t>(change)) & 0xFFFFFFFFu;
    return true;
}

// The value r's field is read as, r read from a match that moved by sourceShift (width bits);
// false when it is read as it is: its target has no shift, or a pointer's field does not hold it.
bool predictedValue(const mdPredictor& p, const mdPredictedField& r, int64_t sourceShift, uint64_t* value)
{
    int64_t targetShift = 0;
    if (r.targetOffset == MD_PREDICT_NO_TARGET || !r.holdsTarget || !shiftOf(p, r.targetOffset, &targetShift)) {
        return false;
    }
    if (r.kind == MD_REF_BASED32 && !shiftOf(p, p.image.unwindIndex.fileOffset, &sourceShift)) {
        return false;  // an offset from the unwind index's start moves by the shifts' difference
    }
    if (r.kind == MD_REF_SYMBOL32) {
        return predictedIndex(p, r, targetShift, value);
    }
    bool relative = decoded(r.kind) || r.kind == MD_REF_BASED32 || r.kind == MD_REF_BACK32;
    uint32_t width = mdExeRefWidth(r.kind);
    const uint8_t* at = p.source + r.location;
    uint64_t old = width == 8 ? mdExeLe64(at) : mdExeLe32(at);
    uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
    int64_t change = (relative ? targetShift - sourceShift : targetShift) + correctionOf(p, r.targetOffset);
    // A distance back to the target moves the other way.
    uint64_t delta = static_cast<uint64_t>(r.kind == MD_REF_BACK32 ? -change : change);
    *value = (old + delta) & mask;
    return true;
}

bool locationBefore(const mdExeReference& a, const mdExeReference& b)
{
    if (a.location != b.location) {
        return a.location < b.location;
    }
    if (a.kind != b.kind) {
        return a.kind < b.kind;
    }
    return a.target < b.target;
}

// Sorted references to ones that do not overlap: of two that do, the first stays.
uint64_t dropOverlaps(mdExeReference* items, uint64_t count)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (kept == 0 || items[i].location >= items[kept - 1].location + mdExeRefWidth(items[kept - 1].kind)) {
            items[kept++] = items[i];
        }
    }
    return kept;
}

bool spanBefore(const mdMatchSpan& a, const mdMatchSpan& b)
{
    if (a.oldStart != b.oldStart) {
        return a.oldStart < b.oldStart;
    }
    if (a.length != b.length) {
        return a.length > b.length;
    }
    return a.newStart < b.newStart;
}

// Whether a reference's field is one that is read moved: a pointer only where the field holds it
// (an ELF Rela entry's addend may be all the file has, the field being 0).
bool holdsTarget(const mdPredictor& p, const mdExeReference& r)
{
    if (decoded(r.kind) || r.kind == MD_REF_BASED32 || r.kind == MD_REF_BACK32 || r.kind == MD_REF_RVA32 ||
        r.kind == MD_REF_SYMBOL32) {
        return true;
    }
    uint32_t width = mdExeRefWidth(r.kind);
    const uint8_t* at = p.source + r.location;
    uint64_t value = width == 8 ? mdExeLe64(at) : mdExeLe32(at);
    uint64_t base = p.image.format == MD_EXE_PE32 || p.image.format == MD_EXE_PE64 ? p.image.imageBase : 0;
    uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
    return ((value - base) & mask) == (r.target & mask);
}

}  // namespace

bool mdPredictorStart(mdPredictor* p, const uint8_t* source, uint64_t sourceSize, bool* noMemory)
{
    *noMemory = false;
    p->source = source;
    p->sourceSize = sourceSize;
    p->referenceCount = 0;
    p->pieceCount = 0;
    if (sourceSize > MD_PREDICT_MAX_SIZE || !mdExeRead(source, sourceSize, &p->image)) {
        return false;
    }
    // A reference takes 4 bytes of the file at least. Fresh pages: only the entries filled are
    // touched.
    uint64_t capacity = std::min<uint64_t>(MD_PREDICT_MAX_REFERENCES, sourceSize / 4 + 1);
    mdHeapArray<mdExeReference> found = mdAllocArray<mdExeReference>(static_cast<size_t>(capacity));
    p->learned = mdAllocZeroed<mdLearnedShift>(static_cast<size_t>(MD_PREDICT_LEARNED));
    if (!found || !p->learned) {
        *noMemory = true;
        return false;
    }
    mdExeReferenceList list = {found.get(), capacity, 0, false, 0, false};
    mdExeListReferences(source, sourceSize, p->image, &list);
    uint64_t count = list.count;
    mdExeReference* items = found.get();
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].targetOffset == MD_EXE_NO_OFFSET) {
            items[i].targetOffset = mdPredictAnchor(p->image, items[i].target);
        }
    }
    mdPredictTableFields(*p, items, &count, capacity);
    std::sort(items, items + count, locationBefore);
    count = dropOverlaps(items, count);
    // Kept in 12 bytes each, the list of 32 let go.
    p->references = mdAllocArray<mdPredictedField>(static_cast<size_t>(count));
    if (!p->references) {
        *noMemory = true;
        return false;
    }
    for (uint64_t i = 0; i < count; ++i) {
        const mdExeReference& r = items[i];
        uint32_t target = r.targetOffset < sourceSize ? static_cast<uint32_t>(r.targetOffset) : MD_PREDICT_NO_TARGET;
        p->references[i] = {static_cast<uint32_t>(r.location), target, r.kind, holdsTarget(*p, r)};
    }
    p->referenceCount = count;
    return count > 0;
}

bool mdPredictorMap(mdPredictor* p, mdMatchSpan* spans, uint64_t count)
{
    std::sort(spans, spans + count, spanBefore);
    p->pieces = mdAllocArray<mdShiftPiece>(static_cast<size_t>(count));
    if (!p->pieces) {
        return false;
    }
    uint64_t covered = 0;
    uint64_t pieces = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const mdMatchSpan& s = spans[i];
        uint64_t end = uint64_t{s.oldStart} + s.length;
        uint64_t start = std::max<uint64_t>(s.oldStart, covered);
        if (end > start) {
            int64_t shift = static_cast<int64_t>(s.newStart) - static_cast<int64_t>(s.oldStart);
            p->pieces[pieces++] = {static_cast<uint32_t>(start), static_cast<uint32_t>(end), shift};
            covered = end;
        }
    }
    p->pieceCount = pieces;
    return true;
}

void mdPredictBytes(const mdPredictor& p, uint64_t oldStart, uint64_t length, uint64_t newStart, uint64_t at,
                    uint8_t* bytes, size_t n)
{
    int64_t sourceShift = static_cast<int64_t>(newStart) - static_cast<int64_t>(oldStart);
    uint64_t matchEnd = oldStart + length;
    for (uint64_t i = firstEndingAfter(p, at); i < p.referenceCount; ++i) {
        const mdPredictedField& r = p.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        if (r.location >= at + n) {
            break;
        }
        uint64_t value = 0;
        if (r.location < oldStart || r.location + width > matchEnd || !predictedValue(p, r, sourceShift, &value)) {
            continue;
        }
        for (uint32_t k = 0; k < width; ++k) {
            uint64_t offset = r.location + k;
            if (offset >= at && offset < at + n) {
                bytes[offset - at] = static_cast<uint8_t>(value >> (8 * k));
            }
        }
    }
}

void mdPredictWhole(const mdPredictor& p, uint8_t* out)
{
    std::memcpy(out, p.source, static_cast<size_t>(p.sourceSize));
    for (uint64_t i = 0; i < p.referenceCount; ++i) {
        const mdPredictedField& r = p.references[i];
        int64_t sourceShift = 0;
        uint64_t value = 0;
        if (shiftOf(p, r.location, &sourceShift) && predictedValue(p, r, sourceShift, &value)) {
            for (uint32_t k = 0; k < mdExeRefWidth(r.kind); ++k) {
                out[r.location + k] = static_cast<uint8_t>(value >> (8 * k));
            }
        }
    }
}

void mdPredictorLessons(const mdPredictor& p, uint64_t oldStart, uint64_t length, uint64_t newStart,
                        const mdTargetPiece& piece, mdLessonList* lessons)
{
    // Source offsets of the piece's start and end, in the match's terms.
    uint64_t from = oldStart + (piece.at - newStart);
    uint64_t to = from + piece.n;
    int64_t sourceShift = static_cast<int64_t>(newStart) - static_cast<int64_t>(oldStart);
    for (uint64_t i = firstEndingAfter(p, from); i < p.referenceCount && lessons->count < MD_PREDICT_LESSONS; ++i) {
        const mdPredictedField& r = p.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        if (r.location + width > to || r.location + width > oldStart + length) {
            break;
        }
        uint64_t predicted = 0;
        bool beforeKnown = r.location >= from || from - r.location <= piece.beforeCount;
        if (r.location < oldStart || r.location + width <= from || !beforeKnown ||
            !predictedValue(p, r, sourceShift, &predicted)) {
            continue;
        }
        uint64_t actual = 0;
        for (uint32_t k = 0; k < width; ++k) {
            uint64_t offset = r.location + k;
            uint8_t byte = offset >= from ? piece.bytes[offset - from] : piece.before[piece.beforeCount - (from - offset)];
            actual |= uint64_t{byte} << (8 * k);
        }
        // Only branches and RIP-relative operands teach: a table's field read wrong is more often
        // an entry that the matches did not align than a target that moved otherwise.
        if (actual != predicted && decoded(r.kind)) {
            uint64_t miss = actual - predicted;
            int64_t error = width == 8 ? static_cast<int64_t>(miss) : static_cast<int32_t>(static_cast<uint32_t>(miss));
            error = r.kind == MD_REF_BACK32 ? -error : error;
            lessons->items[lessons->count++] = {r.targetOffset, correctionOf(p, r.targetOffset) + error};
        }
    }
}

void mdPredictorLearn(mdPredictor* p, const mdLessonList& lessons)
{
    for (size_t i = 0; i < lessons.count; ++i) {
        mdLearnedShift& slot = p->learned[slotOf(lessons.items[i].targetOffset)];
        slot = {lessons.items[i].targetOffset + 1, lessons.items[i].correction};
    }
}

void mdPredictorForget(mdPredictor* p)
{
    std::memset(p->learned.get(), 0, sizeof(mdLearnedShift) * MD_PREDICT_LEARNED);
}
