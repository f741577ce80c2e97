// Black-box cases of -zelupdate: each road, the pristine size, the backup, the flag, the product files.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace {

// The exact size a zel.exe must have to be taken as pristine. The refused cases probe one byte on
// either side of it and zero bytes, and SizeIsReadInSixtyFourBits adds 4 GiB to it.
const size_t kPristineSize = 3138560;

// What a product folder holds; an absent file has no entry.
using Files = std::map<std::string, std::string>;

// Each test gets a pristine image, an upgraded one 4096 bytes longer, and the difference file
// subtractBytes makes between them, so a successful rebuild leaves zel.exe equal to upgraded_.
class ZelUpdate : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        pristine_ = pattern(kPristineSize, 11);
        upgraded_ = pattern(kPristineSize + 4096, 12);
        diff_ = subtractBytes(pristine_, upgraded_);
    }

    // Writes each entry of the map into the sandbox; a file the map leaves out is simply not
    // created.
    void lay(const Files& files)
    {
        for (const auto& [name, bytes] : files) {
            write(name, bytes);
        }
    }

    // The product files as they are now, by name.
    Files productFiles() const
    {
        // Reads every listed file except the run log in full, so comparing with a Files map
        // catches changed bytes as well as extra or missing files.
        Files files;
        for (const std::string& name : listing()) {
            if (name != "update_log.txt") {
                files[name] = read(name);
            }
        }
        return files;
    }

    std::vector<std::string> trace() const
    {
        bool allCrLf = false;
        // Only the parsed messages are used; the CR/LF flag runLogTrace fills in is dropped.
        return runLogTrace(read("update_log.txt"), &allCrLf);
    }

    // Matches whole messages only: a line that merely contains the text does not count.
    bool traced(const std::string& line) const
    {
        for (const std::string& m : trace()) {
            if (m == line) {
                return true;
            }
        }
        return false;
    }

    std::string pristine_;
    std::string upgraded_;
    std::string diff_;
};

TEST_F(ZelUpdate, FirstUpgradeRebuildsFromThePristineExecutable)
{
    lay({{"zel.exe", pristine_}, {"zel.diff", diff_}});
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The backup holds zel.exe as it was before the rebuild, and zel.diff is left in place.
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", upgraded_}, {"zel.exe.backup", pristine_}, {"zel.diff", diff_}}));
    EXPECT_TRUE(traced("log_v: mdDoZELUpdate"));
    EXPECT_TRUE(traced("log_v: " + expectedFile("zel_first.txt")));
    EXPECT_TRUE(traced("log_v: mdDoUpdate('zel.exe', 'zel.diff', 'zel.exe')"));
}

TEST_F(ZelUpdate, PristineCopyIsTheSourceWhateverTheExecutable)
{
    std::string changed = "an upgraded zel.exe of some other size";
    std::string staleBackup = "an older backup";
    // With zel.original present, it is the source rather than zel.exe. The stale backup gives way
    // to the zel.exe that stood there before.
    lay({{"zel.exe", changed}, {"zel.original", pristine_}, {"zel.diff", diff_}, {"zel.exe.backup", staleBackup}});
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", upgraded_},
                                     {"zel.exe.backup", changed},
                                     {"zel.original", pristine_},
                                     {"zel.diff", diff_}}));
    EXPECT_TRUE(traced("log_v: " + expectedFile("zel_pristine.txt")));
}

TEST_F(ZelUpdate, PristineCopyWithoutExecutableCreatesIt)
{
    // With no zel.exe there is nothing to back up: that is logged as a warning (log_w), yet the
    // run succeeds and creates zel.exe.
    lay({{"zel.original", pristine_}, {"zel.diff", diff_}});
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "a failed backup is not shown on the console";
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", upgraded_}, {"zel.original", pristine_}, {"zel.diff", diff_}}));
    EXPECT_TRUE(traced("log_w: " + expectedFile("zel_backup.txt")));
}

