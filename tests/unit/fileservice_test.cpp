// The file services' kept error: what a failure met survives the questions asked before its report,
// and its description is one line with the code and the system's text.
#include "engine/fileservice.h"

#include "testutil.h"

#include <cstring>
#include <string>

#ifndef _WIN32
#include <cerrno>
#endif

namespace {

// Each test in this fixture runs inside its own fresh scratch directory, so relative names such as
// "missing" and "present" refer only to files the test itself creates.
class KeptError : public ScratchDir {};

// A failed open leaves code 2 behind. The existence, same-file, size and long-path questions on
// missing paths then fail without replacing that code, and only an explicit clear brings it back
// to zero.
TEST_F(KeptError, SurvivesTheQuestionsAskedBeforeTheReport)
{
    // A real file gives the same-file question a path that exists, so its failure comes from the
    // missing side alone.
    writeFile("present", "x");
    mdFsClearError();
    EXPECT_EQ(mdFsLastError(), 0u);
    EXPECT_EQ(mdFsOpen("missing", "rb"), nullptr);
    const unsigned fileNotFound = 2;  // ENOENT and ERROR_FILE_NOT_FOUND alike
    EXPECT_EQ(mdFsLastError(), fileNotFound);
    // The questions that may fail between a failure and its report keep nothing.
    EXPECT_FALSE(mdFsExists("missing/deeper"));
    EXPECT_FALSE(mdFsSameFile("missing", "present"));
    uint64_t size = 0;
    EXPECT_FALSE(mdFsFileSize("missing", &size));
    char out[MD_PATH_MAX];
    EXPECT_NE(mdFsLongPath("missing", out, sizeof out), MD_PATH_OK);
    EXPECT_EQ(mdFsLastError(), fileNotFound);
    mdFsClearError();
    EXPECT_EQ(mdFsLastError(), 0u);
}

// Each case clears the kept error first, so a nonzero code afterwards can only come from that
// case's own failure.
TEST_F(KeptError, EveryChangingServiceKeepsItsFailure)
{
    // A directory makes opening for reading and creating a fresh file fail, which a missing path
    // would not show for the fresh-file case.
    ASSERT_TRUE(std::filesystem::create_directory("folder"));
    const struct {
        const char* name;
        bool (*fails)();
    } cases[] = {
        {"read a folder", [] { return mdFsOpen("folder", "rb") == nullptr; }},
        {"fresh file on a folder", [] { return mdFsCreateFresh("folder") == nullptr; }},
        {"delete", [] { return !mdFsDelete("missing"); }},
        {"move", [] { return !mdFsMove("missing", "elsewhere"); }},
        {"copy", [] { return !mdFsCopyWhole("missing", "elsewhere"); }},
        {"flush", [] { return !mdFsFlushToDisk("missing"); }},
    };
    for (const auto& c : cases) {
        mdFsClearError();
        EXPECT_TRUE(c.fails()) << c.name;
        EXPECT_NE(mdFsLastError(), 0u) << c.name;
    }
    // Neither the failed move nor the failed copy may leave its target behind.
    EXPECT_FALSE(std::filesystem::exists("elsewhere"));
}

TEST(DescribeError, CodeAndTheSystemsTextOnOneLine)
{
    char text[256];
    mdFsDescribeError(2, text, sizeof text);
#ifdef _WIN32
    const std::string head = "error 2: ";
#else
    const std::string head = std::string("errno 2: ") + std::strerror(ENOENT);
#endif
    EXPECT_EQ(std::string(text).rfind(head, 0), 0u) << text;
    EXPECT_GT(std::strlen(text), head.size() - 1) << "the system's text follows the code";
    EXPECT_EQ(std::strpbrk(text, "\r\n"), nullptr) << "no line break: " << text;

    // The 'x' fill leaves no zero byte, so a length under twelve proves the call cut the
    // description and wrote its terminator inside the buffer.
    char small[12];
    std::memset(small, 'x', sizeof small);
    mdFsDescribeError(2, small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small) << "cut to fit, terminated";
}

}  // namespace
