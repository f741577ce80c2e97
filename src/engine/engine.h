// The difference engine: path resolution, the two transforms, the comparison and the workflows.
#pragma once

#include "engine/pathresult.h"

/// The results of the steps, the workflows and the front end: 0 or a negative code, which the
/// program entry returns as its exit status. Names, values and meanings: engine/results.inc. Two
/// names share -1 (the usage text, and -diff's old file) and two share -12 (the rebuilt file
/// cannot be opened for writing, or another run holds it): callers cannot tell them apart.
enum mdResult : int {
#define MD_RESULT(name, value, keyword, meaning) name = value,
#include "engine/results.inc"
#undef MD_RESULT
};

/// Bytes of one block, the unit of the transforms' and the comparison's rules (engine/chunk.h).
constexpr int MD_BLOCK_SIZE = 1024;

/// Full path of in, formed against the current directory, into out (MD_PATH_MAX bytes), with
/// trace lines of its long and short forms. A name that cannot be made full is copied unchanged;
/// a path that does not fit is reported and leaves out empty, so that its use fails cleanly: the
/// answer is false then only, which tells it from an empty name.
bool mdResolvePath(char* out, const char* in);

/// Writes diff[i] = new[i] - old[i] (mod 256), as long as new. MD_OK, MD_ERR_OLD_OPEN,
/// MD_ERR_NEW_OPEN, MD_ERR_DIFF_CREATE or MD_ERR_DIFF_WRITE; a read error of an input gives that
/// input's code.
mdResult mdMakeDiff(const char* oldPath, const char* newPath, const char* diffPath);
/// Writes output[i] = diff[i] + source[i] (mod 256), as long as diff. MD_OK, MD_ERR_SOURCE_OPEN,
/// MD_ERR_PATCH_OPEN, MD_ERR_OUTPUT_CREATE or MD_ERR_OUTPUT_WRITE; a read error of an input gives
/// that input's code.
mdResult mdMakeUpdate(const char* sourcePath, const char* diffPath, const char* outputPath);
/// mdMakeUpdate into a temporary file of the program's own: whatever stands under tempPath (a stale
/// file, a link) is removed and a new file is created there, so nothing is written through a link.
mdResult mdMakeUpdateFresh(const char* sourcePath, const char* diffPath, const char* tempPath);
/// Compares two files block by block. MD_OK, MD_ERR_REFERENCE_OPEN or MD_ERR_CANDIDATE_OPEN (a
/// file not opened or not read), MD_ERR_SIZE_MISMATCH or MD_ERR_CONTENT_MISMATCH.
mdResult mdVerify(const char* referencePath, const char* candidatePath);

/// Makes the difference file, then proves it by rebuilding the new file into ~test.tmp.
mdResult mdDoDiff(const char* oldPath, const char* newPath, const char* diffPath);
/// Makes a compact patch, then proves it by applying it into ~test.tmp.
mdResult mdDoDelta(const char* oldPath, const char* newPath, const char* patchPath);
/// Whether a workflow shows its progress texts on the console ("-verbose").
enum mdProgress { MD_QUIET, MD_SHOW_PROGRESS };
/// Whether the output's full path was formed, or did not fit its buffer (the output path is empty).
enum mdOutputForm { MD_OUTPUT_FORMED, MD_OUTPUT_TOO_LONG };

/// Rebuilds into ~test.tmp (from a compact patch when the difference file is one), then moves it
/// onto the output (which may be the source). MD_OK,
/// MD_ERR_MOVE or the code of the failed step. MD_OUTPUT_TOO_LONG fails with MD_ERR_MOVE before
/// anything is written.
mdResult mdDoUpdate(const char* sourcePath, const char* diffPath, const char* outputPath, mdProgress progress,
                    mdOutputForm outputForm = MD_OUTPUT_FORMED);

/// Name of the temporary file of both workflows, in the current directory.
constexpr const char* MD_TEMP_NAME = "~test.tmp";

/// Size in bytes of the pristine product executable zel.exe.
constexpr unsigned long long MD_ZEL_EXE_SIZE = 3138560;

/// Upgrades zel.exe in the current directory from zel.diff, rebuilding from zel.original when it
/// is present, else from zel.exe of the pristine size; zel.exe.backup is written first. MD_OK,
/// MD_ERR_ZEL_MISSING, MD_ERR_ZEL_SIZE or mdDoUpdate's code.
mdResult mdDoZELUpdate(mdProgress progress);
