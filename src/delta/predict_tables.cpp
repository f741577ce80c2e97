// The fields of an executable's tables that hold addresses, beside the references the reader
// lists (exe.h): relocation entries, symbol values, the unwind index and entries, the PE function
// table. Every length, count and encoding is checked against the file before it is used; a table
// this does not read is left out.
#include "delta/predict_tables.h"

#include "delta/exe_bytes.h"

uint64_t mdPredictAnchor(const mdExeImage& image, uint64_t address)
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

namespace {

constexpr uint64_t kElfRelative = 8;  // R_386_RELATIVE and R_X86_64_RELATIVE alike

// The references a list gathers beside mdExeListReferences's, while it has room.
struct ExtraFields {
    const mdPredictor* p;
    mdExeReference* items;
    uint64_t* count;
    uint64_t capacity;
};

// A field of width bytes at location that holds an address (a pointer), an offset from the unwind
// index's start, or a 4-byte distance from the field itself forwards (MD_REF_REL32) or back.
void addField(ExtraFields* x, uint64_t location, uint32_t width, mdExeRefKind kind)
{
    if (*x->count >= x->capacity) {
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
        uint64_t entry = value * MD_ELF64_SYMBOL_ENTRY;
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
        targetOffset = mdPredictAnchor(image, target);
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
        if (*x->count < x->capacity && *x->count > 0 && x->items[*x->count - 1].location == entry) {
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
    for (uint64_t at = first; at + 8 <= f.end && *x->count < x->capacity;) {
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

}  // namespace

void mdPredictTableFields(const mdPredictor& p, mdExeReference* items, uint64_t* count, uint64_t capacity)
{
    ExtraFields extra = {&p, items, count, capacity};
    addRelocationFields(&extra);
    addSymbolFields(&extra);
    addUnwindFields(&extra);
    addFrameFields(&extra);
    addFunctionTableFields(&extra);
}
