// Files past 4 GiB: sparse pairs made here, -diff and -update exact across the 32-bit boundary, and a
// compact patch that reads its source past 4 GiB.
#include "harness.h"

#include "delta/delta.h"
#include "delta/rangecoder.h"

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

const long long kFourGiB = 1LL << 32;

// One run of bytes to place in a sparse file at the given byte offset.
struct Patch {
    long long offset;
    std::string bytes;
};

// Creates or empties the file, extends it to size with ftruncate so everything unwritten reads as
// zeros, then writes each patch in place with pwrite.
void makeSparse(const std::string& path, long long size, const std::vector<Patch>& patches)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    for (const Patch& p : patches) {
        ASSERT_EQ(pwrite(fd, p.bytes.data(), p.bytes.size(), p.offset), static_cast<ssize_t>(p.bytes.size()));
    }
    close(fd);
}

// Reads up to n bytes at offset; the result is shorter on a short read and empty when the file
// cannot be opened, the read fails or the offset is at or past the end.
std::string readAt(const std::string& path, long long offset, size_t n)
{
    std::string bytes(n, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t got = fd >= 0 ? pread(fd, bytes.data(), n, offset) : -1;
    if (fd >= 0) {
        close(fd);
    }
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

// The file's length from a seek to its end, or -1 when it cannot be opened.
long long sizeOf(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    long long size = fd >= 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (fd >= 0) {
        close(fd);
    }
    return size;
}

// Compares in 1 MiB chunks until both reads return zero; false when either file cannot be opened
// or any pair of reads differs in count or bytes.
bool sameContent(const std::string& a, const std::string& b)
{
    int fa = open(a.c_str(), O_RDONLY);
    int fb = open(b.c_str(), O_RDONLY);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    bool same = fa >= 0 && fb >= 0;
    while (same) {
        ssize_t na = read(fa, ba.data(), ba.size());
        ssize_t nb = read(fb, bb.data(), bb.size());
        same = na == nb && std::equal(ba.begin(), ba.begin() + (na > 0 ? na : 0), bb.begin());
        if (na <= 0) {
            break;
        }
    }
    close(fa);
    close(fb);
    return same;
}

TEST_F(Sandbox, FilesPastFourGiBRoundTripExactly)
{
    // The new file is 100 KiB plus 3 bytes longer, so its end lies past the old file's end and its
    // length is not a whole number of KiB.
    const long long oldSize = kFourGiB + 100 * 1024;
    const long long newSize = kFourGiB + 200 * 1024 + 3;
    // One patch at the start, one straddling the 32-bit boundary (700 bytes before it, 700 after)
    // and one near the old file's end.
    const std::vector<long long> offsets = {0, kFourGiB - 700, oldSize - 1000};
    std::vector<Patch> oldPatches, newPatches;
    for (size_t i = 0; i < offsets.size(); ++i) {
        oldPatches.push_back({offsets[i], pattern(1400, 10 + static_cast<unsigned>(i))});
        newPatches.push_back({offsets[i], pattern(1400, 20 + static_cast<unsigned>(i))});
    }
    newPatches.push_back({newSize - 5000, pattern(5000, 30)});  // past the old file's end
    makeSparse(local("old"), oldSize, oldPatches);
    makeSparse(local("new"), newSize, newPatches);

    RunResult made = run({"-diff", "old", "new", "d"});
    ASSERT_EQ(made.status, 0) << made.out;
    // The difference file has the new file's length; at each patch it holds the subtractBytes
    // difference of the pair, and past the old end the new bytes as they are.
    EXPECT_EQ(sizeOf(local("d")), newSize);
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(readAt(local("d"), offsets[i], 1400), subtractBytes(oldPatches[i].bytes, newPatches[i].bytes)) << i;
    }
    EXPECT_EQ(readAt(local("d"), newSize - 5000, 5000), newPatches.back().bytes);
    // The temporary the program writes through is gone after a successful run.
    EXPECT_FALSE(exists("~test.tmp"));

    RunResult applied = run({"-update", "old", "d", "out"});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_EQ(sizeOf(local("out")), newSize);
    EXPECT_TRUE(sameContent(local("out"), local("new")));
}

// A compact patch written by hand (the maker takes no source this large): one command that seeks
// past 4 GiB, takes 4096 source bytes unchanged and adds five literal bytes.
TEST_F(Sandbox, CompactPatchReadsItsSourcePastFourGiB)
{
    const long long sourceSize = kFourGiB + 100 * 1024;
    const long long from = kFourGiB + 1000;
    // The source is zeros except for one pattern at its start and the copied pattern 1000 bytes
    // past 4 GiB.
    makeSparse(local("source"), sourceSize, {{0, pattern(2000, 40)}, {from, pattern(4096, 41)}});
    const std::string target = pattern(4096, 41) + "tail!";

    // Zero-initialised, so any header field not set below is zero.
    mdDeltaHeader header = {};
    header.version = MD_DELTA_VERSION_1;
    header.sourceLength = static_cast<uint64_t>(sourceSize);
    // The source's SHA-256, worked out once (sha256sum of this very file): hashing 4 GiB here
    // would double the test's time. A pattern that ever changes makes the run fail with -14.
    const uint8_t sourceHash[MD_SHA256_SIZE] = {
        0xa1, 0x4e, 0x1b, 0xc5, 0x62, 0xd7, 0xb7, 0x0c, 0x6d, 0xfd, 0x4e, 0x17, 0x4c, 0x75, 0x0f, 0x32,
        0xf7, 0x12, 0x2c, 0xcd, 0x6d, 0x51, 0xf7, 0x73, 0x0a, 0xb0, 0x2c, 0xa8, 0xa0, 0x59, 0x7b, 0xec};
    std::memcpy(header.sourceHash, sourceHash, sizeof sourceHash);
    header.targetLength = target.size();
    mdSha256Of(reinterpret_cast<const uint8_t*>(target.data()), target.size(), header.targetHash);
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);

    FILE* patch = std::fopen(local("p").c_str(), "wb");
    ASSERT_NE(patch, nullptr);
    ASSERT_EQ(std::fwrite(packed, 1, sizeof packed, patch), sizeof packed);
    // Static storage: zero-initialised and kept off the stack; the start and reset calls below
    // prepare them.
    static mdRangeEncoder encoder;
    static mdDeltaModel model;
    mdEncoderStart(&encoder, patch);
    mdModelReset(&model);
    // Field order: diff length 4096, literal length 5, then the seek; from is 4294968296, so the
    // field is 8589936592, which needs more than 32 bits.
    mdEncodeNumber(&encoder, &model, MD_FIELD_DIFF_LENGTH, 4096);
    mdEncodeNumber(&encoder, &model, MD_FIELD_LITERAL_LENGTH, 5);
    mdEncodeNumber(&encoder, &model, MD_FIELD_SEEK, static_cast<uint64_t>(from) << 1);  // zig-zag: forwards
    const std::string sourceBytes = pattern(4096, 41);
    // Each byte with no difference is coded as bit 0 in the diffIsZero context chosen by that
    // byte.
    for (char c : sourceBytes) {
        mdEncodeBit(&encoder, &model.diffIsZero[0][static_cast<uint8_t>(c)], 0);  // no difference
    }
    // Each literal's tree is chosen by the byte before it, starting with the last source byte.
    uint8_t last = static_cast<uint8_t>(sourceBytes.back());
    for (char c : std::string("tail!")) {
        mdEncodeTreeByte(&encoder, model.literalTree[last], static_cast<uint8_t>(c));
        last = static_cast<uint8_t>(c);
    }
    // The encoder must finish and the file must close cleanly, or the program reads a patch cut
    // short.
    ASSERT_TRUE(mdEncoderFinish(&encoder));
    ASSERT_EQ(std::fclose(patch), 0);

    RunResult applied = run({"-update", "source", "p", "out"});
    ASSERT_EQ(applied.status, 0) << applied.out;
    // The output is the 4096 source bytes found past 4 GiB followed by the five literal bytes.
    EXPECT_EQ(read("out"), target);
    EXPECT_FALSE(exists("~test.tmp"));
}

}  // namespace
