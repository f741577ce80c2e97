// Executables: the instruction-length decoder, the PE and ELF reader, the relocation tables and the
// list of references, on small images built here byte by byte; damaged headers; and the reader on
// real programs of this machine when they are there.
#include "delta/exe.h"
#include "delta/exe_x86.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- building images ----

void put16(Bytes* b, uint64_t at, uint64_t v)
{
    // The buffer grows first, so a field can be written past its current end. Bytes skipped over
    // become zero, which lets the builders place headers at fixed offsets without sizing the
    // buffer ahead.
    if (b->size() < at + 2) {
        b->resize(at + 2);
    }
    // The low byte comes first: put16(b, 0x44, 0x14C) stores 0x4C at 0x44 and 0x01 at 0x45. Both
    // PE and these little-endian ELF files use that order.
    for (int i = 0; i < 2; ++i) {
        (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Writes a 32-bit value as two 16-bit halves, the low half at the lower address; any bits of v
// above 32 are dropped.
void put32(Bytes* b, uint64_t at, uint64_t v)
{
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, (v >> 16) & 0xFFFF);
}

// Writes a 64-bit value as two 32-bit halves, so put64(b, 0, 0x140000000) stores 00 00 00 40 01 00
// 00 00.
void put64(Bytes* b, uint64_t at, uint64_t v)
{
    put32(b, at, v & 0xFFFFFFFFu);
    put32(b, at + 4, v >> 32);
}

// Writes an ELF address or offset field, which is 8 bytes wide in ELF64 and 4 in ELF32. In the
// 32-bit case put32 drops the upper half of v.
void putWord(Bytes* b, uint64_t at, uint64_t v, bool is64)
{
    is64 ? put64(b, at, v) : put32(b, at, v);
}

// Copies the bytes to offset at and grows the buffer to at + size when needed; an empty vector
// still grows the buffer to at.
void putBytes(Bytes* b, uint64_t at, const Bytes& bytes)
{
    if (b->size() < at + bytes.size()) {
        b->resize(at + bytes.size());
    }
    if (!bytes.empty()) {  // an empty vector's data() may be null, which memcpy must not be given
        std::memcpy(b->data() + at, bytes.data(), bytes.size());
    }
}

// Spells an operand inline in the cat lists below, so le32(0x402000) gives 00 20 40 00.
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// Joins the parts in order, which places each operand right after its opcode bytes.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

constexpr uint32_t kCode = 0x60000020;  // CNT_CODE, MEM_EXECUTE, MEM_READ
constexpr uint32_t kData = 0xC0000040;  // INITIALIZED_DATA, MEM_READ, MEM_WRITE
constexpr uint32_t kBss = 0xC0000080;   // UNINITIALIZED_DATA, MEM_READ, MEM_WRITE

// One section-table entry. rva and virtualSize place the section in memory, rawAt and rawSize
// place it in the file, and bytes go to rawAt only when rawSize is not zero.
struct PeSection {
    uint32_t rva, rawAt, rawSize, virtualSize, characteristics;
    Bytes bytes;
};

// A PE image: DOS header, signature at 0x40, COFF header, optional header with 16 directories (the
// base relocation one set), the section table and the sections' bytes.
Bytes buildPe(bool pe64, uint64_t imageBase, const std::vector<PeSection>& sections, uint32_t relocRva,
              uint32_t relocSize)
{
    // Of the DOS header only the MZ mark and, at 0x3C, the offset of the PE signature are set; the
    // rest of its 0x40 bytes stay zero.
    Bytes b(0x40);
    b[0] = 'M';
    b[1] = 'Z';
    put32(&b, 0x3C, 0x40);
    putBytes(&b, 0x40, {'P', 'E', 0, 0});
    // These are the PE32 and PE32+ optional header sizes with 16 directories: 96 or 112 bytes of
    // fixed fields plus 16 entries of 8 bytes.
    const uint32_t optionalSize = pe64 ? 240 : 224;
    // The COFF header follows the signature. The machine field is at 0x44 (x86-64 for PE32+, i386
    // otherwise), the section count at 0x46 and the optional header size at 0x54.
    put16(&b, 0x44, pe64 ? 0x8664 : 0x14C);
    put16(&b, 0x46, sections.size());
    put16(&b, 0x54, optionalSize);
    // The optional header follows the 20-byte COFF header, at 0x44 + 20.
    const uint64_t opt = 0x58;
    b.resize(opt + optionalSize);
    put16(&b, opt, pe64 ? 0x20B : 0x10B);
    // The image base is 8 bytes at offset 24 in PE32+, but 4 bytes at offset 28 in PE32, where
    // BaseOfData takes offset 24.
    pe64 ? put64(&b, opt + 24, imageBase) : put32(&b, opt + 28, imageBase);
    put32(&b, opt + (pe64 ? 108 : 92), 16);
    // Directory 5 is the base relocation table, so its RVA is 5 * 8 = 40 bytes into the directory
    // array and its size is at 44. The other directories stay zero.
    put32(&b, opt + (pe64 ? 112 : 96) + 40, relocRva);
    put32(&b, opt + (pe64 ? 112 : 96) + 44, relocSize);
    // For PE32 the table starts at 0x58 + 224 = 0x138, the offset the damaged-header cases patch
    // to reach the .text entry.
    uint64_t table = opt + optionalSize;
    for (size_t i = 0; i < sections.size(); ++i) {
        const PeSection& s = sections[i];
        // Each entry is 40 bytes. The name stays zero, and the writes fill VirtualSize,
        // VirtualAddress, SizeOfRawData, PointerToRawData and Characteristics.
        uint64_t e = table + 40 * i;
        b.resize(e + 40);
        put32(&b, e + 8, s.virtualSize);
        put32(&b, e + 12, s.rva);
        put32(&b, e + 16, s.rawSize);
        put32(&b, e + 20, s.rawAt);
        put32(&b, e + 36, s.characteristics);
    }
    for (const PeSection& s : sections) {
        // A section without raw bytes, like .bss, adds nothing to the file. For the others the
        // file is padded to rawAt + rawSize, so the whole raw range is inside it even when bytes
        // is shorter.
        if (s.rawSize != 0) {
            b.resize(std::max<size_t>(b.size(), s.rawAt + s.rawSize));
            putBytes(&b, s.rawAt, s.bytes);
        }
    }
    return b;
}

// size is written apart from bytes, so a section such as .bss can declare a size with nothing in
// the file.
struct ElfSection {
    uint32_t type;
    uint64_t flags, address, offset, size, entrySize;
    Bytes bytes;
};
// type and flags are written as given. offset and fileSize locate the segment's bytes in the file,
// and address and memorySize locate it in memory.
struct ElfSegment {
    uint32_t type, flags;
    uint64_t offset, address, fileSize, memorySize;
};

// The ELF section flags SHF_ALLOC, SHF_EXECINSTR and SHF_WRITE.
constexpr uint64_t kAlloc = 2;
constexpr uint64_t kExec = 4;
constexpr uint64_t kWrite = 1;

// An ELF file: the header, the program headers after it, the sections' bytes at their offsets and
// the section header table at the end (a null section first), when there are sections.
Bytes buildElf(bool is64, uint16_t machine, uint16_t type, const std::vector<ElfSection>& sections,
               const std::vector<ElfSegment>& segments, const std::vector<std::pair<uint64_t, Bytes>>& blobs = {})
{
    const uint64_t w = is64 ? 8 : 4;
    const uint64_t headerSize = is64 ? 64 : 52, phSize = is64 ? 56 : 32, shSize = is64 ? 64 : 40;
    Bytes b(headerSize);
    // The identification bytes are the magic, class 2 for 64-bit or 1 for 32-bit, data 1 for
    // little-endian, and version 1.
    putBytes(&b, 0, {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1), 1, 1});
    // The callers pass e_type 2 for an executable or 3 for a shared object, and e_machine 62 for
    // x86-64 or 3 for i386.
    put16(&b, 16, type);
    put16(&b, 18, machine);
    put32(&b, 20, 1);
    const uint64_t f = 24 + w;  // e_phoff
    // With no segments e_phoff stays zero; otherwise the program headers start right after the ELF
    // header.
    if (!segments.empty()) {
        putWord(&b, f, headerSize, is64);
    }
    // After e_flags (4 bytes at f + 2w) come e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum
    // and e_shstrndx, 2 bytes each. e_ehsize and e_shstrndx stay zero.
    put16(&b, f + 2 * w + 6, phSize);
    put16(&b, f + 2 * w + 8, segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const ElfSegment& s = segments[i];
        // The third program header of an ELF64 file lands at 0x40 + 2 * 56 = 0xB0, the one the
        // damaged-header cases patch.
        uint64_t p = headerSize + i * phSize;
        b.resize(p + phSize);
        put32(&b, p, s.type);
        // ELF64 puts p_flags second, at 4, while ELF32 puts it last, at 24. p_paddr stays zero in
        // both layouts.
        put32(&b, p + (is64 ? 4 : 24), s.flags);
        putWord(&b, p + (is64 ? 8 : 4), s.offset, is64);
        putWord(&b, p + (is64 ? 16 : 8), s.address, is64);
        putWord(&b, p + (is64 ? 32 : 16), s.fileSize, is64);
        putWord(&b, p + (is64 ? 40 : 20), s.memorySize, is64);
    }
    // Section bytes and blobs are written after the program headers. Blobs give a file without
    // sections bytes at chosen offsets.
    for (const ElfSection& s : sections) {
        putBytes(&b, s.offset, s.bytes);
    }
    for (const auto& blob : blobs) {
        putBytes(&b, blob.first, blob.second);
    }
    if (!sections.empty()) {
        // The table starts at the next multiple of 16 after every byte written so far. In
        // elf64Image the last section ends at 0x404, so the table sits at 0x410.
        uint64_t table = (b.size() + 15) & ~uint64_t(15);
        putWord(&b, f + w, table, is64);
        put16(&b, f + 2 * w + 10, shSize);
        // The count includes the all-zero null header at index 0, so section i of the list becomes
        // header i + 1.
        put16(&b, f + 2 * w + 12, sections.size() + 1);
        b.resize(table + shSize * (sections.size() + 1));
        for (size_t i = 0; i < sections.size(); ++i) {
            const ElfSection& s = sections[i];
            uint64_t h = table + shSize * (i + 1);
            // sh_name, sh_link, sh_info and sh_addralign stay zero. The address, offset and size
            // fields follow sh_flags w bytes apart, and sh_entsize is at 16 + 5w.
            put32(&b, h + 4, s.type);
            putWord(&b, h + 8, s.flags, is64);
            putWord(&b, h + 8 + w, s.address, is64);
            putWord(&b, h + 8 + 2 * w, s.offset, is64);
            putWord(&b, h + 8 + 3 * w, s.size, is64);
            putWord(&b, h + 16 + 5 * w, s.entrySize, is64);
        }
    }
    return b;
}

// ---- reading them back ----

std::string describe(const mdExeSection& s)
{
    char text[160];
    // Hex without a 0x prefix, so an expected line reads "file 200+40 at 1000+40 code".
    std::snprintf(text, sizeof text, "file %llx+%llx at %llx+%llx%s", (unsigned long long)s.fileOffset,
                  (unsigned long long)s.fileSize, (unsigned long long)s.address, (unsigned long long)s.memorySize,
                  s.code ? " code" : "");
    return text;
}

std::vector<std::string> sectionsOf(const mdExeImage& image)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        out.push_back(describe(image.sections[i]));
    }
    return out;
}

