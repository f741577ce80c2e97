// The black-box harness: a scratch folder per test, the program started in it, its output kept.
#include "harness.h"

#include "delta/delta.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Returns fallback both when the variable is unset and when getenv gives null.
std::string envOr(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

void removeTree(const std::string& path)
{
    struct stat info;
    // lstat does not follow symbolic links, so a link such as "full" or "alias" is unlinked and
    // its target is never entered or deleted.
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    removeTree(path + "/" + name);
                }
            }
            closedir(dir);
        }
        // Children are deleted depth first, so the directory is empty by the time rmdir runs.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// The debugger tool's record: each string as its length in decimal, a line feed, its bytes.
std::vector<std::string> debugRecord(const std::string& record)
{
    std::vector<std::string> strings;
    size_t at = 0;
    // Each pass reads one length and one string. For example "3\nabc2\nhi" gives {"abc", "hi"}.
    while (at < record.size()) {
        size_t lf = record.find('\n', at);
        if (lf == std::string::npos) {
            ADD_FAILURE() << "debugger record ends inside a length";
            break;
        }
        // The length ends at the line feed, and strtoul reads its decimal digits.
        size_t length = std::strtoul(record.substr(at, lf - at).c_str(), nullptr, 10);
        // A length that runs past the record's end means a truncated record. It is reported, and
        // the strings parsed so far are kept.
        if (lf + 1 + length > record.size()) {
            ADD_FAILURE() << "debugger record ends inside a string";
            break;
        }
        strings.push_back(record.substr(lf + 1, length));
        at = lf + 1 + length;
    }
    return strings;
}

// The Windows form of a path of this machine: Wine maps the Unix root to drive Z:.
std::string wineForm(const std::string& path)
{
    // For example "/tmp/mdb.ab12cd/old" becomes "Z:\tmp\mdb.ab12cd\old".
    std::string form = "Z:" + path;
    std::replace(form.begin(), form.end(), '/', '\\');
    return form;
}

}  // namespace

bool underWine()
{
    // Any non-empty MDIFF_WRAPPER means the program runs under Wine through that wrapper.
    return !envOr("MDIFF_WRAPPER", "").empty();
}

void Sandbox::SetUp()
{
    // Short names keep Wine's debug channel lines under its length limit.
    char pattern[] = "/tmp/mdb.XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder with mode 0700.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[4096];
    // realpath resolves any symbolic link in /tmp, so full() matches the canonical paths the
    // program prints and logs.
    ASSERT_NE(realpath(pattern, real), nullptr);
    dir_ = real;
}

void Sandbox::TearDown()
{
    if (mounted_) {
        // MNT_DETACH unmounts even if something still holds the tmpfs open, and removeTree then
        // deletes the plain folder left below it.
        umount2(dir_.c_str(), MNT_DETACH);
    }
    removeTree(dir_);
}

bool Sandbox::mountSmallDisk(size_t bytes)
{
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // Mounting needs root. The result is kept so TearDown knows to unmount.
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
}

void Sandbox::fillDisk(size_t freeBytes)
{
    struct statvfs info;
    ASSERT_EQ(statvfs(dir_.c_str(), &info), 0);
    // Free blocks an unprivileged writer may use, times the fragment size, give the free bytes.
    size_t available = static_cast<size_t>(info.f_bavail) * info.f_frsize;
    ASSERT_GT(available, freeBytes);
    // A single file named "filler" takes all but freeBytes, so it shows up in listings of a filled
    // sandbox.
    write("filler", std::string(available - freeBytes, 'f'));
}

