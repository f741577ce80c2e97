// Black-box cases of compact patches: -delta, and -update and -zelupdate applying one; results,
// console bytes, files left behind and the trace.
#include "harness.h"
#include "testexe.h"

#include "delta/sha256.h"

#include <algorithm>

namespace {

const std::string kMagic("\x89mdelta\x1a", 8);
const size_t kHeaderSize = 112;
const size_t kPristineSize = 3138560;

// A new version of bytes as an update makes it: a few insertions, which shift what follows, and
// scattered changed bytes.
std::string edited(const std::string& bytes, unsigned seed)
{
    std::string out = bytes;
    std::string inserted = pattern(40, seed);
    for (size_t k = 1; k <= 8 && !out.empty(); ++k) {
        out.insert(out.size() * k / 9, inserted.substr(0, 5 * k));
    }
    for (size_t i = 97; i < out.size(); i += 997) {
        out[i] = static_cast<char>(out[i] + 1);
    }
    return out;
}

// Repeating text, as executables repeat instructions: a pattern alone would share nothing.
std::string program(size_t n, unsigned seed)
{
    std::string unit = pattern(4096, seed);
    std::string out;
    while (out.size() < n) {
        out += unit.substr(out.size() % 1000, 1500);
        out += pattern(64, seed + static_cast<unsigned>(out.size()));
    }
    out.resize(n);
    return out;
}

// ---- made and applied ----

struct PairCase {
    const char* name;
    std::string oldBytes;
    std::string newBytes;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class DeltaPairTest : public Sandbox, public ::testing::WithParamInterface<PairCase> {};

TEST_P(DeltaPairTest, DeltaThenUpdateGivesNewBack)
{
    const PairCase& c = GetParam();
    write("old", c.oldBytes);
    write("new", c.newBytes);

    RunResult made = run({"-delta", "old", "new", "p"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "") << "a successful -delta is silent";
    std::string patch = read("p");
    EXPECT_EQ(patch.substr(0, 8), kMagic);
    EXPECT_GE(patch.size(), kHeaderSize);
    EXPECT_EQ(listing(), (std::vector<std::string>{"new", "old", "p", "update_log.txt"})) << "~test.tmp removed";

    RunResult applied = run({"-update", "old", "p", "out"});
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, "");
    EXPECT_TRUE(read("out") == c.newBytes) << "the rebuilt file is the new file";
    EXPECT_EQ(listing(), (std::vector<std::string>{"new", "old", "out", "p", "update_log.txt"}));
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, DeltaPairTest,
    ::testing::Values(PairCase{"BothEmpty", "", ""},
                      PairCase{"OldEmpty", "", pattern(5000, 1)},
                      PairCase{"NewEmpty", pattern(5000, 2), ""},
                      PairCase{"OneByteEach", "a", "b"},
                      PairCase{"Identical", pattern(70000, 3), pattern(70000, 3)},
                      PairCase{"Unrelated", pattern(30000, 4), pattern(20000, 5)},
                      PairCase{"Edited", program(300000, 6), edited(program(300000, 6), 7)},
                      PairCase{"NewLonger", pattern(1000, 8), pattern(1000, 8) + pattern(3000, 9)},
                      PairCase{"RunsOfOneByte", std::string(100000, 'x'), std::string(99000, 'x') + "y"}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(Sandbox, DeltaOfAnEditIsSmall)
{
    std::string oldBytes = program(1 << 20, 21);
    write("old", oldBytes);
    write("new", edited(oldBytes, 22));
    ASSERT_EQ(run({"-delta", "old", "new", "p"}).status, 0);
    EXPECT_LT(read("p").size(), (1u << 20) / 20) << "a few edits make a patch of a few per cent";
}

TEST_F(Sandbox, UpdateInPlaceFromACompactPatch)
{
    std::string app = program(200000, 23);
    write("app", app);
    write("new", edited(app, 24));
    ASSERT_EQ(run({"-delta", "app", "new", "p"}).status, 0);
    RunResult r = run({"-update", "-verbose", "app", "p", "app"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read("app") == read("new"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"app", "new", "p", "update_log.txt"}));
}

TEST_F(Sandbox, DeltaRunTracesEveryStepInOrder)
{
    write("old", pattern(3000, 25));
    write("new", pattern(3100, 26));
    ASSERT_EQ(run({"-delta", "old", "new", "p"}).status, 0);
    bool allCrLf = false;
    std::vector<std::string> trace = runLogTrace(read("update_log.txt"), &allCrLf);
    EXPECT_TRUE(allCrLf);
    std::vector<std::string> expected = {
        "log_v: mdDoDelta('" + full("old") + "', '" + full("new") + "', '" + full("p") + "')",
        "log_v: mdMakeCompact('" + full("old") + "', '" + full("new") + "', '" + full("p") + "')",
        "log_v: mdApplyCompact('" + full("old") + "', '" + full("p") + "', '" + full("~test.tmp") + "')",
        "log_v: mdVerify('" + full("new") + "', '" + full("~test.tmp") + "')",
    };
    size_t from = 0;
    for (const std::string& line : expected) {
        auto at = std::find(trace.begin() + static_cast<long>(from), trace.end(), line);
        ASSERT_NE(at, trace.end()) << "missing, or out of order: " << line;
        from = static_cast<size_t>(at - trace.begin()) + 1;
    }

    ASSERT_EQ(run({"-update", "old", "p", "out"}).status, 0);
    trace = runLogTrace(read("update_log.txt"), &allCrLf);
    std::string applyLine =
        "log_v: mdApplyCompact('" + full("old") + "', '" + full("p") + "', '" + full("~test.tmp") + "')";
    EXPECT_NE(std::find(trace.begin(), trace.end(), applyLine), trace.end());
}

TEST_F(Sandbox, DifferenceFileThatReadsAsACompactPatchFailsItsProof)
{
    // Against an empty old file a difference file is the new file's own bytes: a compact patch as
    // the new file makes one that -update would apply as a patch. -diff's proof does what -update
    // would, so it fails, and says why.
    write("empty", "");
    write("x", pattern(3000, 61));
    ASSERT_EQ(run({"-delta", "empty", "x", "p"}).status, 0);
    RunResult r = run({"-diff", "empty", "p", "d"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_CONTENT_MISMATCH)) << "the comparison meets the first block's bytes first";
    std::string warning = "the difference file begins as a compact patch does, and is read as one: " + full("d");
    EXPECT_EQ(r.out, warningReport(warning) + errorReport("binary not matched"));
    bool allCrLf = false;
    std::vector<std::string> trace = runLogTrace(read("update_log.txt"), &allCrLf);
    EXPECT_NE(std::find(trace.begin(), trace.end(), "log_w: " + warning), trace.end());
}

// ---- refused sources and damaged patches ----

class CompactPatchTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        oldBytes_ = program(150000, 31);
        write("old", oldBytes_);
        patch_ = compactPatchOf(oldBytes_, edited(oldBytes_, 32));
        write("p", patch_);
        write("out", "previous output");
    }

    // Applies p to the source and checks that the run failed with code and message and that
    // nothing but the run log and a temporary file changed.
    void expectRefused(const std::string& source, mdResult code, const std::string& message)
    {
        std::string sourceBytes = read(source);
        RunResult r = run({"-update", source, "p", "out"});
        EXPECT_EQ(r.status, shellStatus(code));
        EXPECT_EQ(r.out, errorReport(message));
        EXPECT_EQ(read("out"), "previous output") << "the output is not touched";
        EXPECT_TRUE(read(source) == sourceBytes);
    }

    std::string oldBytes_;
    std::string patch_;
};

TEST_F(CompactPatchTest, WrongSourceIsRefusedBeforeAnythingIsWritten)
{
    write("other", edited(oldBytes_, 33));
    expectRefused("other", MD_ERR_SOURCE_MISMATCH, "the source is not the file this patch was made from: " + full("other"));
    EXPECT_FALSE(exists("~test.tmp")) << "nothing written";
}

TEST_F(CompactPatchTest, SourceOfOtherLengthIsRefused)
{
    write("longer", oldBytes_ + "x");
    expectRefused("longer", MD_ERR_SOURCE_MISMATCH, "the source is not the file this patch was made from: " + full("longer"));
    EXPECT_FALSE(exists("~test.tmp"));
}

struct Damage {
    const char* name;
    std::string (*damage)(const std::string& patch);
};

void PrintTo(const Damage& c, std::ostream* os) { *os << c.name; }

class DamagedPatch : public CompactPatchTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedPatch, FailsAsCorruptAndLeavesTheOutputAlone)
{
    write("p", GetParam().damage(patch_));
    expectRefused("old", MD_ERR_PATCH_OPEN, "corrupt patch: " + full("p"));
}

std::string cutLastByte(const std::string& p) { return p.substr(0, p.size() - 1); }
std::string cutHalfStream(const std::string& p) { return p.substr(0, kHeaderSize + (p.size() - kHeaderSize) / 2); }
std::string headerOnly(const std::string& p) { return p.substr(0, kHeaderSize); }
std::string byteAppended(const std::string& p) { return p + "x"; }
std::string flipped(const std::string& p, size_t at)
{
    std::string out = p;
    out[at] = static_cast<char>(out[at] ^ 0x5A);
    return out;
}
// The patch with its header checksum made right again after an edit of the header.
std::string resealed(const std::string& p)
{
    std::string out = p;
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Of(reinterpret_cast<const uint8_t*>(out.data()), kHeaderSize - 8, digest);
    out.replace(kHeaderSize - 8, 8, reinterpret_cast<const char*>(digest), 8);
    return out;
}
std::string streamStartFlipped(const std::string& p) { return flipped(p, kHeaderSize + 3); }
std::string streamMiddleFlipped(const std::string& p) { return flipped(p, kHeaderSize + (p.size() - kHeaderSize) / 2); }
std::string streamEndFlipped(const std::string& p) { return flipped(p, p.size() - 2); }
// The code's first byte (always 0) and last byte decide nothing, yet the stream is read whole.
std::string streamFirstByteFlipped(const std::string& p) { return flipped(p, kHeaderSize); }
std::string streamLastByteFlipped(const std::string& p) { return flipped(p, p.size() - 1); }

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedPatch,
    ::testing::Values(Damage{"LastByteCut", cutLastByte}, Damage{"HalfTheStreamCut", cutHalfStream},
                      Damage{"HeaderOnly", headerOnly}, Damage{"ByteAppended", byteAppended},
                      Damage{"StreamStartFlipped", streamStartFlipped}, Damage{"StreamMiddleFlipped", streamMiddleFlipped},
                      Damage{"StreamEndFlipped", streamEndFlipped},
                      Damage{"StreamFirstByteFlipped", streamFirstByteFlipped},
                      Damage{"StreamLastByteFlipped", streamLastByteFlipped}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Damages of a compact patch's start: every byte of the header with one bit flipped (a different
// bit from byte to byte), every cut from the magic's length to the header's, and cuts across the
// stream. Each is refused before the output is touched. Bytes 0 to 7 are the magic itself: one
// damaged byte of it still marks a compact patch. Cut into slices, so that ctest runs them side by
// side (each run of the program takes a tenth of a second to measure the processor's clock).
enum DamageKind { FLIP_HEADER_BYTES, CUT_HEADER, CUT_STREAM };

struct DamageSlice {
    const char* name;
    DamageKind kind;
    size_t from;  // header byte, or cut length; for CUT_STREAM, eighths of the stream
    size_t to;    // excluded
};

void PrintTo(const DamageSlice& c, std::ostream* os) { *os << c.name; }

class DamagedStart : public CompactPatchTest, public ::testing::WithParamInterface<DamageSlice> {};

std::string damagedAt(const std::string& patch, DamageKind kind, size_t at)
{
    if (kind == FLIP_HEADER_BYTES) {
        std::string bytes = patch;
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (at % 8)));
        return bytes;
    }
    if (kind == CUT_HEADER) {
        return patch.substr(0, at);
    }
    return patch.substr(0, kHeaderSize + (patch.size() - kHeaderSize) * at / 8);
}

