// Opening and reading the data files, with the presence trace and the console reports of a failure.
#include "engine/fileopen.h"

#include "diag/report.h"
#include "engine/fileservice.h"

namespace {

void traceExists(const char* path)
{
    MD_LOG(LOG_V, "PathFileExistsA('%s') ==> %d", path, mdFsExists(path) ? 1 : 0);
}

// How an output is opened: a file the user named as given, a temporary file of the program's own
// made fresh.
enum OutputKind { USER_FILE, FRESH_TEMP_FILE };

FILE* openOutput(const char* path, const char* inputA, const char* inputB, OutputKind kind)
{
    // The refusal of an input meets no system error (it has its own line): no reason follows it.
    mdFsClearError();
    bool isInput = mdFsSameFile(path, inputA) || mdFsSameFile(path, inputB);
    if (isInput) {
        MD_LOG(LOG_E, "the file to write is also read by this step: %s", path);
    }
    FILE* stream = nullptr;
    if (!isInput) {
        stream = kind == FRESH_TEMP_FILE ? mdFsCreateFresh(path) : mdFsOpen(path, "wb");
    }
    if (stream == nullptr) {
        traceExists(path);
        MD_REPORT(LOG_E, "failed to open (with write mode): %s", path);
        mdLogSystemReason(LOG_E);
    }
    return stream;
}

}  // namespace

FILE* mdOpenForRead(const char* path, mdPresenceTrace presence)
{
    FILE* stream = mdOpenQuietlyForRead(path);
    if (stream == nullptr) {
        mdReportReadOpenFailed(path, presence);
    }
    return stream;
}

FILE* mdOpenQuietlyForRead(const char* path)
{
    mdFsClearError();
    return mdFsOpen(path, "rb");
}

void mdReportReadOpenFailed(const char* path, mdPresenceTrace presence)
{
    if (presence == MD_TRACE_PRESENCE) {
        traceExists(path);
    }
    MD_REPORT(LOG_E, "failed to open (with read mode): %s", path);
    mdLogSystemReason(LOG_E);
}

mdResult mdOpenPairForRead(const char* firstPath, mdResult firstFailed, const char* secondPath, mdResult secondFailed,
                           mdPresenceTrace presence, FILE** first, FILE** second)
{
    *first = mdOpenForRead(firstPath, presence);
    if (*first == nullptr) {
        return firstFailed;
    }
    *second = mdOpenForRead(secondPath, presence);
    if (*second == nullptr) {
        std::fclose(*first);
        *first = nullptr;
        return secondFailed;
    }
    return MD_OK;
}

FILE* mdOpenForWrite(const char* path, const char* inputA, const char* inputB)
{
    return openOutput(path, inputA, inputB, USER_FILE);
}

FILE* mdOpenFreshForWrite(const char* path, const char* inputA, const char* inputB)
{
    return openOutput(path, inputA, inputB, FRESH_TEMP_FILE);
}

bool mdReadFailed(FILE* stream, const char* path)
{
    if (std::ferror(stream) == 0) {
        return false;
    }
    mdFsKeepStreamError(MD_STREAM_READ);
    MD_REPORT(LOG_E, "read error: %s", path);
    mdLogSystemReason(LOG_E);
    return true;
}

bool mdFinishWrite(FILE* stream)
{
    // Buffered data meet a full disk only here; such a file is as incomplete as a short write.
    // The first failure of a write is its reason: a flush after a failed write fails for it again.
    bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (!flushed && mdFsLastError() == 0) {
        mdFsKeepStreamError(MD_STREAM_WRITE);
    }
    bool closed = std::fclose(stream) == 0;
    if (!closed && mdFsLastError() == 0) {
        mdFsKeepStreamError(MD_STREAM_WRITE);
    }
    return flushed && closed;
}

void mdLogSystemReason(int level)
{
    unsigned code = mdFsLastError();
    if (code == 0) {
        return;
    }
    char reason[MD_LOG_MAX];
    mdFsDescribeError(code, reason, sizeof reason);
    MD_LOG(level, "reason: %s", reason);
    mdFsClearError();
}
