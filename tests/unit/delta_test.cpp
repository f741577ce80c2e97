// Compact patches inside: SHA-256, suffix sorting, the header, the stream's coding, and the maker
// and the applier on memory (and once on C streams), damaged patches and failed streams included.
#include "delta/delta.h"
#include "delta/suffixsort.h"

#include "testexe.h"
#include "testsupport.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

std::string hex(const uint8_t* bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string sha256Hex(const std::string& text, size_t pieces)
{
    mdSha256 hash;
    mdSha256Init(&hash);
    size_t step = text.size() / pieces + 1;
    for (size_t at = 0; at < text.size(); at += step) {
        size_t n = std::min(step, text.size() - at);
        mdSha256Update(&hash, reinterpret_cast<const uint8_t*>(text.data() + at), n);
    }
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Final(&hash, digest);
    return hex(digest, sizeof digest);
}

TEST(Sha256, KnownDigests)
{
    struct Row {
        std::string text;
        const char* digest;
    };
    const Row rows[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // The plain code and, where the processor has them, its SHA extensions; in pieces and at once.
    for (bool accelerated : {false, true}) {
        bool was = mdSha256SetAccelerated(accelerated);
        for (const Row& row : rows) {
            for (size_t pieces : {1, 3, 64}) {
                EXPECT_EQ(sha256Hex(row.text, pieces), row.digest)
                    << row.text.size() << " bytes in " << pieces << (accelerated ? ", accelerated" : "");
            }
            uint8_t whole[MD_SHA256_SIZE];
            mdSha256Of(reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size(), whole);
            EXPECT_EQ(hex(whole, sizeof whole), row.digest) << row.text.size() << " bytes at once";
        }
        mdSha256SetAccelerated(was);
    }
}

TEST(SuffixSort, AgreesWithPlainSorting)
{
    std::vector<std::string> texts = {"", "a", "ab", "ba", "aaaa", "banana", "mississippi", "abracadabra",
                                      "\xff\x00\xff\x00", std::string(300, 'z'), std::string("\0\0\1\0\0\1", 6)};
    for (unsigned seed = 0; seed < 20; ++seed) {
        std::string t = pattern(500 + seed * 37, seed);
        for (char& c : t) {
            c = static_cast<char>('a' + static_cast<uint8_t>(c) % (2 + seed % 5));  // small alphabets repeat
        }
        texts.push_back(t);
    }
    for (const std::string& text : texts) {
        std::vector<int32_t> sa(text.size() + 1, -7);
        ASSERT_TRUE(mdSuffixSort(reinterpret_cast<const uint8_t*>(text.data()), sa.data(), text.size()));
        sa.resize(text.size());
        EXPECT_EQ(sa, naiveSuffixArray(text)) << text.size() << " bytes";
    }
}

TEST(DeltaHeader, PackedAndParsed)
{
    mdDeltaHeader header = {};
    header.version = MD_DELTA_NEWEST_VERSION;
    header.sourceLength = 0x123456789ULL;  // past 4 GiB
    header.targetLength = 0xFEDCBA9876ULL;
    std::memset(header.sourceHash, 0xA5, sizeof header.sourceHash);
    std::memset(header.targetHash, 0x5A, sizeof header.targetHash);
    uint8_t bytes[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, bytes);
    EXPECT_EQ(std::memcmp(bytes, "\x89mdelta\x1a", 8), 0);
    EXPECT_EQ(bytes[16], 0x89);
    EXPECT_EQ(bytes[20], 0x01) << "little-endian";

    mdDeltaHeader parsed = {};
    ASSERT_EQ(mdDeltaParseHeader(bytes, sizeof bytes, &parsed), MD_HEADER_VALID);
    EXPECT_EQ(parsed.sourceLength, header.sourceLength);
    EXPECT_EQ(parsed.targetLength, header.targetLength);
    EXPECT_EQ(std::memcmp(parsed.sourceHash, header.sourceHash, MD_SHA256_SIZE), 0);
    EXPECT_EQ(parsed.version, MD_DELTA_NEWEST_VERSION);
}

// The header's bytes with its checksum made right again after an edit.
void resealed(uint8_t bytes[MD_DELTA_HEADER_SIZE])
{
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Of(bytes, MD_HEADER_CHECKSUM_AT, digest);
    std::memcpy(bytes + MD_HEADER_CHECKSUM_AT, digest, MD_HEADER_CHECKSUM_SIZE);
}

TEST(DeltaHeader, NearlyTheMagicIsAPatchAndEveryDamageIsCorrupt)
{
    mdDeltaHeader header = {};
    header.version = MD_DELTA_VERSION_1;
    header.sourceLength = 5;
    uint8_t bytes[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, bytes);
    mdDeltaHeader parsed = {};
    for (size_t n = 0; n < MD_DELTA_MAGIC_SIZE; ++n) {
        EXPECT_EQ(mdDeltaParseHeader(bytes, n, &parsed), MD_HEADER_NONE) << "fewer bytes than the magic: " << n;
    }
    for (size_t n = MD_DELTA_MAGIC_SIZE; n < MD_DELTA_HEADER_SIZE; ++n) {
        EXPECT_EQ(mdDeltaParseHeader(bytes, n, &parsed), MD_HEADER_CORRUPT) << "cut to " << n;
    }
    for (size_t at = 0; at < MD_DELTA_HEADER_SIZE; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            uint8_t damaged[MD_DELTA_HEADER_SIZE];
            std::memcpy(damaged, bytes, sizeof bytes);
            damaged[at] ^= static_cast<uint8_t>(1 << bit);
            EXPECT_EQ(mdDeltaParseHeader(damaged, sizeof damaged, &parsed), MD_HEADER_CORRUPT) << at << "." << bit;
        }
    }
    uint8_t twoOff[MD_DELTA_HEADER_SIZE];
    std::memcpy(twoOff, bytes, sizeof bytes);
    twoOff[0] ^= 1;
    twoOff[7] ^= 1;
    EXPECT_EQ(mdDeltaParseHeader(twoOff, sizeof twoOff, &parsed), MD_HEADER_NONE) << "two bytes off the magic";
}

TEST(DeltaHeader, SealedFieldsThisVersionCannotUse)
{
    mdDeltaHeader header = {};
    header.version = MD_DELTA_VERSION_1;
    uint8_t bytes[MD_DELTA_HEADER_SIZE];
    mdDeltaHeader parsed = {};
    const struct {
        size_t at;
        uint32_t value;
        mdHeaderVerdict verdict;
    } rows[] = {
        {MD_HEADER_VERSION_AT, 0, MD_HEADER_CORRUPT},  // version 0 was never written
        {MD_HEADER_VERSION_AT, 4, MD_HEADER_NEWER},    // a later version
        {MD_HEADER_VERSION_AT, 0xFFFFFFFF, MD_HEADER_NEWER},
        {MD_HEADER_SIZE_AT, 113, MD_HEADER_CORRUPT},   // another header size
        {MD_HEADER_FLAGS_AT, 1, MD_HEADER_CORRUPT},    // an option not known
        {MD_HEADER_RESERVED_AT, 0x80000000, MD_HEADER_CORRUPT},  // reserved bits
    };
    for (const auto& row : rows) {
        mdDeltaPackHeader(header, bytes);
        mdPutLe32(bytes + row.at, row.value);
        resealed(bytes);
        EXPECT_EQ(mdDeltaParseHeader(bytes, sizeof bytes, &parsed), row.verdict) << row.at << " = " << row.value;
        if (row.verdict == MD_HEADER_NEWER) {
            EXPECT_EQ(parsed.version, row.value);
        }
    }
}

// ---- the stream's coding ----

TEST(StreamCoder, ZigZagSeeksBothWays)
{
    const struct {
        bool backwards;
        uint64_t distance;
        uint64_t coded;
    } rows[] = {
        {false, 0, 0}, {true, 1, 1}, {false, 1, 2}, {true, 2, 3}, {false, 1000, 2000}, {true, 1000, 1999},
        {false, UINT64_MAX >> 1, UINT64_MAX - 1}, {true, uint64_t{1} << 63, UINT64_MAX},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mdZigZagEncode(row.backwards, row.distance), row.coded) << row.backwards << " " << row.distance;
        bool backwards = !row.backwards;
        EXPECT_EQ(mdZigZagDecode(row.coded, &backwards), row.distance) << row.coded;
        EXPECT_EQ(backwards, row.backwards) << row.coded;
    }
}

