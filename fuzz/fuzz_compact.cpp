// libFuzzer target: compact patches, read and applied, and made from arbitrary pairs.
//
// Input: byte 0 chooses what the rest is (modulo 3):
//   0  a whole difference file, applied by mdDoUpdate to a fixed source; the patch's header, its
//      stream and the choice between compact and byte-wise are all in play;
//   1  bytes 1-2 a target length (little-endian), the rest a stream: a valid header for the fixed
//      source (in version 3, every other input, a small x86-64 program whose references the
//      decoder reads) is put in front of it, so that every input reaches the decoder;
//   2  bytes 1-2 a split (as fuzz_transform's), the rest an old and a new file: mdDoDelta makes and
//      proves a compact patch, and mdDoUpdate applies it in place.
//
// Asserted: no crash, leak or undefined behaviour (the sanitizers); a file without (nearly) the
// compact magic is applied byte-wise, exactly; a file with it is applied only when its header is
// sound, and then writes the target whose hash the header holds (a damaged or newer patch
// applied with exit 0 is a violation); a failed application leaves the output as it was and
// fails with a compact patch's codes; a made patch rebuilds the new file.
#include "fuzzutil.h"

#include "delta/delta.h"
#include "delta/exe.h"
#include "engine/compact.h"
#include "engine/engine.h"

#include <cstring>
#include <string>

namespace {

const size_t kSourceSize = 5000;

// The fixed source of modes 0 and 1: fuzz/seeds/fuzz_compact was made against these bytes.
std::string fixedSource()
{
    std::string bytes(kSourceSize, '\0');
    for (size_t i = 0; i < kSourceSize; ++i) {
        bytes[i] = static_cast<char>((i * 131 + (i >> 7)) & 0xFF);
    }
    return bytes;
}

void putLe(std::string* b, size_t at, uint64_t v, int width)
{
    for (int k = 0; k < width; ++k) {
        (*b)[at + k] = static_cast<char>(v >> (8 * k));
    }
}

// An ELF64 x86-64 program of kSourceSize bytes, one loadable executable segment: calls and
// RIP-relative loads all through it, so that a version 3 stream reads references moved.
std::string executableSource()
{
    std::string b(kSourceSize, '\0');
    b.replace(0, 8, "\x7f" "ELF\x02\x01\x01\x00", 8);
    putLe(&b, 16, 3, 2);    // a shared object
    putLe(&b, 18, 62, 2);   // x86-64
    putLe(&b, 20, 1, 4);
    putLe(&b, 32, 64, 8);   // program headers after the header
    putLe(&b, 52, 64, 2);
    putLe(&b, 54, 56, 2);
    putLe(&b, 56, 1, 2);    // one
    putLe(&b, 58, 64, 2);
    putLe(&b, 64, 1, 4);    // PT_LOAD
    putLe(&b, 68, 5, 4);    // readable, executable
    putLe(&b, 96, kSourceSize, 8);
    putLe(&b, 104, kSourceSize, 8);
    putLe(&b, 112, 0x1000, 8);
    for (size_t at = 128; at + 12 <= kSourceSize; at += 12) {
        b[at] = '\xE8';  // call
        putLe(&b, at + 1, static_cast<uint32_t>((at * 37) % kSourceSize) - static_cast<uint32_t>(at + 5), 4);
        b.replace(at + 5, 3, "\x48\x8B\x05", 3);  // mov rax, [rip + disp32]
        putLe(&b, at + 8, static_cast<uint32_t>((at * 53) % kSourceSize) - static_cast<uint32_t>(at + 12), 4);
    }
    return b;
}

std::string readBack(const char* path)
{
    std::string bytes;
    FZ_CHECK(readWholeFile(path, &bytes), "%s cannot be read back", path);
    return bytes;
}

mdHeaderVerdict verdictOf(const std::string& patch, mdDeltaHeader* header)
{
    return mdDeltaParseHeader(reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), header);
}

bool targetOfHeader(const std::string& patch, const std::string& output)
{
    mdDeltaHeader header;
    if (verdictOf(patch, &header) != MD_HEADER_VALID) {
        return false;
    }
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Of(reinterpret_cast<const uint8_t*>(output.data()), output.size(), digest);
    return output.size() == header.targetLength && std::memcmp(digest, header.targetHash, MD_SHA256_SIZE) == 0;
}

