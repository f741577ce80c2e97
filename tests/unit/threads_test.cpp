// The maker on several threads: the thread count, the shared list of jobs, and patches that are
// the same byte for byte whatever the count; the suffix sort on repetitive and adversarial texts.
#include "delta/delta.h"
#include "delta/suffixsort.h"
#include "delta/workers.h"

#include "testsupport.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <string>
#include <vector>

namespace {

TEST(Threads, CountFromTheSettingAndTheProcessors)
{
    struct Row {
        const char* setting;
        unsigned processors;
        unsigned expected;
    };
    const Row rows[] = {
        {nullptr, 2, 2},      {nullptr, 1, 1},  {nullptr, 0, 1},   {nullptr, 64, MD_DELTA_MAX_THREADS},
        {"1", 2, 1},          {"4", 2, 4},      {"8", 1, 8},       {"9", 1, MD_DELTA_MAX_THREADS},
        {"99999999999", 2, MD_DELTA_MAX_THREADS},  // saturates, does not wrap
        {"", 3, 3},           {"0", 3, 3},      {"-2", 3, 3},      {"2x", 3, 3},
        {" 2", 3, 3},         {"two", 3, 3},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(mdThreadCountFrom(row.setting, row.processors), row.expected)
            << (row.setting != nullptr ? row.setting : "(unset)") << " with " << row.processors;
    }
}

struct Tally {
    std::vector<std::atomic<int>> done;
    explicit Tally(size_t n) : done(n) {}
};

TEST(Threads, EveryJobIsDoneOnceWhateverTheCount)
{
    for (unsigned threads : {1u, 2u, 3u, MD_DELTA_MAX_THREADS, MD_DELTA_MAX_THREADS + 4}) {
        for (size_t jobs : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
            Tally tally(jobs);
            mdRunJobs(threads, jobs, [](void* context, size_t i) { ++static_cast<Tally*>(context)->done[i]; }, &tally);
            for (size_t i = 0; i < jobs; ++i) {
                EXPECT_EQ(tally.done[i].load(), 1) << "job " << i << " of " << jobs << " on " << threads;
            }
        }
    }
}

// ---- the suffix sort ----

std::string fibonacciText(size_t n)
{
    std::string a = "a", b = "ab";
    while (b.size() < n) {
        std::string next = b + a;
        a = b;
        b = next;
    }
    return b.substr(0, n);
}

std::string thueMorse(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += (__builtin_popcountll(i) & 1) != 0 ? 'b' : 'a';
    }
    return out;
}

std::string periodic(size_t n, const std::string& unit)
{
    std::string out;
    while (out.size() < n) {
        out += unit;
    }
    return out.substr(0, n);
}

std::vector<std::string> adversarialTexts(size_t n)
{
    std::string runs;
    for (size_t k = 1; runs.size() < n; ++k) {
        runs += std::string(k % 97, 'a') + 'b';  // runs of every length
    }
    return {std::string(n, '\0'), std::string(n, '\xff'), periodic(n, "ab"), periodic(n, "abc"),
            periodic(n, std::string("\0\0\0\1", 4)), periodic(n, pattern(1000, 7)), fibonacciText(n),
            thueMorse(n), runs.substr(0, n), std::string(n / 2, 'a') + pattern(n - n / 2, 3)};
}

// Whether sa is the suffix array of text, in linear time: a permutation in which each suffix is
// below the next one by its first byte, or, that byte being equal, by the order of the suffixes
// that follow it (their ranks in sa itself; the empty suffix is the smallest).
bool isSuffixArray(const std::string& text, const std::vector<int32_t>& sa)
{
    size_t n = text.size();
    std::vector<int64_t> rank(n + 1, -1);
    for (size_t r = 0; r < sa.size(); ++r) {
        if (sa[r] < 0 || static_cast<size_t>(sa[r]) >= n || rank[static_cast<size_t>(sa[r])] >= 0) {
            return false;
        }
        rank[static_cast<size_t>(sa[r])] = static_cast<int64_t>(r);
    }
    for (size_t r = 1; r < sa.size(); ++r) {
        size_t a = static_cast<size_t>(sa[r - 1]), b = static_cast<size_t>(sa[r]);
        uint8_t ca = static_cast<uint8_t>(text[a]), cb = static_cast<uint8_t>(text[b]);
        if (ca > cb || (ca == cb && rank[a + 1] > rank[b + 1])) {
            return false;
        }
    }
    return sa.size() == n;
}

std::vector<int32_t> suffixArrayOf(const std::string& text)
{
    std::vector<int32_t> sa(text.size() + 1, -7);
    EXPECT_TRUE(mdSuffixSort(reinterpret_cast<const uint8_t*>(text.data()), sa.data(), text.size()));
    sa.resize(text.size());
    return sa;
}