// ---- maker and applier on memory ----

// A source in memory that reads as the kind of file access names; reads that reach failFrom fail.
struct MemorySource {
    std::string bytes;
    mdStreamAccess access = MD_ACCESS_SIZED;
    uint64_t failFrom = UINT64_MAX;
    uint64_t farthest = 0;  // the end of the farthest read asked for
};

mdDeltaSource sourceOf(MemorySource* m)
{
    auto access = [](void* context, uint64_t* size) {
        auto* m = static_cast<MemorySource*>(context);
        *size = m->bytes.size();
        return m->access;
    };
    auto readAt = [](void* context, uint64_t offset, uint8_t* out, size_t size, bool* failed) -> size_t {
        auto* m = static_cast<MemorySource*>(context);
        m->farthest = std::max(m->farthest, offset + size);
        if (offset + size > m->failFrom) {
            *failed = true;
            return 0;
        }
        size_t n = offset < m->bytes.size() ? std::min(size, static_cast<size_t>(m->bytes.size() - offset)) : 0;
        std::memcpy(out, m->bytes.data() + offset, n);
        return n;
    };
    return {m, access, readAt};
}

// A patch in memory, read in order; reads past failFrom fail.
struct MemoryInput {
    std::string bytes;
    size_t at = 0;
    size_t failFrom = SIZE_MAX;
};

