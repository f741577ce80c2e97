// The run wrapper: run log, start-up report, mdMain, and the log shown after a failure.
#include "main/runlog.h"

#include "diag/japanese.h"
#include "diag/log.h"
#include "diag/sysinfo.h"
#include "main/frontend.h"
#include "main/mainos.h"

#include <cstdio>

namespace {

// The run log's name, for its creation and for the shell call at the end of the run.
const char* const kLogName = "update_log.txt";

void logStartupReport()
{
    MD_LOG(LOG_I, "%s", MD_JA_LOG_HEADER1.sjis);
    // The support address, a build setting (MDIFF_SUPPORT_ADDRESS in CMake), ends the second line.
    MD_LOG(LOG_I, "%s%s", MD_JA_LOG_HEADER2.sjis, MD_SUPPORT_ADDRESS);
    // The three texts share one buffer: each is logged before the next is asked for.
    MD_LOG(LOG_I, "CPU nam: %s", mdGetCpuName());
    MD_LOG(LOG_I, "CPU ven: %s", mdGetCpuVendor());
    MD_LOG(LOG_I, "OS     : %s", mdGetOsName());
    MD_LOG(LOG_I, "Speed  : %d MHz", static_cast<int>(mdGetCpuSpeed()));
}

}  // namespace

mdResult mdRun(int argc, char** argv)
{
    g_logFile = mdOsCreateRunLog(kLogName);
    logStartupReport();

    mdResult result = mdMain(argc, argv);

    if (g_logFile != nullptr) {
        std::fclose(g_logFile);
        g_logFile = nullptr;
        if (result != MD_OK) {
            mdOsShellOpen(kLogName);
        }
    }
    return result;
}
