// Executables as the patch maker and applier see them: the sections of a PE or ELF file for x86
// and x86-64 (file offsets, addresses, which hold code), their relocation tables, and the list of
// references (branches, RIP-relative operands, relocated pointers) with the addresses they point to.
// Every field of the file is hostile input: each is checked against the file before it is used,
// counts are capped below, and nothing is allocated: the caller owns every array.
#pragma once

#include <cstdint>

enum mdExeFormat {
    MD_EXE_NONE,   ///< not an executable this reads
    MD_EXE_PE32,   ///< PE32, machine i386
    MD_EXE_PE64,   ///< PE32+, machine x86-64
    MD_EXE_ELF32,  ///< ELF32 little-endian, EM_386 (or EM_X86_64: the x32 ABI, 64-bit code)
    MD_EXE_ELF64,  ///< ELF64 little-endian, EM_X86_64
};

/// Most sections (PE) or allocated sections or loadable segments (ELF) an image may have: a file
/// with more is not read. PE loaders have long stopped at 96; linked ELF programs have a few dozen.
constexpr uint32_t MD_EXE_MAX_SECTIONS = 128;
/// Most ELF section headers looked at (allocated or not): a file with more, like one whose section
/// headers are out of the file, is read by its loadable segments (loaders need no sections).
constexpr uint32_t MD_EXE_MAX_SECTION_HEADERS = 4096;
/// Most relocation tables kept (ELF may have several); later ones are left out.
constexpr uint32_t MD_EXE_MAX_RELOC_TABLES = 16;
/// Most relocation entries read, all tables together; the reading stops there (see relocsCapped).
constexpr uint64_t MD_EXE_MAX_RELOCATIONS = uint64_t(1) << 24;
/// A target address without bytes in the file (bss, outside every section).
constexpr uint64_t MD_EXE_NO_OFFSET = ~uint64_t(0);

/// A section (PE), an allocated section or, without section headers, a loadable segment (ELF).
/// Addresses are image addresses: RVAs for PE (the image base is mdExeImage::imageBase), virtual
/// addresses for ELF.
struct mdExeSection {
    uint64_t fileOffset;
    uint64_t fileSize;    ///< bytes in the file, cut at the file's end (0: none, as bss)
    uint64_t address;
    uint64_t memorySize;  ///< bytes in memory, at least fileSize
    bool code;            ///< PE: CNT_CODE or MEM_EXECUTE; ELF: SHF_EXECINSTR, or PF_X
};

/// Bytes of code to scan: the code sections' file bytes in file order, each file byte in one
/// range only (a range that overlaps an earlier one starts where that one ends).
struct mdExeRange {
    uint64_t fileOffset;
    uint64_t size;
    uint64_t address;
};

enum mdExeRelocFormat {
    MD_RELOC_PE_BASE,  ///< PE base relocation blocks
    MD_RELOC_ELF_REL,  ///< ELF Rel entries: the addend is the word at the location
    MD_RELOC_ELF_RELA, ///< ELF Rela entries: the addend is in the entry
    MD_RELOC_ELF_RELR, ///< ELF packed relative relocations (address words and bitmaps)
};

/// A relocation table's bytes in the file (whole: a table cut by the file's end is cut here).
struct mdExeRelocTable {
    uint64_t fileOffset;
    uint64_t size;
    mdExeRelocFormat format;
};

/// A table whose entries hold addresses beside the relocations': of an ELF file a symbol table
/// (.dynsym, .symtab) or the unwind index (.eh_frame_hdr), of a PE file the function table
/// (.pdata); at address.
struct mdExeTable {
    uint64_t fileOffset;
    uint64_t size;  ///< cut at the file's end
    uint64_t address;
};
/// No table of its kind.
constexpr uint32_t MD_EXE_NO_TABLE = 0xFFFFFFFFu;
/// Most symbol tables kept; later ones are left out.
constexpr uint32_t MD_EXE_MAX_SYMBOL_TABLES = 4;

struct mdExeImage {
    mdExeFormat format;
    bool code64;          ///< the code runs in 64-bit mode (x86-64), else in 32-bit mode
    uint32_t addressBits; ///< 32 or 64: addresses and pointers wrap at this width
    uint64_t imageBase;   ///< PE: ImageBase; ELF: 0
    uint32_t sectionCount;
    mdExeSection sections[MD_EXE_MAX_SECTIONS];
    uint32_t codeRangeCount;
    mdExeRange codeRanges[MD_EXE_MAX_SECTIONS];
    uint32_t relocTableCount;
    mdExeRelocTable relocTables[MD_EXE_MAX_RELOC_TABLES];
    uint32_t symbolTableCount;  ///< ELF, from the section headers
    mdExeTable symbolTables[MD_EXE_MAX_SYMBOL_TABLES];
    uint32_t dynamicSymbols;    ///< which of them is the dynamic one (SHT_DYNSYM), or MD_EXE_NO_TABLE
    bool hasUnwindIndex;        ///< ELF: the segment PT_GNU_EH_FRAME names one
    mdExeTable unwindIndex;
    bool hasExceptionTable;     ///< PE: the exception directory (x86-64's function table) names one
    mdExeTable exceptionTable;
};