mdDeltaInput inputOf(MemoryInput* m)
{
    auto read = [](void* context, uint8_t* out, size_t size, bool* failed) -> size_t {
        auto* m = static_cast<MemoryInput*>(context);
        size_t n = std::min(size, m->bytes.size() - m->at);
        if (m->at + n > m->failFrom) {
            n = m->failFrom - m->at;
            *failed = true;
        }
        std::memcpy(out, m->bytes.data() + m->at, n);
        m->at += n;
        return n;
    };
    return {m, read};
}

// An output in memory with room for so many bytes (a full disk after them).
struct MemoryOutput {
    std::string bytes;
    size_t room = SIZE_MAX;
};

mdDeltaOutput outputOf(MemoryOutput* m)
{
    auto write = [](void* context, const uint8_t* bytes, size_t size) {
        auto* m = static_cast<MemoryOutput*>(context);
        size_t n = std::min(size, m->room - m->bytes.size());
        m->bytes.append(reinterpret_cast<const char*>(bytes), n);
        return n == size;
    };
    return {m, write};
}

const uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

mdDeltaStatus makeInto(const std::string& oldBytes, const std::string& newBytes, MemoryOutput* patch,
                       uint32_t version = MD_DELTA_VERSION_CHOOSE)
{
    auto index = mdDeltaBuildIndex(bytesOf(oldBytes), oldBytes.size());
    EXPECT_TRUE(index != nullptr);
    return mdDeltaMake(bytesOf(oldBytes), oldBytes.size(), index.get(), bytesOf(newBytes), newBytes.size(),
                       outputOf(patch), nullptr, 0, version);
}

std::string makePatch(const std::string& oldBytes, const std::string& newBytes,
                      uint32_t version = MD_DELTA_VERSION_CHOOSE)
{
    MemoryOutput patch;
    EXPECT_EQ(makeInto(oldBytes, newBytes, &patch, version), MD_DELTA_OK);
    return patch.bytes;
}

uint32_t versionOf(const std::string& patch)
{
    return mdGetLe32(bytesOf(patch) + MD_HEADER_VERSION_AT);
}

// Applies a patch as the engine does: header, source check, stream; one work area for every call,
// so that each application also shows that the one before left nothing behind.
mdDeltaStatus applyFrom(MemorySource* source, MemoryInput* patch, MemoryOutput* output)
{
    static mdDeltaApplier work;
    uint8_t start[MD_DELTA_HEADER_SIZE];
    mdDeltaHeader header;
    bool failed = false;
    size_t got = inputOf(patch).read(patch, start, sizeof start, &failed);
    if (mdDeltaParseHeader(start, got, &header) != MD_HEADER_VALID) {
        return MD_DELTA_CORRUPT;
    }
    mdDeltaStatus status = mdDeltaCheckSource(&work, sourceOf(source), header);
    if (status != MD_DELTA_OK) {
        return status;
    }
    return mdDeltaApply(&work, sourceOf(source), inputOf(patch), outputOf(output), header);
}

mdDeltaStatus applyPatch(const std::string& source, const std::string& patch, std::string* output)
{
    MemorySource s{source};
    MemoryInput p{patch};
    MemoryOutput o;
    mdDeltaStatus status = applyFrom(&s, &p, &o);
    *output = o.bytes;
    return status;
}

std::string shifted(const std::string& bytes)
{
    std::string out = bytes;
    out.insert(out.size() / 3, "inserted bytes");
    out.erase(out.size() * 2 / 3, 10);
    for (size_t i = 5; i < out.size(); i += 301) {
        out[i] = static_cast<char>(out[i] ^ 4);
    }
    return out;
}