struct RefusedCase {
    const char* name;
    // Sizes are given in pixels rather than bytes? No: the size in bytes of the zel.exe to lay,
    // with -1 meaning none is laid.
    long long exeSize;  // -1: no zel.exe
    int status;
    const char* messageFile;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class ZelRefused : public ZelUpdate, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ZelRefused, WritesNothing)
{
    const RefusedCase& c = GetParam();
    // An existing backup is laid so that a refusal can be seen to leave it untouched.
    Files files = {{"zel.diff", diff_}, {"zel.exe.backup", "old backup"}};
    if (c.exeSize >= 0) {
        files["zel.exe"] = pattern(static_cast<size_t>(c.exeSize), 13);
    }
    lay(files);
    RunResult r = run({"-zelupdate", "-verbose", "x", "x"});
    EXPECT_EQ(r.status, c.status);
    std::string message = expectedFile(c.messageFile);
    EXPECT_EQ(r.out, errorReport(message));
    // Equal to the laid files means nothing was created, changed or removed, the backup included.
    EXPECT_EQ(productFiles(), files);
    // The refusal's message appears both on the console and in the run log as an error (log_e).
    EXPECT_TRUE(traced("log_e: " + message));
}

INSTANTIATE_TEST_SUITE_P(Roads, ZelRefused,
                         ::testing::Values(RefusedCase{"NoExecutable", -1, shellStatus(MD_ERR_ZEL_MISSING), "zel_missing.txt"},
                                           RefusedCase{"OneByteShort", kPristineSize - 1, shellStatus(MD_ERR_ZEL_SIZE), "zel_size.txt"},
                                           RefusedCase{"OneByteOver", kPristineSize + 1, shellStatus(MD_ERR_ZEL_SIZE), "zel_size.txt"},
                                           RefusedCase{"Empty", 0, shellStatus(MD_ERR_ZEL_SIZE), "zel_size.txt"}),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// With a size of (1 << 32) + 3138560 = 4298105856, the low 32 bits are 3138560, so a size held in
// 32 bits would pass as pristine. The whole 64-bit size must be refused.
TEST_F(ZelUpdate, SizeIsReadInSixtyFourBits)
{
    // 4 GiB + the pristine size: its low 32 bits equal the pristine size. Sparse, so it is cheap.
    int fd = open(local("zel.exe").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, (1LL << 32) + static_cast<long long>(kPristineSize)), 0);
    close(fd);
    write("zel.diff", diff_);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_ZEL_SIZE));
    EXPECT_EQ(r.out, errorReport(expectedFile("zel_size.txt")));
    // The size check comes before the backup, so a refusal leaves no backup.
    EXPECT_FALSE(exists("zel.exe.backup"));
}

TEST_F(ZelUpdate, DirectoryInPlaceOfTheExecutableIsNotPristine)
{
    // A directory at zel.exe is refused with the same size error as a file of the wrong size.
    ASSERT_EQ(mkdir(local("zel.exe").c_str(), 0755), 0);
    write("zel.diff", diff_);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_ZEL_SIZE));
    EXPECT_EQ(r.out, errorReport(expectedFile("zel_size.txt")));
}

// The backup is made before zel.diff is opened. A missing zel.diff therefore leaves a fresh backup
// beside an unchanged zel.exe.
TEST_F(ZelUpdate, MissingDifferenceFileFailsAfterTheBackup)
{
    lay({{"zel.exe", pristine_}});
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_PATCH_OPEN));
    EXPECT_EQ(r.out, errorReport("failed to open (with read mode): zel.diff"));
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", pristine_}, {"zel.exe.backup", pristine_}}));
}

TEST_F(ZelUpdate, BackupThatCannotBeCompletedKeepsTheOldOne)
{
    // A small disk of its own, full but for room for the run log: neither the backup's copy nor
    // the rebuilt file fits.
    if (!mountSmallDisk(12 << 20)) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    std::string olderBackup = pattern(5000, 13);
    lay({{"zel.exe", pristine_}, {"zel.diff", diff_}, {"zel.exe.backup", olderBackup}});
    fillDisk(64 * 1024);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    // Neither the backup's copy nor the rebuilt file fits on the disk. The failed backup is only
    // logged as a warning, and the run then fails on writing the rebuilt file.
    EXPECT_EQ(r.status, shellStatus(MD_ERR_OUTPUT_WRITE));
    EXPECT_EQ(r.out, errorReport("write error"));
    EXPECT_TRUE(traced("log_w: " + expectedFile("zel_backup.txt")));
    Files files = productFiles();
    // filler is the file fillDisk made. The ~test.tmp entry below is read through files itself, so
    // whatever the temporary holds matches, and an absent one matches as an empty entry.
    files.erase("filler");
    EXPECT_EQ(files, (Files{{"zel.exe", pristine_}, {"zel.diff", diff_}, {"zel.exe.backup", olderBackup},
                            {"~test.tmp", files["~test.tmp"]}}))
        << "the backup as it was, and no copy of it left beside it";
}

