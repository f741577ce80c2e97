// libFuzzer target: the executable reader, its relocation tables, its instruction decoder and the
// list of references, on arbitrary bytes.
//
// Input: byte 0 chooses the capacity of the reference list (kCapacities), the rest is the file.
//
// Asserted: a file that is not read leaves no section behind; a read one has sections and code
// ranges inside the file (the ranges in file order, apart), relocation tables inside the file and
// relocations whose bytes are there; every decoded instruction is 1 to 15 bytes, its field inside
// it; the list of references is inside the file, sorted, without overlaps, within its capacity,
// exact up to its limit: the references of a list of the greatest capacity that end before that
// limit, no more and no less. The patch maker's list (predict.h: the tables of addresses, the
// unwind index and entries besides) is inside the file, sorted and without overlaps, and the file
// read with its references moved by a map of one shifted match keeps its length.
#include "fuzzutil.h"

#include "delta/exe.h"
#include "delta/exe_x86.h"
#include "delta/predict.h"

#include <cstring>
#include <vector>

namespace {

const uint64_t kCapacities[8] = {0, 1, 2, 3, 7, 64, 1000, 1 << 16};
const uint64_t kFull = 1 << 16;

void checkImage(const mdExeImage& image, uint64_t size)
{
    FZ_CHECK(image.sectionCount <= MD_EXE_MAX_SECTIONS && image.relocTableCount <= MD_EXE_MAX_RELOC_TABLES,
             "counts past their caps");
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const mdExeSection& s = image.sections[i];
        FZ_CHECK(s.fileSize == 0 || (s.fileOffset <= size && s.fileSize <= size - s.fileOffset),
                 "section %u out of the file", i);
        FZ_CHECK(s.memorySize >= s.fileSize, "section %u has fewer bytes in memory than in the file", i);
    }
    FZ_CHECK(image.codeRangeCount != 0, "an executable without code was read");
    uint64_t end = 0;
    for (uint32_t i = 0; i < image.codeRangeCount; ++i) {
        const mdExeRange& r = image.codeRanges[i];
        FZ_CHECK(r.size != 0 && r.fileOffset >= end && r.fileOffset <= size && r.size <= size - r.fileOffset,
                 "code range %u out of order or out of the file", i);
        end = r.fileOffset + r.size;
    }
    for (uint32_t i = 0; i < image.relocTableCount; ++i) {
        const mdExeRelocTable& t = image.relocTables[i];
        FZ_CHECK(t.fileOffset <= size && t.size <= size - t.fileOffset, "relocation table %u out of the file", i);
    }
    for (uint32_t i = 0; i < image.symbolTableCount; ++i) {
        const mdExeTable& t = image.symbolTables[i];
        FZ_CHECK(t.fileOffset <= size && t.size <= size - t.fileOffset, "symbol table %u out of the file", i);
    }
    const mdExeTable* tables[2] = {image.hasUnwindIndex ? &image.unwindIndex : nullptr,
                                   image.hasExceptionTable ? &image.exceptionTable : nullptr};
    for (const mdExeTable* t : tables) {
        FZ_CHECK(t == nullptr || (t->fileOffset <= size && t->size <= size - t->fileOffset), "a table out of the file");
    }
}

struct RelocCheck {
    uint64_t size;
    uint64_t count;
};

void checkRelocation(void* context, const mdExeRelocation& r)
{
    RelocCheck* check = static_cast<RelocCheck*>(context);
    FZ_CHECK((r.width == 4 || r.width == 8) && r.location <= check->size && r.width <= check->size - r.location,
             "relocation at %llu out of the file", static_cast<unsigned long long>(r.location));
    ++check->count;
}

void checkDecoder(const uint8_t* code, uint64_t size, bool mode64)
{
    for (uint64_t at = 0; at < size; ++at) {
        mdX86Instruction ins;
        if (mdX86Decode(code + at, size - at, mode64, &ins)) {
            FZ_CHECK(ins.length >= 1 && ins.length <= MD_X86_MAX_LENGTH && ins.length <= size - at, "length %u",
                     ins.length);
            FZ_CHECK(ins.field == MD_X86_NO_FIELD || ins.fieldAt + 4 <= ins.length, "field outside the instruction");
        } else {
            FZ_CHECK(ins.length == 0 && ins.field == MD_X86_NO_FIELD, "a failed decoding left an instruction");
        }
    }
}