// Pieces of the source in a scrambled order, each slightly edited: commands that seek back and
// forth across more source than the applier's window holds, so that its pieces are dropped and
// read again.
std::string scrambled(const std::string& source, size_t piece)
{
    std::string out;
    size_t pieces = source.size() / piece;
    for (size_t k = 0; k < pieces; ++k) {
        size_t from = (k * 7919) % pieces * piece;
        out += source.substr(from, piece);
        out[out.size() - piece / 2] = static_cast<char>(out[out.size() - piece / 2] ^ 0x20);
    }
    return out;
}

// With two-byte prefixes (sources of 1 MiB and more) the suffix made of the source's last byte
// alone stands at the end of the range of the byte before it followed by 0xFF. A key that sorts
// after that whole range once made the search compare that one-byte suffix past the source's end
// (the sanitized build sees such a read).
TEST(Delta, SearchNeverReadsPastTheSourcesEnd)
{
    std::string oldBytes = pattern(1 << 20, 11);
    oldBytes.back() = '\x42';
    std::string newBytes = std::string("\x41\xFF\xFF\xFF\xFF\xFF\xFF\xFF") + pattern(5000, 12);
    std::string output;
    ASSERT_EQ(applyPatch(oldBytes, makePatch(oldBytes, newBytes), &output), MD_DELTA_OK);
    EXPECT_TRUE(output == newBytes);
}

// A copy of bytes with one byte changed on each side of every 4 KiB boundary: runs of zero
// differences that end and start where the applier's source pages and reads do.
std::string changedAtPageEdges(const std::string& bytes)
{
    std::string out = bytes;
    for (size_t edge = 4096; edge + 1 < out.size(); edge += 4096 * 3) {
        out[edge - 1] = static_cast<char>(out[edge - 1] ^ 1);
        out[edge] = static_cast<char>(out[edge] ^ 2);
    }
    return out;
}

// The same 32-bit amount added to a field across every 4 KiB boundary (two bytes each side) and to
// a field in the middle of every page: version 2 codes all but the first as a recent field's
// difference, whose source bytes the applier reads across its pages.
std::string fieldsMovedAlike(const std::string& bytes)
{
    std::string out = bytes;
    auto addAt = [&out](size_t at) {
        uint32_t word = 0;
        std::memcpy(&word, out.data() + at, 4);  // the tests run on little-endian machines
        word += 0x01020304u;
        std::memcpy(&out[at], &word, 4);
    };
    for (size_t edge = 4096; edge + 2 < out.size(); edge += 4096) {
        addAt(edge - 2);
        addAt(edge + 2000);
    }
    return out;
}

// Every pair in both format versions: version 2 codes long runs of zero differences as counts,
// which the applier puts out across its source pages.
TEST(Delta, RoundTrips)
{
    std::string base = pattern(20000, 5);
    std::string large = pattern(200000, 7);
    const std::pair<std::string, std::string> pairs[] = {
        {large, changedAtPageEdges(large)},
        {large, fieldsMovedAlike(large)},
        {"", ""}, {"", "new"}, {"old", ""}, {"x", "x"}, {base, base}, {base, shifted(base)},
        {base, pattern(300000, 6)}, {std::string(70000, '\0'), std::string(70001, '\0')},
        {base + base + base, shifted(base + base)},
        {pattern(600000, 9), shifted(pattern(600000, 9))},  // more than one window of source and output
        {pattern(3000000, 10), scrambled(pattern(3000000, 10), 3000)},  // seeks across the whole source
    };
    for (uint32_t version : {MD_DELTA_VERSION_1, MD_DELTA_VERSION_2}) {
        for (const auto& pair : pairs) {
            std::string patch = makePatch(pair.first, pair.second, version);
            std::string output;
            ASSERT_EQ(applyPatch(pair.first, patch, &output), MD_DELTA_OK)
                << "version " << version << ", " << pair.first.size() << " -> " << pair.second.size();
            EXPECT_TRUE(output == pair.second) << "version " << version;
        }
    }
}