TEST(SuffixSort, RepetitiveTextsAgreeWithPlainSorting)
{
    for (size_t n : {1, 2, 3, 17, 300, 1500}) {
        for (const std::string& text : adversarialTexts(n)) {
            std::vector<int32_t> sa = suffixArrayOf(text);
            EXPECT_EQ(sa, naiveSuffixArray(text)) << n << " bytes beginning " << static_cast<int>(text[0]);
            EXPECT_TRUE(isSuffixArray(text, sa));
        }
    }
}

TEST(SuffixSort, LongRepetitiveTextsAreSorted)
{
    // Too long for plain sorting (its comparisons of equal runs take quadratic time): the linear
    // check, which the rows above show agrees with plain sorting, and a wrong array it refuses.
    for (const std::string& text : adversarialTexts(300000)) {
        std::vector<int32_t> sa = suffixArrayOf(text);
        EXPECT_TRUE(isSuffixArray(text, sa)) << static_cast<int>(text[0]) << static_cast<int>(text[1]);
        std::swap(sa[100], sa[200]);
        EXPECT_FALSE(isSuffixArray(text, sa));
    }
}

std::vector<int32_t> suffixArrayOn(const std::string& text, unsigned threads)
{
    std::vector<int32_t> sa(text.size() + 1, -7);
    EXPECT_TRUE(mdSuffixSort(reinterpret_cast<const uint8_t*>(text.data()), sa.data(), text.size(), nullptr, threads));
    sa.resize(text.size());
    return sa;
}

TEST(SuffixSort, EveryThreadCountGivesTheSameArray)
{
    // Sizes about the edges of the blocks that the scans share out (64 entries at the least),
    // up to texts long enough for the helpers to read ahead of the scanner at every level.
    for (size_t n : {1, 2, 63, 64, 65, 127, 128, 129, 1023, 1024, 1025, 4095, 4096, 4097, 200000}) {
        std::vector<std::string> texts = adversarialTexts(n);
        texts.push_back(pattern(n, 11));
        for (const std::string& text : texts) {
            std::vector<int32_t> one = suffixArrayOn(text, 1);
            if (n <= 1025) {
                EXPECT_EQ(one, naiveSuffixArray(text)) << n << " bytes beginning " << static_cast<int>(text[0]);
            } else {
                EXPECT_TRUE(isSuffixArray(text, one)) << n << " bytes beginning " << static_cast<int>(text[0]);
            }
            for (unsigned threads : {2u, 3u, 8u}) {
                EXPECT_EQ(suffixArrayOn(text, threads), one)
                    << n << " bytes beginning " << static_cast<int>(text[0]) << " on " << threads << " threads";
            }
        }
    }
}

// ---- patches made on several threads ----

struct MemoryOutput {
    std::string bytes;
};

bool writeTo(void* context, const uint8_t* bytes, size_t size)
{
    static_cast<MemoryOutput*>(context)->bytes.append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

std::string patchOn(const std::string& oldBytes, const std::string& newBytes, unsigned threads)
{
    const auto* o = reinterpret_cast<const uint8_t*>(oldBytes.data());
    const auto* n = reinterpret_cast<const uint8_t*>(newBytes.data());
    auto index = mdDeltaBuildIndex(o, oldBytes.size());
    MemoryOutput patch;
    mdDeltaOutput out = {&patch, writeTo};
    EXPECT_EQ(mdDeltaMake(o, oldBytes.size(), index.get(), n, newBytes.size(), out, nullptr, threads), MD_DELTA_OK);
    return patch.bytes;
}

// A target of many segments made from a smaller source: copies of its parts with edits, and
// bytes of its own between them.
std::string targetFrom(const std::string& source, size_t size, unsigned seed)
{
    std::string out;
    for (unsigned k = 0; out.size() < size; ++k) {
        size_t at = (k * 7919u * 1031u + seed) % (source.size() - 70000);
        std::string part = source.substr(at, 60000 + k % 9000);
        for (size_t i = k % 300; i < part.size(); i += 499) {
            part[i] = static_cast<char>(part[i] + 1);
        }
        out += part + pattern(k % 700, seed + k);
    }
    return out.substr(0, size);
}

TEST(DeltaThreads, PatchBytesDoNotDependOnTheThreadCount)
{
    const size_t kSegment = size_t{4} << 20;  // the maker's segment of the target
    std::string source = pattern(1 << 20, 11);
    for (size_t size : {size_t{1000}, kSegment + 1, 2 * kSegment + 12345}) {
        std::string target = targetFrom(source, size, static_cast<unsigned>(size));
        std::string one = patchOn(source, target, 1);
        for (unsigned threads : {2u, 4u}) {  // rounds of segments full and not, more threads than segments
            EXPECT_TRUE(patchOn(source, target, threads) == one) << size << " bytes on " << threads << " threads";
        }
    }
}

}  // namespace
