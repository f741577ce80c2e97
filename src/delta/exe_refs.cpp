// The references of an executable: relocated pointers read from its relocation tables, and the
// branches and RIP-relative operands of its code found by decoding one instruction after another;
// gathered in the caller's array (the lowest locations kept when it is full), sorted and freed of
// overlaps.
#include "delta/exe.h"

#include "delta/exe_bytes.h"
#include "delta/exe_x86.h"

namespace {

// PE base relocation types, taken from the top four bits of each 16-bit entry: a 32-bit pointer
// and a 64-bit pointer; every other type, padding included, is counted and skipped.
constexpr uint32_t kPeRelHighLow = 3;
constexpr uint32_t kPeRelDir64 = 10;
constexpr uint32_t kElfRelative = 8;  // R_386_RELATIVE and R_X86_64_RELATIVE alike

// Shared by the three table readers; entries runs across all tables, so the relocation cap holds
// for the whole file rather than per table.
struct RelocReader {
    const uint8_t* bytes;
    uint64_t size;
    const mdExeImage* image;
    void (*visit)(void* context, const mdExeRelocation& relocation);
    void* context;
    uint64_t entries;  // read so far, all tables together
};

// Counts an entry; false once MD_EXE_MAX_RELOCATIONS have been read.
bool count(RelocReader* r)
{
    // The first MD_EXE_MAX_RELOCATIONS calls return true; the next returns false, and the reader
    // that sees it stops with its table unfinished.
    return r->entries++ < MD_EXE_MAX_RELOCATIONS;
}

uint64_t widthMask(const mdExeImage& image, uint32_t width)
{
    // A 4-byte pointer wraps at 32 bits even in a 64-bit image; any other width wraps at the
    // image's address width.
    return width == 4 ? 0xFFFFFFFFu : mdExeAddressMask(image);
}

// A pointer of width bytes at address; its target is what it holds less base, or addend when set.
void emit(RelocReader* r, uint64_t address, uint32_t width, uint64_t base, const uint64_t* addend)
{
    uint64_t at = 0;
    // A pointer whose width bytes do not all lie in one section's file bytes is dropped without a
    // visit; this also keeps the read at `at` inside the file.
    if (!mdExeAddressToOffset(*r->image, address & mdExeAddressMask(*r->image), width, &at)) {
        return;
    }
    // Rela passes its addend; PE, Rel and RELR read the word stored at the location.
    uint64_t value = addend != nullptr ? *addend : width == 4 ? mdExeLe32(r->bytes + at) : mdExeLe64(r->bytes + at);
    // For PE, a stored 0x00401234 with ImageBase 0x00400000 gives target 0x1234; a value below the
    // base wraps at the width.
    r->visit(r->context, mdExeRelocation{at, width, (value - base) & widthMask(*r->image, width)});
}

bool readPeBase(RelocReader* r, const mdExeRelocTable& table)
{
    const uint8_t* p = r->bytes + table.fileOffset;
    // Each block is a 4-byte page address, a 4-byte block size counting this 8-byte header, then
    // 16-bit entries.
    for (uint64_t block = 0; table.size - block >= 8;) {
        uint64_t page = mdExeLe32(p + block);
        uint64_t blockSize = mdExeLe32(p + block + 4);
        // A size below 8 would not move block forward (0 would loop forever); one beyond what
        // remains would read past the table.
        if (blockSize < 8 || blockSize > table.size - block) {
            break;  // a damaged block ends the table
        }
        // Entries run only while two bytes remain in the block, so an odd block size leaves its
        // last byte unread.
        for (uint64_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
            if (!count(r)) {
                return false;
            }
            uint32_t entry = mdExeLe16(p + e);
            // Entry 0xA123 in the block for page 0x5000 is type 10, a 64-bit pointer at address
            // 0x5123.
            uint32_t type = entry >> 12;
            if (type == kPeRelHighLow || type == kPeRelDir64) {
                emit(r, page + (entry & 0xFFF), type == kPeRelDir64 ? 8 : 4, r->image->imageBase, nullptr);
            }
        }
        block += blockSize;
    }
    return true;
}

bool readElfRel(RelocReader* r, const mdExeRelocTable& table)
{
    const uint32_t w = r->image->addressBits / 8;
    const bool rela = table.format == MD_RELOC_ELF_RELA;
    // Rel entries are offset and info, Rela add the addend: 8 or 12 bytes in a 32-bit image, 16 or
    // 24 in a 64-bit one; a partial entry at the table's end is left unread.
    const uint64_t entrySize = (rela ? 3 : 2) * uint64_t(w);
    for (uint64_t e = 0; e + entrySize <= table.size; e += entrySize) {
        if (!count(r)) {
            return false;
        }
        const uint8_t* p = r->bytes + table.fileOffset + e;
        uint64_t offset = w == 8 ? mdExeLe64(p) : mdExeLe32(p);
        uint64_t info = w == 8 ? mdExeLe64(p + w) : mdExeLe32(p + w);
        // The type is the low 32 bits of info in ELF64 and the low 8 bits in ELF32; the symbol
        // index above it is not used.
        uint64_t type = w == 8 ? (info & 0xFFFFFFFFu) : (info & 0xFF);
        // A Rel entry's 0 here is never used, since nullptr goes to emit and the stored word is
        // read instead.
        uint64_t addend = !rela ? 0 : w == 8 ? mdExeLe64(p + 2 * w) : mdExeLe32(p + 2 * w);
        if (type == kElfRelative) {
            emit(r, offset, w, 0, rela ? &addend : nullptr);
        }
    }
    return true;
}

// Packed relative relocations: an even word is an address (relocated itself), an odd word a bitmap
// of the words that follow the last one named.
bool readElfRelr(RelocReader* r, const mdExeRelocTable& table)
{
    const uint32_t w = r->image->addressBits / 8;
    const uint32_t bits = 8 * w;
    uint64_t where = 0;
    for (uint64_t e = 0; e + w <= table.size; e += w) {
        if (!count(r)) {
            return false;
        }
        const uint8_t* p = r->bytes + table.fileOffset + e;
        uint64_t entry = w == 8 ? mdExeLe64(p) : mdExeLe32(p);
        // An even word is itself an address to relocate, and the next bitmap describes the words
        // that start right after it.
        if ((entry & 1) == 0) {
            emit(r, entry, w, 0, nullptr);
            where = entry + w;
            continue;
        }
        // Bits 1 and up name the words from where on. With 8-byte words, after the address 0x1000,
        // the bitmap 0xB sets bits 1 and 3, so 0x1008 and 0x1018 are emitted; where then moves 63
        // words on.
        for (uint32_t i = 0; i + 1 < bits; ++i) {
            if ((entry >> (i + 1)) & 1) {
                emit(r, where + uint64_t(i) * w, w, 0, nullptr);
            }
        }
        where += uint64_t(bits - 1) * w;
    }
    return true;
}

// ---- the list ----

// Order of candidates: by location; at one location a relocated pointer first.
bool before(const mdExeReference& a, const mdExeReference& b)
{
    bool aDecoded = a.kind == MD_REF_REL32 || a.kind == MD_REF_RIP32;
    bool bDecoded = b.kind == MD_REF_REL32 || b.kind == MD_REF_RIP32;
    // At one location a relocated pointer ranks first, so after sorting it comes first and
    // dropOverlaps keeps it.
    return a.location < b.location || (a.location == b.location && !aDecoded && bDecoded);
}

// The heap is a max-heap under before, so items[0] is the candidate that sorts last: the highest
// location, a decoded field rather than a pointer at a tie.
void siftDown(mdExeReference* heap, uint64_t count, uint64_t i)
{
    for (;;) {
        uint64_t largest = i;
        uint64_t left = 2 * i + 1;
        if (left < count && before(heap[largest], heap[left])) {
            largest = left;
        }
        if (left + 1 < count && before(heap[largest], heap[left + 1])) {
            largest = left + 1;
        }
        if (largest == i) {
            return;
        }
        mdExeReference t = heap[i];
        heap[i] = heap[largest];
        heap[largest] = t;
        i = largest;
    }
}

void siftUp(mdExeReference* heap, uint64_t i)
{
    while (i > 0 && before(heap[(i - 1) / 2], heap[i])) {
        mdExeReference t = heap[i];
        heap[i] = heap[(i - 1) / 2];
        heap[(i - 1) / 2] = t;
        i = (i - 1) / 2;
    }
}

// A max-heap of the lowest candidates while they are gathered; the limit falls to the lowest one
// left out.
void offer(mdExeReferenceList* list, const mdExeReference& candidate)
{
    if (list->count < list->capacity) {
        list->items[list->count] = candidate;
        siftUp(list->items, list->count++);
        return;
    }
    list->complete = false;
    // When full, the candidate either evicts the top or is itself left out; limit becomes the
    // lowest location left out. With capacity 2 holding 10 and 30, a candidate at 20 evicts 30 and
    // the limit becomes 30; a later one at 40 leaves it at 30.
    if (list->count != 0 && before(candidate, list->items[0])) {
        uint64_t dropped = list->items[0].location;
        list->limit = dropped < list->limit ? dropped : list->limit;
        list->items[0] = candidate;
        siftDown(list->items, list->count, 0);
    } else {
        list->limit = candidate.location < list->limit ? candidate.location : list->limit;
    }
}

struct Scan {
    const mdExeImage* image;
    mdExeReferenceList* list;
};

mdExeReference reference(const mdExeImage& image, uint64_t location, uint64_t target, mdExeRefKind kind)
{
    uint64_t targetOffset = MD_EXE_NO_OFFSET;
    // A target with no file bytes (bss, or outside every section) gets MD_EXE_NO_OFFSET.
    if (!mdExeAddressToOffset(image, target, 1, &targetOffset)) {
        targetOffset = MD_EXE_NO_OFFSET;
    }
    return mdExeReference{location, target, targetOffset, kind};
}

void offerRelocation(void* context, const mdExeRelocation& relocation)
{
    Scan* scan = static_cast<Scan*>(context);
    mdExeRefKind kind = relocation.width == 8 ? MD_REF_ABS64 : MD_REF_ABS32;
    offer(scan->list, reference(*scan->image, relocation.location, relocation.target, kind));
}

bool inSectionMemory(const mdExeImage& image, uint64_t address)
{
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        // Comparing the difference avoids the overflow that address + memorySize could cause.
        if (address >= image.sections[i].address && address - image.sections[i].address < image.sections[i].memorySize) {
            return true;
        }
    }
    return false;
}