// Each version on its own: the header names it, and each rebuilds the target (version 3 without an
// executable reads no references); by default a file that is no executable gets version 2.
TEST(Delta, EveryVersionRebuilds)
{
    std::string base = pattern(80000, 21);
    std::string fewBytes = base;
    for (size_t at : {100u, 9000u, 9001u, 30000u, 52000u, 52004u, 70000u, 79999u}) {
        fewBytes[at] = static_cast<char>(fewBytes[at] ^ 0x5A);
    }
    const struct {
        const char* name;
        std::string oldBytes, newBytes;
    } rows[] = {
        {"empty", "", ""},
        {"a few bytes changed", base, fewBytes},
        {"edited and moved", base + base, shifted(base) + base.substr(0, 5000)},
        {"unrelated", base, pattern(50000, 22)},
    };
    for (const auto& row : rows) {
        for (uint32_t version : {MD_DELTA_VERSION_1, MD_DELTA_VERSION_2, MD_DELTA_VERSION_3}) {
            std::string patch = makePatch(row.oldBytes, row.newBytes, version);
            EXPECT_EQ(versionOf(patch), version) << row.name;
            std::string output;
            ASSERT_EQ(applyPatch(row.oldBytes, patch, &output), MD_DELTA_OK) << row.name << ", version " << version;
            EXPECT_TRUE(output == row.newBytes) << row.name << ", version " << version;
        }
        // No executable: nothing for version 3 to read, and version 2 is chosen.
        EXPECT_EQ(versionOf(makePatch(row.oldBytes, row.newBytes)), MD_DELTA_VERSION_2) << row.name;
    }
}

// Fields that all changed by the same amount cost little in version 2: each after the first is
// one decision and a few bits of the recent fields' index, where version 1 codes its bytes.
TEST(Delta, FieldsMovedAlikeCostLittleInVersion2)
{
    std::string base = pattern(400000, 24);
    std::string target = fieldsMovedAlike(base);
    std::string first = makePatch(base, target, MD_DELTA_VERSION_1);
    std::string patch = makePatch(base, target, MD_DELTA_VERSION_2);
    EXPECT_LT((patch.size() - MD_DELTA_HEADER_SIZE) * 4, first.size() - MD_DELTA_HEADER_SIZE)
        << "version 2's stream at least four times shorter";
    std::string output;
    ASSERT_EQ(applyPatch(base, patch, &output), MD_DELTA_OK);
    EXPECT_TRUE(output == target);
}

// Version 2's start: a pair that differs in a handful of bytes costs tens of bytes of stream, where
// version 1 pays a coin's toss for each new context of the "difference is not 0" decision.
TEST(Delta, AFewChangedBytesCostTensOfBytes)
{
    std::string base = pattern(80000, 23);
    std::string target = base;
    for (size_t at = 1000; at < 80000; at += 10000) {
        target[at] = static_cast<char>(target[at] + 1);
    }
    size_t first = makePatch(base, target, MD_DELTA_VERSION_1).size() - MD_DELTA_HEADER_SIZE;
    size_t second = makePatch(base, target, MD_DELTA_VERSION_2).size() - MD_DELTA_HEADER_SIZE;
    EXPECT_LT(second, 100u) << "version 1: " << first;
}

FILE* streamOf(const std::string& bytes)
{
    FILE* f = std::tmpfile();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string contentsOf(FILE* f)
{
    std::string out;
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        out.append(buffer, n);
    }
    return out;
}

TEST(Delta, OnCStreamsAsInMemory)
{
    std::string base = pattern(400000, 10);
    std::string target = shifted(base);
    auto index = mdDeltaBuildIndex(bytesOf(base), base.size());
    FILE* p = std::tmpfile();
    ASSERT_EQ(mdDeltaMake(bytesOf(base), base.size(), index.get(), bytesOf(target), target.size(), p), MD_DELTA_OK);
    std::string patch = contentsOf(p);
    EXPECT_TRUE(patch == makePatch(base, target)) << "the same bytes, whatever the output";

    static mdDeltaApplier work;
    FILE* s = streamOf(base);
    FILE* o = std::tmpfile();
    mdDeltaHeader header;
    ASSERT_EQ(mdDeltaParseHeader(bytesOf(patch), patch.size(), &header), MD_HEADER_VALID);
    std::fseek(p, static_cast<long>(MD_DELTA_HEADER_SIZE), SEEK_SET);
    EXPECT_EQ(mdDeltaCheckSource(&work, mdDeltaFileSource(s), header), MD_DELTA_OK);
    EXPECT_EQ(mdDeltaApply(&work, mdDeltaFileSource(s), mdDeltaFileInput(p), mdDeltaFileOutput(o), header),
              MD_DELTA_OK);
    EXPECT_TRUE(contentsOf(o) == target);
    std::fclose(s);
    std::fclose(p);
    std::fclose(o);
}

