// The fault sweep: each workflow (compact patches included) run under strace once per file-related system call with that one
// call failing, and once per system call with the process killed there; after each run the
// user's files must be right or as they were, and success must mean every written file is exact.
//
// By default every fault in the work on the user's files is run, and every MDIFF_SWEEP_KILL_STEP-th
// (4) of the kills and of the faults in the run log's and the debugger channel's calls;
// MDIFF_SWEEP_FULL=1 runs them all. MDIFF_SWEEP_JOBS sets how many runs go at a time (default 2).
//
// With MDIFF_WRAPPER set (tools/wine-run) the program is the Windows build under Wine, in the
// prefix WINEPREFIX with a wineserver of the sweep's own: the calls on the scenario's files are
// listed in the Windows process and in the wineserver, and of the faults every
// MDIFF_SWEEP_FAULT_STEP-th (12) and of the kills every 24th are run, one run at a time
// (docs/windows-sweep.md).
#include "../blackbox/harness.h"
#include "testexe.h"
#include "engine/fileservice.h"
#include "wineserver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

using Files = std::map<std::string, std::string>;

const size_t kMiB = 1 << 20;
const size_t kPristineSize = 3138560;

// The failure each file-related call gets; calls the program does not make are never injected.
const std::map<std::string, std::string> kFaults = {
    {"read", "EIO"},       {"pread64", "EIO"},    {"write", "ENOSPC"},         {"openat", "EACCES"},
    {"open", "EACCES"},    {"close", "EIO"},      {"fsync", "EIO"},            {"fdatasync", "EIO"},
    {"rename", "EIO"},     {"renameat", "EIO"},   {"renameat2", "EIO"},        {"unlink", "EIO"},
    {"unlinkat", "EIO"},   {"newfstatat", "EIO"}, {"fstat", "EIO"},            {"stat", "EIO"},
    {"lstat", "EIO"},      {"ftruncate", "EIO"},  {"lseek", "EIO"},            {"copy_file_range", "EIO"},
    {"flock", "EAGAIN"},   {"fchmod", "EPERM"},   {"chmod", "EPERM"},          {"fchmodat", "EPERM"},
    {"readlink", "EIO"},   {"getcwd", "EIO"},     {"sendfile", "EIO"},
    // The same calls under their names in a 32-bit process (the 32-bit Windows build under Wine).
    {"statx", "EIO"},      {"fstat64", "EIO"},    {"stat64", "EIO"},           {"lstat64", "EIO"},
    {"fstatat64", "EIO"},  {"_llseek", "EIO"},    {"ftruncate64", "EIO"},      {"sendfile64", "EIO"},
};

// Exit statuses of the documented result codes, as a shell sees them.
const std::set<int> kDocumented = {
    shellStatus(MD_OK),                   shellStatus(MD_ERR_USAGE),          shellStatus(MD_ERR_OLD_OPEN),
    shellStatus(MD_ERR_NEW_OPEN),         shellStatus(MD_ERR_DIFF_CREATE),    shellStatus(MD_ERR_DIFF_WRITE),
    shellStatus(MD_ERR_SOURCE_OPEN),      shellStatus(MD_ERR_PATCH_OPEN),     shellStatus(MD_ERR_OUTPUT_CREATE),
    shellStatus(MD_ERR_TEMP_IN_USE),      shellStatus(MD_ERR_OUTPUT_WRITE),   shellStatus(MD_ERR_REFERENCE_OPEN),
    shellStatus(MD_ERR_CANDIDATE_OPEN),   shellStatus(MD_ERR_SIZE_MISMATCH),  shellStatus(MD_ERR_CONTENT_MISMATCH),
    shellStatus(MD_ERR_MOVE),             shellStatus(MD_ERR_ZEL_MISSING),    shellStatus(MD_ERR_ZEL_SIZE),
    shellStatus(MD_ERR_DELTA_TOO_LARGE),  shellStatus(MD_ERR_SOURCE_MISMATCH)};

