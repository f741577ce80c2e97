// Black-box cases of -diff and -update: results, console bytes, files left behind, the trace.
#include "harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Usage errors are compared through shellStatus, the exit status as a shell sees the program's
// usage code.
const int kUsage = shellStatus(MD_ERR_USAGE);

// The run log's trace, every line checked to end in CR LF.
std::vector<std::string> crLfTrace(const std::string& logBytes)
{
    // Starts false, so the expectation also fails if runLogTrace never sets the flag.
    bool allCrLf = false;
    std::vector<std::string> trace = runLogTrace(logBytes, &allCrLf);
    EXPECT_TRUE(allCrLf) << "every run log line ends in CR LF";
    return trace;
}

// ---- usage text ----

struct UsageCase {
    // Used as the gtest case name by the instantiation's name generator and by PrintTo.
    const char* name;
    std::vector<std::string> args;
};

// gtest prints a parameter through PrintTo, so failure output shows the case's name and not its
// raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageTest : public Sandbox, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsUsageAndFails)
{
    // Each row is a command line that the program must reject before it resolves any path.
    RunResult r = run(GetParam().args);
    EXPECT_EQ(r.status, kUsage);
    EXPECT_EQ(r.out, expectedFile("usage.txt"));
    // The run log is created even for a usage error, and it is the only file the sandbox holds
    // afterwards.
    EXPECT_EQ(listing(), std::vector<std::string>{"update_log.txt"}) << "no path resolved, nothing written";
    std::string log = read("update_log.txt");
    // "in: " lines are the ones the trace writes when it resolves a path, as
    // DiffRunTracesEveryStepInOrder shows, so none may appear here.
    EXPECT_EQ(log.find("in: "), std::string::npos);
}

