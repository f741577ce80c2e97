// mdDoDiff, mdDoDelta and mdDoUpdate: the workflows built on the transforms, through the temporary file.
#include "engine/engine.h"

#include "diag/report.h"
#include "engine/compact.h"
#include "engine/fileservice.h"
#include "engine/replace.h"

namespace {

// "ファイルにパッチを当てています..." (the file is being patched), Shift-JIS.
const char* const kPatchingText =
    "\203t\203@\203C\203\213\202\311\203p\203b\203`\202\360\223\226\202\304\202\304\202\242\202\334\202\267...";
// "完了しました" (done), Shift-JIS.
const char* const kDoneText = "\212\256\227\271\202\265\202\334\202\265\202\275";

// One run at a time may write the temporary file of a folder; a temporary file that stays held
// fails as one that cannot be opened for writing.
int lockTemp(const char* tempPath, mdTempLock* lock)
{
    if (mdFsLockTemp(tempPath, mdReplaceServicesInUse().tempWaitMs, lock)) {
        return MD_OK;
    }
    MD_REPORT(LOG_E, "temporary file in use by another run: %s", tempPath);
    return MD_ERR_TEMP_IN_USE;
}

// A step that reads two files and writes a third.
using FileStep = int (*)(const char* inputA, const char* inputB, const char* output);

// How a kind of difference file is made, and rebuilt from, for its proof.
struct ProofSteps {
    FileStep make;
    FileStep rebuildFresh;
};

const ProofSteps kByteWise = {mdMakeDiff, mdMakeUpdateFresh};
const ProofSteps kCompact = {mdMakeCompact, mdApplyCompact};

int prove(const ProofSteps& steps, const char* oldPath, const char* newPath, const char* diffPath,
          const char* tempPath)
{
    int result = steps.make(oldPath, newPath, diffPath);
    if (result != MD_OK) {
        return result;
    }
    result = steps.rebuildFresh(oldPath, diffPath, tempPath);
    if (result != MD_OK) {
        return result;
    }
    result = mdVerify(newPath, tempPath);
    if (result != MD_OK) {
        return result;
    }
    if (!mdFsDelete(tempPath)) {
        MD_REPORT(LOG_W, "failed to remove tmp file: %s", tempPath);
    }
    return MD_OK;
}

// The output is replaced only by a complete rebuilt file whose data are already on storage.
int rebuildAndReplace(const char* sourcePath, const char* diffPath, const char* outputPath, const char* tempPath)
{
    // The source is read whole into the temporary file before the output is touched, so the
    // output may be the source itself. A difference file that begins with a compact header is one.
    int result = mdRebuildFresh(sourcePath, diffPath, tempPath);
    if (result != MD_OK) {
        return result;
    }
    const mdReplaceServices& services = mdReplaceServicesInUse();
    if (!services.flushToDisk(tempPath)) {
        MD_REPORT(LOG_E, "write error");
        return MD_ERR_OUTPUT_WRITE;
    }
    if (!services.move(tempPath, outputPath)) {
        MD_REPORT(LOG_E, "failed to rename file: '%s' --> '%s'", tempPath, outputPath);
        return MD_ERR_MOVE;
    }
    return MD_OK;
}

// Makes the difference file and proves it in the temporary file, which one run at a time uses.
int makeAndProve(const ProofSteps& steps, const char* oldPath, const char* newPath, const char* diffPath)
{
    char tempPath[MD_PATH_MAX];
    mdResolvePath(tempPath, MD_TEMP_NAME);

    mdTempLock lock;
    int result = lockTemp(tempPath, &lock);
    if (result != MD_OK) {
        return result;
    }
    result = prove(steps, oldPath, newPath, diffPath, tempPath);
    mdFsUnlockTemp(&lock);
    return result;
}

}  // namespace

int mdDoDiff(const char* oldPath, const char* newPath, const char* diffPath)
{
    MD_LOG(LOG_V, "mdDoDiff('%s', '%s', '%s')", oldPath, newPath, diffPath);
    return makeAndProve(kByteWise, oldPath, newPath, diffPath);
}

int mdDoDelta(const char* oldPath, const char* newPath, const char* patchPath)
{
    MD_LOG(LOG_V, "mdDoDelta('%s', '%s', '%s')", oldPath, newPath, patchPath);
    return makeAndProve(kCompact, oldPath, newPath, patchPath);
}

int mdDoUpdate(const char* sourcePath, const char* diffPath, const char* outputPath, bool verbose,
               bool outputFormed)
{
    MD_LOG(LOG_V, "mdDoUpdate('%s', '%s', '%s')", sourcePath, diffPath, outputPath);
    char tempPath[MD_PATH_MAX];
    mdResolvePath(tempPath, MD_TEMP_NAME);
    if (!outputFormed) {
        // An output path too long to be formed: fail where it would be used, before anything is
        // written. An empty name is a name like any other: its move fails after the rebuild.
        MD_REPORT(LOG_E, "failed to rename file: '%s' --> '%s'", tempPath, outputPath);
        return MD_ERR_MOVE;
    }

    mdTempLock lock;
    int result = lockTemp(tempPath, &lock);
    if (result != MD_OK) {
        return result;
    }
    if (verbose) {
        MD_REPORT(LOG_I, "%s", kPatchingText);
    }
    result = rebuildAndReplace(sourcePath, diffPath, outputPath, tempPath);
    mdFsUnlockTemp(&lock);
    if (result == MD_OK && verbose) {
        MD_REPORT(LOG_I, "%s", kDoneText);
    }
    return result;
}