// strace is limited to zel.exe with -P and has no -f. The second read of zel.exe, inside the
// backup's copy, fails with EIO.
TEST_F(ZelUpdate, BackupWhoseReadFailsKeepsTheOldOne)
{
    // Under Wine, CopyFileA ends its loop on a failed ReadFile and still reports success: a copy
    // that is not checked leaves a partial backup in place of the older one.
    if (!underWine()) {
        GTEST_SKIP() << "the Windows build's copy; the native copy's reads are failed one by one in the sweep";
    }
    std::string olderBackup = pattern(5000, 14);
    lay({{"zel.exe", pristine_}, {"zel.diff", diff_}, {"zel.exe.backup", olderBackup}});
    // The Windows process only (no -f): the second read of zel.exe, inside the backup's copy, fails.
    RunResult r = runCommand({"strace", "-qq", "-o", "/dev/null", "-P", local("zel.exe"), "-e",
                              "inject=read:error=EIO:when=2", std::getenv("MDIFF_WRAPPER"), std::getenv("MDIFF_PROGRAM"),
                              "-zelupdate", "x", "x", "x"});
    // A failed backup is only a warning, so the run still succeeds and zel.exe is rebuilt from the
    // source it has read.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "a failed backup is not shown on the console";
    EXPECT_TRUE(traced("log_w: " + expectedFile("zel_backup.txt")));
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", upgraded_}, {"zel.diff", diff_}, {"zel.exe.backup", olderBackup}}))
        << "the older backup kept, and no copy of it left beside it";
}

// zel.exe.backup is laid as a symlink to victim. The backup must replace the link with a regular
// file holding the pristine bytes and leave victim as it was.
TEST_F(ZelUpdate, BackupOverAPlantedLinkReplacesTheLink)
{
    lay({{"zel.exe", pristine_}, {"zel.diff", diff_}, {"victim", "the link's target"}});
    ASSERT_EQ(symlink("victim", local("zel.exe.backup").c_str()), 0);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(productFiles(), (Files{{"zel.exe", upgraded_}, {"zel.exe.backup", pristine_}, {"zel.diff", diff_},
                                     {"victim", "the link's target"}}));
}

struct FlagCase {
    const char* name;
    std::vector<std::string> args;
    // Whether the run is expected to print its progress on the console.
    bool verbose;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class ZelFlag : public ZelUpdate, public ::testing::WithParamInterface<FlagCase> {};

// Only "-verbose" written exactly so, in the slot right after "-zelupdate", turns on console
// output. Arguments past the usual ones are ignored.
TEST_P(ZelFlag, OnlyRightAfterTheKeyword)
{
    lay({{"zel.exe", pristine_}, {"zel.diff", diff_}});
    RunResult r = run(GetParam().args);
    EXPECT_EQ(r.status, 0);
    // The verbose output is the text of patching.txt followed by that of done.txt.
    EXPECT_EQ(r.out, GetParam().verbose ? expectedFile("patching.txt") + expectedFile("done.txt") : "");
    EXPECT_EQ(read("zel.exe"), upgraded_);
}

INSTANTIATE_TEST_SUITE_P(
    Positions, ZelFlag,
    ::testing::Values(FlagCase{"RightAfter", {"-zelupdate", "-verbose", "x", "x"}, true},
                      FlagCase{"Second", {"-zelupdate", "x", "-verbose", "x"}, false},
                      FlagCase{"OtherCase", {"-zelupdate", "-Verbose", "x", "x"}, false},
                      FlagCase{"FurtherArgumentsIgnored", {"-zelupdate", "-verbose", "a", "b", "c", "d"}, true}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

}  // namespace
