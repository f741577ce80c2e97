// Reading PE and ELF headers: the sections, the code ranges and the relocation tables, every field
// checked against the file before it is used; and the mapping between file offsets and addresses.
#include "delta/exe.h"

#include "delta/exe_bytes.h"

namespace {

// ---- PE ----

constexpr uint16_t kPeMachineI386 = 0x14C;
constexpr uint16_t kPeMachineAmd64 = 0x8664;
constexpr uint16_t kPeMagic32 = 0x10B;
constexpr uint16_t kPeMagic64 = 0x20B;
constexpr uint64_t kPeLfanewAt = 0x3C;
constexpr uint64_t kPeCoffSize = 24;  // the "PE\0\0" signature and the COFF file header
constexpr uint64_t kPeSectionSize = 40;
constexpr uint32_t kPeBaseRelocDirectory = 5;
constexpr uint32_t kPeScnCntCode = 0x20;
constexpr uint32_t kPeScnMemExecute = 0x20000000;
constexpr uint32_t kPeExceptionDirectory = 3;

// Where the optional header's fields lie, by its kind.
struct PeLayout {
    // These are offsets within the optional header. imageBaseAt and imageBaseSize locate the image
    // base, which is 4 bytes in the 32-bit form and 8 in the 64-bit one. directoryCountAt holds
    // the directory count, and directoriesAt is the first 8-byte directory entry.
    uint64_t imageBaseAt;
    uint32_t imageBaseSize;
    uint64_t directoryCountAt;
    uint64_t directoriesAt;
};
constexpr PeLayout kPe32Layout = {28, 4, 92, 96};
constexpr PeLayout kPe64Layout = {24, 8, 108, 112};

// Builds one section from a 40-byte table entry whose bytes the caller has already checked against
// the file. For example, VirtualSize 0x1200 with raw size 0x1400 gives 0x1200 file bytes;
// VirtualSize 0 gives 0x1400.
mdExeSection peSection(const uint8_t* entry, uint64_t fileSize)
{
    uint64_t virtualSize = mdExeLe32(entry + 8);
    uint64_t rawSize = mdExeLe32(entry + 16);
    uint64_t rawAt = mdExeLe32(entry + 20);
    uint32_t characteristics = mdExeLe32(entry + 36);
    mdExeSection section{};
    section.address = mdExeLe32(entry + 12);
    section.fileOffset = rawAt;
    // The bytes past VirtualSize are the file's padding, not the section's (0: an old linker's
    // way of saying "as the raw size").
    uint64_t inFile = virtualSize != 0 && virtualSize < rawSize ? virtualSize : rawSize;
    // A raw offset of 0 is taken as no file bytes at all, so such a section maps addresses but no
    // file offsets.
    section.fileSize = rawAt == 0 ? 0 : mdExeClip(fileSize, rawAt, inFile);
    // The memory size is never below the file size, so every file byte of a section also has an
    // address.
    section.memorySize = virtualSize > section.fileSize ? virtualSize : section.fileSize;
    // Either flag alone is enough to count the section as code.
    section.code = (characteristics & (kPeScnCntCode | kPeScnMemExecute)) != 0;
    return section;
}

// The file bytes of the data directory number (its RVA and size), cut where its section's end.
bool peDirectory(const uint8_t* optional, uint64_t optionalSize, const PeLayout& layout, uint32_t number,
                 const mdExeImage& image, mdExeTable* table)
{
    // Each entry is 8 bytes, an RVA followed by a size, so directory number 5 starts at
    // directoriesAt + 40.
    uint64_t entryAt = layout.directoriesAt + 8 * uint64_t(number);
    // The directory is refused when the count field lies outside the optional header, when the
    // file declares number or fewer directories, or when the entry runs past the optional header.
    if (optionalSize < layout.directoryCountAt + 4 || mdExeLe32(optional + layout.directoryCountAt) <= number ||
        !mdExeFits(optionalSize, entryAt, 8)) {
        return false;
    }
    uint64_t rva = mdExeLe32(optional + entryAt);
    uint64_t size = mdExeLe32(optional + entryAt + 4);
    uint64_t at = 0;
    uint64_t run = 0;
    // The RVA is found through the sections already read, and run is the count of file bytes left
    // in that section. For example, size 0x300 with run 0x200 gives a 0x200-byte table; a zero
    // size or an RVA that is in no section's file bytes gives nothing.
    if (size == 0 || !mdExeFileRun(image, rva, &at, &run)) {
        return false;
    }
    *table = {at, size < run ? size : run, rva};
    return true;
}

// This must run after the section table has been read, since both directories are located through
// the sections' addresses. On the path from mdExeRead, relocTableCount is 0 here, so the slot
// written is the first.
void peRelocTable(const uint8_t* optional, uint64_t optionalSize, const PeLayout& layout, mdExeImage* image)
{
    mdExeTable table;
    if (peDirectory(optional, optionalSize, layout, kPeBaseRelocDirectory, *image, &table)) {
        image->relocTables[image->relocTableCount++] = {table.fileOffset, table.size, MD_RELOC_PE_BASE};
    }
    // peDirectory writes exceptionTable only when it returns true, so hasExceptionTable decides
    // whether that field means anything.
    image->hasExceptionTable =
        peDirectory(optional, optionalSize, layout, kPeExceptionDirectory, *image, &image->exceptionTable);
}

bool readPe(const uint8_t* bytes, uint64_t size, mdExeImage* image)
{
    // The 4-byte offset at kPeLfanewAt must lie in the file before it is read.
    if (!mdExeFits(size, 0, kPeLfanewAt + 4) || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    // This offset comes straight from the file and may be up to 2^32-1; mdExeFits checks that the
    // signature and COFF header lie in the file before any byte there is read.
    uint64_t pe = mdExeLe32(bytes + kPeLfanewAt);
    if (!mdExeFits(size, pe, kPeCoffSize) || bytes[pe] != 'P' || bytes[pe + 1] != 'E' || bytes[pe + 2] != 0 ||
        bytes[pe + 3] != 0) {
        return false;
    }
    // All three fields lie within the 24 bytes just checked: the machine at +4, the section count
    // at +6 and the optional header size at +20.
    uint16_t machine = mdExeLe16(bytes + pe + 4);
    uint64_t sectionCount = mdExeLe16(bytes + pe + 6);
    uint64_t optionalSize = mdExeLe16(bytes + pe + 20);
    uint64_t optionalAt = pe + kPeCoffSize;
    // The optional header must have at least 2 bytes so that its magic can be read.
    if (!mdExeFits(size, optionalAt, optionalSize) || optionalSize < 2) {
        return false;
    }
    const uint8_t* optional = bytes + optionalAt;
    uint16_t magic = mdExeLe16(optional);
    bool pe32 = machine == kPeMachineI386 && magic == kPeMagic32;
    bool pe64 = machine == kPeMachineAmd64 && magic == kPeMagic64;
    // The layout is picked before validity is known. A machine and magic that disagree, such as
    // i386 with the 64-bit magic, fail the check on the next line.
    const PeLayout& layout = pe64 ? kPe64Layout : kPe32Layout;
    // The optional header must reach the end of the image base field.
    if ((!pe32 && !pe64) || optionalSize < layout.imageBaseAt + layout.imageBaseSize) {
        return false;
    }
    // These fields are written before the section check below; if that check fails, mdExeRead
    // clears the counts afterwards.
    image->format = pe64 ? MD_EXE_PE64 : MD_EXE_PE32;
    image->code64 = pe64;
    image->addressBits = pe64 ? 64 : 32;
    image->imageBase = pe64 ? mdExeLe64(optional + layout.imageBaseAt) : mdExeLe32(optional + layout.imageBaseAt);

    uint64_t tableAt = optionalAt + optionalSize;
    // Bounding the count first keeps sectionCount * 40 from overflowing and keeps the loop within
    // the sections array, which starts empty from mdExeRead.
    if (sectionCount > MD_EXE_MAX_SECTIONS || !mdExeFits(size, tableAt, sectionCount * kPeSectionSize)) {
        return false;
    }
    for (uint64_t i = 0; i < sectionCount; ++i) {
        image->sections[image->sectionCount++] = peSection(bytes + tableAt + i * kPeSectionSize, size);
    }
    peRelocTable(optional, optionalSize, layout, image);
    return true;
}

// ---- ELF ----

constexpr uint16_t kElfTypeExec = 2;
constexpr uint16_t kElfTypeDyn = 3;
constexpr uint16_t kElfMachine386 = 3;
constexpr uint16_t kElfMachineX8664 = 62;
constexpr uint32_t kElfShtSymtab = 2;
constexpr uint32_t kElfShtDynsym = 11;
constexpr uint32_t kElfPtGnuEhFrame = 0x6474E550;
constexpr uint32_t kElfShtRela = 4;
constexpr uint32_t kElfShtNobits = 8;
constexpr uint32_t kElfShtRel = 9;
constexpr uint32_t kElfShtRelr = 19;
constexpr uint64_t kElfShfAlloc = 2;
constexpr uint64_t kElfShfExecinstr = 4;
constexpr uint32_t kElfPtLoad = 1;
constexpr uint32_t kElfPtDynamic = 2;
constexpr uint32_t kElfPfX = 1;

// The fields of an ELF file that differ between its two classes: offsets and sizes.
struct ElfLayout {
    // headerSize is the ELF header's size, and the *At fields are offsets within that header.
    // phSize and shSize are the program and section header sizes the file must declare, and
    // wordSize is 4 or 8.
    uint64_t headerSize;
    uint64_t phoffAt, shoffAt, phentsizeAt;  // phnum, shentsize and shnum follow phentsize, 2 bytes each
    uint64_t phSize, shSize;
    uint64_t wordSize;
};
constexpr ElfLayout kElf32 = {52, 28, 32, 42, 32, 40, 4};
constexpr ElfLayout kElf64 = {64, 32, 40, 54, 56, 64, 8};

// The whole file in memory, together with its class's layout; every ELF reader below takes it.
struct ElfFile {
    const uint8_t* bytes;
    uint64_t size;
    const ElfLayout* layout;
};

// Reads an address-sized field: 8 bytes in the 64-bit class, 4 in the 32-bit class.
uint64_t word(const ElfFile& elf, const uint8_t* p)
{
    return elf.layout->wordSize == 8 ? mdExeLe64(p) : mdExeLe32(p);
}

// Keeps whole entries only: 100 bytes of 24-byte entries gives 96. Nothing is added when the table
// array is full, when the entry size is 0 (which would make the remainder divide by zero) or when
// the size is under one entry.
void addRelocTable(mdExeImage* image, uint64_t at, uint64_t size, uint64_t entrySize, mdExeRelocFormat format)
{
    if (image->relocTableCount < MD_EXE_MAX_RELOC_TABLES && entrySize != 0 && size >= entrySize) {
        image->relocTables[image->relocTableCount++] = {at, size - size % entrySize, format};
    }
}

// The entry size of a relocation table of this class and format.
uint64_t relocEntrySize(const ElfFile& elf, mdExeRelocFormat format)
{
    // RELA entries are three words, REL entries two and RELR entries one, which in a 64-bit file
    // is 24, 16 and 8 bytes.
    uint64_t w = elf.layout->wordSize;
    return format == MD_RELOC_ELF_RELA ? 3 * w : format == MD_RELOC_ELF_REL ? 2 * w : w;
}

void elfSectionReloc(const ElfFile& elf, uint32_t type, uint64_t at, uint64_t size, uint64_t entrySize,
                     mdExeImage* image)
{
    mdExeRelocFormat format = type == kElfShtRela  ? MD_RELOC_ELF_RELA
                              : type == kElfShtRel ? MD_RELOC_ELF_REL
                                                   : MD_RELOC_ELF_RELR;
    // A table whose header declares another entry size is dropped; for example, a 64-bit REL
    // section declaring 24.
    if (entrySize == relocEntrySize(elf, format)) {
        addRelocTable(image, at, mdExeClip(elf.size, at, size), entrySize, format);
    }
}

// The allocated sections and the relocation tables, from the section headers.
bool readElfSections(const ElfFile& elf, uint64_t at, uint64_t count, mdExeImage* image)
{
    // The caller has checked that all count headers lie in the file. The last field read ends at
    // 16 + 6w, which is exactly shSize (40 or 64), so every read stays inside its header.
    const ElfLayout& l = *elf.layout;
    const uint64_t w = l.wordSize;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* h = elf.bytes + at + i * l.shSize;
        uint32_t type = mdExeLe32(h + 4);
        uint64_t flags = word(elf, h + 8);
        uint64_t address = word(elf, h + 8 + w);
        uint64_t offset = word(elf, h + 8 + 2 * w);
        uint64_t size = word(elf, h + 8 + 3 * w);
        uint64_t entrySize = word(elf, h + 16 + 5 * w);
        // Relocation tables are recorded whether or not their section is allocated.
        if (type == kElfShtRel || type == kElfShtRela || type == kElfShtRelr) {
            elfSectionReloc(elf, type, offset, size, entrySize, image);
        }
        // A symbol table needs the class's symbol entry size (24 or 16) and an offset inside the
        // file. The index of the first dynamic one is kept in dynamicSymbols.
        if ((type == kElfShtSymtab || type == kElfShtDynsym) && image->symbolTableCount < MD_EXE_MAX_SYMBOL_TABLES &&
            entrySize == (w == 8 ? 24u : 16u) && offset <= elf.size) {
            if (type == kElfShtDynsym && image->dynamicSymbols == MD_EXE_NO_TABLE) {
                image->dynamicSymbols = image->symbolTableCount;
            }
            image->symbolTables[image->symbolTableCount++] = {offset, mdExeClip(elf.size, offset, size), address};
        }
        // Null-type sections and sections not allocated in memory contribute no section.
        if (type == 0 || (flags & kElfShfAlloc) == 0) {
            continue;
        }
        // A full section array fails the whole read instead of dropping a section.
        if (image->sectionCount == MD_EXE_MAX_SECTIONS) {
            return false;
        }
        mdExeSection& s = image->sections[image->sectionCount++];
        s.fileOffset = offset;
        // An NOBITS section takes memory but no file bytes, so its fileSize is 0 and memorySize is
        // the header's size.
        s.fileSize = type == kElfShtNobits ? 0 : mdExeClip(elf.size, offset, size);
        s.address = address;
        s.memorySize = size;
        s.code = (flags & kElfShfExecinstr) != 0;
    }
    return true;
}

// The relocation tables the dynamic section names (for files without section headers).
void readElfDynamic(const ElfFile& elf, uint64_t at, uint64_t size, mdExeImage* image)
{
    // Each table holds its address tag, its size tag and the values last seen for them; the
    // address is mapped to file bytes only after the scan.
    struct Table {
        uint64_t addressTag, sizeTag;
        mdExeRelocFormat format;
        uint64_t address, size;
    } tables[] = {{7, 8, MD_RELOC_ELF_RELA, 0, 0}, {17, 18, MD_RELOC_ELF_REL, 0, 0}, {36, 35, MD_RELOC_ELF_RELR, 0, 0}};
    const uint64_t entrySize = 2 * elf.layout->wordSize;
    // Entries are two words, a tag and then a value. The scan stops at tag 0 or at the end of the
    // segment's bytes, and a repeated tag replaces the earlier value.
    for (uint64_t p = 0; p + entrySize <= size; p += entrySize) {
        uint64_t tag = word(elf, elf.bytes + at + p);
        uint64_t value = word(elf, elf.bytes + at + p + elf.layout->wordSize);
        if (tag == 0) {
            break;
        }
        for (Table& t : tables) {
            t.address = tag == t.addressTag ? value : t.address;
            t.size = tag == t.sizeTag ? value : t.size;
        }
    }
    for (const Table& t : tables) {
        uint64_t offset = 0;
        uint64_t run = 0;
        // A table needs a nonzero size and an address inside some section's file bytes. Its size
        // is cut to the bytes left in that section, and its entry size comes from the format, not
        // from the file.
        if (t.size != 0 && mdExeFileRun(*image, t.address, &offset, &run)) {
            addRelocTable(image, offset, t.size < run ? t.size : run, relocEntrySize(elf, t.format), t.format);
        }
    }
}

// The loadable segments as sections, and the dynamic section's relocation tables.
bool readElfSegments(const ElfFile& elf, uint64_t at, uint64_t count, mdExeImage* image)
{
    const ElfLayout& l = *elf.layout;
    const bool is64 = l.wordSize == 8;
    // Only the last dynamic segment is kept. It is read after the loop so that mdExeFileRun can
    // see every loadable segment.
    uint64_t dynamicAt = 0;
    uint64_t dynamicSize = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* h = elf.bytes + at + i * l.phSize;
        uint32_t type = mdExeLe32(h);
        // Field order differs by class: in 64-bit headers the flags follow the type, while in
        // 32-bit headers they follow the sizes, hence 4 versus 24.
        uint32_t flags = mdExeLe32(h + (is64 ? 4 : 24));
        uint64_t offset = word(elf, h + (is64 ? 8 : 4));
        uint64_t address = word(elf, h + (is64 ? 16 : 8));
        uint64_t fileSize = word(elf, h + (is64 ? 32 : 16));
        uint64_t memorySize = word(elf, h + (is64 ? 40 : 20));
        if (type == kElfPtDynamic) {
            dynamicAt = offset;
            dynamicSize = mdExeClip(elf.size, offset, fileSize);
        }
        if (type != kElfPtLoad) {
            continue;
        }
        if (image->sectionCount == MD_EXE_MAX_SECTIONS) {
            return false;
        }
        mdExeSection& s = image->sections[image->sectionCount++];
        s.fileOffset = offset;
        s.fileSize = mdExeClip(elf.size, offset, fileSize);
        s.address = address;
        s.memorySize = memorySize > s.fileSize ? memorySize : s.fileSize;
        s.code = (flags & kElfPfX) != 0;
    }
    readElfDynamic(elf, dynamicAt, dynamicSize, image);
    return true;
}

