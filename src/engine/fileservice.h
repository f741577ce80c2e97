// The operating-system file services of the engine: path forms, presence, identity, delete, move.
#pragma once

#include "engine/pathresult.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

/// Full path of name against the current directory; the file need not exist.
mdPathResult mdFsFullPath(const char* name, char* out, size_t outSize);
/// Long form of an existing file's path.
mdPathResult mdFsLongPath(const char* path, char* out, size_t outSize);
/// Short form of an existing file's path.
mdPathResult mdFsShortPath(const char* path, char* out, size_t outSize);

// ---- the system's reason for a failure ----
// The services that change files (opening a stream, the copy, the fresh file, the deletion, the
// move, the flush, the hold) keep the system's error code of a failure (errno on POSIX,
// GetLastError on Windows) until the next failure of one of them, so that the caller can log it
// after its own lines. The questions (presence, identity, size, path forms) keep nothing: a
// trace of the presence between a failure and its report leaves the reason alone.

/// The error code kept from the last failure of a file service; 0 when none is kept.
unsigned mdFsLastError();
/// Forgets the kept error (after it was told).
void mdFsClearError();
/// Keeps code (errno on POSIX, a Windows error code) as the reason of a failure that just
/// happened: the system's file services call it with their own error codes.
void mdFsKeepError(unsigned code);
/// The C runtime stream calls whose failure is kept.
enum mdStreamCall { MD_STREAM_OPEN, MD_STREAM_READ, MD_STREAM_WRITE };
/// Keeps the system's error of a C runtime stream call that just failed: a read, or a write (a
/// flush and a close of a written stream write too).
void mdFsKeepStreamError(mdStreamCall call);
/// The system's reason for code: "errno N: <strerror>" on POSIX, "error N: <FormatMessageA text>"
/// on Windows (the system's language, ANSI code page, no line break at its end); cut to fit.
void mdFsDescribeError(unsigned code, char* out, size_t outSize);

/// Opens path with fopen's mode (binary). A directory is refused for reading on every system
/// (POSIX would open one), as EISDIR.
FILE* mdFsOpen(const char* path, const char* mode);

/// True when something of that name exists; a directory counts.
bool mdFsExists(const char* path);
/// True when the file at path can be read only once, in order: a pipe, a FIFO, a socket. A step
/// that reads its inputs twice (the making of a difference file, then its proof) cannot take one.
/// Asked by name, without opening it: opening a FIFO waits for its writer.
bool mdFsReadOnce(const char* path);
/// True when both names exist and lead to the same file (by identity, not by name).
bool mdFsSameFile(const char* pathA, const char* pathB);
/// Size in bytes of a file (not a directory), as a 64-bit count.
bool mdFsFileSize(const char* path, uint64_t* size);
// On Windows the copy, the fresh file, the deletion and the move wait a while for a file that
// another program holds open (engine/heldfile.h).
/// Copies a file onto another name whole or not at all: the copy is made under a temporary name
/// beside the target (target + MD_FS_BESIDE_SUFFIX), forced to storage, and only then renamed over
/// the target. On failure the temporary copy is removed and an existing target is as it was.
bool mdFsCopyWhole(const char* from, const char* to);
/// Ending of the temporary name beside a file that is being replaced whole.
constexpr char MD_FS_BESIDE_SUFFIX[] = ".~test.tmp";
/// Size of a buffer for the name beside a path of MD_PATH_MAX bytes, terminator included.
constexpr size_t MD_FS_BESIDE_MAX = MD_PATH_MAX + sizeof MD_FS_BESIDE_SUFFIX - 1;
/// Creates a temporary file of the program's own for binary writing: whatever stands under the
/// name (a stale file, a link) is removed first, then a new file is created exclusively, never
/// through a link. Null when no new file can be made there (a directory in its place included).
FILE* mdFsCreateFresh(const char* path);
/// Deletes a file.
bool mdFsDelete(const char* path);
/// Moves a file onto another name, replacing an existing file there. Across volumes a whole copy
/// is made beside the target, forced to storage and moved over it, so that the target is either
/// as it was or complete. The new name is durable when it returns true; a replaced file's
/// permissions pass to the new one.
bool mdFsMove(const char* from, const char* to);
/// Forces a written file's data to storage.
bool mdFsFlushToDisk(const char* path);

/// A hold on the temporary file's name that other runs of the program respect.
struct mdTempLock {
    intptr_t handle;  ///< the system's handle of the hold, or MD_NO_LOCK
};
/// mdTempLock's handle when no hold is taken, on every system (no descriptor or handle is -1).
constexpr intptr_t MD_NO_LOCK = -1;
/// Takes the hold on the temporary file at tempPath (a full path), waiting up to waitMs while
/// another run has it. False when it stays taken.
bool mdFsLockTemp(const char* tempPath, int waitMs, mdTempLock* lock);
/// Lets go of a hold taken by mdFsLockTemp.
void mdFsUnlockTemp(mdTempLock* lock);
