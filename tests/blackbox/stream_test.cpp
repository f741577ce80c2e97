// Black-box cases of inputs handed over as a stream: a pipe (standard input as /dev/stdin) and a
// FIFO, in each role of each keyword, for both kinds of difference file. A step that reads its
// input once takes a stream exactly as it takes a regular file; one that must read it again
// refuses it at once and says why. Nothing waits for ever: each run has a time limit.
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace {

enum Transport { PIPE, FIFO };

struct StreamCase {
    std::string name;
    Transport transport;
    std::vector<std::string> args;  // "@" stands for the streamed file
    const char* streamed;           // the file whose bytes go through the stream
    mdResult code;
    const char* message;            // the report of a refusal; %s is the stream's name
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class StreamedInput : public Sandbox, public ::testing::WithParamInterface<StreamCase> {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        if (underWine()) {
            GTEST_SKIP() << "POSIX pipes and FIFOs";
        }
        std::string oldBytes = pattern(300000, 71);
        newBytes_ = oldBytes.substr(0, 120000) + pattern(500, 72) + oldBytes.substr(120000);
        write("old", oldBytes);
        write("new", newBytes_);
        write("d", subtractBytes(oldBytes, newBytes_));
        write("p", compactPatchOf(oldBytes, newBytes_));
        write("out", "previous output");
    }

    // Runs the program with "@" in args replaced by the stream carrying the file streamed.
    RunResult runStreamed(const StreamCase& c, std::string* streamName)
    {
        const char* program = std::getenv("MDIFF_PROGRAM");
        *streamName = c.transport == PIPE ? "/dev/stdin" : full("f");
        std::vector<std::string> argv = {"timeout", "20", program};
        for (const std::string& a : c.args) {
            argv.push_back(a == "@" ? (c.transport == PIPE ? "/dev/stdin" : "f") : a);
        }
        if (c.transport == PIPE) {
            std::vector<std::string> shell = {"sh", "-c", "cat \"$0\" | \"$@\"", local(c.streamed)};
            shell.insert(shell.end(), argv.begin(), argv.end());
            return runCommand(shell);
        }
        EXPECT_EQ(mkfifo(local("f").c_str(), 0600), 0);
        Started writer = startCommand({"sh", "-c", "cat \"$0\" > \"$1\"", local(c.streamed), local("f")});
        RunResult r = runCommand(argv);
        // A writer whose FIFO the program never opened is let go: it meets a reader that leaves.
        int release = open(local("f").c_str(), O_RDONLY | O_NONBLOCK);
        if (release >= 0) {
            close(release);
        }
        finish(writer);
        unlink(local("f").c_str());
        return r;
    }

    std::string newBytes_;
};

TEST_P(StreamedInput, IsReadOnceOrRefusedAtOnce)
{
    const StreamCase& c = GetParam();
    std::string streamName;
    RunResult r = runStreamed(c, &streamName);
    EXPECT_EQ(r.status, shellStatus(c.code)) << r.out;
    if (c.code == MD_OK) {
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(read("out") == newBytes_) << "the rebuilt file is exact";
        EXPECT_FALSE(exists("~test.tmp"));
        return;
    }
    std::string message = c.message;
    message.replace(message.find("%s"), 2, streamName);
    EXPECT_EQ(r.out, errorReport(message));
    EXPECT_EQ(read("out"), "previous output");
    EXPECT_FALSE(exists("made")) << "nothing written";
    EXPECT_FALSE(exists("~test.tmp"));
}

const char* const kTwice = "a pipe or FIFO can be read only once, and this step reads the file again for its proof: %s";
const char* const kNotAgain = "a compact patch needs a source that can be read again, not a pipe: %s";

std::vector<StreamCase> streamCases()
{
    std::vector<StreamCase> cases;
    for (Transport t : {PIPE, FIFO}) {
        std::string via = t == PIPE ? "Pipe" : "Fifo";
        auto add = [&](const std::string& name, std::vector<std::string> args, const char* streamed, mdResult code,
                       const char* message) {
            cases.push_back({name + "From" + via, t, std::move(args), streamed, code, message});
        };
        add("UpdateByteWiseDiff", {"-update", "old", "@", "out"}, "d", MD_OK, nullptr);
        add("UpdateCompactPatch", {"-update", "old", "@", "out"}, "p", MD_OK, nullptr);
        add("UpdateByteWiseSource", {"-update", "@", "d", "out"}, "old", MD_OK, nullptr);
        add("UpdateCompactSource", {"-update", "@", "p", "out"}, "old", MD_ERR_SOURCE_OPEN, kNotAgain);
        add("DiffOld", {"-diff", "@", "new", "made"}, "old", MD_ERR_OLD_OPEN, kTwice);
        add("DiffNew", {"-diff", "old", "@", "made"}, "new", MD_ERR_NEW_OPEN, kTwice);
        add("DeltaOld", {"-delta", "@", "new", "made"}, "old", MD_ERR_OLD_OPEN, kTwice);
        add("DeltaNew", {"-delta", "old", "@", "made"}, "new", MD_ERR_NEW_OPEN, kTwice);
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, StreamedInput, ::testing::ValuesIn(streamCases()),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

TEST_F(Sandbox, FifoAsTheMadeFileIsRefused)
{
    if (underWine()) {
        GTEST_SKIP() << "a POSIX FIFO";
    }
    write("old", "old bytes");
    write("new", "new bytes");
    ASSERT_EQ(mkfifo(local("f").c_str(), 0600), 0);
    for (const char* keyword : {"-diff", "-delta"}) {
        SCOPED_TRACE(keyword);
        RunResult r = runCommand({"timeout", "20", std::getenv("MDIFF_PROGRAM"), keyword, "old", "new", "f"});
        EXPECT_EQ(r.status, shellStatus(MD_ERR_DIFF_CREATE));
        std::string message = kTwice;
        EXPECT_EQ(r.out, errorReport(message.replace(message.find("%s"), 2, full("f"))));
    }
}

}  // namespace