// One workflow: the files laid before each run, and what each file may be afterwards.
struct Workflow {
    std::string name;
    std::vector<std::string> args;
    Files before;
    Files after;                   // every file the run writes, as a successful run leaves it
    std::set<std::string> inputs;  // never written
    std::set<std::string> free;    // may hold anything after a failure (written in place by design)
};

Workflow diffWorkflow()
{
    std::string oldBytes = pattern(3 * kMiB + 1000, 1);
    std::string newBytes = pattern(3 * kMiB + 5000, 2);
    // A difference file written in place: after a failure it holds what was written (-4).
    return {"Diff", {"-diff", "old", "new", "d"}, {{"old", oldBytes}, {"new", newBytes}, {"d", "previous"}},
            {{"d", subtractBytes(oldBytes, newBytes)}}, {"old", "new"}, {"d"}};
}

Workflow updateWorkflow()
{
    std::string source = pattern(3 * kMiB + 7000, 3);
    std::string diff = pattern(3 * kMiB + 2000, 4);
    return {"UpdateToAnotherFile", {"-update", "src", "d", "out"},
            {{"src", source}, {"d", diff}, {"out", "previous output"}}, {{"out", addBytes(source, diff)}}, {"src", "d"}, {}};
}

Workflow updateInPlaceWorkflow()
{
    std::string app = pattern(3 * kMiB + 3000, 5);
    std::string diff = pattern(3 * kMiB + 9000, 6);
    return {"UpdateInPlace", {"-update", "app", "d", "app"}, {{"app", app}, {"d", diff}}, {{"app", addBytes(app, diff)}},
            {"d"}, {}};
}

Workflow zelPristineWorkflow()
{
    std::string exe = pattern(kPristineSize, 7);
    std::string diff = pattern(kPristineSize + 4096, 8);
    return {"ZelFromPristineExe", {"-zelupdate", "x", "x", "x"},
            {{"zel.exe", exe}, {"zel.diff", diff}, {"zel.exe.backup", "an older backup"}},
            {{"zel.exe", addBytes(exe, diff)}, {"zel.exe.backup", exe}}, {"zel.diff"}, {}};
}

Workflow zelOriginalWorkflow()
{
    std::string original = pattern(kPristineSize, 9);
    std::string exe = pattern(kPristineSize + 4096, 10);
    std::string diff = pattern(kPristineSize + 8192, 11);
    return {"ZelFromOriginal", {"-zelupdate", "x", "x", "x"},
            {{"zel.original", original}, {"zel.exe", exe}, {"zel.diff", diff}, {"zel.exe.backup", "an older backup"}},
            {{"zel.exe", addBytes(original, diff)}, {"zel.exe.backup", exe}}, {"zel.original", "zel.diff"}, {}};
}

// A new version as an update makes it: insertions that shift what follows, and changed bytes.
std::string editedCopy(const std::string& bytes)
{
    std::string out = bytes;
    for (size_t k = 1; k <= 6; ++k) {
        out.insert(out.size() * k / 7, pattern(100 * k, static_cast<unsigned>(k)));
    }
    for (size_t i = 11; i < out.size(); i += 4099) {
        out[i] = static_cast<char>(out[i] + 3);
    }
    return out;
}

Workflow deltaWorkflow()
{
    std::string oldBytes = pattern(kMiB / 4 + 1000, 12);
    std::string newBytes = editedCopy(oldBytes);
    // A patch written in place, as a difference file is.
    return {"Delta", {"-delta", "old", "new", "p"}, {{"old", oldBytes}, {"new", newBytes}, {"p", "previous"}},
            {{"p", compactPatchOf(oldBytes, newBytes)}}, {"old", "new"}, {"p"}};
}

std::string program();