TEST(Delta, WrongSourceIsRefusedBeforeTheStream)
{
    std::string base = pattern(5000, 7);
    std::string patch = makePatch(base, shifted(base));
    std::string output;
    EXPECT_EQ(applyPatch(shifted(base), patch, &output), MD_DELTA_SOURCE_MISMATCH);
    EXPECT_EQ(applyPatch(base.substr(1), patch, &output), MD_DELTA_SOURCE_MISMATCH);
    EXPECT_EQ(output, "");
}

// Each kind of source and each failure of a stream, with the status it ends in.
TEST(Delta, SourcesAndFailedStreams)
{
    const std::string base = pattern(300000, 11);
    const std::string target = shifted(base);
    const std::string patch = makePatch(base, target);
    const struct {
        const char* name;
        mdStreamAccess access;
        size_t sourceExtra;      // bytes past the source the patch was made from
        uint64_t sourceFailFrom;
        size_t patchFailFrom;
        size_t outputRoom;
        mdDeltaStatus status;
    } rows[] = {
        {"a regular file", MD_ACCESS_SIZED, 0, UINT64_MAX, SIZE_MAX, SIZE_MAX, MD_DELTA_OK},
        {"a device", MD_ACCESS_UNSIZED, 0, UINT64_MAX, SIZE_MAX, SIZE_MAX, MD_DELTA_OK},
        {"a longer device", MD_ACCESS_UNSIZED, 1000000, UINT64_MAX, SIZE_MAX, SIZE_MAX, MD_DELTA_SOURCE_MISMATCH},
        {"a pipe", MD_ACCESS_ONCE, 0, UINT64_MAX, SIZE_MAX, SIZE_MAX, MD_DELTA_SOURCE_NOT_SEEKABLE},
        {"a source that cannot be read", MD_ACCESS_SIZED, 0, 1000, SIZE_MAX, SIZE_MAX, MD_DELTA_SOURCE_READ},
        {"a patch that cannot be read", MD_ACCESS_SIZED, 0, UINT64_MAX, patch.size() / 2, SIZE_MAX,
         MD_DELTA_PATCH_READ},
        {"a full disk", MD_ACCESS_SIZED, 0, UINT64_MAX, SIZE_MAX, 100000, MD_DELTA_WRITE_FAILED},
    };
    for (const auto& row : rows) {
        MemorySource source{base + std::string(row.sourceExtra, 'x'), row.access, row.sourceFailFrom};
        MemoryInput input{patch, 0, row.patchFailFrom};
        MemoryOutput output{"", row.outputRoom};
        EXPECT_EQ(applyFrom(&source, &input, &output), row.status) << row.name;
        EXPECT_LE(source.farthest, base.size() + 1) << row.name << ": read past the length and one byte";
        if (row.status == MD_DELTA_OK) {
            EXPECT_TRUE(output.bytes == target) << row.name;
        }
    }
}

TEST(Delta, MakerTellsAPatchNotWrittenInFull)
{
    const std::string base = pattern(200000, 12);
    for (size_t room : {size_t{0}, MD_DELTA_HEADER_SIZE - 1, MD_DELTA_HEADER_SIZE + 10}) {
        MemoryOutput patch{"", room};
        EXPECT_EQ(makeInto(base, shifted(base), &patch), MD_DELTA_WRITE_FAILED) << room;
    }
}

// Every cut and every flipped bit of the stream, in both versions, is a corrupt patch: the stream
// must end with the code the encoder wrote, so even a change to its first or last bytes, which
// would change no decision, is told.
TEST(Delta, EveryCutAndFlipIsCaught)
{
    std::string base = pattern(3000, 8);
    std::string target = shifted(base);
    for (uint32_t version : {MD_DELTA_VERSION_1, MD_DELTA_VERSION_2, MD_DELTA_VERSION_3}) {
        std::string patch = makePatch(base, target, version);
        std::string output;
        for (size_t n = MD_DELTA_HEADER_SIZE; n < patch.size(); ++n) {
            EXPECT_EQ(applyPatch(base, patch.substr(0, n), &output), MD_DELTA_CORRUPT) << "cut to " << n;
        }
        for (size_t at = MD_DELTA_HEADER_SIZE; at < patch.size(); ++at) {
            for (uint8_t mask : {0x01, 0x80, 0xFF}) {
                std::string damaged = patch;
                damaged[at] = static_cast<char>(damaged[at] ^ mask);
                EXPECT_EQ(applyPatch(base, damaged, &output), MD_DELTA_CORRUPT)
                    << "version " << version << ", byte " << at << " ^ " << int{mask};
            }
        }
    }
}


