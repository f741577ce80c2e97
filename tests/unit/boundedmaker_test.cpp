// The bounded maker inside: its block index and rolling hash, the memory budget's written form and
// default, and whole patches made on memory and applied by the one applier.
#include "delta/blockindex.h"
#include "delta/delta.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Views the string's bytes as unsigned bytes without copying, so the pointer is only good while
// the string lives unchanged.
const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The step doubles whenever source size divided by the step would pass MD_BLOCK_COUNT_MAX. For
// example, 256 MiB at step 4 is exactly 2^26 blocks, and 4 bytes more forces step 8. 1 GiB at step
// 16 is again 2^26. The block size follows the step but never drops below 8.
TEST(BlockIndex, StepAndBlockGrowWithTheSourceOnly)
{
    const struct {
        uint64_t sourceSize;
        uint32_t step;
        uint32_t blockSize;
    } rows[] = {
        {0, 4, 8},
        {1000, 4, 8},
        {uint64_t{256} << 20, 4, 8},         // 2^26 blocks every 4 bytes exactly
        {(uint64_t{256} << 20) + 4, 8, 8},   // one block more
        {uint64_t{512} << 20, 8, 8},
        {uint64_t{1} << 30, 16, 16},
        {uint64_t{9} << 29, 128, 128},       // 4.5 GiB
    };
    for (const auto& row : rows) {
        uint32_t step = mdBlockStepFor(row.sourceSize);
        EXPECT_EQ(step, row.step) << row.sourceSize;
        EXPECT_EQ(mdBlockSizeFor(step), row.blockSize) << row.sourceSize;
        EXPECT_LE(row.sourceSize / step, MD_BLOCK_COUNT_MAX) << row.sourceSize;
    }
    // The bounded maker's block for a 1 GiB source must agree with the table's row for that size.
    EXPECT_EQ(mdDeltaBoundedBlock(uint64_t{1} << 30), 16u);
}

TEST(BlockIndex, RollingAndLongerHashesAreTheBlockHash)
{
    const std::string text = pattern(3000, 1);
    for (size_t size : {8, 16, 128}) {
        // The factor depends only on the block size, so it is computed once and reused for every
        // roll at that size.
        uint64_t factor = mdRollFactor(size);
        uint64_t rolled = mdBlockHash(bytesOf(text), size);
        for (size_t at = 1; at + size <= text.size(); ++at) {
            // Each roll drops the byte that leaves the window on the left and adds the one that
            // enters on the right. After every single step the result must equal a hash computed
            // from scratch at that offset.
            rolled = mdRollHash(rolled, bytesOf(text)[at - 1], bytesOf(text)[at + size - 1], factor);
            ASSERT_EQ(rolled, mdBlockHash(bytesOf(text) + at, size)) << size << " at " << at;
        }
        // A level's hash goes on from the one below it.
        uint64_t half = mdBlockHash(bytesOf(text) + 5, size);
        // Continuing a hash over the next size bytes must equal hashing 2 * size bytes at once, so
        // each level's hash can be built from the level below.
        EXPECT_EQ(mdBlockHashMore(half, bytesOf(text) + 5 + size, size), mdBlockHash(bytesOf(text) + 5, 2 * size));
    }
}

