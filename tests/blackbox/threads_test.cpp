// Black-box case of -delta on several threads: the patch of a target of three segments is the
// same byte for byte with MDIFF_THREADS=1, 2 and 4, and the same as the one this test's own
// (native) build of the maker makes: under Wine, the Windows program's patch is the Linux one's.
#include "harness.h"

#include "delta/delta.h"

namespace {

bool appendTo(void* context, const uint8_t* bytes, size_t size)
{
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), size);
    return true;
}

// The patch as the maker of this test's build makes it, on one thread.
std::string nativePatch(const std::string& oldBytes, const std::string& newBytes)
{
    const auto* o = reinterpret_cast<const uint8_t*>(oldBytes.data());
    auto index = mdDeltaBuildIndex(o, oldBytes.size());
    std::string patch;
    mdDeltaOutput out = {&patch, appendTo};
    EXPECT_EQ(mdDeltaMake(o, oldBytes.size(), index.get(), reinterpret_cast<const uint8_t*>(newBytes.data()),
                          newBytes.size(), out, nullptr, 1),
              MD_DELTA_OK);
    return patch;
}

// A target of three 4 MiB segments from a 2 MiB source: its parts, moved and edited, with bytes
// of its own between them.
std::string targetFrom(const std::string& source, size_t size)
{
    std::string out;
    for (unsigned k = 0; out.size() < size; ++k) {
        std::string part = source.substr((k * 104729u) % (source.size() - 50000), 40000 + k % 5000);
        for (size_t i = k % 200; i < part.size(); i += 613) {
            part[i] = static_cast<char>(part[i] ^ 0x20);
        }
        out += part + pattern(k % 300, k);
    }
    return out.substr(0, size);
}

class ThreadsTest : public Sandbox {};

TEST_F(ThreadsTest, DeltaPatchIsTheSameOnEveryThreadCountAndPlatform)
{
    std::string oldBytes = pattern(2 << 20, 21);
    std::string newBytes = targetFrom(oldBytes, (8 << 20) + 300000);
    write("old", oldBytes);
    write("new", newBytes);
    std::string expected = nativePatch(oldBytes, newBytes);
    for (const char* threads : {"1", "2", "4"}) {
        RunResult made = run({"-delta", "old", "new", std::string("p") + threads},
                             {std::string("MDIFF_THREADS=") + threads});
        EXPECT_EQ(made.status, 0) << threads;
        EXPECT_EQ(made.out, "");
        EXPECT_TRUE(read(std::string("p") + threads) == expected) << "MDIFF_THREADS=" << threads;
    }
    RunResult applied = run({"-update", "old", "p2", "out"});
    EXPECT_EQ(applied.status, 0);
    EXPECT_TRUE(read("out") == newBytes);
}

}  // namespace
