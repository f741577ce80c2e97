// Opening and reading the data files of the transforms and the comparison, with the failure reports
// they share.
#pragma once

#include "engine/engine.h"

#include <cstdio>

/// Whether a failed open for reading first traces the path's presence (the transforms' inputs do,
/// the comparison's files do not).
enum mdPresenceTrace { MD_TRACE_PRESENCE, MD_NO_PRESENCE_TRACE };

/// Opens path for binary reading; on failure traces the path's presence as presence asks, reports
/// "failed to open (with read mode)" and the system's reason, and returns null.
FILE* mdOpenForRead(const char* path, mdPresenceTrace presence);
/// Opens path for binary reading without a word; on failure the system's error is kept for
/// mdReportReadOpenFailed, for a caller whose trace line must come before the report.
FILE* mdOpenQuietlyForRead(const char* path);
/// The report of a failed open for reading, as mdOpenForRead makes it.
void mdReportReadOpenFailed(const char* path, mdPresenceTrace presence);
/// Opens two inputs for reading, the first first, each as mdOpenForRead does. MD_OK with both
/// streams set, or firstFailed / secondFailed with neither open.
mdResult mdOpenPairForRead(const char* firstPath, mdResult firstFailed, const char* secondPath, mdResult secondFailed,
                           mdPresenceTrace presence, FILE** first, FILE** second);

/// Opens path for binary writing (created or emptied). Refuses, with the same report as a failed
/// open, a path that leads to either input of the step, which the emptying would destroy.
FILE* mdOpenForWrite(const char* path, const char* inputA, const char* inputB);

/// As mdOpenForWrite, for a temporary file of the program's own: whatever stands under the name (a
/// stale file, a link) is replaced by a new file, so nothing is written through a link.
FILE* mdOpenFreshForWrite(const char* path, const char* inputA, const char* inputB);

/// True when a read of stream failed (as opposed to reaching the end of the file); the failure is
/// then logged and reported as "read error: PATH", with the system's reason.
bool mdReadFailed(FILE* stream, const char* path);

/// Closes the written stream; false when its data did not all reach the file (the system's error
/// then kept, engine/fileservice.h).
bool mdFinishWrite(FILE* stream);

/// Logs at level, after a failure's own line, the system's reason that the file services kept
/// ("reason: errno 2: No such file or directory"), and forgets it. Nothing when none is kept (the
/// failure was found by the program, not by the system).
void mdLogSystemReason(int level);