// The program under test itself, and a later build of it with code inserted: its patch is of the
// version that reads the source's references (the source held whole) where that is the shorter.
Workflow compactUpdateInPlaceWorkflow()
{
    std::string app = fileBytes(program());
    std::string newBytes = withBytesInserted(app, middleOfCode(app), 3000);
    return {"CompactUpdateInPlace", {"-update", "app", "p", "app"}, {{"app", app}, {"p", compactPatchOf(app, newBytes)}},
            {{"app", newBytes}}, {"p"}, {}};
}

Workflow compactZelPristineWorkflow()
{
    std::string exe = pattern(kPristineSize, 14);
    std::string newBytes = editedCopy(exe);
    return {"CompactZelFromPristineExe", {"-zelupdate", "x", "x", "x"},
            {{"zel.exe", exe}, {"zel.diff", compactPatchOf(exe, newBytes)}, {"zel.exe.backup", "an older backup"}},
            {{"zel.exe", newBytes}, {"zel.exe.backup", exe}}, {"zel.diff"}, {}};
}

// One point of the sweep: the n-th call of a system call, failed with an error or killed there.
struct Point {
    std::string syscall;
    int number;
    std::string error;     // empty: SIGKILL
    bool channel = false;  // a call of the run log or the debugger channel (syslog's socket)
    bool server = false;   // under Wine: a call of the wineserver, not of the Windows process
    std::string describe() const
    {
        return (server ? "wineserver " : "") + syscall + " #" + std::to_string(number) +
               (error.empty() ? " killed" : " failing with " + error);
    }
};

void layFiles(const std::string& dir, const Files& files)
{
    for (const auto& [name, bytes] : files) {
        if (!writeWholeFile(dir + "/" + name, bytes)) {
            ADD_FAILURE() << "cannot lay " << name;
        }
    }
}

void emptyFolder(const std::string& dir)
{
    std::string command = "rm -rf '" + dir + "' && mkdir '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "cannot empty " << dir;
    }
}

// Runs argv in dir and returns the wait status. A run that outlasts kRunLimitSeconds is killed
// with everything it started and reported as hung. What the run wrote to its standard output and
// error is kept in consoleFile(dir) until the next run there.
const int kRunLimitSeconds = 120;
const int kHung = -1;
// Wine's own fatal errors end a process with this status.
const int kWineFatalStatus = 1;

std::string consoleFile(const std::string& dir) { return dir + ".console"; }

int runIn(const std::string& dir, const std::vector<std::string>& argv)
{
    // Everything the child needs is made before the fork: the other worker thread may hold a lock.
    std::vector<char*> ptrs;
    for (const std::string& a : argv) {
        ptrs.push_back(const_cast<char*>(a.c_str()));
    }
    ptrs.push_back(nullptr);
    std::string console = consoleFile(dir);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDWR);
        int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0 || null < 0 || out < 0) {
            _exit(126);
        }
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp(ptrs[0], ptrs.data());
        _exit(127);
    }
    setpgid(pid, pid);
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 2) {
        if (waited > kRunLimitSeconds * 1000) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kHung;
        }
        usleep(2000);
    }
    return status;
}

std::string program() { return std::getenv("MDIFF_PROGRAM") != nullptr ? std::getenv("MDIFF_PROGRAM") : ""; }

// The program with the workflow's arguments; under Wine started by the loader's wrapper.
std::vector<std::string> programArgv(const Workflow& w)
{
    std::vector<std::string> argv;
    if (!wineWrapper().empty()) {
        argv.push_back(wineWrapper());
    }
    argv.push_back(program());
    argv.insert(argv.end(), w.args.begin(), w.args.end());
    return argv;
}

std::vector<std::string> straceArgv(const std::vector<std::string>& options, const Workflow& w)
{
    std::vector<std::string> argv = {"strace", "-f", "-qq"};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> run = programArgv(w);
    argv.insert(argv.end(), run.begin(), run.end());
    return argv;
}