// The unwind index the segment PT_GNU_EH_FRAME names, when the file holds it.
void readElfUnwindIndex(const ElfFile& elf, uint64_t at, uint64_t count, mdExeImage* image)
{
    // Takes the first PT_GNU_EH_FRAME segment whose offset is inside the file, recording its
    // offset, its clipped size and its address.
    const ElfLayout& l = *elf.layout;
    const bool is64 = l.wordSize == 8;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* h = elf.bytes + at + i * l.phSize;
        uint64_t offset = word(elf, h + (is64 ? 8 : 4));
        uint64_t fileSize = word(elf, h + (is64 ? 32 : 16));
        if (mdExeLe32(h) == kElfPtGnuEhFrame && offset <= elf.size) {
            image->hasUnwindIndex = true;
            image->unwindIndex = {offset, mdExeClip(elf.size, offset, fileSize), word(elf, h + (is64 ? 16 : 8))};
            return;
        }
    }
}

bool readElf(const uint8_t* bytes, uint64_t size, mdExeImage* image)
{
    // The smaller 32-bit header size is checked first, together with the magic, byte 5 equal to 1
    // and a class byte of 1 or 2; the class then picks the layout.
    if (!mdExeFits(size, 0, kElf32.headerSize) || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' ||
        bytes[3] != 'F' || bytes[5] != 1 || (bytes[4] != 1 && bytes[4] != 2)) {
        return false;
    }
    const bool is64 = bytes[4] == 2;
    ElfFile elf{bytes, size, is64 ? &kElf64 : &kElf32};
    const ElfLayout& l = *elf.layout;
    uint16_t type = mdExeLe16(bytes + 16);
    uint16_t machine = mdExeLe16(bytes + 18);
    // The header is checked again at the class's full size. Executables and shared objects are
    // accepted, x86-64 in either class and 386 only in the 32-bit class.
    if (!mdExeFits(size, 0, l.headerSize) || (type != kElfTypeExec && type != kElfTypeDyn) ||
        !(machine == kElfMachineX8664 || (machine == kElfMachine386 && !is64))) {
        return false;
    }
    image->format = is64 ? MD_EXE_ELF64 : MD_EXE_ELF32;
    image->code64 = machine == kElfMachineX8664;
    image->addressBits = is64 ? 64 : 32;
    image->imageBase = 0;

    uint64_t phoff = word(elf, bytes + l.phoffAt);
    uint64_t shoff = word(elf, bytes + l.shoffAt);
    uint64_t phentsize = mdExeLe16(bytes + l.phentsizeAt);
    uint64_t phnum = mdExeLe16(bytes + l.phentsizeAt + 2);
    uint64_t shentsize = mdExeLe16(bytes + l.phentsizeAt + 4);
    uint64_t shnum = mdExeLe16(bytes + l.phentsizeAt + 6);
    // Segments are usable only when every program header has the class's size and all of them lie
    // in the file. The unwind index is taken from them even when the sections are used.
    bool segments = phoff != 0 && phnum != 0 && phentsize == l.phSize && mdExeFits(size, phoff, phnum * l.phSize);
    if (segments) {
        readElfUnwindIndex(elf, phoff, phnum, image);
    }
    // Loaders need no section headers: a file without usable ones is read by its segments.
    if (shoff != 0 && shnum != 0 && shnum <= MD_EXE_MAX_SECTION_HEADERS && shentsize == l.shSize &&
        mdExeFits(size, shoff, shnum * l.shSize)) {
        if (!readElfSections(elf, shoff, shnum, image)) {
            return false;
        }
        // Section headers that yield no allocated section fall back to the segments. The tables
        // gathered from those headers are cleared so that the segment path starts from none;
        // hasUnwindIndex stays, since it came from the segments.
        if (image->sectionCount != 0) {
            return true;
        }
        image->relocTableCount = 0;
        image->symbolTableCount = 0;
        image->dynamicSymbols = MD_EXE_NO_TABLE;
    }
    // Returns false when neither the sections nor the segments give anything usable.
    return segments && readElfSegments(elf, phoff, phnum, image);
}