// ---- version 3: the source's references moved ----

// A predictor made by hand: source bytes, references, and the map of the matches given.
struct HandPredictor {
    std::string source;
    mdPredictor p = {};

    HandPredictor(size_t size, std::vector<mdPredictedField> references, std::vector<mdMatchSpan> spans)
        : source(size, '\0')
    {
        p.source = reinterpret_cast<const uint8_t*>(source.data());
        p.sourceSize = size;
        p.image.format = MD_EXE_ELF64;
        p.learned = mdAllocZeroed<mdLearnedShift>(MD_PREDICT_LEARNED);
        p.references = mdAllocArray<mdPredictedField>(references.size());
        std::copy(references.begin(), references.end(), p.references.get());
        p.referenceCount = references.size();
        EXPECT_TRUE(mdPredictorMap(&p, spans.data(), spans.size()));
    }

    void put(uint64_t at, uint64_t value, uint32_t width)
    {
        for (uint32_t k = 0; k < width; ++k) {
            source[at + k] = static_cast<char>(value >> (8 * k));
        }
    }
};

uint64_t valueAt(const uint8_t* bytes, uint32_t width)
{
    uint64_t v = 0;
    for (uint32_t k = 0; k < width; ++k) {
        v |= uint64_t{bytes[k]} << (8 * k);
    }
    return v;
}

// What each field reads as inside the match of 1000 source bytes from 100 placed at 104 (moved by
// 4), with source bytes [100, 200) moved by 10 and [150, 2000) by 50 (the first-starting match
// names where a byte went) and [5000, 6000) by -20.
TEST(Predict, FieldsMoveAsTheirTargetsDid)
{
    const struct {
        const char* name;
        mdPredictedField reference;
        uint64_t stored;  // the field's bytes in the source
        uint64_t expected;
    } rows[] = {
        {"a branch to a byte that moved by 10", {300, 160, MD_REF_REL32, true}, 1000, 1000 + 10 - 4},
        {"a branch to a byte that moved by 50", {300, 250, MD_REF_REL32, true}, 1000, 1000 + 50 - 4},
        {"a branch that moved with its target", {304, 1004, MD_REF_RIP32, true}, 7, 7 + 50 - 4},
        {"a branch back to before every match", {400, 20, MD_REF_REL32, true}, 0xFFFFFF00, 0xFFFFFF00 + 10 - 4},
        {"a link back to a byte that moved by 10", {404, 160, MD_REF_BACK32, true}, 244, 244 + 4 - 10},
        {"a pointer that holds its target", {500, 5500, MD_REF_ABS64, true}, 5500, 5500 - 20},
        {"a pointer whose addend is elsewhere", {600, 5500, MD_REF_ABS64, false}, 0, 0},
        {"a 32-bit pointer", {700, 5500, MD_REF_ABS32, true}, 5500, 5500 - 20},
        {"a field across the match's end", {1098, 5500, MD_REF_REL32, true}, 1234, 1234},
        {"a field across the match's start", {98, 5500, MD_REF_REL32, true}, 1234, 1234},
        {"a target the file does not hold", {800, MD_PREDICT_NO_TARGET, MD_REF_REL32, true}, 99, 99},
    };
    for (const auto& row : rows) {
        HandPredictor hand(8000, {row.reference}, {{100, 100, 110}, {150, 1850, 200}, {5000, 1000, 4980}});
        uint32_t width = mdExeRefWidth(row.reference.kind);
        hand.put(row.reference.location, row.stored, width);
        std::string seen = hand.source.substr(100, 1000);
        auto* bytes = reinterpret_cast<uint8_t*>(&seen[0]);
        mdPredictBytes(hand.p, 100, 1000, 104, 100, bytes, seen.size());
        uint64_t inside = row.reference.location >= 100 ? row.reference.location - 100 : 0;
        uint64_t mask = width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu;
        if (row.reference.location >= 100 && row.reference.location + width <= 1100) {
            EXPECT_EQ(valueAt(bytes + inside, width), row.expected & mask) << row.name;
        }
        // Read a piece at a time, as both sides do, the bytes are the same.
        std::string pieces = hand.source.substr(100, 1000);
        auto* piece = reinterpret_cast<uint8_t*>(&pieces[0]);
        for (size_t at = 0; at < pieces.size(); at += 3) {
            mdPredictBytes(hand.p, 100, 1000, 104, 100 + at, piece + at, std::min<size_t>(3, pieces.size() - at));
        }
        EXPECT_TRUE(pieces == seen) << row.name;
    }
}