TEST_P(DamagedStart, IsRefusedAsCorruptBeforeTheOutputIsTouched)
{
    const DamageSlice& c = GetParam();
    for (size_t at = c.from; at < c.to; ++at) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
        write("p", damagedAt(patch_, c.kind, at));
        expectRefused("old", MD_ERR_PATCH_OPEN, "corrupt patch: " + full("p"));
        bool headerDamaged = c.kind == FLIP_HEADER_BYTES || (c.kind == CUT_HEADER && at < kHeaderSize);
        if (headerDamaged) {
            EXPECT_FALSE(exists("~test.tmp")) << "a damaged header is refused before anything is written";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slices, DamagedStart,
    ::testing::Values(DamageSlice{"MagicAndVersionFlipped", FLIP_HEADER_BYTES, 0, 16},
                      DamageSlice{"SourceFieldsFlipped", FLIP_HEADER_BYTES, 16, 56},
                      DamageSlice{"TargetFieldsFlipped", FLIP_HEADER_BYTES, 56, 96},
                      DamageSlice{"FlagsAndChecksumFlipped", FLIP_HEADER_BYTES, 96, kHeaderSize},
                      DamageSlice{"CutInTheHeaderFirstHalf", CUT_HEADER, 8, 60},
                      DamageSlice{"CutInTheHeaderSecondHalf", CUT_HEADER, 60, kHeaderSize + 1},
                      DamageSlice{"CutAcrossTheStream", CUT_STREAM, 1, 8}),
    [](const ::testing::TestParamInfo<DamageSlice>& info) { return std::string(info.param.name); });

// The format version: chosen by default (version 2 for a file that is no executable), or the one
// that MDIFF_DELTA_VERSION names, which the run log tells; a value that names none is warned of.
// Both makers (the bounded one under a tiny budget, which writes version 2 at most) alike.
TEST_F(Sandbox, DeltaWritesTheChosenVersionOrTheOneAskedFor)
{
    std::string oldBytes = program(100000, 41);
    std::string newBytes = oldBytes;
    newBytes[5000] = static_cast<char>(newBytes[5000] + 1);
    newBytes[60000] = static_cast<char>(newBytes[60000] + 1);
    write("old", oldBytes);
    write("new", newBytes);
    const char* bounded = "format version 2 (the bounded maker's newest)";
    const struct {
        std::vector<std::string> settings;
        char version;
        const char* logged;
    } rows[] = {
        {{}, 2, "format version 2 (the source is no executable with references)"},
        {{"MDIFF_DELTA_VERSION=1"}, 1, "format version 1 (asked for by MDIFF_DELTA_VERSION)"},
        {{"MDIFF_DELTA_VERSION=2"}, 2, "format version 2 (asked for by MDIFF_DELTA_VERSION)"},
        {{"MDIFF_DELTA_VERSION=3"}, 3, "format version 3 (asked for by MDIFF_DELTA_VERSION)"},
        {{"MDIFF_DELTA_VERSION=4"}, 2, "MDIFF_DELTA_VERSION is not 1, 2 or 3, the version is chosen: 4"},
        {{"MDIFF_DELTA_MEMORY=1K"}, 2, bounded},
        {{"MDIFF_DELTA_VERSION=3", "MDIFF_DELTA_MEMORY=1K"}, 2, bounded},
        {{"MDIFF_DELTA_VERSION=1", "MDIFF_DELTA_MEMORY=1K"}, 1, "format version 1 (asked for by MDIFF_DELTA_VERSION)"},
    };
    for (const auto& row : rows) {
        std::string name = row.settings.empty() ? "default" : row.settings.back();
        RunResult made = run({"-delta", "old", "new", "p"}, row.settings);
        EXPECT_EQ(made.status, 0) << name;
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(read("p")[8], row.version) << name;
        EXPECT_NE(read("update_log.txt").find(row.logged), std::string::npos) << read("update_log.txt");
        RunResult applied = run({"-update", "old", "p", "out"});
        EXPECT_EQ(applied.status, 0);
        EXPECT_TRUE(read("out") == newBytes);
    }
}

// The program itself, and a later build of it with code inserted and every reference moved: version
// 3 is chosen, the log says why and what each version would cost, and the patch rebuilds the new
// build, in place as well.
TEST_F(Sandbox, AnExecutablesMovedReferencesAreRead)
{
    const char* program = std::getenv("MDIFF_PROGRAM");
    std::string path = program != nullptr ? program : "";
    std::string oldBytes = fileBytes(path);
    ASSERT_GT(middleOfCode(oldBytes), 0u) << path;
    std::string newBytes = withBytesInserted(oldBytes, middleOfCode(oldBytes), 4000);
    write("old", oldBytes);
    write("new", newBytes);
    RunResult made = run({"-delta", "old", "new", "p"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(read("p")[8], 3);
    std::string log = read("update_log.txt");
    EXPECT_NE(log.find("format version 3 (the source's references predicted, shorter than version 2)"),
              std::string::npos) << log;
    EXPECT_NE(log.find("references of the source: "), std::string::npos) << log;
    EXPECT_NE(log.find("stream bytes: "), std::string::npos) << log;
    EXPECT_LT(read("p").size(), 6000u);
    RunResult applied = run({"-update", "old", "p", "old"});
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(applied.out, "");
    EXPECT_TRUE(read("old") == newBytes);
}

TEST_F(CompactPatchTest, PatchOfANewerFormatIsRefusedByName)
{
    std::string newer = patch_;
    newer[8] = 4;  // the version
    write("p", resealed(newer));
    expectRefused("old", MD_ERR_PATCH_OPEN, "patch of a newer format (version 4): " + full("p"));
    EXPECT_FALSE(exists("~test.tmp")) << "nothing written";
}

TEST_F(CompactPatchTest, EndlessSourceIsRefusedAtOnce)
{
    if (underWine()) {
        GTEST_SKIP() << "a POSIX device";
    }
    RunResult r = run({"-update", "/dev/zero", "p", "out"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_SOURCE_MISMATCH));
    EXPECT_EQ(r.out, errorReport("the source is not the file this patch was made from: /dev/zero"));
    EXPECT_EQ(read("out"), "previous output");
}

// -delta's failures to open or write are rows of the failure table in diff_update_test.cpp.

// ---- the product upgrade ----

class CompactZelTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        pristine_ = program(kPristineSize, 51);
        upgraded_ = edited(pristine_, 52);
        write("zel.diff", compactPatchOf(pristine_, upgraded_));
    }
    std::string pristine_;
    std::string upgraded_;
};

TEST_F(CompactZelTest, FirstUpgradeFromThePristineExe)
{
    write("zel.exe", pristine_);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read("zel.exe") == upgraded_);
    EXPECT_TRUE(read("zel.exe.backup") == pristine_);
    EXPECT_FALSE(exists("~test.tmp"));
}