// ---- both ----

void insertionSortByOffset(mdExeRange* ranges, uint32_t count)
{
    // Each entry shifts left past strictly larger offsets, so entries with equal offsets keep
    // their order.
    for (uint32_t i = 1; i < count; ++i) {
        mdExeRange r = ranges[i];
        uint32_t j = i;
        for (; j > 0 && ranges[j - 1].fileOffset > r.fileOffset; --j) {
            ranges[j] = ranges[j - 1];
        }
        ranges[j] = r;
    }
}

// The code sections' file bytes, in file order, each byte once; false when there are none.
bool findCodeRanges(mdExeImage* image)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < image->sectionCount; ++i) {
        const mdExeSection& s = image->sections[i];
        // Code sections with no file bytes are skipped, since they have nothing in the file to
        // take part in ranges.
        if (s.code && s.fileSize != 0) {
            image->codeRanges[count++] = {s.fileOffset, s.fileSize, s.address};
        }
    }
    insertionSortByOffset(image->codeRanges, count);  // stable: at one offset, the first section wins
    uint64_t covered = 0;
    uint32_t kept = 0;
    // Overlaps are trimmed against the end covered so far. For example, (0x400, 0x200) covers up
    // to 0x600. Then (0x500, 0x300) becomes (0x600, 0x200) with its address moved up by 0x100, and
    // (0x450, 0x100) ends at 0x550 and is dropped.
    for (uint32_t i = 0; i < count; ++i) {
        mdExeRange r = image->codeRanges[i];
        uint64_t end = r.fileOffset + r.size;  // no overflow: fileOffset + fileSize <= the file's size
        if (end <= covered) {
            continue;
        }
        if (r.fileOffset < covered) {
            r.address += covered - r.fileOffset;
            r.size = end - covered;
            r.fileOffset = covered;
        }
        // Masked the same way as in mdExeOffsetToAddress, so addresses from both agree.
        r.address &= mdExeAddressMask(*image);
        image->codeRanges[kept++] = r;
        covered = end;
    }
    image->codeRangeCount = kept;
    return kept != 0;
}

}  // namespace

