// The source as the target would hold it: the references listed once, the map built once from the
// matches, then each field moved as its target moved whenever the source is read inside a match.
#include "delta/predict.h"

#include "delta/exe_bytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kElfRelative = 8;  // R_386_RELATIVE and R_X86_64_RELATIVE alike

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

// The value r's field is read as, r read from a match that moved by sourceShift (width bits);
// false when it is read as it is: its target has no shift, or a pointer's field does not hold it.
constexpr uint64_t kSymbolEntry64 = 24;

// A symbol index, read as the index of the place its entry went to in the dynamic symbol table,
// which moved with its first entry; false when that place is not an entry's.
bool predictedIndex(const mdPredictor& p, const mdPredictedField& r, int64_t targetShift, uint64_t* value)
{
    int64_t tableShift = 0;
    if (!shiftOf(p, p.image.symbolTables[p.image.dynamicSymbols].fileOffset, &tableShift) ||
        (targetShift - tableShift) % static_cast<int64_t>(kSymbolEntry64) != 0) {
        return false;
    }
    int64_t change = (targetShift - tableShift) / static_cast<int64_t>(kSymbolEntry64) + correctionOf(p, r.targetOffset);
    *value = (mdExeLe32(p.source + r.location) + static_cast<uint64_t>(change)) & 0xFFFFFFFFu;
    return true;
}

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

// Where a target without bytes in the file (bss) is taken to move: with the last byte the file
// holds of its section, or the byte before the section's place in the file.
uint64_t anchorOf(const mdExeImage& image, uint64_t address)
{
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const mdExeSection& s = image.sections[i];
        if (address < s.address || address - s.address >= s.memorySize) {
            continue;
        }
        if (s.fileSize > 0) {
            return s.fileOffset + s.fileSize - 1;
        }
        return s.fileOffset > 0 ? s.fileOffset - 1 : MD_EXE_NO_OFFSET;
    }
    return MD_EXE_NO_OFFSET;
}

// The references a list gathers beside mdExeListReferences's, while it has room.
struct ExtraFields {
    const mdPredictor* p;
    mdExeReference* items;
    uint64_t* count;
};

// A field of width bytes at location that holds an address (a pointer), an offset from the unwind
// index's start, or a 4-byte distance from the field itself forwards (MD_REF_REL32) or back.
void addField(ExtraFields* x, uint64_t location, uint32_t width, mdExeRefKind kind)
{
    if (*x->count == MD_PREDICT_MAX_REFERENCES) {
        return;
    }
    const mdExeImage& image = x->p->image;
    const uint8_t* at = x->p->source + location;
    uint64_t value = width == 8 ? mdExeLe64(at) : mdExeLe32(at);
    uint64_t target = value;
    uint64_t signedValue = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    uint64_t fieldAddress = 0;
    if (kind == MD_REF_BASED32) {
        target = (image.unwindIndex.address + signedValue) & mdExeAddressMask(image);
    } else if (kind == MD_REF_SYMBOL32) {
        // The target is the symbol's entry; its offset is the entry's place in the file.
        const mdExeTable& symbols = image.symbolTables[image.dynamicSymbols];
        uint64_t entry = value * kSymbolEntry64;
        uint64_t targetOffset = entry < symbols.size ? symbols.fileOffset + entry : MD_EXE_NO_OFFSET;
        x->items[(*x->count)++] = {location, symbols.address + entry, targetOffset, kind};
        return;
    } else if (kind == MD_REF_REL32 || kind == MD_REF_BACK32) {
        if (!mdExeOffsetToAddress(image, location, &fieldAddress)) {
            return;
        }
        target = (kind == MD_REF_REL32 ? fieldAddress + signedValue : fieldAddress - signedValue) &
                 mdExeAddressMask(image);
    }
    uint64_t targetOffset = MD_EXE_NO_OFFSET;
    if (!mdExeAddressToOffset(image, target, 1, &targetOffset)) {
        targetOffset = anchorOf(image, target);
    }
    x->items[(*x->count)++] = {location, target, targetOffset, kind};
}