void scanCode(const uint8_t* bytes, const mdExeRange& range, Scan* scan)
{
    const mdExeImage& image = *scan->image;
    const uint8_t* code = bytes + range.fileOffset;
    // A linear sweep: after a failed decode the scan moves one byte on and tries again.
    for (uint64_t at = 0; at < range.size;) {
        mdX86Instruction instruction;
        if (!mdX86Decode(code + at, range.size - at, image.code64, &instruction)) {
            ++at;  // no instruction here: data, or an opcode the decoder does not know
            continue;
        }
        if (instruction.field != MD_X86_NO_FIELD) {
            // The decoder took the four field bytes within range.size - at, so this read stays in
            // the range.
            int32_t displacement = static_cast<int32_t>(mdExeLe32(code + at + instruction.fieldAt));
            uint64_t next = range.address + at + instruction.length;
            // The displacement is sign-extended and added to the instruction's end. For example,
            // in 32-bit code a 5-byte call at 0x1000 with displacement 0xFFFFFFF0 targets 0x1005 -
            // 16 = 0xFF5.
            uint64_t target = (next + static_cast<uint64_t>(static_cast<int64_t>(displacement))) & mdExeAddressMask(image);
            if (inSectionMemory(image, target)) {
                mdExeRefKind kind = instruction.field == MD_X86_BRANCH32 ? MD_REF_REL32 : MD_REF_RIP32;
                offer(scan->list, reference(image, range.fileOffset + at + instruction.fieldAt, target, kind));
            }
        }
        at += instruction.length;
    }
}

