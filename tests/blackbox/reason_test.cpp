// Black-box cases of the system's reason: after a failure that a system call met, the run log has
// one more line with the system's error code and text; the console and the failure's own line stay
// as they were.
#include "harness.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

struct ReasonCase {
    const char* name;
    void (*arrange)(Sandbox* box, const std::string& dir);  ///< may skip
    std::vector<std::string> args;
    mdResult result;
    const char* report;  ///< the console message and the failure's log line; %s is the full path of "target"
    SystemError error;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

// Two inputs and a difference file of the same three bytes.
void inputs(Sandbox*, const std::string& dir)
{
    ASSERT_TRUE(writeWholeFile(dir + "/old", "abc"));
    ASSERT_TRUE(writeWholeFile(dir + "/new", "abd"));
    ASSERT_TRUE(writeWholeFile(dir + "/d", std::string("\x01\x01\x01", 3)));
}

void directoryAsTarget(Sandbox* box, const std::string& dir)
{
    inputs(box, dir);
    ASSERT_EQ(mkdir((dir + "/target").c_str(), 0755), 0);
    ASSERT_TRUE(writeWholeFile(dir + "/target/inside", "keeps the directory from being replaced"));
}

// A small disk, full but for room for the run log: the 1 MiB rebuilt file (or patch) cannot be
// written. The difference file is byte-wise, or a compact patch of "old" and "new".
void fullDiskWith(Sandbox* box, const std::string& dir, bool compact)
{
    if (!box->mountSmallDisk(4 << 20)) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    std::string oldBytes = pattern(1 << 20, 5);
    std::string newBytes = pattern(1 << 20, 6);
    ASSERT_TRUE(writeWholeFile(dir + "/old", oldBytes));
    ASSERT_TRUE(writeWholeFile(dir + "/new", newBytes));
    ASSERT_TRUE(writeWholeFile(dir + "/d", compact ? compactPatchOf(oldBytes, newBytes) : pattern(1 << 20, 6)));
    ASSERT_TRUE(writeWholeFile(dir + "/target", "previous output"));
    box->fillDisk(64 * 1024);
}

void fullDisk(Sandbox* box, const std::string& dir) { fullDiskWith(box, dir, false); }

void fullDiskCompact(Sandbox* box, const std::string& dir) { fullDiskWith(box, dir, true); }

class SystemReason : public Sandbox, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(SystemReason, FollowsTheFailureInTheLogOnly)
{
    const ReasonCase& c = GetParam();
    c.arrange(this, dir_);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    RunResult r = run(c.args);
    EXPECT_EQ(r.status, shellStatus(c.result));
    std::string message = c.report;
    size_t at = message.find("%s");
    if (at != std::string::npos) {
        message.replace(at, 2, full("target"));
    }
    EXPECT_EQ(r.out, errorReport(message)) << "the console has no reason line";
    bool allCrLf = false;
    std::vector<std::string> trace = runLogTrace(read("update_log.txt"), &allCrLf);
    EXPECT_TRUE(allCrLf);
    expectReasonAfter(trace, "log_e: " + message, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemReason,
    ::testing::Values(
        ReasonCase{"MissingInput", inputs, {"-diff", "target", "new", "out"}, MD_ERR_OLD_OPEN,
                   "failed to open (with read mode): %s", {ENOENT, 2}},
        ReasonCase{"MissingDifferenceFile", inputs, {"-update", "old", "target", "out"}, MD_ERR_PATCH_OPEN,
                   "failed to open (with read mode): %s", {ENOENT, 2}},
        ReasonCase{"DirectoryAsInput", directoryAsTarget, {"-diff", "target", "new", "out"}, MD_ERR_OLD_OPEN,
                   "failed to open (with read mode): %s", {EISDIR, 5}},
        ReasonCase{"DirectoryAsDifferenceFile", directoryAsTarget, {"-diff", "old", "new", "target"},
                   MD_ERR_DIFF_CREATE, "failed to open (with write mode): %s", {EISDIR, 5}},
        ReasonCase{"FullDisk", fullDisk, {"-update", "old", "d", "target"}, MD_ERR_OUTPUT_WRITE, "write error",
                   {ENOSPC, 112}},
        ReasonCase{"FullDiskCompactUpdate", fullDiskCompact, {"-update", "old", "d", "target"},
                   MD_ERR_OUTPUT_WRITE, "write error", {ENOSPC, 112}},
        ReasonCase{"FullDiskCompactPatch", fullDiskCompact, {"-delta", "old", "new", "target"}, MD_ERR_DIFF_WRITE,
                   "write error", {ENOSPC, 112}}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return std::string(info.param.name); });

// Failures that the program finds itself meet no system error: no reason line follows them.
TEST_F(Sandbox, FailureTheProgramFindsHasNoReason)
{
    inputs(this, dir_);
    const struct {
        std::vector<std::string> args;
        std::string failureLine;
    } cases[] = {
        {{"-diff", "old", "new", "old"}, "log_e: failed to open (with write mode): " + full("old")},
        {{"-zelupdate", "x", "x", "x"}, "log_e: " + expectedFile("zel_missing.txt")},
    };
    for (const auto& c : cases) {
        run(c.args);
        bool allCrLf = false;
        std::vector<std::string> trace = runLogTrace(read("update_log.txt"), &allCrLf);
        ASSERT_FALSE(trace.empty());
        EXPECT_EQ(trace.back(), c.failureLine);
    }
}

}  // namespace