// The address fields of the ELF relocation tables: each entry's location, a relative
// relocation's addend (a packed table's address words).
void addRelocationFields(ExtraFields* x)
{
    const mdExeImage& image = x->p->image;
    const uint32_t w = image.addressBits / 8;
    const mdExeRefKind kind = w == 8 ? MD_REF_ABS64 : MD_REF_ABS32;
    for (uint32_t t = 0; t < image.relocTableCount; ++t) {
        const mdExeRelocTable& table = image.relocTables[t];
        if (table.format == MD_RELOC_PE_BASE || !mdExeFits(x->p->sourceSize, table.fileOffset, table.size)) {
            continue;
        }
        bool rela = table.format == MD_RELOC_ELF_RELA;
        uint64_t entry = table.format == MD_RELOC_ELF_RELR ? w : (rela ? 3 : 2) * uint64_t{w};
        for (uint64_t e = table.fileOffset; e + entry <= table.fileOffset + table.size; e += entry) {
            const uint8_t* at = x->p->source + e;
            if (table.format == MD_RELOC_ELF_RELR) {
                if ((at[0] & 1) == 0) {
                    addField(x, e, w, kind);
                }
                continue;
            }
            addField(x, e, w, kind);
            uint64_t info = w == 8 ? mdExeLe64(at + w) : mdExeLe32(at + w);
            if (rela && (w == 8 ? (info & 0xFFFFFFFFu) : (info & 0xFF)) == kElfRelative) {
                addField(x, e + 2 * w, w, kind);
            }
            if (w == 8 && (info >> 32) != 0 && image.dynamicSymbols != MD_EXE_NO_TABLE) {
                addField(x, e + w + 4, 4, MD_REF_SYMBOL32);  // the symbol's index, in the top half
            }
        }
    }
}

// The values of the symbols defined in the symbol tables.
void addSymbolFields(ExtraFields* x)
{
    const mdExeImage& image = x->p->image;
    const uint32_t w = image.addressBits / 8;
    const uint64_t entry = w == 8 ? 24 : 16;
    const uint64_t valueAt = w == 8 ? 8 : 4;
    const uint64_t sectionAt = w == 8 ? 6 : 14;
    for (uint32_t t = 0; t < image.symbolTableCount; ++t) {
        const mdExeTable& table = image.symbolTables[t];
        for (uint64_t e = table.fileOffset; e + entry <= table.fileOffset + table.size; e += entry) {
            const uint8_t* at = x->p->source + e;
            uint64_t value = w == 8 ? mdExeLe64(at + valueAt) : mdExeLe32(at + valueAt);
            if (mdExeLe16(at + sectionAt) != 0 && value != 0) {
                addField(x, e + valueAt, w, w == 8 ? MD_REF_ABS64 : MD_REF_ABS32);
            }
        }
    }
}

// The unwind index's table of (start of a function, its unwind entry), each an offset from the
// index's start, when it has the usual encodings: a 4-byte pointer to the unwind entries, a
// 4-byte count, and 4-byte signed offsets.
void addUnwindFields(ExtraFields* x)
{
    const mdExeImage& image = x->p->image;
    const mdExeTable& index = image.unwindIndex;
    if (!image.hasUnwindIndex || index.size < 12) {
        return;
    }
    const uint8_t* h = x->p->source + index.fileOffset;
    bool usual = h[0] == 1 && ((h[1] & 0x0F) == 0x03 || (h[1] & 0x0F) == 0x0B) && h[2] == 0x03 && h[3] == 0x3B;
    if (!usual) {
        return;
    }
    uint64_t count = std::min<uint64_t>(mdExeLe32(h + 8), (index.size - 12) / 8);
    for (uint64_t i = 0; i < 2 * count; ++i) {
        addField(x, index.fileOffset + 12 + 4 * i, 4, MD_REF_BASED32);
    }
}

// The PE function table (x86-64's .pdata): each function's start, end and unwind data, as
// addresses less the image base.
void addFunctionTableFields(ExtraFields* x)
{
    const mdExeImage& image = x->p->image;
    if (!image.hasExceptionTable || image.format != MD_EXE_PE64) {
        return;
    }
    const mdExeTable& table = image.exceptionTable;
    for (uint64_t entry = table.fileOffset; entry + 12 <= table.fileOffset + table.size; entry += 12) {
        addField(x, entry, 4, MD_REF_RVA32);
        // The function's end moves with its start: the byte after it is often padding that no
        // match places.
        if (*x->count < MD_PREDICT_MAX_REFERENCES && x->items[*x->count - 1].location == entry) {
            mdExeReference end = x->items[*x->count - 1];
            end.location = entry + 4;
            x->items[(*x->count)++] = end;
        }
        addField(x, entry + 8, 4, MD_REF_RVA32);
    }
}

// ---- the unwind entries (.eh_frame) ----

constexpr uint8_t kPcRelative4 = 0x1B;  // a signed 4-byte offset from the field itself

struct FrameReader {
    const uint8_t* bytes;
    uint64_t end;  // the bytes readable: [.., end)
};

