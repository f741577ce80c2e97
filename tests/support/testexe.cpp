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
    // The references as the patch maker reads them: the listed ones, and the fields of the tables
    // that hold addresses.
    static mdPredictor reader;
    bool noMemory = false;
    if (!mdPredictorStart(&reader, bytesOf(exe), exe.size(), &noMemory)) {
        return exe;
    }
    std::string moved = exe.substr(0, at) + pattern(count, 77) + exe.substr(at);
    auto place = [at, count](uint64_t offset) { return offset >= at ? offset + count : offset; };
    for (uint64_t i = 0; i < reader.referenceCount; ++i) {
        const mdPredictedField& r = reader.references[i];
        uint32_t width = mdExeRefWidth(r.kind);
        bool acrossTheInsertion = r.location < at && r.location + width > at;
        // A symbol index stays: the symbol table is not moved apart.
        if (acrossTheInsertion || !r.holdsTarget || r.targetOffset == MD_PREDICT_NO_TARGET ||
            r.kind == MD_REF_SYMBOL32) {
            continue;
        }
        // A target without bytes in the file (bss) moves with the byte the reader takes for it.
        uint64_t targetMove = place(r.targetOffset) - r.targetOffset;
        if (r.targetOffset >= retargetFrom && r.targetOffset < retargetTo) {
            targetMove += static_cast<uint64_t>(retargetBy);
        }
        // A displacement counts from itself; an unwind index's offset from the index's start.
        uint64_t from = r.kind == MD_REF_BASED32 ? reader.image.unwindIndex.fileOffset : r.location;
        uint64_t selfMove = place(from) - from;
        bool relative = r.kind == MD_REF_REL32 || r.kind == MD_REF_RIP32 || r.kind == MD_REF_BASED32;
        uint64_t value = readLe(exe, r.location, width);
        if (r.kind == MD_REF_BACK32) {
            value += selfMove - targetMove;  // a distance back to the target
        } else {
            value += targetMove - (relative ? selfMove : 0);
        }
        writeLe(&moved, place(r.location), width, value);
    }
    return moved;
}