void applyWhole(const uint8_t* data, size_t size)
{
    const std::string patch(reinterpret_cast<const char*>(data), size);
    FZ_CHECK(writeWholeFile("source", fixedSource()) && writeWholeFile("patch", patch) &&
                 writeWholeFile("out", "previous output"),
             "cannot write the inputs");
    mdDeltaHeader header;
    bool compact = verdictOf(patch, &header) != MD_HEADER_NONE;
    int result = mdDoUpdate("source", "patch", "out", MD_QUIET);
    std::string out = readBack("out");
    if (!compact) {
        FZ_CHECK(result == MD_OK && out == addBytes(fixedSource(), patch), "byte-wise application gave %d", result);
    } else if (result == MD_OK) {
        FZ_CHECK(targetOfHeader(patch, out), "a compact patch rebuilt something else than its target");
    } else {
        FZ_CHECK(result == MD_ERR_PATCH_OPEN || result == MD_ERR_SOURCE_MISMATCH, "unexpected result %d", result);
        FZ_CHECK(out == "previous output", "a failed application touched the output");
    }
}

void applyStream(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return;
    }
    mdDeltaHeader header = {};
    header.version = static_cast<uint32_t>(1 + size % 3);  // every version's decoder
    bool program = header.version == MD_DELTA_VERSION_3 && (size / 3) % 2 == 0;
    const std::string source = program ? executableSource() : fixedSource();
    static mdExeImage image;
    FZ_CHECK(!program || mdExeRead(reinterpret_cast<const uint8_t*>(source.data()), source.size(), &image),
             "the program source is not read as an executable");
    header.sourceLength = source.size();
    header.targetLength = static_cast<uint64_t>(data[0]) | static_cast<uint64_t>(data[1]) << 8;
    mdSha256Of(reinterpret_cast<const uint8_t*>(source.data()), source.size(), header.sourceHash);
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);
    std::string patch(reinterpret_cast<const char*>(packed), sizeof packed);
    patch.append(reinterpret_cast<const char*>(data + 2), size - 2);
    FZ_CHECK(writeWholeFile("source", source) && writeWholeFile("patch", patch), "cannot write the inputs");

    int result = mdRebuildFresh("source", "patch", MD_TEMP_NAME);
    // The target's hash in the header is all zeros: no stream can rebuild a file with that hash.
    FZ_CHECK(result == MD_ERR_PATCH_OPEN, "a stream against a hash of zeros gave %d", result);
    std::string rebuilt = readBack(MD_TEMP_NAME);
    FZ_CHECK(rebuilt.size() <= header.targetLength, "the decoder wrote past the target's length");
}

void makeAndApply(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return;
    }
    size_t rest = size - 2;
    size_t split = (static_cast<size_t>(data[0]) | static_cast<size_t>(data[1]) << 8) % (rest + 1);
    const std::string oldBytes(reinterpret_cast<const char*>(data + 2), split);
    const std::string newBytes(reinterpret_cast<const char*>(data + 2 + split), rest - split);
    FZ_CHECK(writeWholeFile("old", oldBytes) && writeWholeFile("new", newBytes), "cannot write the inputs");
    int result = mdDoDelta("old", "new", "patch");
    FZ_CHECK(result == MD_OK, "mdDoDelta gave %d (old %zu, new %zu bytes)", result, oldBytes.size(), newBytes.size());
    mdDeltaHeader header;
    FZ_CHECK(verdictOf(readBack("patch"), &header) == MD_HEADER_VALID, "mdDoDelta wrote no compact patch");
    result = mdDoUpdate("old", "patch", "old", MD_QUIET);
    FZ_CHECK(result == MD_OK, "mdDoUpdate in place gave %d", result);
    FZ_CHECK(readBack("old") == newBytes, "the file updated in place differs from new");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fzEnterScratch("compact", argc, argv);
    fzQuietStdout();
    fzDropLogLines();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    fzClearScratch();
    switch (data[0] % 3) {
    case 0:
        applyWhole(data + 1, size - 1);
        break;
    case 1:
        applyStream(data + 1, size - 1);
        break;
    default:
        makeAndApply(data + 1, size - 1);
        break;
    }
    return 0;
}
