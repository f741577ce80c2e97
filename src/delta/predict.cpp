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
        const mdExeReference& r = p.references[mid];
        if (r.location + mdExeRefWidth(r.kind) <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// The field of r as it would be in the target, r read from a match that moved by sourceShift;
// false when it is to be read as it is.
bool predictField(const mdPredictor& p, const mdExeReference& r, int64_t sourceShift, uint8_t field[8])
{
    int64_t targetShift = 0;
    if (r.targetOffset == MD_EXE_NO_OFFSET || !shiftOf(p, r.targetOffset, &targetShift)) {
        return false;
    }
    const uint8_t* at = p.source + r.location;
    uint64_t delta = static_cast<uint64_t>(decoded(r.kind) ? targetShift - sourceShift : targetShift);
    if (delta == 0) {
        return false;
    }
    uint32_t width = mdExeRefWidth(r.kind);
    uint64_t value = width == 8 ? mdExeLe64(at) : mdExeLe32(at);
    if (!decoded(r.kind)) {
        // A relocation's pointer moves only where the file holds it (an ELF Rela entry's addend
        // may be all the file has, the field being 0).
        uint64_t base = p.image.format == MD_EXE_PE32 || p.image.format == MD_EXE_PE64 ? p.image.imageBase : 0;
        uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
        if (((value - base) & mask) != (r.target & mask)) {
            return false;
        }
    }
    value += delta;
    for (uint32_t k = 0; k < width; ++k) {
        field[k] = static_cast<uint8_t>(value >> (8 * k));
    }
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

// The fields of the ELF relocation tables that hold addresses, as pointers: each entry's location
// and a relative relocation's addend (a packed table's address words), added to the list while it
// has room.
void addTableFields(const mdPredictor& p, mdExeReference* items, uint64_t* count)
{
    const mdExeImage& image = p.image;
    const uint32_t w = image.addressBits / 8;
    const mdExeRefKind kind = w == 8 ? MD_REF_ABS64 : MD_REF_ABS32;
    auto add = [&](uint64_t location) {
        if (*count < MD_PREDICT_MAX_REFERENCES) {
            uint64_t target = w == 8 ? mdExeLe64(p.source + location) : mdExeLe32(p.source + location);
            uint64_t targetOffset = MD_EXE_NO_OFFSET;
            if (!mdExeAddressToOffset(image, target, 1, &targetOffset)) {
                targetOffset = anchorOf(image, target);
            }
            items[(*count)++] = {location, target, targetOffset, kind};
        }
    };
    for (uint32_t t = 0; t < image.relocTableCount; ++t) {
        const mdExeRelocTable& table = image.relocTables[t];
        if (table.format == MD_RELOC_PE_BASE || !mdExeFits(p.sourceSize, table.fileOffset, table.size)) {
            continue;
        }
        bool rela = table.format == MD_RELOC_ELF_RELA;
        uint64_t entry = table.format == MD_RELOC_ELF_RELR ? w : (rela ? 3 : 2) * uint64_t{w};
        for (uint64_t e = table.fileOffset; e + entry <= table.fileOffset + table.size; e += entry) {
            if (table.format == MD_RELOC_ELF_RELR) {
                if ((mdExeLe32(p.source + e) & 1) == 0) {
                    add(e);
                }
                continue;
            }
            add(e);
            uint64_t info = w == 8 ? mdExeLe64(p.source + e + w) : mdExeLe32(p.source + e + w);
            if (rela && (w == 8 ? (info & 0xFFFFFFFFu) : (info & 0xFF)) == kElfRelative) {
                add(e + 2 * w);
            }
        }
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

bool mdPredictorStart(mdPredictor* p, const uint8_t* source, uint64_t sourceSize, bool* noMemory)
{
    *noMemory = false;
    p->source = source;
    p->sourceSize = sourceSize;
    p->referenceCount = 0;
    p->pieceCount = 0;
    if (!mdExeRead(source, sourceSize, &p->image)) {
        return false;
    }
    // Fresh pages: only the entries the list fills are touched.
    p->references = mdAllocZeroed<mdExeReference>(static_cast<size_t>(MD_PREDICT_MAX_REFERENCES));
    if (!p->references) {
        *noMemory = true;
        return false;
    }
    mdExeReferenceList list = {p->references.get(), MD_PREDICT_MAX_REFERENCES, 0, false, 0, false};
    mdExeListReferences(source, sourceSize, p->image, &list);
    uint64_t count = list.count;
    mdExeReference* items = p->references.get();
    for (uint64_t i = 0; i < count; ++i) {
        if (items[i].targetOffset == MD_EXE_NO_OFFSET) {
            items[i].targetOffset = anchorOf(p->image, items[i].target);
        }
    }
    addTableFields(*p, items, &count);
    std::sort(items, items + count, locationBefore);
    p->referenceCount = dropOverlaps(items, count);
    return p->referenceCount > 0;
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
        const mdExeReference& r = p.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        if (r.location >= at + n) {
            break;
        }
        uint8_t field[8];
        if (r.location < oldStart || r.location + width > matchEnd || !predictField(p, r, sourceShift, field)) {
            continue;
        }
        for (uint32_t k = 0; k < width; ++k) {
            uint64_t offset = r.location + k;
            if (offset >= at && offset < at + n) {
                bytes[offset - at] = field[k];
            }
        }
    }
}

void mdPredictWhole(const mdPredictor& p, uint8_t* out)
{
    std::memcpy(out, p.source, static_cast<size_t>(p.sourceSize));
    for (uint64_t i = 0; i < p.referenceCount; ++i) {
        const mdExeReference& r = p.references[i];
        int64_t sourceShift = 0;
        uint8_t field[8];
        if (shiftOf(p, r.location, &sourceShift) && predictField(p, r, sourceShift, field)) {
            std::memcpy(out + r.location, field, mdExeRefWidth(r.kind));
        }
    }
}
