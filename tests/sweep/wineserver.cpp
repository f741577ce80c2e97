// A persistent wineserver for the sweep, and the strace that attaches to it for one run.
#include "wineserver.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The wineserver binary itself: Debian's "wineserver" script would add -p0 (end with the last client).
std::string serverProgram()
{
    std::string debian = "/usr/lib/wine/wineserver64";
    return envOr("MDIFF_WINESERVER", access(debian.c_str(), X_OK) == 0 ? debian : "wineserver");
}

// Starts argv with its standard streams on /dev/null; the pid, or -1.
pid_t spawnQuiet(std::vector<std::string> argv)
{
    std::vector<char*> ptrs;
    for (std::string& a : argv) {
        ptrs.push_back(a.data());
    }
    ptrs.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        setenv("WINEDEBUG", "-all", 1);
        execvp(ptrs[0], ptrs.data());
        _exit(127);
    }
    return pid;
}

// Runs argv quietly to its end; its wait status.
int runQuiet(const std::vector<std::string>& argv)
{
    int status = 0;
    waitpid(spawnQuiet(argv), &status, 0);
    return status;
}

// Polls cond every few milliseconds for up to seconds; its last answer.
template <typename Cond>
bool waitFor(double seconds, Cond cond)
{
    for (int i = 0; i < static_cast<int>(seconds * 200); ++i) {
        if (cond()) {
            return true;
        }
        usleep(5000);
    }
    return cond();
}

pid_t tracerOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            return static_cast<pid_t>(std::atol(line.c_str() + 10));
        }
    }
    return -1;
}

// True when one of the process's open files lies in dir.
bool holdsFileIn(pid_t pid, const std::string& dir)
{
    std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = opendir(fds.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool holds = false;
    while (dirent* entry = readdir(listing)) {
        char target[4096];
        ssize_t n = readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        holds = holds || (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(dir + "/", 0) == 0);
    }
    closedir(listing);
    return holds;
}

// Wine's own background processes of this prefix (services.exe, winedevice.exe, explorer.exe): a
// Windows program's command line, and WINEPREFIX naming the prefix. They can outlive a server
// that ended without them.
std::vector<pid_t> windowsProcessesOf(const std::string& prefix)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
        std::string base = "/proc/" + std::string(entry->d_name);
        std::ifstream commandLine(base + "/cmdline");
        std::string program;
        std::getline(commandLine, program, '\0');
        if (pid <= 0 || program.rfind("C:\\", 0) != 0) {
            continue;
        }
        std::ifstream environment(base + "/environ");
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable == "WINEPREFIX=" + prefix) {
                found.push_back(pid);
            }
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

}  // namespace

std::string wineWrapper() { return envOr("MDIFF_WRAPPER", ""); }

std::string winePrefixOfSweep() { return envOr("WINEPREFIX", ""); }

bool WineServer::start(const std::string& program, std::string* why)
{
    // The server works in the prefix's folder: a new prefix is made first, by Wine's own server,
    // which ends soon after.
    if (access((winePrefixOfSweep() + "/system.reg").c_str(), F_OK) != 0) {
        runQuiet({wineWrapper(), "wineboot", "-i"});
        runQuiet({serverProgram(), "-w"});
    }
    pid_ = spawnQuiet({serverProgram(), "-f", "-p"});
    // The server is up when a program runs to its end: a fresh prefix is made on the way.
    int status = runQuiet({wineWrapper(), program});
    if (!alive(why)) {
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        *why = "the program did not run under Wine (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

void WineServer::stop()
{
    if (tracer_ > 0) {
        kill(tracer_, SIGKILL);
        waitpid(tracer_, nullptr, 0);
        tracer_ = -1;
    }
    if (pid_ > 0) {
        // On SIGINT the server ends its clients first ("wineserver -k" sends it).
        kill(pid_, SIGINT);
        if (!waitFor(10, [&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    for (pid_t orphan : windowsProcessesOf(winePrefixOfSweep())) {
        kill(orphan, SIGKILL);
    }
}

bool WineServer::alive(std::string* why)
{
    int status = 0;
    if (pid_ <= 0) {
        *why = "no wineserver";
        return false;
    }
    if (waitpid(pid_, &status, WNOHANG) != pid_) {
        return true;
    }
    *why = WIFSIGNALED(status) ? "wineserver ended by signal " + std::to_string(WTERMSIG(status))
                               : "wineserver exited with " + std::to_string(WEXITSTATUS(status));
    pid_ = -1;
    return false;
}

bool WineServer::restart(const std::string& program, std::string* why)
{
    stop();
    return start(program, why);
}

bool WineServer::attach(const std::vector<std::string>& straceOptions)
{
    std::vector<std::string> argv = {"strace", "-qq"};
    argv.insert(argv.end(), straceOptions.begin(), straceOptions.end());
    argv.push_back("-p");
    argv.push_back(std::to_string(pid_));
    tracer_ = spawnQuiet(argv);
    return waitFor(10, [&] { return tracerOf(pid_) == tracer_; });
}

void WineServer::detach(const std::string& dir)
{
    waitFor(5, [&] { return pid_ <= 0 || !holdsFileIn(pid_, dir); });
    // strace detaches on SIGINT and ends.
    kill(tracer_, SIGINT);
    waitpid(tracer_, nullptr, 0);
    tracer_ = -1;
}
