// The test program's own bytes, and an executable moved apart at one place.
#include "testexe.h"

#include "delta/exe.h"
#include "delta/predict.h"
#include "testsupport.h"

#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string ownPath()
{
#ifdef _WIN32
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
#else
    return "/proc/self/exe";
#endif
}

const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

uint64_t readLe(const std::string& s, uint64_t at, uint32_t width)
{
    uint64_t v = 0;
    for (uint32_t k = 0; k < width; ++k) {
        v |= static_cast<uint64_t>(static_cast<uint8_t>(s[at + k])) << (8 * k);
    }
    return v;
}

void writeLe(std::string* s, uint64_t at, uint32_t width, uint64_t v)
{
    for (uint32_t k = 0; k < width; ++k) {
        (*s)[at + k] = static_cast<char>(v >> (8 * k));
    }
}

}  // namespace

namespace {

uint64_t codeStart(const std::string& exe)
{
    static mdExeImage image;
    if (!mdExeRead(bytesOf(exe), exe.size(), &image) || image.codeRangeCount == 0) {
        return 0;
    }
    return image.codeRanges[0].fileOffset;
}

}  // namespace

std::string ownProgramStart(size_t codeBytes)
{
    std::string bytes;
    if (!readWholeFile(ownPath(), &bytes)) {
        return std::string();
    }
    return bytes.substr(0, static_cast<size_t>(codeStart(bytes)) + codeBytes);
}

uint64_t middleOfCode(const std::string& exe)
{
    static mdExeImage image;
    if (!mdExeRead(bytesOf(exe), exe.size(), &image) || image.codeRangeCount == 0) {
        return 0;
    }
    return image.codeRanges[0].fileOffset + image.codeRanges[0].size / 2;
}

std::string withBytesInserted(const std::string& exe, uint64_t at, size_t count)
{
    return withTargetsShifted(exe, at, count, 0, 0, 0);
}

std::string withTargetsShifted(const std::string& exe, uint64_t at, size_t count, uint64_t retargetFrom,
                               uint64_t retargetTo, int64_t retargetBy)
{
    // The references as the patch maker reads them: the listed ones, and the address fields of
    // the relocation tables.
    static mdPredictor reader;
    bool noMemory = false;
    if (!mdPredictorStart(&reader, bytesOf(exe), exe.size(), &noMemory)) {
        return exe;
    }
    std::string moved = exe.substr(0, at) + pattern(count, 77) + exe.substr(at);
    auto place = [at, count](uint64_t offset) { return offset >= at ? offset + count : offset; };
    // A target without bytes in the file (bss, or past a file cut short) moves when its address
    // lies past the insertion's.
    uint64_t atAddress = 0;
    mdExeOffsetToAddress(reader.image, at, &atAddress);
    for (uint64_t i = 0; i < reader.referenceCount; ++i) {
        const mdExeReference& r = reader.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        if (r.location < at && r.location + width > at) {
            continue;
        }
        uint64_t targetOffset = 0;
        bool inFile = mdExeAddressToOffset(reader.image, r.target, 1, &targetOffset);
        bool targetMoves = inFile ? targetOffset >= at : r.target >= atAddress;
        uint64_t targetMove = targetMoves ? count : 0;
        if (inFile && targetOffset >= retargetFrom && targetOffset < retargetTo) {
            targetMove += static_cast<uint64_t>(retargetBy);
        }
        // A displacement counts from itself; an unwind index's offset from the index's start.
        uint64_t from = r.kind == MD_REF_BASED32 ? reader.image.unwindIndex.fileOffset : r.location;
        uint64_t selfMove = place(from) - from;
        bool relative = r.kind == MD_REF_REL32 || r.kind == MD_REF_RIP32 || r.kind == MD_REF_BASED32;
        uint64_t value = readLe(exe, r.location, width);
        if (!relative) {
            // A pointer moves only where the file holds it (not where an entry's addend does).
            uint64_t base = reader.image.format == MD_EXE_PE32 || reader.image.format == MD_EXE_PE64
                                ? reader.image.imageBase : 0;
            uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
            if (((value - base) & mask) != (r.target & mask)) {
                continue;
            }
        }
        writeLe(&moved, place(r.location), width, value + targetMove - (relative ? selfMove : 0));
    }
    return moved;
}
