// The sweep of the Windows build under Wine: one persistent wineserver for the whole sweep, and a
// second strace that attaches to it for one run, so that the calls Wine makes in the server (opens,
// renames, deletes) can be listed and failed as well as those of the Windows process.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/// A wineserver of our own, started persistent (-p) in the foreground for one Wine prefix.
class WineServer {
public:
    /// Starts the server and one untraced run of the program, so that Wine's own background
    /// processes (services.exe and its kin) are up before any traced run. False with why.
    bool start(const std::string& program, std::string* why);
    /// Ends the server (and with it Wine's background processes).
    void stop();
    /// True while the server runs; when it has ended, why holds how.
    bool alive(std::string* why);
    /// Ends a dead or stuck server and starts a new one.
    bool restart(const std::string& program, std::string* why);

    /// Attaches "strace -p" with these options to the server, and returns once it is attached.
    bool attach(const std::vector<std::string>& straceOptions);
    /// Waits until the server holds no file under dir open (it lets go of a process's files
    /// after the process ended), then detaches the strace.
    void detach(const std::string& dir);

private:
    pid_t pid_ = -1;
    pid_t tracer_ = -1;
};

/// The Wine loader's wrapper (MDIFF_WRAPPER) that starts the Windows build; empty natively.
std::string wineWrapper();
/// The Wine prefix of the sweep (WINEPREFIX): each build its own, so that the traces hold only
/// the sweep's own runs.
std::string winePrefixOfSweep();