std::vector<std::string> codeRangesOf(const mdExeImage& image)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < image.codeRangeCount; ++i) {
        const mdExeRange& r = image.codeRanges[i];
        char text[100];
        std::snprintf(text, sizeof text, "file %llx+%llx at %llx", (unsigned long long)r.fileOffset,
                      (unsigned long long)r.size, (unsigned long long)r.address);
        out.push_back(text);
    }
    return out;
}

std::vector<std::string> relocationsOf(const Bytes& b, const mdExeImage& image)
{
    std::vector<std::string> out;
    // A lambda without captures converts to a plain function pointer, so the output vector travels
    // through the context pointer instead.
    auto visit = [](void* context, const mdExeRelocation& r) {
        char text[100];
        std::snprintf(text, sizeof text, "%llx/%u -> %llx", (unsigned long long)r.location, r.width,
                      (unsigned long long)r.target);
        static_cast<std::vector<std::string>*>(context)->push_back(text);
    };
    EXPECT_TRUE(mdExeForEachRelocation(b.data(), b.size(), image, visit, &out));
    return out;
}

std::string describe(const mdExeReference& r)
{
    // This array is indexed by r.kind, so its names must follow the order of the reference kinds,
    // the same order RealPrograms counts in kinds[0] to kinds[3].
    static const char* const kinds[] = {"rel32", "rip32", "abs32", "abs64"};
    char text[120];
    // A target without file bytes, such as one in .bss, carries MD_EXE_NO_OFFSET.
    if (r.targetOffset == MD_EXE_NO_OFFSET) {
        std::snprintf(text, sizeof text, "%llx %s %llx (no bytes)", (unsigned long long)r.location, kinds[r.kind],
                      (unsigned long long)r.target);
    } else {
        std::snprintf(text, sizeof text, "%llx %s %llx @%llx", (unsigned long long)r.location, kinds[r.kind],
                      (unsigned long long)r.target, (unsigned long long)r.targetOffset);
    }
    return text;
}

