// A compact patch made from a source past 4 GiB: the bounded maker, chosen for its size, finds the
// target's parts on both sides of the 32-bit boundary, and -update rebuilds the target exactly.
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

const long long kFourGiB = 1LL << 32;

// A sparse file of size bytes (zeros) with bytes written at offset.
void makeSparseWith(const std::string& path, long long size, long long offset, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST_F(Sandbox, BoundedMakerFindsTheSourcePastFourGiB)
{
    const long long sourceSize = kFourGiB + (1 << 20);
    const std::string far = pattern(300000, 51);
    makeSparseWith(local("old"), sourceSize, kFourGiB + 4000, far);
    // The far part, edited, with zeros of the source's start before it and new bytes after it.
    std::string target = std::string(70000, '\0') + far + pattern(900, 52);
    for (size_t i = 70000; i < 70000 + far.size(); i += 4099) {
        target[i] = static_cast<char>(target[i] + 1);
    }
    write("new", target);

    RunResult made = run({"-delta", "old", "new", "p"});
    ASSERT_EQ(made.status, 0) << made.out;
    EXPECT_NE(read("update_log.txt").find("a file is longer than the suffix array takes"), std::string::npos);
    EXPECT_LT(read("p").size(), 5000u) << "the far part is found, not written out";

    RunResult applied = run({"-update", "old", "p", "out"});
    ASSERT_EQ(applied.status, 0) << applied.out;
    EXPECT_TRUE(read("out") == target);
}

}  // namespace