/// Reads the headers of an executable of size bytes. True when it is a PE or ELF file for x86 or
/// x86-64 with at least one byte of code; false ("not an executable this reads", format
/// MD_EXE_NONE) for anything else, malformed headers included. Never reads outside the bytes.
bool mdExeRead(const uint8_t* bytes, uint64_t size, mdExeImage* image);

/// The file offset of width bytes at address, when one section holds them all in the file (the
/// first such section in the table).
bool mdExeAddressToOffset(const mdExeImage& image, uint64_t address, uint64_t width, uint64_t* offset);
/// The address of the byte at a file offset (the first section in the table that holds it).
bool mdExeOffsetToAddress(const mdExeImage& image, uint64_t offset, uint64_t* address);

/// One relocated pointer: the file offset of its width (4 or 8) bytes, and the address it points to
/// (the pointer's value less the image base for PE, the addend for ELF).
struct mdExeRelocation {
    uint64_t location;
    uint32_t width;
    uint64_t target;
};
/// Calls visit for each relocated pointer of the relocation tables, in table order, that lies
/// whole in the file bytes of a section; returns false when MD_EXE_MAX_RELOCATIONS entries were
/// read and the rest left unread. Entries of other kinds (PE padding, ELF symbol relocations) are
/// skipped.
bool mdExeForEachRelocation(const uint8_t* bytes, uint64_t size, const mdExeImage& image,
                            void (*visit)(void* context, const mdExeRelocation& relocation), void* context);

enum mdExeRefKind : uint8_t {
    MD_REF_REL32,  ///< the 32-bit displacement of a call, jmp or jcc, from the instruction's end
    MD_REF_RIP32,  ///< an x86-64 RIP-relative operand's 32-bit displacement, from the instruction's end
    MD_REF_ABS32,  ///< a relocated 32-bit pointer
    MD_REF_ABS64,  ///< a relocated 64-bit pointer
    MD_REF_BASED32,  ///< a 32-bit offset from the unwind index's start (listed by predict.h, not here)
    MD_REF_BACK32,   ///< a 32-bit distance back from the field to its target (predict.h: an unwind
                     ///< entry's link to its common entry)
    MD_REF_RVA32,    ///< a 32-bit address less the image base (predict.h: a PE function table's)
    MD_REF_SYMBOL32, ///< a 32-bit index into the dynamic symbol table (predict.h: an ELF64 relocation's)
};
/// Bytes of a reference's field in the file.
inline uint32_t mdExeRefWidth(mdExeRefKind kind)
{
    return kind == MD_REF_ABS64 ? 8 : 4;
}

struct mdExeReference {
    uint64_t location;      ///< file offset of the field
    uint64_t target;        ///< the address it points to
    uint64_t targetOffset;  ///< the target's file offset, or MD_EXE_NO_OFFSET
    mdExeRefKind kind;
};

/// The caller's array that mdExeListReferences fills.
struct mdExeReferenceList {
    mdExeReference* items;  ///< capacity elements, the caller's
    uint64_t capacity;
    uint64_t count;         ///< set: items used, sorted by location, no two overlapping
    bool complete;          ///< set: every reference found is in items
    /// set: when not complete, items hold exactly the references that end at or before limit (a
    /// file offset); the ones found beyond it did not fit. The file's size when complete.
    uint64_t limit;
    bool relocsCapped;      ///< set: the relocation tables were read up to MD_EXE_MAX_RELOCATIONS only
};

/// Lists the references of an image read by mdExeRead: the relocated pointers, and in the code
/// ranges the branches and RIP-relative operands found by decoding the instructions one after the
/// other (exe_x86.h). A branch or RIP-relative operand is listed only when its target lies in a
/// section's memory. Where two fields overlap, a relocated pointer wins over a decoded field, and
/// otherwise the one that starts first. Time is in proportion to the file's size (times the log
/// of the capacity); no memory beyond list->items.
void mdExeListReferences(const uint8_t* bytes, uint64_t size, const mdExeImage& image, mdExeReferenceList* list);