// The invariants every list keeps: inside the file, sorted, no overlap, within the capacity, and
// nothing past the limit.
void expectSound(const mdExeReferenceList& list, uint64_t fileSize)
{
    // This check is fatal and comes first, because the loop below reads items up to count.
    ASSERT_LE(list.count, list.capacity);
    EXPECT_LE(list.limit, fileSize);
    EXPECT_TRUE(!list.complete || list.limit == fileSize);
    // end is where the previous reference stops. Each location at or past it means the list is
    // sorted and without overlap: a rel32 at 0x201 ends at 0x205, so the next may start at 0x205
    // at the earliest.
    uint64_t end = 0;
    for (uint64_t i = 0; i < list.count; ++i) {
        const mdExeReference& r = list.items[i];
        EXPECT_GE(r.location, end) << describe(r);
        end = r.location + mdExeRefWidth(r.kind);
        EXPECT_LE(end, list.limit) << describe(r);
        EXPECT_TRUE(r.targetOffset == MD_EXE_NO_OFFSET || r.targetOffset < fileSize) << describe(r);
    }
}

std::vector<std::string> referencesOf(const Bytes& b, const mdExeImage& image, uint64_t capacity = 1000,
                                      mdExeReferenceList* result = nullptr)
{
    // list points into this vector. With capacity 0 the vector is empty, so expectSound then
    // requires a count of 0.
    std::vector<mdExeReference> items(capacity);
    // The braces follow the declaration order of mdExeReferenceList: the buffer, its capacity, and
    // zero or false for the fields mdExeListReferences sets.
    mdExeReferenceList list{items.data(), capacity, 0, false, 0, false};
    mdExeListReferences(b.data(), b.size(), image, &list);
    expectSound(list, b.size());
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list.count; ++i) {
        out.push_back(describe(list.items[i]));
    }
    // The caller gets count, complete and limit. items is cleared because it points into the local
    // vector, which is freed on return.
    if (result != nullptr) {
        *result = list;
        result->items = nullptr;
    }
    return out;
}

using Lines = std::vector<std::string>;

// ---- the decoder ----

struct DecodeCase {
    // bytes is the whole input, so a case shorter than its instruction must fail to decode.
    bool mode64;
    Bytes bytes;
    uint32_t length;  // 0: not decoded
    // Cases without a pointer field expect MD_X86_NO_FIELD and a fieldAt of 0.
    mdX86FieldKind field;
    uint32_t fieldAt;
};