TEST(BlockIndex, FindsEachBlockAndKeepsTheFirstOfRepeatedOnes)
{
    // Blocks of 8 bytes every 4: 100 distinct 4-byte units 12 times over, then 3000 other units;
    // all at the first level.
    const uint32_t size = 8, step = 4;
    // The unit is 400 bytes, and twelve copies give 1200 units of 4. With 12000 more bytes the
    // source is 16800 bytes, which makes (16800 - 8) / 4 + 1 = 4199 blocks.
    const std::string unit = pattern(100 * step, 2);
    std::string source;
    for (int i = 0; i < 12; ++i) {
        source += unit;
    }
    source += pattern(3000 * step, 3);
    mdBlockIndex index;
    ASSERT_TRUE(mdBlockIndexInit(&index, source.size(), size, step));
    ASSERT_EQ(index.blocks, (source.size() - size) / step + 1);
    ASSERT_EQ(index.levels, 6u) << "8 to 256 bytes";
    for (uint64_t block = 0; block < index.blocks; ++block) {
        bool added = mdBlockIndexAdd(&index, 0, block, mdBlockHash(bytesOf(source) + block * step, size));
        // Block b below 1199 has the same bytes as block b + 100. Blocks 0 to 799 are the first
        // eight copies of each of the 100 distinct blocks. Blocks 800 to 1198 are later copies and
        // are refused. Block 1199 straddles into the other pattern, so it is distinct and is
        // accepted.
        ASSERT_EQ(added, block < 800 || block >= 1199) << block << ": the 9th of its bytes on is refused";
    }
    // Each repeated block's bytes come back as the first MD_BLOCK_SAME_MAX blocks that hold them,
    // in order.
    for (uint64_t block = 0; block < 1100; ++block) {
        // Room for one entry more than the limit shows that a find never returns more than
        // MD_BLOCK_SAME_MAX blocks.
        uint32_t found[MD_BLOCK_SAME_MAX + 1];
        size_t count = mdBlockIndexFind(index, 0, mdBlockHash(bytesOf(source) + block * step, size), found,
                                        MD_BLOCK_SAME_MAX + 1);
        ASSERT_EQ(count, MD_BLOCK_SAME_MAX) << block;
        for (size_t i = 0; i < count; ++i) {
            // The copies come back lowest first. For example, block 345 yields 45, 145, 245 and so
            // on, stepping by 100.
            EXPECT_EQ(found[i], block % 100 + 100 * i) << block;
        }
    }
    // Every block from 1200 on is unique, so each hash finds only that block.
    for (uint64_t block = 1200; block < index.blocks; ++block) {
        uint32_t found[4];
        ASSERT_EQ(mdBlockIndexFind(index, 0, mdBlockHash(bytesOf(source) + block * step, size), found, 4), 1u) << block;
        EXPECT_EQ(found[0], block) << block;
    }
    uint32_t found[4];
    // Only the first 8 bytes of the literal are hashed, and they match no block of the source.
    EXPECT_EQ(mdBlockIndexFind(index, 0, mdBlockHash(bytesOf("not there"), size), found, 4), 0u);
    // A refused block goes to a level of its own: the same hash there names no other block.
    const uint64_t hash = mdBlockHash(bytesOf(source) + 900 * step, size);
    // Level 1 holds nothing else, so a hash that was full at level 0 finds just this block here.
    ASSERT_TRUE(mdBlockIndexAdd(&index, 1, 900, hash));
    ASSERT_EQ(mdBlockIndexFind(index, 1, hash, found, 4), 1u);
    EXPECT_EQ(found[0], 900u);
    // Six levels doubling from 8 bytes end at 256 bytes at level 5.
    EXPECT_EQ(mdBlockLevelSize(index, 5), 256u);
}

TEST(Budget, WrittenForms)
{
    const struct {
        const char* text;
        bool valid;
        uint64_t bytes;
    } rows[] = {
        {"1048576", true, 1048576},
        {"64K", true, 64 << 10},
        {"64k", true, 64 << 10},
        {"300M", true, uint64_t{300} << 20},
        {"2G", true, uint64_t{2} << 30},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"17179869184G", false, 0},  // 2^64 bytes
        {"0", false, 0},
        {"", false, 0},
        {"G", false, 0},
        {"2GB", false, 0},
        {"2T", false, 0},
        {" 2G", false, 0},
        {"-1", false, 0},
    };
    // The suffixes K, k, M and G multiply by powers of 1024. Other suffixes, trailing letters,
    // signs, blanks, an empty text and zero are all rejected. Overflow is rejected both in the
    // digits and through the suffix, since 17179869184G is 2^34 * 2^30.
    for (const auto& row : rows) {
        uint64_t bytes = 0;
        EXPECT_EQ(mdDeltaParseMemory(row.text, &bytes), row.valid) << row.text;
        if (row.valid) {
            EXPECT_EQ(bytes, row.bytes) << row.text;
        }
    }
}

