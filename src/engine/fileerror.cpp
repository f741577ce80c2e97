// The system's reason for the last failure of a file service, kept until it is told: the half of
// it that is the same on every system. Each system's file services read their error code (errno,
// GetLastError) and keep it here.
#include "engine/fileservice.h"

namespace {

unsigned g_lastError = 0;

}  // namespace

unsigned mdFsLastError()
{
    return g_lastError;
}

void mdFsClearError()
{
    g_lastError = 0;
}

void mdFsKeepError(unsigned code)
{
    g_lastError = code;
}
