// mdDoDiff and mdDoUpdate: the workflows built on the transforms, through the temporary file.
#include "engine/engine.h"

#include "diag/japanese.h"
#include "diag/report.h"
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

mdResult proveDiff(const char* oldPath, const char* newPath, const char* diffPath, const char* tempPath)
{
    mdResult result = mdMakeDiff(oldPath, newPath, diffPath);
    if (result != MD_OK) {
        return result;
    }
    result = mdMakeUpdateFresh(oldPath, diffPath, tempPath);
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
    // output may be the source itself.
    mdResult result = mdMakeUpdateFresh(sourcePath, diffPath, tempPath);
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

}  // namespace

mdResult mdDoDiff(const char* oldPath, const char* newPath, const char* diffPath)
{
    MD_LOG(LOG_V, "mdDoDiff('%s', '%s', '%s')", oldPath, newPath, diffPath);
    char tempPath[MD_PATH_MAX];
    mdResolvePath(tempPath, MD_TEMP_NAME);

    mdTempLock lock;
    mdResult result = lockTemp(tempPath, &lock);
    if (result != MD_OK) {
        return result;
    }
    result = proveDiff(oldPath, newPath, diffPath, tempPath);
    mdFsUnlockTemp(&lock);
    return result;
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