std::vector<std::string> Sandbox::programArgv(const std::vector<std::string>& args, std::vector<std::string>* env)
{
    std::string program = envOr("MDIFF_PROGRAM", "");
    std::string wrapper = envOr("MDIFF_WRAPPER", "");
    EXPECT_FALSE(program.empty()) << "MDIFF_PROGRAM names no program";
    std::vector<std::string> argv;
    if (!wrapper.empty()) {
        // The program runs as the debuggee of the debugger tool, which records each debugger
        // string whole (Wine's own debugstr channel cuts long ones).
        std::string debugger = envOr("MDIFF_DEBUGGER", "");
        EXPECT_FALSE(debugger.empty()) << "MDIFF_DEBUGGER names no debugger tool";
        argv.push_back(wrapper);
        argv.push_back(debugger);
        // Put first because spawn calls putenv in list order, so a later entry from extraEnv can
        // still override it.
        env->insert(env->begin(), "WINEDEBUG=-all,+exec");
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env = extraEnv;
    std::vector<std::string> argv = programArgv(args, &env);
    RunResult result = runCommand(argv, env);
    // Every run that wrote its log: the debugger saw exactly the log's lines.
    struct stat info;
    // The comparison needs a log file, so runs that leave none, or leave a directory under that
    // name, skip it.
    if (underWine() && lstat(local("update_log.txt").c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        expectDebugChannelIsTheLog(result, read("update_log.txt"));
    }
    return result;
}

RunResult Sandbox::runCommand(std::vector<std::string> argv, const std::vector<std::string>& extraEnv)
{
    return finish(spawn(std::move(argv), extraEnv));
}

Sandbox::Started Sandbox::startCommand(std::vector<std::string> argv, const std::vector<std::string>& extraEnv)
{
    return spawn(std::move(argv), extraEnv);
}

Sandbox::Started Sandbox::start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env = extraEnv;
    std::vector<std::string> argv = programArgv(args, &env);
    return spawn(argv, env);
}

Sandbox::Started Sandbox::spawn(std::vector<std::string> argv, const std::vector<std::string>& extraEnv)
{
    std::vector<char*> argvPtrs;
    for (std::string& a : argv) {
        // The pointers point into argv's own strings, which stay alive in the child until execvp.
        argvPtrs.push_back(a.data());
    }
    argvPtrs.push_back(nullptr);

    // Output goes to files beside the sandbox, so that the sandbox holds only what the program made.
    Started started;
    // runs_ numbers each run, so two runs in one test never share output files. The files sit
    // beside the folder, not inside it.
    std::string stem = dir_ + ".run" + std::to_string(runs_++);
    started.outPath = stem + ".out";
    started.errPath = stem + ".err";
    started.debugPath = stem + ".dbg";
    // Built before fork because putenv keeps the pointer it is given, so the string must live
    // until exec.
    std::string debugRecordAssignment = "MDIFF_DEBUG_RECORD=" + wineForm(started.debugPath);
    started.pid = fork();
    if (started.pid == 0) {
        if (chdir(dir_.c_str()) != 0) {
            // 126 and 127 let a failed chdir or a failed exec be told apart in the result's
            // status.
            _exit(126);
        }
        int in = open("/dev/null", O_RDONLY);
        int out = open(started.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(started.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        putenv(debugRecordAssignment.data());
        for (const std::string& assignment : extraEnv) {
            // strdup gives putenv a string that outlives the loop, since putenv stores the pointer
            // and not a copy.
            putenv(strdup(assignment.c_str()));
        }
        execvp(argvPtrs[0], argvPtrs.data());
        _exit(127);
    }
    return started;
}

RunResult Sandbox::finish(const Started& started)
{
    RunResult result;
    int status = 0;
    EXPECT_EQ(waitpid(started.pid, &status, 0), started.pid);
    // A killed process reports 1000 plus its signal number, so SIGSEGV (11) gives 1011, beyond any
    // exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    result.out = fileBytes(started.outPath);
    result.err = fileBytes(started.errPath);
    result.debugLines = debugRecord(fileBytes(started.debugPath));
    unlink(started.outPath.c_str());
    unlink(started.errPath.c_str());
    // The three output files are deleted once read, so nothing from one run is left for the next.
    unlink(started.debugPath.c_str());
    return result;
}

void Sandbox::write(const std::string& name, const std::string& bytes)
{
    // ASSERT stops only this helper, so callers see a failed write through HasFatalFailure.
    ASSERT_TRUE(writeWholeFile(local(name), bytes)) << name;
}

std::string Sandbox::read(const std::string& name) const
{
    return fileBytes(local(name));
}

bool Sandbox::exists(const std::string& name) const
{
    struct stat info;
    // lstat makes a symbolic link count as existing even when its target is missing.
    return lstat(local(name).c_str(), &info) == 0;
}

std::vector<std::string> Sandbox::listing(const std::string& subfolder) const
{
    std::vector<std::string> names;
    // An empty subfolder name lists the sandbox itself, and a folder that cannot be opened gives
    // an empty list.
    if (DIR* dir = opendir(subfolder.empty() ? dir_.c_str() : local(subfolder).c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    // Sorted by byte value, so tests compare with sorted lists; "~test.tmp" sorts after lower-case
    // names.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Sandbox::local(const std::string& name) const
{
    return dir_ + "/" + name;
}

std::string Sandbox::full(const std::string& name) const
{
    // Natively the program sees the sandbox path as it is; under Wine it sees the drive Z: form.
    if (!underWine()) {
        return local(name);
    }
    return wineForm(local(name));
}

void expectDebugChannelIsTheLog(const RunResult& r, const std::string& logBytes)
{
    if (!underWine()) {
        return;
    }
    bool allCrLf = false;
    std::vector<std::string> logged = logLines(logBytes, &allCrLf);
    EXPECT_TRUE(allCrLf);
    ASSERT_EQ(r.debugLines.size(), logged.size()) << "one debugger string per run log line";
    for (size_t i = 0; i < logged.size(); ++i) {
        // The log ends lines with CR LF, while each debugger string ends with a bare line feed.
        EXPECT_EQ(r.debugLines[i], logged[i] + "\n") << "line " << i << ": the channel gets a bare line feed";
    }
}

std::string winePrefix()
{
    // WINEPREFIX wins, then MDIFF_WINEPREFIX, then ".wine-mdiff" in $HOME, with /root as HOME when
    // that is unset.
    return envOr("WINEPREFIX", envOr("MDIFF_WINEPREFIX", (envOr("HOME", "/root") + "/.wine-mdiff").c_str()).c_str());
}

std::string expectedFile(const std::string& name)
{
    return fileBytes(std::string(MD_EXPECTED_DIR) + "/" + name);
}

std::string errorReport(const std::string& message)
{
    // The console report as compared byte for byte: a level header line, the message, then a blank
    // line, all ending in CR LF.
    return "<ERROR> :\r\n" + message + "\r\n\r\n";
}

std::string warningReport(const std::string& message)
{
    return "<WARNING> :\r\n" + message + "\r\n\r\n";
}

std::vector<std::string> logLines(const std::string& logBytes, bool* allCrLf)
{
    std::vector<std::string> lines;
    *allCrLf = true;
    size_t start = 0;
    while (start < logBytes.size()) {
        size_t lf = logBytes.find('\n', start);
        // A last line without a line feed is kept but clears the flag.
        if (lf == std::string::npos) {
            *allCrLf = false;
            lines.push_back(logBytes.substr(start));
            break;
        }
        size_t end = lf;
        // For example "a\r\nb\n" gives {"a", "b"} and clears the flag because of the "b" line.
        if (end > start && logBytes[end - 1] == '\r') {
            --end;
        } else {
            *allCrLf = false;
        }
        lines.push_back(logBytes.substr(start, end - start));
        start = lf + 1;
    }
    return lines;
}

std::vector<std::string> runLogTrace(const std::string& logBytes, bool* allCrLf)
{
    std::vector<std::string> trace;
    for (const std::string& line : logLines(logBytes, allCrLf)) {
        trace.push_back(withoutSourceTag(line));
    }
    return trace;
}

std::string compactPatchOf(const std::string& oldBytes, const std::string& newBytes)
{
    const uint8_t* o = reinterpret_cast<const uint8_t*>(oldBytes.data());
    // The index over the old bytes must be built before mdDeltaMake, which takes it as input.
    mdHeapArray<int32_t> index = mdDeltaBuildIndex(o, oldBytes.size());
    FILE* f = std::tmpfile();
    std::string patch;
    // Any failure, whether no index, no tmpfile or a result other than MD_DELTA_OK, gives an empty
    // string.
    if (index && f != nullptr &&
        mdDeltaMake(o, oldBytes.size(), index.get(), reinterpret_cast<const uint8_t*>(newBytes.data()),
                    newBytes.size(), f) == MD_DELTA_OK) {
        // mdDeltaMake writes into f, so the file is rewound before it is read back.
        std::rewind(f);
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
            patch.append(buffer, n);
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return patch;
}

void expectReasonAfter(const std::vector<std::string>& trace, const std::string& failureLine, SystemError error)
{
    auto failure = std::find(trace.begin(), trace.end(), failureLine);
    ASSERT_NE(failure, trace.end()) << "no line " << failureLine;
    ASSERT_NE(failure + 1, trace.end()) << "nothing after " << failureLine;
    const std::string& reason = *(failure + 1);
    // The level prefix through ": ", for example "log_e: " from "log_e: failed to open...", which
    // the reason line must share.
    std::string level = failureLine.substr(0, failureLine.find(':') + 2);
    if (!underWine()) {
        // Natively the reason must be the exact errno number and its strerror text.
        EXPECT_EQ(reason, level + "reason: errno " + std::to_string(error.posixErrno) + ": " +
                              std::strerror(error.posixErrno));
        return;
    }
    // The text is Wine's own wording of the system's message: present, one line, no line break.
    std::string head = level + "reason: error " + std::to_string(error.windowsError) + ": ";
    EXPECT_EQ(reason.rfind(head, 0), 0u) << reason;
    EXPECT_GT(reason.size(), head.size()) << reason;
    // Under Wine only the error number is fixed. The message must be non-empty and on one line.
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
}