TEST(Budget, TheDefaultChoosesByTheSizesAlone)
{
    const uint64_t gib = uint64_t{1} << 30;
    const uint64_t mib = uint64_t{1} << 20;
    const uint64_t mb = 1000000;
    // The suffix array for a 4.7 MB library and a pair of 80 MB; the bounded maker from about
    // 85 MB of source on: a 154 MB program, the 1 GiB pair.
    EXPECT_LT(mdDeltaFullNeed(4734232, 4742424), MD_DELTA_DEFAULT_BUDGET);
    // Together with the next line, this pins the full maker's crossover from the default budget
    // between an 80 MB pair and a 90 MB pair.
    EXPECT_LT(mdDeltaFullNeed(80 * mb, 80 * mb), MD_DELTA_DEFAULT_BUDGET);
    EXPECT_GT(mdDeltaFullNeed(90 * mb, 90 * mb), MD_DELTA_DEFAULT_BUDGET);
    EXPECT_GT(mdDeltaFullNeed(154 * mb, 158 * mb), MD_DELTA_DEFAULT_BUDGET);
    EXPECT_GT(mdDeltaFullNeed(gib, gib), MD_DELTA_DEFAULT_BUDGET);
    // The bounded maker in a third of the 9 bytes a source byte that bsdiff takes, and its most.
    EXPECT_LT(mdDeltaBoundedNeed(154 * mb), 154 * mb * 3);
    // The same 700 MiB ceiling holds at 1 GiB and at 64 GiB, so the bounded need does not grow
    // with the source past some size.
    EXPECT_LT(mdDeltaBoundedNeed(gib), 700 * mib);
    EXPECT_LT(mdDeltaBoundedNeed(uint64_t{64} * gib), 700 * mib);
}

// ---- whole patches on memory ----

mdDeltaSource memorySource(const std::string* bytes)
{
    auto access = [](void* context, uint64_t* size) {
        *size = static_cast<const std::string*>(context)->size();
        // The size is known up front, because the source is the whole string.
        return MD_ACCESS_SIZED;
    };
    auto readAt = [](void* context, uint64_t offset, uint8_t* out, size_t size, bool*) -> size_t {
        const auto* s = static_cast<const std::string*>(context);
        // The read is clamped to the bytes left. An offset at or past the end reads 0 bytes, which
        // is how a declared size longer than the string shows up.
        size_t n = offset < s->size() ? std::min(size, static_cast<size_t>(s->size() - offset)) : 0;
        std::memcpy(out, s->data() + offset, n);
        return n;
    };
    // The const_cast only fits the void* context. The callbacks never write through it.
    return {const_cast<std::string*>(bytes), access, readAt};
}

mdDeltaOutput memoryOutput(std::string* bytes)
{
    auto write = [](void* context, const uint8_t* data, size_t size) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
        // Appending to a string never reports failure here.
        return true;
    };
    return {bytes, write};
}

mdDeltaInput memoryInput(const std::string* bytes, size_t* at)
{
    struct Reader {
        const std::string* bytes;
        size_t* at;
    };
    // The reader is static, so each call replaces the previous input. Only one memory input can be
    // in use at a time.
    static Reader reader;
    reader = {bytes, at};
    auto read = [](void* context, uint8_t* out, size_t size, bool*) -> size_t {
        auto* r = static_cast<Reader*>(context);
        // This cannot run past the end, because the position only ever advances by what was
        // copied.
        size_t n = std::min(size, r->bytes->size() - *r->at);
        std::memcpy(out, r->bytes->data() + *r->at, n);
        *r->at += n;
        return n;
    };
    return {&reader, read};
}

std::string makeBounded(const std::string& oldBytes, const std::string& newBytes, unsigned threads = 1,
                        size_t segmentBytes = MD_BOUNDED_SEGMENT)
{
    std::string patch;
    // An unlimited budget lets the thread count alone decide how many searches run, which the next
    // check relies on.
    mdBoundedMakerPtr maker = mdDeltaBoundedAlloc(oldBytes.size(), threads, UINT64_MAX, segmentBytes);
    EXPECT_TRUE(maker != nullptr);
    EXPECT_EQ(mdDeltaBoundedSearchCount(*maker), threads);
    EXPECT_EQ(mdDeltaMakeBounded(maker.get(), memorySource(&oldBytes), oldBytes.size(), memorySource(&newBytes),
                                 newBytes.size(), memoryOutput(&patch)),
              MD_DELTA_OK);
    return patch;
}

