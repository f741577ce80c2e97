// Black-box cases of -delta's progress line: drawn on a terminal (standard error on a
// pseudo-terminal) and erased at the end, never on standard output, never on a file; the other
// keywords draw nothing; the run log times each phase.
#include "harness.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// Large enough for runs that last well past the line's first delay (100 ms), small enough for the
// quick tests.
constexpr size_t kPairSize = 6 << 20;
constexpr size_t kUnrelatedSize = 4 << 20;

// What a terminal holds after bytes: the last line, as carriage returns and text overwrite it, and
// the widest column any drawing reached.
struct Screen {
    std::string line;
    size_t widest = 0;
};

Screen screenOf(const std::string& bytes)
{
    Screen screen;
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            screen.line.clear();
            column = 0;
        } else {
            if (column < screen.line.size()) {
                screen.line[column] = c;
            } else {
                screen.line += c;
            }
            screen.widest = std::max(screen.widest, ++column);
        }
    }
    return screen;
}

bool blank(const std::string& text)
{
    return text.find_first_not_of(' ') == std::string::npos;
}

class ProgressTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        if (underWine()) {
            GTEST_SKIP() << "a POSIX pseudo-terminal: the Windows console is not one";
        }
    }

    // A pair whose run lasts: the new file is the old one edited.
    void writePair()
    {
        std::string oldBytes = pattern(kPairSize, 26);
        std::string newBytes = oldBytes.substr(4096) + pattern(70000, 27) + oldBytes.substr(0, 4096);
        write("old", oldBytes);
        write("new", newBytes);
    }

    struct TerminalRun {
        int status = -1;
        std::string terminal;  // every byte the terminal received
        std::string out;       // standard output, when it went to a file
    };

    // Runs the program in the folder with standard error on a pseudo-terminal (raw: bytes pass
    // unchanged), and standard output there too or in a file.
    TerminalRun runOnTerminal(const std::vector<std::string>& args, bool outputToo)
    {
        TerminalRun result;
        int master = -1;
        int slave = -1;
        termios raw{};
        cfmakeraw(&raw);
        EXPECT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
        std::string outPath = dir_ + ".terminal.out";
        std::vector<std::string> argv = {std::getenv("MDIFF_PROGRAM")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<char*> pointers;
            for (std::string& a : argv) {
                pointers.push_back(a.data());
            }
            pointers.push_back(nullptr);
            int in = open("/dev/null", O_RDONLY);
            int out = outputToo ? slave : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (chdir(dir_.c_str()) != 0 || in < 0 || out < 0) {
                _exit(126);
            }
            dup2(in, 0);
            dup2(out, 1);
            dup2(slave, 2);
            close(master);
            execv(pointers[0], pointers.data());
            _exit(127);
        }
        close(slave);
        // Read until every copy of the slave is closed (EIO on Linux), then collect the status.
        char buffer[4096];
        for (;;) {
            ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                result.terminal.append(buffer, static_cast<size_t>(got));
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        close(master);
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
        if (!outputToo) {
            result.out = fileBytes(outPath);
            unlink(outPath.c_str());
        }
        return result;
    }
};

TEST_F(ProgressTest, DeltaShowsItsPhasesOnATerminalAndErasesTheLine)
{
    writePair();
    TerminalRun r = runOnTerminal({"-delta", "old", "new", "p"}, false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "nothing on standard output";
    EXPECT_NE(r.terminal.find("\rmdiff: sorting "), std::string::npos) << r.terminal;
    EXPECT_NE(r.terminal.find("%"), std::string::npos) << r.terminal;
    EXPECT_EQ(r.terminal.find('\n'), std::string::npos) << "one line, rewritten in place";
    Screen screen = screenOf(r.terminal);
    EXPECT_TRUE(blank(screen.line)) << "erased at the end: '" << screen.line << "'";
    EXPECT_EQ(r.terminal.back(), '\r') << "the cursor back at the line's start";
    EXPECT_LT(screen.widest, 60u) << "no terminal wraps it";
    EXPECT_EQ(listing(), (std::vector<std::string>{"new", "old", "p", "update_log.txt"}));
}

TEST_F(ProgressTest, NothingOnStandardErrorThatIsAFile)
{
    writePair();
    RunResult r = run({"-delta", "old", "new", "p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "") << "standard error is a file: no line";

    // The run log times every phase, in the order they run (the new file is read after the sort).
    bool crLf = false;
    std::vector<std::string> phases;
    for (const std::string& line : runLogTrace(read("update_log.txt"), &crLf)) {
        if (line.rfind("log_v: phase ", 0) == 0) {
            std::string name = line.substr(13, line.find(':', 13) - 13);
            phases.push_back(name);
            EXPECT_EQ(line.substr(line.size() - 2), " s") << line;
        }
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"reading", "sorting", "reading", "hashing", "matching", "proving"}));
}

TEST_F(ProgressTest, OtherKeywordsDrawNothing)
{
    writePair();
    write("p", compactPatchOf(read("old"), read("new")));
    const std::vector<std::vector<std::string>> commands = {
        {"-update", "old", "p", "out"},
        {"-diff", "old", "new", "d"},
        {"-update", "old", "d", "out2"},
    };
    for (const auto& args : commands) {
        TerminalRun r = runOnTerminal(args, false);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.terminal, "") << args[0] << " " << args[2];
        EXPECT_EQ(r.out, "") << args[0];
    }
    EXPECT_TRUE(read("out") == read("new"));
    EXPECT_TRUE(read("out2") == read("new"));
}

TEST_F(ProgressTest, AFailureReportStartsOnACleanLine)
{
    // The patch of a new file that shares nothing with the old one does not fit the disk: the
    // write fails during the matching, while the line is drawn.
    if (!mountSmallDisk(2 * kUnrelatedSize + (1 << 20))) {
        GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
    }
    write("old", pattern(kUnrelatedSize, 28));
    write("new", pattern(kUnrelatedSize, 29));
    fillDisk(64 * 1024);
    TerminalRun r = runOnTerminal({"-delta", "old", "new", "p"}, true);
    EXPECT_EQ(r.status, shellStatus(MD_ERR_DIFF_WRITE));
    size_t report = r.terminal.find(errorReport("write error"));
    ASSERT_NE(report, std::string::npos) << r.terminal;
    EXPECT_EQ(report + errorReport("write error").size(), r.terminal.size()) << "the report comes last";
    std::string before = r.terminal.substr(0, report);
    EXPECT_NE(before.find("mdiff: "), std::string::npos) << "the line was drawn: " << before;
    EXPECT_TRUE(blank(screenOf(before).line)) << "and erased before the report";
    EXPECT_EQ(before.back(), '\r') << "the report starts at the line's start";
}

}  // namespace