void heapSort(mdExeReference* items, uint64_t count)
{
    // Each pass moves the top, which sorts last, to the end, leaving items ascending by location
    // with pointers ahead of decoded fields at ties.
    for (uint64_t end = count; end > 1; --end) {
        mdExeReference t = items[0];
        items[0] = items[end - 1];
        items[end - 1] = t;
        siftDown(items, end - 1, 0);
    }
}

// Sorted candidates to references that do not overlap: a relocated pointer wins over a decoded
// field it overlaps, otherwise the earlier one stays.
uint64_t dropOverlaps(mdExeReference* items, uint64_t count)
{
    uint64_t kept = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const mdExeReference& c = items[i];
        // There is no overlap when the candidate starts at or after the end of the last kept one.
        // A REL32 at 100 ends at 104, so an ABS64 at 102 overlaps it.
        if (kept == 0 || c.location >= items[kept - 1].location + mdExeRefWidth(items[kept - 1].kind)) {
            items[kept++] = c;
            continue;
        }
        bool lastDecoded = items[kept - 1].kind == MD_REF_REL32 || items[kept - 1].kind == MD_REF_RIP32;
        // The replacement starts no earlier than the field it replaces, so it cannot overlap
        // anything kept before that field.
        if (lastDecoded && (c.kind == MD_REF_ABS32 || c.kind == MD_REF_ABS64)) {
            items[kept - 1] = c;
        }
    }
    return kept;
}

}  // namespace