bool readUleb(const FrameReader& f, uint64_t* at, uint64_t* value)
{
    *value = 0;
    for (unsigned shift = 0; *at < f.end && shift < 64; shift += 7) {
        uint8_t byte = f.bytes[(*at)++];
        *value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// Bytes of a pointer of the encoding (its low four bits); 0 for one this does not know.
uint64_t encodedSize(uint8_t encoding, uint32_t addressBytes)
{
    switch (encoding & 0x0F) {
    case 0x00:
        return addressBytes;
    case 0x02:
    case 0x0A:
        return 2;
    case 0x03:
    case 0x0B:
        return 4;
    case 0x04:
    case 0x0C:
        return 8;
    default:
        return 0;
    }
}

// A common entry's encodings of its frames' start and their language data; false when it is not
// one this reads.
struct CommonEntry {
    uint8_t startEncoding;
    uint8_t dataEncoding;
    bool augmented;  // its frames have an augmentation length
};

bool readCommonEntry(const FrameReader& f, uint64_t at, uint32_t addressBytes, CommonEntry* c)
{
    if (at + 9 > f.end || mdExeLe32(f.bytes + at + 4) != 0) {
        return false;
    }
    uint64_t end = at + 4 + mdExeLe32(f.bytes + at);
    end = end < f.end ? end : f.end;
    uint8_t version = f.bytes[at + 8];
    uint64_t p = at + 9;
    uint64_t augmentation = p;
    while (p < end && f.bytes[p] != 0) {
        ++p;
    }
    uint64_t ignored = 0;
    if (p >= end || (version != 1 && version != 3) || !readUleb(f, &++p, &ignored) || !readUleb(f, &p, &ignored)) {
        return false;
    }
    if (!(version == 1 ? p++ < end : readUleb(f, &p, &ignored))) {
        return false;
    }
    *c = {0, 0xFF, f.bytes[augmentation] == 'z'};
    if (c->augmented && !readUleb(f, &p, &ignored)) {
        return false;
    }
    for (uint64_t a = augmentation + (c->augmented ? 1 : 0); c->augmented && f.bytes[a] != 0; ++a) {
        if (p >= end) {
            return false;
        }
        char letter = static_cast<char>(f.bytes[a]);
        if (letter == 'R' || letter == 'L') {
            (letter == 'R' ? c->startEncoding : c->dataEncoding) = f.bytes[p++];
        } else if (letter == 'P') {
            uint64_t size = encodedSize(f.bytes[p], addressBytes);
            if (size == 0) {
                return false;
            }
            p += 1 + size;
        } else if (letter != 'S' && letter != 'B') {
            return false;
        }
    }
    return true;
}

// A frame entry at at (its length and link read): its link to its common entry, and its start and
// language data pointers where they are offsets from themselves.
void addFrame(ExtraFields* x, const FrameReader& f, uint64_t first, uint64_t at, uint64_t end, uint32_t addressBytes)
{
    uint64_t link = mdExeLe32(f.bytes + at + 4);
    if (link > at + 4 - first) {
        return;  // no common entry before it in the table
    }
    CommonEntry c;
    if (!readCommonEntry(f, at + 4 - link, addressBytes, &c)) {
        return;
    }
    addField(x, at + 4, 4, MD_REF_BACK32);
    if (c.startEncoding != kPcRelative4 || at + 16 > end) {
        return;
    }
    addField(x, at + 8, 4, MD_REF_REL32);
    uint64_t p = at + 16;  // past the start and the length
    uint64_t length = 0;
    if (c.augmented && c.dataEncoding == kPcRelative4 && readUleb(f, &p, &length) && length >= 4 && p + 4 <= end &&
        mdExeLe32(f.bytes + p) != 0) {
        addField(x, p, 4, MD_REF_REL32);
    }
}

// The unwind entries the unwind index points to (as an offset from its own field): each frame's
// link to its common entry, and its start and language data pointers.
void addFrameFields(ExtraFields* x)
{
    const mdExeImage& image = x->p->image;
    const mdExeTable& index = image.unwindIndex;
    if (!image.hasUnwindIndex || index.size < 8 || x->p->source[index.fileOffset + 1] != kPcRelative4) {
        return;
    }
    uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(
        mdExeLe32(x->p->source + index.fileOffset + 4))));
    uint64_t first = 0;
    uint64_t run = 0;
    if (!mdExeFileRun(image, (index.address + 4 + value) & mdExeAddressMask(image), &first, &run)) {
        return;
    }
    const FrameReader f = {x->p->source, first + run};
    const uint32_t addressBytes = image.addressBits / 8;
    for (uint64_t at = first; at + 8 <= f.end && *x->count < MD_PREDICT_MAX_REFERENCES;) {
        uint64_t length = mdExeLe32(f.bytes + at);
        if (length == 0 || length > f.end - at - 4) {
            return;  // the end, a 64-bit length, or a damaged one
        }
        uint64_t end = at + 4 + length;
        if (mdExeLe32(f.bytes + at + 4) != 0) {
            addFrame(x, f, first, at, end, addressBytes);
        }
        at = end;
    }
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

}  // namespace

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
            items[i].targetOffset = anchorOf(p->image, items[i].target);
        }
    }
    ExtraFields extra = {p, items, &count};
    addRelocationFields(&extra);
    addSymbolFields(&extra);
    addUnwindFields(&extra);
    addFrameFields(&extra);
    addFunctionTableFields(&extra);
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