bool mdExeRead(const uint8_t* bytes, uint64_t size, mdExeImage* image)
{
    // Every count is reset first because the readers append at the current counts. PE is tried
    // before ELF.
    image->format = MD_EXE_NONE;
    image->sectionCount = 0;
    image->codeRangeCount = 0;
    image->relocTableCount = 0;
    image->symbolTableCount = 0;
    image->dynamicSymbols = MD_EXE_NO_TABLE;
    image->hasUnwindIndex = false;
    image->hasExceptionTable = false;
    bool read = readPe(bytes, size, image) || readElf(bytes, size, image);
    // A file that reads but has no code bytes also counts as unreadable. The reset leaves the
    // format as MD_EXE_NONE and every count and flag cleared, whatever a partial read wrote.
    if (!read || !findCodeRanges(image)) {
        image->format = MD_EXE_NONE;
        image->sectionCount = 0;
        image->codeRangeCount = 0;
        image->relocTableCount = 0;
        image->symbolTableCount = 0;
        image->dynamicSymbols = MD_EXE_NO_TABLE;
        image->hasUnwindIndex = false;
        image->hasExceptionTable = false;
        return false;
    }
    return true;
}

bool mdExeFileRun(const mdExeImage& image, uint64_t address, uint64_t* offset, uint64_t* run)
{
    // The first section whose file bytes hold the address wins, and run is the count of bytes left
    // in that section. For example, a section at 0x1000 with 0x200 file bytes maps 0x1180 to
    // fileOffset + 0x180 with run 0x80; bytes that exist only in memory map to nothing.
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const mdExeSection& s = image.sections[i];
        if (address >= s.address && address - s.address < s.fileSize) {
            *offset = s.fileOffset + (address - s.address);
            *run = s.fileSize - (address - s.address);
            return true;
        }
    }
    return false;
}

bool mdExeAddressToOffset(const mdExeImage& image, uint64_t address, uint64_t width, uint64_t* offset)
{
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const mdExeSection& s = image.sections[i];
        // All width bytes must lie within one section's file bytes. With the section at 0x1000,
        // 0x10 file bytes and width 4, 0x100C is accepted and 0x100D is not. The test is written
        // as subtractions so that address + width is never formed.
        if (address >= s.address && s.fileSize >= width && address - s.address <= s.fileSize - width) {
            *offset = s.fileOffset + (address - s.address);
            return true;
        }
    }
    return false;
}

bool mdExeOffsetToAddress(const mdExeImage& image, uint64_t offset, uint64_t* address)
{
    for (uint32_t i = 0; i < image.sectionCount; ++i) {
        const mdExeSection& s = image.sections[i];
        // The first section whose file bytes hold the offset gives the address.
        if (offset >= s.fileOffset && offset - s.fileOffset < s.fileSize) {
            *address = (s.address + (offset - s.fileOffset)) & mdExeAddressMask(image);
            return true;
        }
    }
    return false;
}