// Under Wine, strace's "-P PATH" for each file of the scenario: the workflow's files, the run log,
// the temporary file and the copies beside a replaced file. The server names a file either as it
// is or through the prefix's drive folder (dosdevices/z: is the root).
std::vector<std::string> scenarioPaths(const std::string& dir, const Workflow& w)
{
    std::set<std::string> names = {"update_log.txt", MD_TEMP_NAME};
    for (const Files* files : {&w.before, &w.after}) {
        for (const auto& [name, bytes] : *files) {
            names.insert(name);
            names.insert(name + MD_FS_BESIDE_SUFFIX);
        }
    }
    std::vector<std::string> options;
    for (const std::string& name : names) {
        for (const std::string& form : {dir, winePrefixOfSweep() + "/dosdevices/z:" + dir}) {
            options.push_back("-P");
            options.push_back(form + "/" + name);
        }
    }
    return options;
}

// The name of the call on a line of strace's "[PID ]name(args) = result"; "" for a signal, an exit
// or a call's resumption.
std::string callName(const std::string& line)
{
    // The PID is padded to five places: one or more blanks follow it.
    size_t begin = 0;
    if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) != 0) {
        begin = line.find_first_not_of("0123456789");
        begin = begin == std::string::npos ? line.size() : line.find_first_not_of(' ', begin);
        begin = begin == std::string::npos ? line.size() : begin;
    }
    size_t paren = line.find('(', begin);
    if (paren == std::string::npos || paren == begin) {
        return "";
    }
    std::string name = line.substr(begin, paren - begin);
    for (char c : name) {
        if (std::islower(static_cast<unsigned char>(c)) == 0 && std::isdigit(static_cast<unsigned char>(c)) == 0 &&
            c != '_') {
            return "";
        }
    }
    return name;
}

// The first argument of a call as a number (a file descriptor), -1 when it is none.
long firstArgument(const std::string& line)
{
    size_t paren = line.find('(');
    const char* start = line.c_str() + paren + 1;
    char* end = nullptr;
    long value = std::strtol(start, &end, 10);
    return end != start && (*end == ',' || *end == ')') ? value : -1;
}

// The result of a call ("= N"), -1 when it failed or has none.
long result(const std::string& line)
{
    size_t at = line.rfind(") = ");
    return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + 4, nullptr, 10);
}

// The system calls of one run, in order, from the opening of the run log on, each with its
// number among the calls of its name since the start (the count strace's "when=" takes).
std::vector<Point> listCalls(const std::string& dir, const Workflow& w)
{
    emptyFolder(dir);
    layFiles(dir, w.before);
    std::string traceFile = dir + ".trace";
    runIn(dir, straceArgv({"-o", traceFile}, w));
    std::ifstream in(traceFile);
    std::vector<Point> calls;
    std::map<std::string, int> counts;
    std::set<long> channelFds;
    bool started = false;
    std::string line;
    while (std::getline(in, line)) {
        std::string name = callName(line);
        if (name.empty()) {
            continue;
        }
        int number = ++counts[name];
        // The run log's opening starts with the removal of whatever stands under its name.
        bool opensLog = line.find("\"update_log.txt\"") != std::string::npos;
        started = started || opensLog;
        long fd = firstArgument(line);
        bool channel = opensLog || name == "socket" || name == "connect" || channelFds.count(fd) != 0;
        if ((opensLog && name == "openat") || name == "socket") {
            channelFds.insert(result(line));
        } else if (name == "close") {
            channelFds.erase(fd);
        }
        if (started && name != "exit_group") {
            calls.push_back({name, number, "", channel});
        }
    }
    unlink(traceFile.c_str());
    return calls;
}

// The calls of a trace made with -P and -y, each numbered among the calls of its name in the trace
// (strace's "when=" counts the calls that pass its path filter).
std::vector<Point> tracedCalls(const std::string& traceFile, bool server)
{
    std::ifstream in(traceFile);
    std::vector<Point> calls;
    std::map<std::string, int> counts;
    std::string line;
    while (std::getline(in, line)) {
        std::string name = callName(line);
        if (!name.empty() && name != "exit_group") {
            bool channel = line.find("update_log.txt") != std::string::npos;
            calls.push_back({name, ++counts[name], "", channel, server});
        }
    }
    unlink(traceFile.c_str());
    return calls;
}