void checkList(const mdExeReferenceList& list, uint64_t size)
{
    FZ_CHECK(list.count <= list.capacity, "more items than the capacity");
    FZ_CHECK(list.limit <= size && (!list.complete || list.limit == size), "limit %llu",
             static_cast<unsigned long long>(list.limit));
    uint64_t end = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
        const mdExeReference& r = list.items[i];
        uint32_t width = mdExeRefWidth(r.kind);
        FZ_CHECK(r.location >= end, "reference %llu overlaps or is out of order", static_cast<unsigned long long>(i));
        FZ_CHECK(r.location <= size && width <= size - r.location, "reference out of the file");
        FZ_CHECK(r.targetOffset == MD_EXE_NO_OFFSET || r.targetOffset < size, "target offset out of the file");
        end = r.location + width;
        FZ_CHECK(end <= list.limit, "a reference past the limit");
    }
}

bool same(const mdExeReference& a, const mdExeReference& b)
{
    return a.location == b.location && a.kind == b.kind && a.target == b.target && a.targetOffset == b.targetOffset;
}

// The patch maker's list of references of the file, and the file read with them moved.
void checkPredictor(const uint8_t* bytes, uint64_t size)
{
    static mdPredictor p;
    bool noMemory = false;
    if (!mdPredictorStart(&p, bytes, size, &noMemory)) {
        return;
    }
    uint64_t end = 0;
    for (uint64_t i = 0; i < p.referenceCount; ++i) {
        const mdPredictedField& r = p.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        FZ_CHECK(r.location >= end && r.location <= size && width <= size - r.location,
                 "predicted field %llu out of order or out of the file", static_cast<unsigned long long>(i));
        FZ_CHECK(r.targetOffset == MD_PREDICT_NO_TARGET || r.targetOffset < size, "target out of the file");
        end = r.location + width;
    }
    mdMatchSpan spans[2] = {{0, static_cast<uint32_t>(size / 2), 7}, {static_cast<uint32_t>(size / 2),
                                                                        static_cast<uint32_t>(size - size / 2), 0}};
    FZ_CHECK(mdPredictorMap(&p, spans, 2), "no memory for a map of two pieces");
    std::vector<uint8_t> moved(size);
    mdPredictWhole(p, moved.data());
    std::vector<uint8_t> piece(bytes, bytes + size);
    mdPredictBytes(p, 0, size, 5, 0, piece.data(), piece.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint64_t capacity = kCapacities[data[0] % 8];
    // The file in a block of its own, so that a read past its end is AddressSanitizer's to see.
    std::vector<uint8_t> file(data + 1, data + size);
    const uint8_t* bytes = file.empty() ? nullptr : file.data();
    static mdExeImage image;
    if (!mdExeRead(bytes, file.size(), &image)) {
        FZ_CHECK(image.format == MD_EXE_NONE && image.sectionCount == 0 && image.codeRangeCount == 0,
                 "a file not read left sections");
        checkDecoder(bytes, file.size() < 64 ? file.size() : 64, (data[0] & 8) != 0);
        return 0;
    }
    checkImage(image, file.size());
    RelocCheck relocs{file.size(), 0};
    mdExeForEachRelocation(bytes, file.size(), image, checkRelocation, &relocs);
    FZ_CHECK(relocs.count <= MD_EXE_MAX_RELOCATIONS, "relocations past their cap");
    for (uint32_t i = 0; i < image.codeRangeCount; ++i) {
        const mdExeRange& r = image.codeRanges[i];
        checkDecoder(bytes + r.fileOffset, r.size < 256 ? r.size : 256, image.code64);
    }

    // Two lists of the greatest capacity, held from run to run: 2 MB each, not to be had anew each time.
    static std::vector<mdExeReference> full(kFull);
    static std::vector<mdExeReference> items(kFull);
    mdExeReferenceList all{full.data(), kFull, 0, false, 0, false};
    mdExeListReferences(bytes, file.size(), image, &all);
    checkList(all, file.size());
    mdExeReferenceList some{items.data(), capacity, 0, false, 0, false};
    mdExeListReferences(bytes, file.size(), image, &some);
    checkList(some, file.size());
    if (all.complete) {
        // The list of the smaller capacity is the full one's up to its limit.
        uint64_t n = 0;
        while (n < all.count && all.items[n].location + mdExeRefWidth(all.items[n].kind) <= some.limit) {
            ++n;
        }
        FZ_CHECK(some.count == n, "%llu references up to the limit, %llu expected",
                 static_cast<unsigned long long>(some.count), static_cast<unsigned long long>(n));
        for (uint64_t i = 0; i < n; ++i) {
            FZ_CHECK(same(some.items[i], all.items[i]), "reference %llu differs", static_cast<unsigned long long>(i));
        }
        FZ_CHECK(!some.complete || some.count == all.count, "complete without every reference");
    }
    checkPredictor(bytes, file.size());
    return 0;
}
