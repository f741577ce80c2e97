// mdDoDiff, mdDoDelta and mdDoUpdate: the workflows built on the transforms, through the temporary file.
#include "engine/engine.h"

#include "diag/japanese.h"
#include "diag/report.h"
#include "engine/compact.h"
#include "engine/fileopen.h"
#include "engine/fileservice.h"
#include "engine/replace.h"

namespace {

// One run at a time may write the temporary file of a folder; a temporary file that stays held
// fails as one that cannot be opened for writing.
mdResult lockTemp(const char* tempPath, mdTempLock* lock)
{
    if (mdFsLockTemp(tempPath, mdReplaceServicesInUse().tempWaitMs, lock)) {
        return MD_OK;
    }
    MD_REPORT(LOG_E, "temporary file in use by another run: %s", tempPath);
    mdLogSystemReason(LOG_E);
    return MD_ERR_TEMP_IN_USE;
}

// A step that reads two files and writes a third.
using FileStep = mdResult (*)(const char* inputA, const char* inputB, const char* output);

// How a kind of difference file is made, and what its proof's rebuild knows of it. The proof
// rebuilds through the update workflow's own rebuild, so that it proves what -update will do.
struct ProofSteps {
    FileStep make;
    mdPatchExpectation made;
};

const ProofSteps kByteWise = {mdMakeDiff, MD_EXPECT_BYTEWISE};
const ProofSteps kCompact = {mdMakeCompact, MD_EXPECT_COMPACT_PROOF};

mdResult prove(const ProofSteps& steps, const char* oldPath, const char* newPath, const char* diffPath,
               const char* tempPath)
{
    mdResult result = steps.make(oldPath, newPath, diffPath);
    if (result != MD_OK) {
        return result;
    }
    result = mdRebuildFresh(oldPath, diffPath, tempPath, steps.made);
    if (result != MD_OK) {
        return result;
    }
    result = mdVerify(newPath, tempPath);
    if (result != MD_OK) {
        return result;
    }
    if (!mdFsDelete(tempPath)) {
        MD_REPORT(LOG_W, "failed to remove tmp file: %s", tempPath);
        mdLogSystemReason(LOG_W);
    }
    return MD_OK;
}

// The output is replaced only by a complete rebuilt file whose data are already on storage.
mdResult rebuildAndReplace(const char* sourcePath, const char* diffPath, const char* outputPath, const char* tempPath)
{
    // The source is read whole into the temporary file before the output is touched, so the
    // output may be the source itself. A difference file that begins with a compact header is one.
    mdResult result = mdRebuildFresh(sourcePath, diffPath, tempPath);
    if (result != MD_OK) {
        return result;
    }
    const mdReplaceServices& services = mdReplaceServicesInUse();
    mdFsClearError();
    if (!services.flushToDisk(tempPath)) {
        MD_REPORT(LOG_E, "write error");
        mdLogSystemReason(LOG_E);
        return MD_ERR_OUTPUT_WRITE;
    }
    if (!services.move(tempPath, outputPath)) {
        MD_REPORT(LOG_E, "failed to rename file: '%s' --> '%s'", tempPath, outputPath);
        mdLogSystemReason(LOG_E);
        return MD_ERR_MOVE;
    }
    return MD_OK;
}

// A file that can be read only once (a pipe, a FIFO) cannot serve a step that reads it twice:
// the old and new files are read to make the difference file and again for its proof, which
// reads the difference file back. Refused by name before anything is opened or written (opening
// a FIFO would wait for a writer, and its second reading would see nothing).
mdResult refuseReadOnce(const char* oldPath, const char* newPath, const char* diffPath)
{
    const struct {
        const char* path;
        mdResult code;
    } files[] = {{oldPath, MD_ERR_OLD_OPEN}, {newPath, MD_ERR_NEW_OPEN}, {diffPath, MD_ERR_DIFF_CREATE}};
    for (const auto& file : files) {
        if (mdFsReadOnce(file.path)) {
            MD_REPORT(LOG_E, "a pipe or FIFO can be read only once, and this step reads the file again for its proof: %s",
                      file.path);
            return file.code;
        }
    }
    return MD_OK;
}

// Makes the difference file and proves it in the temporary file, which one run at a time uses.
mdResult makeAndProve(const ProofSteps& steps, const char* oldPath, const char* newPath, const char* diffPath)
{
    mdResult result = refuseReadOnce(oldPath, newPath, diffPath);
    if (result != MD_OK) {
        return result;
    }
    char tempPath[MD_PATH_MAX];
    mdResolvePath(tempPath, MD_TEMP_NAME);

    mdTempLock lock;
    result = lockTemp(tempPath, &lock);
    if (result != MD_OK) {
        return result;
    }
    result = prove(steps, oldPath, newPath, diffPath, tempPath);
    mdFsUnlockTemp(&lock);
    return result;
}

}  // namespace

mdResult mdDoDiff(const char* oldPath, const char* newPath, const char* diffPath)
{
    MD_LOG(LOG_V, "mdDoDiff('%s', '%s', '%s')", oldPath, newPath, diffPath);
    return makeAndProve(kByteWise, oldPath, newPath, diffPath);
}

mdResult mdDoDelta(const char* oldPath, const char* newPath, const char* patchPath)
{
    MD_LOG(LOG_V, "mdDoDelta('%s', '%s', '%s')", oldPath, newPath, patchPath);
    return makeAndProve(kCompact, oldPath, newPath, patchPath);
}

mdResult mdDoUpdate(const char* sourcePath, const char* diffPath, const char* outputPath, mdProgress progress,
                    mdOutputForm outputForm)
{
    MD_LOG(LOG_V, "mdDoUpdate('%s', '%s', '%s')", sourcePath, diffPath, outputPath);
    char tempPath[MD_PATH_MAX];
    mdResolvePath(tempPath, MD_TEMP_NAME);
    if (outputForm == MD_OUTPUT_TOO_LONG) {
        // An output path too long to be formed: fail where it would be used, before anything is
        // written. An empty name is a name like any other: its move fails after the rebuild.
        MD_REPORT(LOG_E, "failed to rename file: '%s' --> '%s'", tempPath, outputPath);
        return MD_ERR_MOVE;
    }

    mdTempLock lock;
    mdResult result = lockTemp(tempPath, &lock);
    if (result != MD_OK) {
        return result;
    }
    if (progress == MD_SHOW_PROGRESS) {
        MD_REPORT(LOG_I, "%s", MD_JA_PATCHING.sjis);
    }
    result = rebuildAndReplace(sourcePath, diffPath, outputPath, tempPath);
    mdFsUnlockTemp(&lock);
    if (result == MD_OK && progress == MD_SHOW_PROGRESS) {
        MD_REPORT(LOG_I, "%s", MD_JA_DONE.sjis);
    }
    return result;
}