// Under Wine: the calls on the scenario's files, those of the Windows process first, then those of
// the wineserver.
std::vector<Point> listWineCalls(const std::string& dir, const Workflow& w, WineServer* server)
{
    emptyFolder(dir);
    layFiles(dir, w.before);
    std::vector<std::string> paths = scenarioPaths(dir, w);
    std::vector<std::string> serverOptions = {"-y", "-o", dir + ".server"};
    serverOptions.insert(serverOptions.end(), paths.begin(), paths.end());
    std::vector<std::string> processOptions = {"-y", "-o", dir + ".trace"};
    processOptions.insert(processOptions.end(), paths.begin(), paths.end());
    EXPECT_TRUE(server->attach(serverOptions)) << "strace cannot attach to the wineserver";
    runIn(dir, straceArgv(processOptions, w));
    server->detach(dir);
    std::vector<Point> calls = tracedCalls(dir + ".trace", false);
    std::vector<Point> serverCalls = tracedCalls(dir + ".server", true);
    calls.insert(calls.end(), serverCalls.begin(), serverCalls.end());
    return calls;
}

// What is wrong with the files and the status after one run, or "" when it held.
std::string judge(const std::string& dir, const Workflow& w, int status, bool killPoint)
{
    std::ostringstream wrong;
    if (status == kHung) {
        return "hung for " + std::to_string(kRunLimitSeconds) + " s, killed";
    }
    bool exited = WIFEXITED(status);
    int code = exited ? WEXITSTATUS(status) : -1;
    if (!exited && !(killPoint && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
        wrong << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "; ";
    }
    if (exited && kDocumented.count(code) == 0) {
        wrong << "exit status " << code << " is no documented result; ";
    }
    for (const auto& [name, before] : w.before) {
        std::string now;
        bool present = readWholeFile(dir + "/" + name, &now);
        auto written = w.after.find(name);
        bool asBefore = present && now == before;
        bool asAfter = present && written != w.after.end() && now == written->second;
        if (w.inputs.count(name) != 0 && !asBefore) {
            wrong << "input " << name << " changed; ";
        } else if (exited && code == 0 && written != w.after.end() && !asAfter &&
                   !(name == "zel.exe.backup" && asBefore)) {
            // A backup that failed is a warning only: the older backup may stay.
            wrong << "success, but " << name << " is not exact; ";
        } else if (w.free.count(name) == 0 && !asBefore && !asAfter) {
            wrong << name << " is neither as before nor complete (" << (present ? now.size() : 0) << " bytes); ";
        }
    }
    for (const auto& [name, bytes] : w.after) {
        if (w.before.count(name) != 0) {
            continue;
        }
        std::string now;
        bool present = readWholeFile(dir + "/" + name, &now);
        if (exited && code == 0 && now != bytes) {
            wrong << "success, but " << name << " is not exact; ";
        } else if (present && now != bytes && w.free.count(name) == 0) {
            wrong << name << " is partial; ";
        }
    }
    return wrong.str();
}

int envNumber(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// A workflow by name; its files are made only when its test runs.
struct WorkflowCase {
    const char* name;
    Workflow (*make)();
};

void PrintTo(const WorkflowCase& c, std::ostream* os) { *os << c.name; }

bool wholeSweep()
{
    return std::getenv("MDIFF_SWEEP_FULL") != nullptr && std::string(std::getenv("MDIFF_SWEEP_FULL")) == "1";
}

// The points of a sweep: every fault in the work on the user's files; of the run log's and the
// debugger channel's calls, whose failures the run outlives by design, and of the kills, every
// killStep-th. Under Wine only the Windows process is killed (the wineserver serves every run), and
// of the faults every faultStep-th as well.
std::vector<Point> choosePoints(const std::vector<Point>& calls, int killStep, int faultStep)
{
    std::vector<Point> points;
    size_t channelCalls = 0;
    size_t faultCalls = 0;
    size_t processCalls = 0;
    for (const Point& call : calls) {
        auto fault = kFaults.find(call.syscall);
        bool sampled = !call.channel || channelCalls++ % static_cast<size_t>(killStep) == 0;
        if (fault != kFaults.end() && sampled && faultCalls++ % static_cast<size_t>(faultStep) == 0) {
            points.push_back({call.syscall, call.number, fault->second, call.channel, call.server});
        }
        if (!call.server && processCalls++ % static_cast<size_t>(killStep) == 0) {
            points.push_back(call);
        }
    }
    return points;
}

class Sweep : public ::testing::TestWithParam<WorkflowCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(program().empty()) << "MDIFF_PROGRAM names no program";
        // No desktop: a failed run never starts the log viewer, so it stays one process.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "no strace (tools/install-deps installs it)";
        // A memory file system where there is one: a few hundred runs of a few MB each.
        char pattern[] = "/dev/shm/mds.XXXXXX";
        char fallback[] = "/tmp/mds.XXXXXX";
        const char* made = access("/dev/shm", W_OK) == 0 ? mkdtemp(pattern) : nullptr;
        made = made != nullptr ? made : mkdtemp(fallback);
        ASSERT_NE(made, nullptr);
        root_ = made;
        if (!wineWrapper().empty()) {
            ASSERT_FALSE(winePrefixOfSweep().empty()) << "WINEPREFIX names no prefix for the sweep";
            std::string why;
            ASSERT_TRUE(server_.start(program(), &why)) << why;
        }
    }
    void TearDown() override
    {
        server_.stop();
        std::string command = "rm -rf '" + root_ + "'";
        if (!root_.empty() && std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << root_;
        }
    }

    // Runs one point in dir; "" when it held, else what went wrong. Under Wine a point whose run
    // the wineserver did not outlive is skipped: skipped says why.
    std::string runPoint(const std::string& dir, const Workflow& w, const Point& p, std::string* skipped)
    {
        emptyFolder(dir);
        layFiles(dir, w.before);
        std::string action = p.error.empty() ? "signal=SIGKILL" : "error=" + p.error;
        std::vector<std::string> options = {"-o", "/dev/null", "-e",
                                            "inject=" + p.syscall + ":" + action + ":when=" + std::to_string(p.number)};
        if (wineWrapper().empty()) {
            return judge(dir, w, runIn(dir, straceArgv(options, w)), p.error.empty());
        }
        std::vector<std::string> paths = scenarioPaths(dir, w);
        options.insert(options.end(), paths.begin(), paths.end());
        int status = 0;
        if (p.server) {
            if (!server_.attach(options)) {
                return "strace cannot attach to the wineserver";
            }
            status = runIn(dir, programArgv(w));
            server_.detach(dir);
        } else {
            status = runIn(dir, straceArgv(options, w));
        }
        if (!server_.alive(skipped)) {
            std::string why;
            if (!server_.restart(program(), &why)) {
                return "the wineserver cannot be started again: " + why;
            }
            return "";
        }
        // The program never exits with 1 (no result code has that low byte); Wine ends a process so
        // on its own fatal errors. Such a run is judged as a kill: its files must still be right, but the
        // point is skipped, not held.
        if (WIFEXITED(status) && WEXITSTATUS(status) == kWineFatalStatus) {
            std::string wrong = judge(dir, w, SIGKILL, true);
            *skipped = wrong.empty() ? "Wine ended the run with status 1" : "";
            return wrong;
        }
        return judge(dir, w, status, p.error.empty());
    }

    // A violation with the end of what its run wrote on the console (a Wine failure says so there).
    static std::string withConsole(const std::string& dir, const std::string& wrong)
    {
        std::string console = fileBytes(consoleFile(dir));
        size_t keep = 400;
        return wrong.empty() || console.empty()
                   ? wrong
                   : wrong + "[console: " + console.substr(console.size() > keep ? console.size() - keep : 0) + "]";
    }

    std::string root_;
    WineServer server_;
};