bool appliesTo(const std::string& oldBytes, const std::string& patch, const std::string& newBytes)
{
    // A single applier is kept across calls, so each check reuses its working space.
    static mdDeltaApplier work;
    mdDeltaHeader header;
    // A patch shorter than a header fails before parsing. The header must also match the given old
    // bytes before anything is applied.
    if (patch.size() < MD_DELTA_HEADER_SIZE ||
        mdDeltaParseHeader(bytesOf(patch), MD_DELTA_HEADER_SIZE, &header) != MD_HEADER_VALID ||
        mdDeltaCheckSource(&work, memorySource(&oldBytes), header) != MD_DELTA_OK) {
        return false;
    }
    // The patch body is read from just after the header, and the shared position advances as the
    // applier consumes it.
    size_t at = MD_DELTA_HEADER_SIZE;
    std::string out;
    return mdDeltaApply(&work, memorySource(&oldBytes), memoryInput(&patch, &at), memoryOutput(&out), header) ==
               MD_DELTA_OK &&
           out == newBytes;
}

// A program-like text (repeats inside it) and its update: insertions, a moved block, changed bytes.
std::string programText(size_t n, unsigned seed)
{
    std::string unit = pattern(4096, seed);
    std::string out;
    while (out.size() < n) {
        // Slices of 900 bytes start at the current length modulo 1500, so they overlap earlier
        // slices and the text repeats inside itself. For example, the starts run 0, 948, 396. The
        // 48-byte pieces are seeded by the length, so they differ each time.
        out += unit.substr(out.size() % 1500, 900);
        out += pattern(48, seed + static_cast<unsigned>(out.size()));
    }
    out.resize(n);
    return out;
}

std::string updated(std::string bytes)
{
    // Short inputs just gain one byte, which keeps the empty and tiny rows meaningful.
    if (bytes.size() < 1000) {
        return bytes + "!";
    }
    bytes.insert(bytes.size() / 4, pattern(333, 9));
    // For 400000 bytes, the insertion gives 400333 bytes. A 40033-byte tenth is then cut at 200166
    // and put back at 45037, after 360300 / 8. The size ends at 400333.
    std::string moved = bytes.substr(bytes.size() / 2, bytes.size() / 10);
    bytes.erase(bytes.size() / 2, moved.size());
    bytes.insert(bytes.size() / 8, moved);
    // Bit 0x40 is flipped in every 1009th byte from 101 on, which scatters single-byte changes
    // across the file.
    for (size_t i = 101; i < bytes.size(); i += 1009) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x40);
    }
    return bytes;
}

TEST(BoundedMaker, PatchesApplyExactlyAndAreTheSameEveryTime)
{
    const struct {
        const char* name;
        std::string oldBytes;
        std::string newBytes;
    } rows[] = {
        {"both empty", "", ""},
        {"old empty", "", pattern(5000, 3)},
        {"new empty", pattern(5000, 4), ""},
        {"shorter than a block", "abc", "abd"},
        {"unrelated", pattern(30000, 5), pattern(20000, 6)},
        {"edited", programText(400000, 7), updated(programText(400000, 7))},
        // Several segments of the default length, searched one after another.
        {"several segments", programText(20 << 20, 8), updated(programText(20 << 20, 8))},
    };
    for (const auto& row : rows) {
        std::string patch = makeBounded(row.oldBytes, row.newBytes);
        EXPECT_TRUE(appliesTo(row.oldBytes, patch, row.newBytes)) << row.name;
        // Making the same patch twice must give identical bytes, so the output depends on nothing
        // but the inputs.
        EXPECT_TRUE(patch == makeBounded(row.oldBytes, row.newBytes)) << row.name << ": the same bytes again";
        if (row.newBytes.size() > 100000) {
            // Only the large edited rows are held to a size bound. The small or unrelated rows
            // have nothing to reuse.
            EXPECT_LT(patch.size(), row.newBytes.size() / 20) << row.name << ": an update makes a small patch";
        }
    }
}

