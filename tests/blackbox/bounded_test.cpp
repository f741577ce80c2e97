// Black-box cases of the bounded maker, chosen by a small MDIFF_DELTA_MEMORY: its patch applied
// by -update, the same bytes on every run, and the run log's word on the maker chosen.
#include "harness.h"

#include <algorithm>

namespace {

// Repeating text, as executables repeat instructions, and an update of it: insertions that shift
// what follows, a block moved, changed bytes.
std::string programBytes(size_t n, unsigned seed)
{
    std::string unit = pattern(4096, seed);
    std::string out;
    while (out.size() < n) {
        // Each pass appends 1000 bytes of the same 4096-byte unit from a shifting offset (0, then
        // 1040, then 2080 % 1200 = 880, …), so the text repeats without lining up. The offset
        // stays below 1200, so every slice lies within the unit.
        out += unit.substr(out.size() % 1200, 1000);
        // The 40 filler bytes are seeded by the current length, so each gap differs from every
        // other.
        out += pattern(40, seed + static_cast<unsigned>(out.size()));
    }
    out.resize(n);
    return out;
}

std::string updateOf(std::string bytes)
{
    // Inserting 500 bytes at a third of the length shifts every later byte.
    bytes.insert(bytes.size() / 3, pattern(500, 77));
    // The 20000-byte block is taken from the middle after the insertion, then cut out and put back
    // near the start.
    std::string moved = bytes.substr(bytes.size() / 2, 20000);
    bytes.erase(bytes.size() / 2, moved.size());
    bytes.insert(1000, moved);
    // Every 777th byte from byte 50 onward is raised by 3.
    for (size_t i = 50; i < bytes.size(); i += 777) {
        bytes[i] = static_cast<char>(bytes[i] + 3);
    }
    return bytes;
}

bool logHas(const std::string& log, const std::string& words)
{
    return log.find(words) != std::string::npos;
}

TEST_F(Sandbox, BoundedMakerUnderASmallBudgetMakesAnExactPatch)
{
    const std::string oldBytes = programBytes(600000, 31);
    const std::string newBytes = updateOf(oldBytes);
    write("old", oldBytes);
    write("new", newBytes);
    // A 1024-byte budget is far below what the suffix array maker needs, so the bounded maker is
    // chosen.
    const std::vector<std::string> tiny = {"MDIFF_DELTA_MEMORY=1K"};

    RunResult made = run({"-delta", "old", "new", "p"}, tiny);
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_EQ(made.out, "");
    EXPECT_TRUE(logHas(read("update_log.txt"), "bounded maker (8-byte blocks")) << read("update_log.txt");
    EXPECT_TRUE(logHas(read("update_log.txt"), "more than the budget of 1024 (MDIFF_DELTA_MEMORY)"));
    const std::string patch = read("p");
    EXPECT_LT(patch.size(), newBytes.size() / 20) << "an update makes a small patch";
    EXPECT_EQ(listing(), (std::vector<std::string>{"new", "old", "p", "update_log.txt"})) << "~test.tmp removed";

    // A second run with the same inputs must write the same patch bytes.
    ASSERT_EQ(run({"-delta", "old", "new", "p2"}, tiny).status, 0);
    EXPECT_TRUE(read("p2") == patch) << "the same bytes on every run";

    // The patch is applied without the budget setting.
    RunResult applied = run({"-update", "old", "p", "out"});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_TRUE(read("out") == newBytes);
}

TEST_F(Sandbox, BudgetChoosesTheMakerAndABadOneIsNamed)
{
    write("old", programBytes(50000, 32));
    write("new", updateOf(programBytes(50000, 32)));

    ASSERT_EQ(run({"-delta", "old", "new", "p"}).status, 0);
    EXPECT_TRUE(logHas(read("update_log.txt"), "suffix array maker: needs about")) << read("update_log.txt");

    // A setting that is not a size falls back to the default budget. The warning goes to the log
    // only.
    RunResult r = run({"-delta", "old", "new", "p"}, {"MDIFF_DELTA_MEMORY=lots"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "a log line, not a console one";
    EXPECT_TRUE(logHas(read("update_log.txt"), "MDIFF_DELTA_MEMORY is not a size, the default budget is used: lots"));
    EXPECT_TRUE(logHas(read("update_log.txt"), "suffix array maker: needs about"));
}

}  // namespace