TEST_P(Sweep, EveryFaultAndKillLeavesTheFilesRight)
{
    const Workflow w = GetParam().make();
    bool wine = !wineWrapper().empty();
    // Slots of one depth, so that every run makes the same calls as the listed one.
    std::vector<Point> calls = wine ? listWineCalls(root_ + "/s0", w, &server_) : listCalls(root_ + "/s0", w);
    ASSERT_GT(calls.size(), 10u) << "strace listed no calls on the scenario's files";

    // A run under Wine takes about four times as long as a native one: there, of the faults too,
    // every faultStep-th.
    int killStep = wholeSweep() ? 1 : envNumber("MDIFF_SWEEP_KILL_STEP", wine ? 24 : 4);
    int faultStep = wholeSweep() || !wine ? 1 : envNumber("MDIFF_SWEEP_FAULT_STEP", 12);
    std::vector<Point> points = choosePoints(calls, killStep, faultStep);

    std::atomic<size_t> next{0};
    std::atomic<int> held{0};
    std::mutex reportLock;
    std::vector<std::string> violations;
    std::vector<std::string> skips;
    auto worker = [&](int slot) {
        std::string dir = root_ + "/s" + std::to_string(slot);
        for (size_t i = next++; i < points.size(); i = next++) {
            std::string skipped;
            std::string wrong = withConsole(dir, runPoint(dir, w, points[i], &skipped));
            std::lock_guard<std::mutex> guard(reportLock);
            if (!skipped.empty() && wrong.empty()) {
                skips.push_back(points[i].describe() + ": " + withConsole(dir, skipped + " "));
            } else if (wrong.empty()) {
                ++held;
            } else {
                violations.push_back(points[i].describe() + ": " + wrong);
            }
        }
    };
    // Under Wine one run at a time: the wineserver has room for one strace.
    int jobs = wine ? 1 : envNumber("MDIFF_SWEEP_JOBS", 2);
    std::vector<std::thread> workers;
    for (int slot = 0; slot < jobs; ++slot) {
        workers.emplace_back(worker, slot);
    }
    for (std::thread& t : workers) {
        t.join();
    }

    std::printf("sweep %s%s: %zu calls listed, %zu points run (kill every %d, fault every %d), %d held, %zu skipped, "
                "%zu violations\n",
                wine ? "under Wine " : "", w.name.c_str(), calls.size(), points.size(), killStep, faultStep, held.load(),
                skips.size(), violations.size());
    for (const std::string& s : skips) {
        std::printf("  skipped %s\n", s.c_str());
    }
    std::fflush(stdout);
    for (const std::string& v : violations) {
        ADD_FAILURE() << w.name << ": " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Workflows, Sweep,
                         ::testing::Values(WorkflowCase{"Diff", diffWorkflow},
                                           WorkflowCase{"UpdateToAnotherFile", updateWorkflow},
                                           WorkflowCase{"UpdateInPlace", updateInPlaceWorkflow},
                                           WorkflowCase{"ZelFromPristineExe", zelPristineWorkflow},
                                           WorkflowCase{"ZelFromOriginal", zelOriginalWorkflow},
                                           WorkflowCase{"Delta", deltaWorkflow},
                                           WorkflowCase{"CompactUpdateInPlace", compactUpdateInPlaceWorkflow},
                                           WorkflowCase{"CompactZelFromPristineExe", compactZelPristineWorkflow}),
                         [](const ::testing::TestParamInfo<WorkflowCase>& info) { return std::string(info.param.name); });

}  // namespace