TEST(ExeDecoder, LengthsAndFields)
{
    // The value of d4 only fills a 32-bit displacement or immediate; lengths do not depend on it.
    const Bytes d4 = {0x11, 0x22, 0x33, 0x44};
    // Worked pair: in 32-bit mode 0x66 before E8 makes a 4-byte call with a rel16, giving no
    // field. In 64-bit mode the same prefix leaves a rel32, so the length is 6 and the field is at
    // 2.
    const DecodeCase cases[] = {
        {false, cat({{0xE8}, d4}), 5, MD_X86_BRANCH32, 1},                  // call rel32
        {false, {0x66, 0xE8, 0x34, 0x12}, 4, MD_X86_NO_FIELD, 0},           // call rel16
        {true, cat({{0x66, 0xE8}, d4}), 6, MD_X86_BRANCH32, 2},             // 64-bit: rel32 whatever 66
        {true, cat({{0xE9}, d4}), 5, MD_X86_BRANCH32, 1},                   // jmp rel32
        {true, cat({{0x0F, 0x8C}, d4}), 6, MD_X86_BRANCH32, 2},             // jl rel32
        {false, {0x66, 0x0F, 0x8C, 0x12, 0x34}, 5, MD_X86_NO_FIELD, 0},     // jl rel16
        {true, {0xEB, 0x10}, 2, MD_X86_NO_FIELD, 0},                        // jmp rel8
        {true, cat({{0x48, 0x8B, 0x05}, d4}), 7, MD_X86_RIP32, 3},          // mov rax,[rip+d]
        {false, cat({{0x8B, 0x05}, d4}), 6, MD_X86_NO_FIELD, 0},            // mov eax,[abs32]
        {true, cat({{0xC7, 0x05}, d4, d4}), 10, MD_X86_RIP32, 2},           // mov dword [rip+d], imm32
        {true, cat({{0x66, 0xC7, 0x05}, d4, {1, 2}}), 9, MD_X86_RIP32, 3},  // mov word [rip+d], imm16
        {true, cat({{0x48, 0xC7, 0x05}, d4, d4}), 11, MD_X86_RIP32, 3},     // REX.W: still imm32
        {true, cat({{0x67, 0x8B, 0x05}, d4}), 7, MD_X86_NO_FIELD, 0},       // EIP-relative: not listed
        {true, cat({{0xFF, 0x25}, d4}), 6, MD_X86_RIP32, 2},                // jmp [rip+d]
        {true, cat({{0x48, 0xB8}, d4, d4}), 10, MD_X86_NO_FIELD, 0},        // mov rax, imm64
        {false, cat({{0xB8}, d4}), 5, MD_X86_NO_FIELD, 0},
        {false, {0x66, 0xB8, 1, 2}, 4, MD_X86_NO_FIELD, 0},
        {true, {0x48, 0x66, 0xB8, 1, 2}, 5, MD_X86_NO_FIELD, 0},            // REX before 66: ignored
        {true, {0x41, 0xFF, 0x24, 0x24}, 4, MD_X86_NO_FIELD, 0},            // jmp [r12]: SIB
        {false, cat({{0x8B, 0x04, 0x25}, d4}), 7, MD_X86_NO_FIELD, 0},      // SIB without base: disp32
        {false, {0x8B, 0x44, 0x24, 0x08}, 4, MD_X86_NO_FIELD, 0},           // [esp+8]
        {false, {0x67, 0x8B, 0x06, 0x34, 0x12}, 5, MD_X86_NO_FIELD, 0},     // 16-bit address [disp16]
        {true, {0xC5, 0xF8, 0x77}, 3, MD_X86_NO_FIELD, 0},                  // vzeroupper
        {true, {0xC4, 0xE3, 0x7D, 0x18, 0xC1, 0x01}, 6, MD_X86_NO_FIELD, 0},  // vinsertf128 ..., 1
        {true, cat({{0xC4, 0xE2, 0x79, 0x18, 0x05}, d4}), 9, MD_X86_RIP32, 5},  // vbroadcastss xmm0,[rip+d]
        {true, cat({{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x05}, d4}), 10, MD_X86_RIP32, 6},  // vmovups zmm0,[rip+d]
        {false, {0xC4, 0x00}, 2, MD_X86_NO_FIELD, 0},                       // 32-bit: LES eax,[eax]
        {false, {0xC5, 0xF8, 0x77}, 3, MD_X86_NO_FIELD, 0},                 // 32-bit: VEX after all
        {true, {0xF6, 0xC0, 0x01}, 3, MD_X86_NO_FIELD, 0},                  // test al, 1
        {true, {0xF6, 0xD0}, 2, MD_X86_NO_FIELD, 0},                        // not al
        {true, cat({{0xF7, 0xC0}, d4}), 6, MD_X86_NO_FIELD, 0},             // test eax, imm32
        {true, {0x66, 0xF7, 0xC0, 1, 2}, 5, MD_X86_NO_FIELD, 0},
        {true, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6, MD_X86_NO_FIELD, 0},  // palignr
        {true, {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5, MD_X86_NO_FIELD, 0},      // pshufb
        {true, {0xF3, 0x0F, 0x1E, 0xFA}, 4, MD_X86_NO_FIELD, 0},            // endbr64
        {true, {0x0F, 0x0B}, 2, MD_X86_NO_FIELD, 0},                        // ud2
        {true, {0xC8, 0x10, 0x00, 0x01}, 4, MD_X86_NO_FIELD, 0},            // enter
        {false, cat({{0x9A}, d4, {0, 0}}), 7, MD_X86_NO_FIELD, 0},          // call far
        {true, cat({{0x9A}, d4, {0, 0}}), 0, MD_X86_NO_FIELD, 0},           // no far call in 64-bit mode
        {true, cat({{0xA1}, d4, d4}), 9, MD_X86_NO_FIELD, 0},               // mov eax, [moffs64]
        {true, cat({{0x67, 0xA1}, d4}), 6, MD_X86_NO_FIELD, 0},
        {false, cat({{0xA1}, d4}), 5, MD_X86_NO_FIELD, 0},
        {false, {0x40}, 1, MD_X86_NO_FIELD, 0},                             // inc eax
        {true, {0x40}, 0, MD_X86_NO_FIELD, 0},                              // a REX alone
        {false, {0xE8, 0, 0}, 0, MD_X86_NO_FIELD, 0},                       // cut short
        {true, {0x0F, 0x04}, 0, MD_X86_NO_FIELD, 0},                        // no such opcode
        {true, Bytes(14, 0x66), 0, MD_X86_NO_FIELD, 0},                     // prefixes only
        {true, cat({Bytes(14, 0x66), {0x90}}), 15, MD_X86_NO_FIELD, 0},     // 15 bytes: the most
        {true, cat({Bytes(15, 0x66), {0x90}}), 0, MD_X86_NO_FIELD, 0},      // 16: too long
    };
    for (const DecodeCase& c : cases) {
        // out is not initialized, yet failed cases expect length 0, no field and fieldAt 0, so
        // mdX86Decode must set all three even when it returns false.
        mdX86Instruction out;
        bool decoded = mdX86Decode(c.bytes.data(), c.bytes.size(), c.mode64, &out);
        std::string name = (c.mode64 ? "64: " : "32: ") + ::testing::PrintToString(c.bytes);
        EXPECT_EQ(decoded, c.length != 0) << name;
        EXPECT_EQ(out.length, c.length) << name;
        EXPECT_EQ(out.field, c.field) << name;
        EXPECT_EQ(out.fieldAt, c.fieldAt) << name;
    }
}

// ---- the images ----

// A PE32 image: .text with branches (one out of the image, one of 16 bits, one hidden in an
// immediate) and an absolute operand, .data with a pointer, .bss, and .reloc.
Bytes pe32Image()
{
    // A target is the instruction's end plus its signed displacement. The call at 1000 ends at
    // 1005, and 0x1005 + 0x1B = 0x1020; the je ends at 100B, and 0x100B - 11 = 0x1000.
    Bytes text = cat({{0xE8}, le32(0x1B),                     // 1000: call 1020
                      {0x0F, 0x84}, le32(0xFFFFFFF5),          // 1005: je 1000
                      {0xA1}, le32(0x402000),                  // 100B: mov eax, [402000] (relocated)
                      {0xE9}, le32(0x1FFB),                    // 1010: jmp 3010 (.bss)
                      {0xE8}, le32(0x900000 - 0x101A),         // 1015: call outside the image
                      {0xB8, 0xE8, 0x10, 0x00, 0x00},          // 101A: mov eax, 10E8: an E8 inside
                      {0xC3},                                  // 101F: ret
                      {0x66, 0xE8, 0x34, 0x12, 0xC3}});        // 1020: call rel16, ret
    Bytes data = cat({le32(0), le32(0x401010)});
    // Each block is a page rva, a block size of 12 (8 header bytes plus two 2-byte entries) and
    // the entries. An entry's top 4 bits are the type: 0x300C is HIGHLOW at 1000 + C, and 0x0000
    // is padding.
    Bytes reloc = cat({le32(0x1000), le32(12), {0x0C, 0x30, 0x00, 0x00},            // HIGHLOW 100C, padding
                       le32(0x2000), le32(12), {0x04, 0x30, 0xFE, 0x3F}});          // 2004, 2FFE (no bytes)
    // .text has 0x200 raw bytes but a virtual size of 0x40, and .bss has no raw bytes.
    return buildPe(false, 0x400000,
                   {{0x1000, 0x200, 0x200, 0x40, kCode, text},
                    {0x2000, 0x400, 0x200, 0x10, kData, data},
                    {0x3000, 0, 0, 0x100, kBss, {}},
                    {0x4000, 0x600, 0x200, 0x18, kData, reloc}},
                   0x4000, 24);
}

TEST(ExeImage, Pe32)
{
    Bytes b = pe32Image();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    EXPECT_EQ(image.format, MD_EXE_PE32);
    EXPECT_FALSE(image.code64);
    EXPECT_EQ(image.imageBase, 0x400000u);
    // The virtual size, smaller than the raw size here, bounds each section's file bytes: 0x40 for
    // .text.
    EXPECT_EQ(sectionsOf(image), (Lines{"file 200+40 at 1000+40 code", "file 400+10 at 2000+10",
                                        "file 0+0 at 3000+100", "file 600+18 at 4000+18"}));
    EXPECT_EQ(codeRangesOf(image), Lines{"file 200+40 at 1000"});
    // Locations are file offsets and targets are addresses less the image base. The word at rva
    // 100C (file 20C) holds 402000, which gives 2000. 2FFE has no file bytes in .data and is not
    // reported.
    EXPECT_EQ(relocationsOf(b, image), (Lines{"20c/4 -> 2000", "404/4 -> 1010"}));
    // The call out of the image at 1015, the 16-bit call at 1020 and the E8 inside the immediate
    // at 101B give nothing. The mov at 100B is listed only from its relocation.
    EXPECT_EQ(referencesOf(b, image), (Lines{"201 rel32 1020 @220", "207 rel32 1000 @200", "20c abs32 2000 @400",
                                             "211 rel32 3010 (no bytes)", "404 abs32 1010 @210"}));
}

// A PE32+ image: RIP-relative operands (one before an immediate, one in a VEX instruction, one
// EIP-relative that is left out), a call, a relocated imm64 and a relocated pointer in .data.
Bytes pe64Image()
{
    // RIP-relative targets count from the end of the whole instruction. The lea ends at 1007, and
    // 0x1007 + 0x1001 = 0x2008. The mov at 1007 has a 4-byte immediate after its displacement, so
    // it ends at 1011, and 0x1011 + 0xFEF = 0x2000.
    Bytes text = cat({{0x48, 0x8D, 0x05}, le32(0x1001),                     // 1000: lea rax, [2008]
                      {0xC7, 0x05}, le32(0xFEF), le32(0x12345678),           // 1007: mov dword [2000], imm
                      {0xE8}, le32(0xFFFFFFEA),                              // 1011: call 1000
                      {0x48, 0xB8}, le32(0x40002000), le32(1),               // 1016: mov rax, 140002000
                      {0x67, 0x8B, 0x05}, le32(0xFD9),                       // 1020: mov eax, [eip+d]
                      {0xC4, 0xE2, 0x79, 0x18, 0x05}, le32(0xFD0)});        // 1027: vbroadcastss xmm0, [2000]
    Bytes data = cat({le32(0), le32(0), le32(0x40001000), le32(1)});
    // Entries 0xA018 and 0xA008 are type 10, DIR64. They fall at 1018, the imm64 of the mov rax,
    // and at 2008, where .data holds the image base plus 1000.
    Bytes reloc = cat({le32(0x1000), le32(12), {0x18, 0xA0, 0x00, 0x00}, le32(0x2000), le32(12), {0x08, 0xA0, 0, 0}});
    return buildPe(true, 0x140000000,
                   {{0x1000, 0x200, 0x200, 0x30, kCode, text},
                    {0x2000, 0x400, 0x200, 0x10, kData, data},
                    {0x3000, 0x600, 0x200, 0x18, kData, reloc}},
                   0x3000, 24);
}

TEST(ExeImage, Pe64)
{
    Bytes b = pe64Image();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    EXPECT_EQ(image.format, MD_EXE_PE64);
    EXPECT_TRUE(image.code64);
    EXPECT_EQ(image.imageBase, 0x140000000u);
    EXPECT_EQ(sectionsOf(image),
              (Lines{"file 200+30 at 1000+30 code", "file 400+10 at 2000+10", "file 600+18 at 3000+18"}));
    EXPECT_EQ(relocationsOf(b, image), (Lines{"218/8 -> 2000", "408/8 -> 1000"}));
    // The EIP-relative mov at 1020 is left out. The vbroadcastss field is 5 bytes in, at 102C
    // (file 22C), and 0x1030 + 0xFD0 = 0x2000.
    EXPECT_EQ(referencesOf(b, image), (Lines{"203 rip32 2008 @408", "209 rip32 2000 @400", "212 rel32 1000 @200",
                                             "218 abs64 2000 @400", "22c rip32 2000 @400", "408 abs64 1000 @200"}));
}

// An ELF64 shared object: .text, .data, .bss, .rela.dyn (two relative entries and a GLOB_DAT one)
// and a section that is not allocated.
Bytes elf64Image()
{
    // The targets work out as 0x1005 + 0xB = 0x1010, 0x100C + 0xFFC = 0x2008, 0x1012 + 0x101E =
    // 0x2030 in .bss, and 0x1018 + 0xFF8 = 0x2010.
    Bytes text = cat({{0xE8}, le32(0xB),                        // 1000: call 1010
                      {0x48, 0x8B, 0x05}, le32(0xFFC),         // 1005: mov rax, [2008]
                      {0x0F, 0x85}, le32(0x101E),              // 100C: jne 2030 (.bss)
                      {0xFF, 0x25}, le32(0xFF8),               // 1012: jmp [2010]
                      {0xC3}});
    // Each Elf64_Rela entry is 24 bytes: offset, info and addend. Info 8 is R_X86_64_RELATIVE,
    // whose addend is the target; 5 << 32 | 6 is R_X86_64_GLOB_DAT on symbol 5.
    Bytes rela;
    for (uint64_t v : {uint64_t(0x2000), uint64_t(8), uint64_t(0x1000), uint64_t(0x2018), (uint64_t(5) << 32) | 6,
                       uint64_t(0), uint64_t(0x2008), uint64_t(8), uint64_t(0x2020)}) {
        put64(&rela, rela.size(), v);
    }
    return buildElf(true, 62, 3,
                    {{1, kAlloc | kExec, 0x1000, 0x100, 0x20, 0, text},
                     {1, kAlloc | kWrite, 0x2000, 0x200, 0x20, 0, Bytes(0x20)},
                     {8, kAlloc | kWrite, 0x2020, 0x220, 0x40, 0, {}},
                     {4, kAlloc, 0x300, 0x300, rela.size(), 24, rela},
                     {1, 0, 0, 0x400, 4, 0, {'G', 'C', 'C', 0}}},
                    {});
}

TEST(ExeImage, Elf64)
{
    Bytes b = elf64Image();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    EXPECT_EQ(image.format, MD_EXE_ELF64);
    EXPECT_TRUE(image.code64);
    // The section without SHF_ALLOC at 0x400 is not listed. .bss keeps its file offset 220 with no
    // file bytes.
    EXPECT_EQ(sectionsOf(image), (Lines{"file 100+20 at 1000+20 code", "file 200+20 at 2000+20",
                                        "file 220+0 at 2020+40", "file 300+48 at 300+48"}));
    EXPECT_EQ(codeRangesOf(image), Lines{"file 100+20 at 1000"});
    // Only the two relative entries are reported; the GLOB_DAT entry at 2018 is absent.
    EXPECT_EQ(relocationsOf(b, image), (Lines{"200/8 -> 1000", "208/8 -> 2020"}));
    EXPECT_EQ(referencesOf(b, image), (Lines{"101 rel32 1010 @110", "108 rip32 2008 @208", "10e rel32 2030 (no bytes)",
                                             "114 rip32 2010 @210", "200 abs64 1000 @100", "208 abs64 2020 (no bytes)"}));
}

// An ELF32 program for i386: a call and a 16-bit jcc; .rel.dyn with a relative entry (its addend
// the word at the location) and an R_386_32 one.
Bytes elf32Image()
{
    // The call ends at 8049005 and jumps 3 ahead, to 8049008. The 66 0F 84 after it is a 16-bit
    // jcc, which gives no reference.
    Bytes text = cat({{0xE8}, le32(3), {0x66, 0x0F, 0x84, 0x12, 0x34, 0xC3}});
    Bytes data = cat({le32(0), le32(0x8049005)});
    // Each Elf32_Rel entry is 8 bytes: offset and info. Info 8 is R_386_RELATIVE, whose addend is
    // read from the word at 804A004; 0x101 is R_386_32 on symbol 1 and is not reported.
    Bytes rel = cat({le32(0x804A004), le32(8), le32(0x804A000), le32(0x101)});
    return buildElf(false, 3, 2,
                    {{1, kAlloc | kExec, 0x8049000, 0x100, 0x10, 0, text},
                     {1, kAlloc | kWrite, 0x804A000, 0x200, 8, 0, data},
                     {9, kAlloc, 0x8048300, 0x300, 16, 8, rel}},
                    {});
}

TEST(ExeImage, Elf32)
{
    Bytes b = elf32Image();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    EXPECT_EQ(image.format, MD_EXE_ELF32);
    EXPECT_FALSE(image.code64);
    EXPECT_EQ(codeRangesOf(image), Lines{"file 100+10 at 8049000"});
    EXPECT_EQ(relocationsOf(b, image), Lines{"204/4 -> 8049005"});
    EXPECT_EQ(referencesOf(b, image), (Lines{"101 rel32 8049008 @108", "204 abs32 8049005 @105"}));
    uint64_t offset = 0;
    uint64_t address = 0;
    // 804A004 is 4 bytes into .data at file 200, so it maps to 204. From 804A005 a width of 4
    // would run to 804A009, past .data's 8 bytes.
    EXPECT_TRUE(mdExeAddressToOffset(image, 0x804A004, 4, &offset));
    EXPECT_EQ(offset, 0x204u);
    EXPECT_FALSE(mdExeAddressToOffset(image, 0x804A005, 4, &offset));  // one byte past .data
    // Offset 10F is the last byte of .text (file 100+10). Offset 110 is one past it.
    EXPECT_TRUE(mdExeOffsetToAddress(image, 0x10F, &address));
    EXPECT_EQ(address, 0x804910Fu - 0x100u);
    EXPECT_FALSE(mdExeOffsetToAddress(image, 0x110, &address));
}

// An ELF64 file without section headers: two loadable segments, the second with memory past its
// file bytes, and a dynamic segment that names a packed relative relocation table.
Bytes elfSegmentsImage()
{
    Bytes code = cat({{0xE8}, le32(0xFFFFFFFB), {0xC3}});  // 100: call 100
    // The pointers sit at 1200, 1208 and 1218. The RELR table is at 1240 and the dynamic array at
    // 1280, inside .data at address 1200.
    Bytes data;
    put64(&data, 0x00, 0x100);
    put64(&data, 0x08, 0x1300);
    put64(&data, 0x18, 0x1234);
    // In RELR an even word is an address, and a following word with its low bit set is a bitmap.
    // Bit n marks the address entry plus 8 + (n - 1) * 8, so bits 1 and 3 give 1208 and 1218.
    put64(&data, 0x40, 0x1200);                      // RELR: 1200
    put64(&data, 0x48, 1 | 1 << 1 | 1 << 3);          // then 1208 and 1218
    for (uint64_t v : {36, 0x1240, 35, 16, 37, 8, 0, 0}) {  // DT_RELR, DT_RELRSZ, DT_RELRENT, DT_NULL
        // The first entry lands at offset 0x80 of data, address 1280, where the PT_DYNAMIC segment
        // points. The later ones are appended, since data has grown past 0x80 by then.
        put64(&data, data.size() < 0x80 ? 0x80 : data.size(), v);
    }
    // Two PT_LOAD segments (flags 5 and 6) and a PT_DYNAMIC one; the second load has 0x100 file
    // bytes but 0x200 of memory. The one-byte blob at 2FF pads the file to 0x300, so that
    // segment's file bytes all exist.
    return buildElf(true, 62, 3, {},
                    {{1, 5, 0x100, 0x100, 0x100, 0x100},
                     {1, 6, 0x200, 0x1200, 0x100, 0x200},
                     {2, 6, 0x280, 0x1280, 0x40, 0x40}},
                    {{0x100, code}, {0x200, data}, {0x2FF, {0}}});
}

TEST(ExeImage, ElfSegmentsOnly)
{
    Bytes b = elfSegmentsImage();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    // With no section headers, each loadable segment becomes a section and the executable one is
    // code; the dynamic segment adds none.
    EXPECT_EQ(sectionsOf(image), (Lines{"file 100+100 at 100+100 code", "file 200+100 at 1200+200"}));
    EXPECT_EQ(relocationsOf(b, image), (Lines{"200/8 -> 100", "208/8 -> 1300", "218/8 -> 1234"}));
    // 1300 lies in the memory-only part of the second segment, past 1200 + 100, so it has no
    // bytes.
    EXPECT_EQ(referencesOf(b, image), (Lines{"101 rel32 100 @100", "200 abs64 100 @100", "208 abs64 1300 (no bytes)",
                                             "218 abs64 1234 @234"}));
}

// A relocated pointer that overlaps a decoded field wins; a duplicate relocation is listed once.
TEST(ExeReferences, OverlapsResolved)
{
    // E8 00000000 calls the next instruction, 1005. Its field covers file 201 to 204.
    Bytes text = cat({{0xE8}, le32(0), {0xC3}});  // 1000: call 1005; the relocations name 1002 twice
    // One block holds two identical HIGHLOW entries at 1002. Their 4 bytes at file 202 to 205
    // overlap the call's field by three.
    Bytes reloc = cat({le32(0x1000), le32(12), {0x02, 0x30, 0x02, 0x30}});
    Bytes b = buildPe(false, 0x400000, {{0x1000, 0x200, 0x200, 0x10, kCode, text}, {0x2000, 0x400, 0x200, 12, kData, reloc}},
                      0x2000, 12);
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    // The relocated word is 00 00 00 C3, or 0xC3000000. Less the base 400000 that is c2c00000,
    // which is outside every section.
    EXPECT_EQ(referencesOf(b, image), Lines{"202 abs32 c2c00000 (no bytes)"});
}

// A full list keeps the lowest locations and says up to where it is exact.
TEST(ExeReferences, CapacityKeepsTheFirst)
{
    Bytes b = pe32Image();
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    const Lines all = referencesOf(b, image);
    // Capacities run from 0 to the full count of five; only the last can hold the whole list.
    for (uint64_t capacity = 0; capacity <= all.size(); ++capacity) {
        mdExeReferenceList list;
        Lines some = referencesOf(b, image, capacity, &list);
        EXPECT_EQ(list.complete, capacity == all.size()) << capacity;
        ASSERT_LE(some.size(), capacity);
        EXPECT_EQ(some, Lines(all.begin(), all.begin() + some.size())) << capacity;
        // With capacity 3, for example, two or three references must come back.
        EXPECT_GE(some.size() + 1, capacity) << "at most the one cut at the limit is missing";
    }
}

// ---- damaged and foreign files ----

struct Damage {
    const char* name;
    Bytes (*image)();
    uint64_t at;      // where to write
    uint32_t width;   // 2, 4 or 8 bytes
    uint64_t value;
    bool read;        // still read as an executable
};

TEST(ExeImage, DamagedHeaders)
{
    // Offsets follow the builders. 0x138 is .text's entry and 0x58 + 96 + 40 the relocation
    // directory; 0x604 is the first reloc block's size. 0x410 + 64 and 0x410 + 4 * 64 are the
    // .text and .rela.dyn section headers, and 0x298 holds DT_RELRSZ's value.
    const Damage cases[] = {
        {"PE signature", pe32Image, 0x40, 4, 0x4551, false},
        {"e_lfanew past the end", pe32Image, 0x3C, 4, 0xFFFFFFF0, false},
        {"machine", pe32Image, 0x44, 2, 0x1C0, false},
        {"PE32 magic with x86-64", pe32Image, 0x44, 2, 0x8664, false},
        {"65535 sections", pe32Image, 0x46, 2, 0xFFFF, false},
        {"129 sections", pe32Image, 0x46, 2, MD_EXE_MAX_SECTIONS + 1, false},
        {"optional header past the end", pe32Image, 0x54, 2, 0xFFFF, false},
        {"optional header too small", pe32Image, 0x54, 2, 20, false},
        {"text raw data past the end", pe32Image, 0x138 + 20, 4, 0xFFFFFF00, false},
        {"text raw size past the end", pe32Image, 0x138 + 16, 4, 0xFFFFFFFF, true},
        {"text not code", pe32Image, 0x138 + 36, 4, kData, false},
        {"reloc directory past every section", pe32Image, 0x58 + 96 + 40, 4, 0xFFFFF000, true},
        {"reloc directory size huge", pe32Image, 0x58 + 96 + 44, 4, 0xFFFFFFFF, true},
        {"reloc block size huge", pe32Image, 0x604, 4, 0xFFFFFFF0, true},
        {"reloc block size 0", pe32Image, 0x604, 4, 0, true},
        {"directory count 0", pe32Image, 0x58 + 92, 4, 0, true},
        {"ELF class 3", elf64Image, 4, 2, 0x0103, false},
        {"ELF big-endian", elf64Image, 4, 2, 0x0202, false},
        {"ELF relocatable object", elf64Image, 16, 2, 1, false},
        {"ELF machine ARM", elf64Image, 18, 2, 40, false},
        {"ELF64 with EM_386", elf64Image, 18, 2, 3, false},
        {"section table past the end, no segments", elf64Image, 40, 8, ~uint64_t(0) - 10, false},
        {"65535 section headers, no segments", elf64Image, 60, 2, 0xFFFF, false},
        {"section entry size", elf64Image, 58, 2, 40, false},
        {"text offset overflows", elf64Image, 0x410 + 64 + 24, 8, ~uint64_t(0) - 8, false},
        {"text size overflows", elf64Image, 0x410 + 64 + 32, 8, ~uint64_t(0), true},
        {"rela size huge", elf64Image, 0x410 + 4 * 64 + 32, 8, ~uint64_t(0) / 2, true},
        {"rela entry size", elf64Image, 0x410 + 4 * 64 + 56, 8, 16, true},
        {"rela offset past the end", elf64Image, 0x410 + 4 * 64 + 24, 8, ~uint64_t(0) - 100, true},
        {"segments past the end", elfSegmentsImage, 32, 8, ~uint64_t(0) - 100, false},
        {"dynamic past the end", elfSegmentsImage, 0x40 + 2 * 56 + 8, 8, ~uint64_t(0) - 100, true},
        {"RELR size huge", elfSegmentsImage, 0x298, 8, ~uint64_t(0), true},
        {"load segment size overflows", elfSegmentsImage, 0x40 + 32, 8, ~uint64_t(0), true},
    };
    for (const Damage& c : cases) {
        Bytes b = c.image();
        // The patch must land inside the built image, since a write past the end would grow the
        // buffer instead of damaging a field.
        ASSERT_LE(c.at + c.width, b.size()) << c.name;
        c.width == 2 ? put16(&b, c.at, c.value) : c.width == 4 ? put32(&b, c.at, c.value) : put64(&b, c.at, c.value);
        // Being static, the image still holds the previous case's result, so the check below
        // requires a refused read to reset the format.
        static mdExeImage image;
        EXPECT_EQ(mdExeRead(b.data(), b.size(), &image), c.read) << c.name;
        if (!c.read) {
            EXPECT_EQ(image.format, MD_EXE_NONE) << c.name;
            continue;
        }
        for (uint32_t i = 0; i < image.sectionCount; ++i) {  // a section without file bytes may name any offset
            const mdExeSection& s = image.sections[i];
            EXPECT_TRUE(s.fileSize == 0 || s.fileOffset + s.fileSize <= b.size()) << c.name;
        }
        // The size is compared with the bytes left after the offset, so no sum of offset and size
        // is formed.
        for (uint32_t i = 0; i < image.relocTableCount; ++i) {
            EXPECT_LE(image.relocTables[i].fileOffset, b.size()) << c.name;
            EXPECT_LE(image.relocTables[i].size, b.size() - image.relocTables[i].fileOffset) << c.name;
        }
        referencesOf(b, image);  // sound, whatever it finds
    }
}

// Every cut of every image is read or refused without a read past its end (the sanitizers see the
// bytes in a block of their own), and a read one gives a sound list.
TEST(ExeImage, EveryTruncation)
{
    for (Bytes (*build)() : {pe32Image, pe64Image, elf64Image, elf32Image, elfSegmentsImage}) {
        const Bytes whole = build();
        // Sizes run from 0 to one byte short of the whole, cutting every header and table at every
        // point.
        for (size_t size = 0; size < whole.size(); ++size) {
            Bytes cut(whole.begin(), whole.begin() + size);
            static mdExeImage image;
            if (mdExeRead(cut.data(), cut.size(), &image)) {
                referencesOf(cut, image);
            }
        }
    }
}

TEST(ExeImage, NotExecutables)
{
    const Bytes cases[] = {{}, {'M', 'Z'}, Bytes(4096, 0), Bytes(4096, 0xE8), {0x7F, 'E', 'L', 'F'}};
    for (const Bytes& b : cases) {
        static mdExeImage image;
        EXPECT_FALSE(mdExeRead(b.data(), b.size(), &image)) << b.size();
        EXPECT_EQ(image.format, MD_EXE_NONE);
    }
}

// Two code sections over the same file bytes: the bytes are scanned once, for the first section.
TEST(ExeImage, OverlappingCodeSections)
{
    Bytes text = cat({{0xE8}, le32(0), {0xC3}});
    // The second section's file bytes start at 220, inside the first's 200 to 240. The third's 200
    // to 210 lies wholly inside the first, and the directory is left empty.
    Bytes b = buildPe(false, 0x400000,
                      {{0x1000, 0x200, 0x200, 0x40, kCode, text}, {0x2000, 0x220, 0x200, 0x40, kCode, {}},
                       {0x3000, 0x200, 0x100, 0x10, kCode, {}}},
                      0, 0);
    static mdExeImage image;
    ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image));
    // The second range keeps only the part past 240, at address 2000 + 20, and the third adds no
    // range; so the call at 1000 is found once.
    EXPECT_EQ(codeRangesOf(image), (Lines{"file 200+40 at 1000", "file 240+20 at 2020"}));
    EXPECT_EQ(referencesOf(b, image), Lines{"201 rel32 1005 @205"});
}