bool mdExeForEachRelocation(const uint8_t* bytes, uint64_t size, const mdExeImage& image,
                            void (*visit)(void* context, const mdExeRelocation& relocation), void* context)
{
    RelocReader reader{bytes, size, &image, visit, context, 0};
    for (uint32_t i = 0; i < image.relocTableCount; ++i) {
        const mdExeRelocTable& table = image.relocTables[i];
        // A table outside these bytes is skipped, so the readers' unchecked reads stay in the
        // file.
        if (!mdExeFits(size, table.fileOffset, table.size)) {
            continue;  // not a table mdExeRead made for these bytes
        }
        bool whole = table.format == MD_RELOC_PE_BASE    ? readPeBase(&reader, table)
                     : table.format == MD_RELOC_ELF_RELR ? readElfRelr(&reader, table)
                                                         : readElfRel(&reader, table);
        if (!whole) {
            return false;
        }
    }
    return true;
}

void mdExeListReferences(const uint8_t* bytes, uint64_t size, const mdExeImage& image, mdExeReferenceList* list)
{
    // Outputs are reset first, so a list can be filled again.
    list->count = 0;
    list->complete = true;
    list->limit = size;
    Scan scan{&image, list};
    list->relocsCapped = !mdExeForEachRelocation(bytes, size, image, offerRelocation, &scan);
    for (uint32_t i = 0; i < image.codeRangeCount; ++i) {
        if (mdExeFits(size, image.codeRanges[i].fileOffset, image.codeRanges[i].size)) {
            scanCode(bytes, image.codeRanges[i], &scan);
        }
    }
    heapSort(list->items, list->count);
    list->count = dropOverlaps(list->items, list->count);
    // A reference that reaches past limit could have lost to a candidate left out at limit, so
    // only those ending at or before it stay.
    while (!list->complete && list->count != 0 &&
           list->items[list->count - 1].location + mdExeRefWidth(list->items[list->count - 1].kind) > list->limit) {
        --list->count;
    }
}