// Where the map cannot know where targets went (references into a range of the code all point 16
// bytes further, the bytes themselves unmoved), both sides learn each target's correction from
// the first match that reads it wrong, the applier while its output leaves the buffer in the
// middle of a match: the later references cost nothing, and the patch rebuilds the target.
TEST(Delta, TargetsTheMapGetsWrongAreLearnt)
{
    std::string base = ownProgramStart(size_t{512} << 10);
    uint64_t middle = middleOfCode(base);
    ASSERT_GT(middle, 0u);
    std::string target = withTargetsShifted(base, middle, 301, middle / 2, middle, 16);
    std::string second = makePatch(base, target, MD_DELTA_VERSION_2);
    std::string third = makePatch(base, target, MD_DELTA_VERSION_3);
    EXPECT_LT(third.size() * 2, second.size()) << "version 3: " << third.size() << ", version 2: " << second.size();
    std::string output;
    ASSERT_EQ(applyPatch(base, third, &output), MD_DELTA_OK);
    EXPECT_TRUE(output == target);
}

// Version 3's two searches run on threads as version 2's does: a target of several of the maker's
// 4 MiB segments (copies of a program with code inserted) gives the same patch on 1 and 3 threads.
TEST(Delta, Version3DoesNotDependOnTheThreadCount)
{
    std::string base = ownProgramStart(size_t{256} << 10);
    std::string moved = withBytesInserted(base, middleOfCode(base), 301);
    std::string target;
    while (target.size() <= (size_t{4} << 20)) {
        target += moved;
    }
    std::string patches[2];
    for (unsigned k = 0; k < 2; ++k) {
        MemoryOutput out;
        auto index = mdDeltaBuildIndex(bytesOf(base), base.size());
        ASSERT_EQ(mdDeltaMake(bytesOf(base), base.size(), index.get(), bytesOf(target), target.size(), outputOf(&out),
                              nullptr, k == 0 ? 1 : 3, MD_DELTA_VERSION_3),
                  MD_DELTA_OK);
        patches[k] = out.bytes;
    }
    EXPECT_EQ(versionOf(patches[0]), MD_DELTA_VERSION_3);
    EXPECT_TRUE(patches[0] == patches[1]);
    std::string output;
    ASSERT_EQ(applyPatch(base, patches[1], &output), MD_DELTA_OK);
    EXPECT_TRUE(output == target);
}

// A real program with bytes inserted in the middle of its code, every reference moved as a linker
// would: version 3 reads the moved references from the source, and its patch is a fraction of
// version 2's, which pays for each reference across the insertion.
TEST(Delta, MovedCodeCostsLittleInVersion3)
{
    std::string base = ownProgramStart(size_t{512} << 10);
    ASSERT_GT(middleOfCode(base), 0u) << "the test program is an executable with code";
    std::string target = withBytesInserted(base, middleOfCode(base), 301);
    std::string second = makePatch(base, target, MD_DELTA_VERSION_2);
    std::string chosen = makePatch(base, target);
    EXPECT_EQ(versionOf(chosen), MD_DELTA_VERSION_3);
    EXPECT_LT(chosen.size() * 5, second.size()) << "version 3: " << chosen.size() << ", version 2: " << second.size();
    for (const std::string* patch : {&second, &chosen}) {
        std::string output;
        ASSERT_EQ(applyPatch(base, *patch, &output), MD_DELTA_OK);
        EXPECT_TRUE(output == target);
    }
    // Damage anywhere in the stream is caught (a sample of places: each application reads the
    // source's references anew).
    std::string output;
    for (size_t n = MD_DELTA_HEADER_SIZE; n < chosen.size(); n += 37) {
        EXPECT_EQ(applyPatch(base, chosen.substr(0, n), &output), MD_DELTA_CORRUPT) << "cut to " << n;
    }
    for (size_t at = MD_DELTA_HEADER_SIZE; at < chosen.size(); at += 23) {
        std::string damaged = chosen;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
        EXPECT_EQ(applyPatch(base, damaged, &output), MD_DELTA_CORRUPT) << "byte " << at;
    }
}

}  // namespace