// ---- real programs ----

#ifdef MD_BUILD_DIR
bool readFile(const char* path, Bytes* out)
{
    // Returns false only when the file will not open. Chunks are appended until fread returns 0,
    // so a read error ends the loop just as the end of the file does.
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        out->insert(out->end(), chunk, chunk + n);
    }
    std::fclose(f);
    return true;
}

TEST(ExeImage, RealPrograms)
{
    struct Real {
        const char* path;
        mdExeFormat format;
    };
    // A program missing from this machine is skipped. The PE ones exist only where those builds
    // were made under MD_BUILD_DIR.
    const Real programs[] = {{"/usr/bin/cmp", MD_EXE_ELF64},
                             {MD_BUILD_DIR "/windows/mdiff.exe", MD_EXE_PE64},
                             {MD_BUILD_DIR "/windows32/mdiff.exe", MD_EXE_PE32}};
    int seen = 0;
    for (const Real& p : programs) {
        Bytes b;
        if (!readFile(p.path, &b)) {
            continue;
        }
        ++seen;
        static mdExeImage image;
        ASSERT_TRUE(mdExeRead(b.data(), b.size(), &image)) << p.path;
        EXPECT_EQ(image.format, p.format) << p.path;
        // The test expects room for 1 << 20 references to hold every one, since complete is
        // checked below.
        std::vector<mdExeReference> items(1 << 20);
        mdExeReferenceList list{items.data(), items.size(), 0, false, 0, false};
        mdExeListReferences(b.data(), b.size(), image, &list);
        expectSound(list, b.size());
        uint64_t kinds[4] = {};
        uint64_t code = 0;
        for (uint64_t i = 0; i < list.count; ++i) {
            // kind indexes four counters, in the rel32, rip32, abs32, abs64 order the printout
            // assumes.
            ++kinds[list.items[i].kind];
        }
        for (uint32_t i = 0; i < image.codeRangeCount; ++i) {
            code += image.codeRanges[i].size;
        }
        std::printf("%s: %llu bytes of code; rel32 %llu, rip32 %llu, abs32 %llu, abs64 %llu\n", p.path,
                    (unsigned long long)code, (unsigned long long)kinds[0], (unsigned long long)kinds[1],
                    (unsigned long long)kinds[2], (unsigned long long)kinds[3]);
        EXPECT_TRUE(list.complete);
        // Compiled code has a call or jump every 10 to 30 bytes, and PIE and PE programs relocate pointers.
        EXPECT_GT(kinds[MD_REF_REL32] * 100, code) << p.path;
        EXPECT_LT(kinds[MD_REF_REL32] * 4, code) << p.path;
        EXPECT_GT(kinds[MD_REF_ABS32] + kinds[MD_REF_ABS64], 10u) << p.path;
        if (image.code64) {
            // Checked only for 64-bit code: at least one RIP-relative operand per 200 bytes.
            EXPECT_GT(kinds[MD_REF_RIP32] * 200, code) << p.path;
        }
    }
    // The test counts as skipped only when no program was found; each present one is checked in
    // full.
    if (seen == 0) {
        GTEST_SKIP() << "none of the programs is on this machine";
    }
}
#endif

}  // namespace