TEST(BoundedMaker, TheSegmentsMakeTheSameBytesOnAnyNumberOfThreads)
{
    // Segments of 64 KiB: 17 of them, in rounds that the thread counts split differently (the last
    // round of 3 and of 8 is short). The bytes are those of one thread, and apply exactly.
    const size_t segment = size_t{64} << 10;
    const std::string oldBytes = programText(1 << 20, 11);
    // The result is 1048576 + 333 + 40000 = 1088909 bytes, which needs 17 segments of 65536 bytes.
    const std::string newBytes = updated(oldBytes) + pattern(40000, 12);
    const std::string one = makeBounded(oldBytes, newBytes, 1, segment);
    EXPECT_TRUE(appliesTo(oldBytes, one, newBytes));
    for (unsigned threads : {2u, 3u, 8u}) {
        EXPECT_TRUE(one == makeBounded(oldBytes, newBytes, threads, segment)) << threads << " threads";
    }
    // A segment starts from the alignment that keeps places, and finds the one in use again within
    // a few bytes: each of the 16 boundaries costs little beside the patch of one whole segment.
    const std::string whole = makeBounded(oldBytes, newBytes, 1, newBytes.size());
    EXPECT_TRUE(appliesTo(oldBytes, whole, newBytes));
    // The slack is 64 bytes for each of the 16 boundaries.
    EXPECT_LT(one.size(), whole.size() + 16 * 64) << one.size() << " against " << whole.size();
}

TEST(BoundedMaker, SearchesAtOnceAreThoseTheBudgetHasRoomFor)
{
    const uint64_t oldSize = uint64_t{100} << 20;
    const uint64_t one = mdDeltaBoundedNeed(oldSize, 1);
    // This is the extra need of a second search over the first, which the budget rows below are
    // built from.
    const uint64_t each = mdDeltaBoundedNeed(oldSize, 2) - one;
    EXPECT_GT(each, uint64_t{16} << 20) << "a search's cache and segment";
    EXPECT_LT(each, uint64_t{64} << 20);
    const struct {
        unsigned threads;
        uint64_t budget;
        unsigned searches;
    } rows[] = {
        {1, UINT64_MAX, 1},
        {4, UINT64_MAX, 4},
        {20, UINT64_MAX, 8},             // at most MD_DELTA_MAX_THREADS
        {4, 0, 1},                       // one search whatever the budget
        {4, one + 2 * each, 3},
        {4, one + 2 * each - 1, 2},
        {2, one + 5 * each, 2},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mdDeltaBoundedSearches(oldSize, row.threads, row.budget), row.searches)
            << row.threads << " threads, budget " << row.budget;
    }
    // A budget with room for exactly two searches limits four threads to 2.
    mdBoundedMakerPtr maker = mdDeltaBoundedAlloc(oldSize, 4, one + each);
    ASSERT_TRUE(maker != nullptr);
    EXPECT_EQ(mdDeltaBoundedSearchCount(*maker), 2u);
}

TEST(BoundedMaker, AFileThatIsNotItsGivenSizeFailsTheRun)
{
    const std::string oldBytes = programText(100000, 10);
    const std::string newBytes = updated(oldBytes);
    std::string patch;
    mdBoundedMakerPtr maker = mdDeltaBoundedAlloc(oldBytes.size() + 1);
    // The source is declared one byte longer than it is, so its last read comes up short.
    EXPECT_EQ(mdDeltaMakeBounded(maker.get(), memorySource(&oldBytes), oldBytes.size() + 1, memorySource(&newBytes),
                                 newBytes.size(), memoryOutput(&patch)),
              MD_DELTA_SOURCE_READ) << "the source ends early";
    maker = mdDeltaBoundedAlloc(oldBytes.size());
    // The target is declared one byte shorter than it is, so the reader still has bytes when the
    // maker expects the end.
    EXPECT_EQ(mdDeltaMakeBounded(maker.get(), memorySource(&oldBytes), oldBytes.size(), memorySource(&newBytes),
                                 newBytes.size() - 1, memoryOutput(&patch)),
              MD_DELTA_TARGET_READ) << "the target goes on past its size";
}

}  // namespace