TEST_F(CompactZelTest, UpgradeFromTheOriginal)
{
    write("zel.original", pristine_);
    write("zel.exe", "an upgraded executable");
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read("zel.exe") == upgraded_);
    EXPECT_EQ(read("zel.exe.backup"), "an upgraded executable");
}

TEST_F(CompactZelTest, DamagedHeaderLeavesZelExeAlone)
{
    std::string patch = read("zel.diff");
    patch[40] = static_cast<char>(patch[40] ^ 0x10);
    write("zel.diff", patch);
    write("zel.exe", pristine_);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_PATCH_OPEN));
    EXPECT_EQ(r.out, errorReport("corrupt patch: zel.diff"));
    EXPECT_TRUE(read("zel.exe") == pristine_) << "zel.exe untouched";
}

TEST_F(CompactZelTest, PristineSizeIsCheckedFirst)
{
    write("zel.exe", pristine_ + "x");
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_ZEL_SIZE));
    EXPECT_EQ(r.out, errorReport(expectedFile("zel_size.txt")));
    EXPECT_FALSE(exists("zel.exe.backup"));
}

TEST_F(CompactZelTest, AnExeOfThePristineSizeButOtherBytesIsRefused)
{
    std::string other = pristine_;
    other[1000] = static_cast<char>(other[1000] + 1);
    write("zel.exe", other);
    RunResult r = run({"-zelupdate", "x", "x", "x"});
    EXPECT_EQ(r.status, shellStatus(MD_ERR_SOURCE_MISMATCH));
    EXPECT_EQ(r.out, errorReport("the source is not the file this patch was made from: zel.exe"));
    EXPECT_TRUE(read("zel.exe") == other) << "zel.exe untouched";
    EXPECT_TRUE(read("zel.exe.backup") == other) << "the backup is made before the rebuild, as always";
}

}  // namespace