// The rows show that keywords are matched exactly (case, dashes, blanks). They also show that
// "-verbose" after "-update" counts as an option that still needs three paths, and that
// "-zelupdate" with fewer than three more arguments is rejected.
INSTANTIATE_TEST_SUITE_P(
    Arguments, UsageTest,
    ::testing::Values(UsageCase{"NoArguments", {}},
                      UsageCase{"DiffWithTwoPaths", {"-diff", "a", "b"}},
                      UsageCase{"KeywordInCapitals", {"-DIFF", "a", "b", "c"}},
                      UsageCase{"KeywordWithoutDash", {"update", "a", "b", "c"}},
                      UsageCase{"KeywordWithTrailingBlank", {"-diff ", "a", "b", "c"}},
                      UsageCase{"KeywordWithSecondDash", {"--update", "a", "b", "c"}},
                      UsageCase{"VerboseUpdateWithTwoPaths", {"-update", "-verbose", "s", "d"}},
                      UsageCase{"ZelUpdateAlone", {"-zelupdate"}},
                      UsageCase{"ZelUpdateWithTwoArguments", {"-zelupdate", "-verbose", "x"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// ---- byte examples ----

struct DiffCase {
    const char* name;
    // In these rows each difference byte is the new byte minus the old byte modulo 256, with old
    // bytes past the old file's end counted as zero: 0x15 - 0x10 = 0x05 and 0x1f - 0x20 wraps to
    // 0xff.
    std::string oldBytes;
    std::string newBytes;
    // Always exactly as long as newBytes, so an empty new file gives an empty difference whatever
    // the old file holds.
    std::string diffBytes;
};

void PrintTo(const DiffCase& c, std::ostream* os) { *os << c.name; }

class DiffBytesTest : public Sandbox, public ::testing::WithParamInterface<DiffCase> {};

TEST_P(DiffBytesTest, DiffThenUpdateGivesNewBack)
{
    const DiffCase& c = GetParam();
    write("old", c.oldBytes);
    write("new", c.newBytes);

    // -diff takes the old, new and difference paths, in that order.
    RunResult made = run({"-diff", "old", "new", "d"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "") << "a successful -diff is silent";
    EXPECT_EQ(read("d"), c.diffBytes);
    // -diff rebuilds the new file through the temporary file "~test.tmp" to check its own output,
    // and that file must be gone afterwards.
    EXPECT_EQ(listing(), (std::vector<std::string>{"d", "new", "old", "update_log.txt"})) << "~test.tmp removed";

    // -update takes the source, difference and output paths. Applying the difference to the old
    // bytes must give the new bytes back exactly.
    RunResult applied = run({"-update", "old", "d", "out"});
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, "");
    EXPECT_EQ(read("out"), c.newBytes);
    EXPECT_FALSE(exists("~test.tmp"));
}

std::string repeat(char byte, size_t n) { return std::string(n, byte); }

INSTANTIATE_TEST_SUITE_P(
    Examples, DiffBytesTest,
    ::testing::Values(DiffCase{"OldLongerThanNew", "\x10\x20\x30", "\x15\x1f", "\x05\xff"},
                      DiffCase{"NewLongerThanOld", "\x01", "\x03\x04", "\x02\x04"},
                      DiffCase{"EmptyNew", "\x01\x02", "", ""},
                      DiffCase{"EmptyOld", "", "abc\xff", "abc\xff"},
                      DiffCase{"BothEmpty", "", "", ""},
                      DiffCase{"ThreePasses2048", repeat('\x01', 2048), repeat('\x03', 2048), repeat('\x02', 2048)},
                      DiffCase{"OneByteOverABlock", repeat('\x80', 1025), repeat('\x7f', 1025), repeat('\xff', 1025)}),
    [](const ::testing::TestParamInfo<DiffCase>& info) { return std::string(info.param.name); });

TEST_F(Sandbox, LargeRandomPairRoundTrips)
{
    // Sizes of hundreds of thousands of bytes, with new longer than old, take the program well
    // past the small examples' sizes.
    std::string oldBytes = pattern(300000, 1);
    std::string newBytes = pattern(310001, 2);
    write("old", oldBytes);
    write("new", newBytes);
    ASSERT_EQ(run({"-diff", "old", "new", "d"}).status, 0);
    // The difference file has the new file's length, here 310001 bytes.
    ASSERT_EQ(read("d").size(), newBytes.size());
    ASSERT_EQ(run({"-update", "old", "d", "out"}).status, 0);
    EXPECT_EQ(read("out"), newBytes);
}

// ---- update variants ----

TEST_F(Sandbox, UpdateInPlaceRewritesTheSource)
{
    write("app", "\x10\x20\x30");
    write("d", "\x05\xff");
    // The output path may be the source itself: the source is read fully before the output
    // replaces it.
    RunResult r = run({"-update", "app", "d", "app"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("app"), "\x15\x1f");
    // Nothing else is left behind, neither the temporary file nor a backup.
    EXPECT_EQ(listing(), (std::vector<std::string>{"app", "d", "update_log.txt"}));
}

TEST_F(Sandbox, UpdateReplacesAnExistingOutput)
{
    write("src", "\x01\x01");
    write("d", "\x01\x02");
    // The old output is longer than the result, so a read of exactly "\x02\x03" shows the file was
    // replaced and not overwritten in place.
    write("out", "an older and longer output");
    EXPECT_EQ(run({"-update", "src", "d", "out"}).status, 0);
    EXPECT_EQ(read("out"), "\x02\x03");
}

TEST_F(Sandbox, StaleTemporaryFileIsReusedAndRemoved)
{
    write("old", "abc");
    write("new", "abd");
    // A leftover temporary file of 5000 bytes, longer than any result here, must be truncated on
    // reuse and then removed.
    write("~test.tmp", pattern(5000, 3));
    EXPECT_EQ(run({"-diff", "old", "new", "d"}).status, 0);
    EXPECT_FALSE(exists("~test.tmp"));

    write("~test.tmp", pattern(5000, 4));
    EXPECT_EQ(run({"-update", "old", "d", "out"}).status, 0);
    EXPECT_EQ(read("out"), "abd");
    EXPECT_FALSE(exists("~test.tmp"));
}

TEST_F(Sandbox, VerboseUpdatePrintsProgress)
{
    write("src", "a");
    write("d", "\x01");
    // "-verbose" is only recognised right after "-update", and a sixth argument is ignored.
    RunResult r = run({"-update", "-verbose", "src", "d", "out", "ignored"});
    EXPECT_EQ(r.status, 0);
    // The console gets the progress text and then the completion text, both read from the expected
    // files.
    EXPECT_EQ(r.out, expectedFile("patching.txt") + expectedFile("done.txt"));
    EXPECT_EQ(read("out"), "b");
}

TEST_F(Sandbox, TrailingVerboseIsIgnored)
{
    write("src", "a");
    write("d", "\x01");
    // In fifth place "-verbose" is just an extra argument, so the run stays silent.
    RunResult r = run({"-update", "src", "d", "out", "-verbose"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Sandbox, VerboseAfterDiffIsTheOldFile)
{
    write("new", "x");
    // After "-diff", "-verbose" is not an option, so it becomes the old path.
    RunResult r = run({"-diff", "-verbose", "new", "d"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_OLD_OPEN));  // the old file "-verbose" does not exist
    // A failed open names the full path of the file.
    EXPECT_EQ(r.out, errorReport("failed to open (with read mode): " + full("-verbose")));
}

// ---- failures: code, console report, files left as they were ----

struct FailureCase {
    const char* name;
    // Each row's arrange callback prepares the sandbox before these arguments run.
    std::vector<std::string> args;
    // Called with the fixture and its folder. It may skip the test or fail an assertion, and the
    // test checks for both before it runs the program.
    void (*arrange)(Sandbox* box, const std::string& dir);
    int status;           // exit status as a shell sees it
    // Rows whose message has no "%s" ignore subject, which is then an empty string.
    const char* message;  // report, "%s" replaced by the full path of `subject`
    const char* subject;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public Sandbox, public ::testing::WithParamInterface<FailureCase> {};

void writeFile(const std::string& path, const std::string& bytes)
{
    // Takes a full path, because arrange callbacks get only the folder and not the Sandbox
    // helpers.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void inputsOnly(Sandbox*, const std::string& dir)
{
    writeFile(dir + "/old", "old bytes");
    writeFile(dir + "/new", "new bytes!");
    // Every row starts with these three files, so the test can read old, new and d before and
    // after the run.
    writeFile(dir + "/d", "keep me");
}

void inputsAndDirectory(Sandbox* box, const std::string& dir, const char* name)
{
    inputsOnly(box, dir);
    // 0755 lets the directory be listed and removed afterwards.
    ASSERT_EQ(mkdir((dir + "/" + name).c_str(), 0755), 0);
}

void oldIsDirectory(Sandbox* box, const std::string& dir) { inputsAndDirectory(box, dir, "olddir"); }
void outIsDirectory(Sandbox* box, const std::string& dir) { inputsAndDirectory(box, dir, "outdir"); }
// A directory named like the temporary file stops -update from creating it.
void tempIsDirectory(Sandbox* box, const std::string& dir) { inputsAndDirectory(box, dir, "~test.tmp"); }

// A symbolic link lets a difference path lead to /dev/full, where every write fails with "no
// space".
void linkTo(const std::string& target, const std::string& link) { ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0); }

void diffOnFullDevice(Sandbox* box, const std::string& dir)
{
    inputsOnly(box, dir);
    linkTo("/dev/full", dir + "/full");
}

// A small disk of its own, full but for room for the run log: the 1 MiB rebuilt file cannot be
// written. "d2" takes back the room its old bytes free, so that the difference file of -diff fits
// and its proof is what fails.
const size_t kMiB = 1 << 20;

void tempOnFullDisk(Sandbox* box, const std::string& dir)
{
    // The tmpfs must be mounted before any file is written, since mounting over the folder hides
    // whatever it already held.
    if (!box->mountSmallDisk(4 * kMiB)) {
        // Skipping inside a helper only returns from the helper, so the calling test checks
        // IsSkipped itself.
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    writeFile(dir + "/old", "old bytes");
    writeFile(dir + "/new", pattern(kMiB, 41));
    writeFile(dir + "/d", pattern(kMiB, 42));
    // 8192 bytes more than the 1 MiB difference file of -diff.
    writeFile(dir + "/d2", std::string(kMiB + 8192, 'x'));
    // Leaves 64 KiB free, room for the run log but not for a 1 MiB file.
    box->fillDisk(64 * 1024);
}

void diffLinkedToNew(Sandbox* box, const std::string& dir)
{
    inputsOnly(box, dir);
    // A symbolic link to the new file. The program must see through the link and refuse it as an
    // output.
    linkTo(dir + "/new", dir + "/alias");
}

void diffHardLinkedToOld(Sandbox* box, const std::string& dir)
{
    inputsOnly(box, dir);
    // A hard link shares the old file's data under another name, so no path text reveals the
    // clash, yet -diff must still refuse it.
    ASSERT_EQ(link((dir + "/old").c_str(), (dir + "/alias").c_str()), 0);
}

void sourceIsTemp(Sandbox* box, const std::string& dir)
{
    inputsOnly(box, dir);
    // The source path is the temporary file's own name, and -update must refuse to write its
    // output over its source.
    writeFile(dir + "/~test.tmp", "source in the temporary file");
}

TEST_P(FailureTest, FailsWithItsCodeAndReport)
{
    const FailureCase& c = GetParam();
    c.arrange(this, dir_);
    // An ASSERT in a helper stops only the helper, so a fatal failure or a skip has to end the
    // test here.
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // Taken before the run so the checks below can prove that a failure leaves every input and the
    // old difference file unchanged.
    std::string oldBytes = read("old"), newBytes = read("new"), diffBytes = read("d");

    RunResult r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    std::string message = c.message;
    // Only the first "%s" is replaced; every message in the table has at most one.
    size_t at = message.find("%s");
    if (at != std::string::npos) {
        message.replace(at, 2, full(c.subject));
    }
    EXPECT_EQ(r.out, errorReport(message));
    EXPECT_EQ(read("old"), oldBytes);
    EXPECT_EQ(read("new"), newBytes);
    EXPECT_EQ(read("d"), diffBytes) << "an existing difference file stays as it was";
    std::string log = read("update_log.txt");
    // The run log marks each line with its level, and a failure must appear with the "log_e: "
    // prefix.
    EXPECT_NE(log.find("log_e: "), std::string::npos) << "the failure is logged at the error level";
}

// Both templates stay alive for the whole program, so the c_str pointers kept in the rows stay
// valid.
const std::string kReadOpen = "failed to open (with read mode): %s";
const std::string kWriteOpen = "failed to open (with write mode): %s";

INSTANTIATE_TEST_SUITE_P(
    Rows, FailureTest,
    ::testing::Values(
        FailureCase{"OldMissing", {"-diff", "nothing", "new", "d"}, inputsOnly, shellStatus(MD_ERR_OLD_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"OldIsDirectory", {"-diff", "olddir", "new", "d"}, oldIsDirectory, shellStatus(MD_ERR_OLD_OPEN), kReadOpen.c_str(), "olddir"},
        FailureCase{"NewMissing", {"-diff", "old", "nothing", "d"}, inputsOnly, shellStatus(MD_ERR_NEW_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"DiffIsDirectory", {"-diff", "old", "new", "outdir"}, outIsDirectory, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "outdir"},
        FailureCase{"DiffIsOld", {"-diff", "old", "new", "old"}, inputsOnly, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "old"},
        FailureCase{"DiffIsNew", {"-diff", "old", "new", "new"}, inputsOnly, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "new"},
        FailureCase{"DiffLinksToNew", {"-diff", "old", "new", "alias"}, diffLinkedToNew, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "alias"},
        FailureCase{"DiffHardLinkOfOld", {"-diff", "old", "new", "alias"}, diffHardLinkedToOld, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "alias"},
        FailureCase{"DiffOnFullDevice", {"-diff", "old", "new", "full"}, diffOnFullDevice, shellStatus(MD_ERR_DIFF_WRITE), "write error", ""},
        FailureCase{"SourceMissing", {"-update", "nothing", "d", "out"}, inputsOnly, shellStatus(MD_ERR_SOURCE_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"UpdateDiffMissing", {"-update", "old", "nothing", "out"}, inputsOnly, shellStatus(MD_ERR_PATCH_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"TempIsDirectory", {"-update", "old", "d", "out"}, tempIsDirectory, shellStatus(MD_ERR_OUTPUT_CREATE), kWriteOpen.c_str(), "~test.tmp"},
        FailureCase{"SourceIsTemp", {"-update", "~test.tmp", "d", "out"}, sourceIsTemp, shellStatus(MD_ERR_OUTPUT_CREATE), kWriteOpen.c_str(), "~test.tmp"},
        FailureCase{"TempOnFullDisk", {"-update", "old", "d", "out"}, tempOnFullDisk, shellStatus(MD_ERR_OUTPUT_WRITE), "write error", ""},
        FailureCase{"DiffTempOnFullDisk", {"-diff", "old", "new", "d2"}, tempOnFullDisk, shellStatus(MD_ERR_OUTPUT_WRITE), "write error", ""},
        FailureCase{"DeltaOldMissing", {"-delta", "nothing", "new", "d"}, inputsOnly, shellStatus(MD_ERR_OLD_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"DeltaOldIsDirectory", {"-delta", "olddir", "new", "d"}, oldIsDirectory, shellStatus(MD_ERR_OLD_OPEN), kReadOpen.c_str(), "olddir"},
        FailureCase{"DeltaNewMissing", {"-delta", "old", "nothing", "d"}, inputsOnly, shellStatus(MD_ERR_NEW_OPEN), kReadOpen.c_str(), "nothing"},
        FailureCase{"DeltaPatchIsDirectory", {"-delta", "old", "new", "outdir"}, outIsDirectory, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "outdir"},
        FailureCase{"DeltaPatchIsOld", {"-delta", "old", "new", "old"}, inputsOnly, shellStatus(MD_ERR_DIFF_CREATE), kWriteOpen.c_str(), "old"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A move that fails (onto a folder, into a folder that does not exist) names both paths and leaves
// the complete rebuilt output in the temporary file.
class MoveFailure : public Sandbox, public ::testing::WithParamInterface<const char*> {};

TEST_P(MoveFailure, KeepsTheRebuiltFileInTheTemporaryFile)
{
    // Either a folder that exists or a path in a folder that does not exist. The move onto it
    // fails after the temporary file is complete.
    const std::string output = GetParam();
    write("src", "abc");
    write("d", "\x01\x01\x01");
    ASSERT_EQ(mkdir(local("outdir").c_str(), 0755), 0);
    RunResult r = run({"-update", "src", "d", output});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_MOVE));
    EXPECT_EQ(r.out, errorReport("failed to rename file: '" + full("~test.tmp") + "' --> '" + full(output) + "'"));
    // "abc" with each byte raised by one: the finished output stays in the temporary file.
    EXPECT_EQ(read("~test.tmp"), "bcd");
    EXPECT_EQ(listing(), (std::vector<std::string>{"d", "outdir", "src", "update_log.txt", "~test.tmp"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, MoveFailure, ::testing::Values("outdir", "nofolder/out"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // Names follow the order of the Values list: index 0 is "outdir".
                             return std::string(info.index == 0 ? "OntoAFolder" : "IntoAMissingFolder");
                         });

TEST_F(Sandbox, FailedUpdateLeavesTheOutputAlone)
{
    write("src", "abc");
    write("out", "previous output");
    // The difference file does not exist, so the run stops before any write and the old output
    // survives.
    RunResult r = run({"-update", "src", "missing", "out"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_PATCH_OPEN));
    EXPECT_EQ(read("out"), "previous output");
}

TEST_F(Sandbox, FullDiskNeverReachesTheOutput)
{
    // 4 MiB, the same small disk as tempOnFullDisk.
    if (!mountSmallDisk(4 << 20)) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    write("src", pattern(1 << 20, 5));
    write("d", pattern(1 << 20, 6));
    write("out", "previous output");
    // With only 64 KiB free, the 1 MiB result fails while still in the temporary file, so the move
    // onto "out" never happens.
    fillDisk(64 * 1024);
    RunResult r = run({"-update", "src", "d", "out"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_OUTPUT_WRITE));
    EXPECT_EQ(r.out, errorReport("write error"));
    EXPECT_EQ(read("out"), "previous output");
}

// ---- the trace ----

TEST_F(Sandbox, DiffRunTracesEveryStepInOrder)
{
    write("old", "abc");
    write("new", "abd");
    RunResult r = run({"-diff", "old", "new", "d"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> trace = crLfTrace(read("update_log.txt"));
    // The comparison starts at the seventh trace line, after the first six.
    ASSERT_GE(trace.size(), 6u);
    std::vector<std::string> work(trace.begin() + 6, trace.end());

    auto path3 = [&](const std::string& name, bool present) {
        std::vector<std::string> lines = {"log_v: in: " + name + " --> " + full(name)};
        if (!present) {
            lines.push_back("log_v: lo: ???");
            lines.push_back("log_v: sh: ???");
        }
        return lines;
    };
    // The empty entry stands for the argv[0] line, whose program path varies by runner and is
    // checked on its own below.
    std::vector<std::string> expected = {"log_v: mdMain", "log_v: argc 5", "", "log_v: argv[1] -diff",
                                         "log_v: argv[2] old", "log_v: argv[3] new", "log_v: argv[4] d"};
    for (const char* name : {"old", "new"}) {
        expected.push_back(path3(name, true)[0]);
        expected.push_back("");  // lo: of an existing file
        expected.push_back("");  // sh: of an existing file
    }
    for (const std::string& line : path3("d", false)) expected.push_back(line);
    expected.push_back("log_v: mdDoDiff('" + full("old") + "', '" + full("new") + "', '" + full("d") + "')");
    for (const std::string& line : path3("~test.tmp", false)) expected.push_back(line);
    expected.push_back("log_v: mdMakeDiff('" + full("old") + "', '" + full("new") + "', '" + full("d") + "')");
    // After writing the difference, -diff rebuilds the new file into the temporary file and then
    // verifies it against the new file.
    expected.push_back("log_v: mdMakeUpdate('" + full("old") + "', '" + full("d") + "', '" + full("~test.tmp") + "')");
    expected.push_back("log_v: mdVerify('" + full("new") + "', '" + full("~test.tmp") + "')");

    ASSERT_EQ(work.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        if (expected[i].empty()) {
            EXPECT_EQ(work[i].rfind("log_v: ", 0), 0u) << i;
            EXPECT_EQ(work[i].find("???"), std::string::npos) << "an existing file has its forms: " << work[i];
        } else {
            EXPECT_EQ(work[i], expected[i]) << i;
        }
    }
    // work[2] is the argv[0] line between "argc 5" and argv[1].
    EXPECT_EQ(work[2].rfind("log_v: argv[0] ", 0), 0u);
    // Under Wine the lo: and sh: forms may be different paths, so the exact check runs only
    // natively.
    if (!underWine()) {
        // work[7] is the old file's "in:" line, and work[8] and work[9] are its two forms.
        EXPECT_EQ(work[8], "log_v: lo: " + full("old"));
        EXPECT_EQ(work[9], "log_v: sh: " + full("old")) << "one form only: the canonical path";
    }
}

TEST_F(Sandbox, FailedOpenTracesPresenceFirst)
{
    write("new", "x");
    ASSERT_EQ(mkdir(local("dir").c_str(), 0755), 0);
    run({"-diff", "dir", "new", "d"});
    std::vector<std::string> trace = crLfTrace(read("update_log.txt"));
    ASSERT_GE(trace.size(), 4u);
    // The three lines just before the last one. The last line is the reason, which
    // expectReasonAfter checks.
    std::vector<std::string> tail(trace.end() - 4, trace.end() - 1);
    EXPECT_EQ(tail[0], "log_v: mdMakeDiff('" + full("dir") + "', '" + full("new") + "', '" + full("d") + "')");
    // The existence check reports the directory as present (1), so the failure comes from the open
    // itself.
    EXPECT_EQ(tail[1], "log_v: PathFileExistsA('" + full("dir") + "') ==> 1");
    EXPECT_EQ(tail[2], "log_e: failed to open (with read mode): " + full("dir"));
    // The reason is given both as a POSIX errno (EISDIR) and as a Windows error code, and
    // expectReasonAfter checks whichever applies.
    expectReasonAfter(trace, tail[2], {EISDIR, 5});
}

TEST_F(Sandbox, DebugChannelCarriesEveryLogLine)
{
    if (!underWine()) {
        GTEST_SKIP() << "the native debugger channel is syslog; its lines are checked in the unit tests";
    }
    // Lines far longer than a debug channel's cut, besides the long header lines: a path of 600
    // bytes and more, in folders as no file name may be that long.
    std::string folder = std::string(200, 'f');
    // Two nested folders of 200 bytes each plus a 204-byte file name give a path of over 600
    // bytes, while each part stays a legal name.
    ASSERT_EQ(mkdir(local(folder).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(local(folder + "/" + folder).c_str(), 0755), 0);
    std::string name = folder + "/" + folder + "/" + std::string(200, 'n') + ".dat";
    write("old", "abc");
    write("new", "abd");
    // run() has compared every debugger line with the run log's; here the long ones are named.
    RunResult r = run({"-diff", "old", "new", name});
    ASSERT_EQ(r.status, 0);
    ASSERT_GE(r.debugLines.size(), 2u);
    // Debugger lines carry a prefix ending in "]: ". What follows must be the header text plus a
    // bare line feed.
    EXPECT_EQ(r.debugLines[0].substr(r.debugLines[0].find("]: ") + 3), expectedFile("header1.txt") + "\n");
    // The second header line ends in the support address compiled into the program.
    EXPECT_EQ(r.debugLines[1].substr(r.debugLines[1].find("]: ") + 3), expectedFile("header2.txt") + MD_SUPPORT_ADDRESS + "\n");
    // The final debugger line is the last trace step, the verification call.
    EXPECT_EQ(r.debugLines.back().substr(r.debugLines.back().find("]: ") + 3),
              "mdVerify('" + full("new") + "', '" + full("~test.tmp") + "')\n");
}

}  // namespace

namespace {

// Run with the folder made immutable: existing files can be rewritten, none created or removed.
class ImmutableFolder : public Sandbox {
protected:
    // chattr +i on the folder forbids creating, removing or renaming entries in it, and reports
    // failure where the file system lacks the attribute.
    bool freeze() { return runCommand({"chattr", "+i", dir_}).status == 0; }
    void TearDown() override
    {
        // The attribute must be cleared first, or removeTree could not delete anything in the
        // folder.
        runCommand({"chattr", "-i", dir_});
        Sandbox::TearDown();
    }
};

TEST_F(ImmutableFolder, TemporaryFileThatCannotBeRemovedIsAWarningOnly)
{
    if (underWine()) {
        // Wine removes a file when its last handle closes and reports DeleteFileA as done
        // before the file system has refused it.
        GTEST_SKIP() << "Wine reports the deletion as done";
    }
    write("old", "abc");
    write("new", "abd");
    // Every file the run writes must already exist, since none can be created after freeze.
    write("d", "");
    // An existing temporary file can still be rewritten, but the final removal fails.
    write("~test.tmp", "stale");
    // The run log too must exist before the freeze.
    write("update_log.txt", "");
    if (!freeze()) {
        GTEST_SKIP() << "this file system has no immutable folders";
    }
    RunResult r = run({"-diff", "old", "new", "d"});
    EXPECT_EQ(r.status, 0);
    // A removal that fails is only a warning: the run still succeeds.
    EXPECT_EQ(r.out, warningReport("failed to remove tmp file: " + full("~test.tmp")));
    // The difference file was rewritten in place: 'a' and 'b' are unchanged and 'd' - 'c' = 1.
    EXPECT_EQ(read("d"), std::string("\0\0\x01", 3));
    // The rebuilt new file stays in the temporary file that could not be removed.
    EXPECT_EQ(read("~test.tmp"), "abd");
    std::string log = read("update_log.txt");
    size_t at = log.find("]: failed to remove tmp file: ");
    ASSERT_NE(at, std::string::npos);
    // The nearest "log_w: " before the message must start the same line, that is, come just after
    // the previous line feed.
    EXPECT_EQ(log.rfind("log_w: ", at), log.rfind("\n", at) + 1) << "logged as a warning";
}

}  // namespace
