// mdDoZELUpdate: the product upgrade of zel.exe in the current directory.
#include "engine/engine.h"

#include "diag/japanese.h"
#include "diag/report.h"
#include "engine/fileopen.h"
#include "engine/fileservice.h"
#include "engine/replace.h"

namespace {

const char* const kExe = "zel.exe";
const char* const kOriginal = "zel.original";
const char* const kBackup = "zel.exe.backup";
const char* const kDiff = "zel.diff";

bool hasPristineSize(const char* path)
{
    // A 64-bit size: a file 4 GiB larger than the pristine one is not pristine.
    uint64_t size = 0;
    return mdFsFileSize(path, &size) && size == MD_ZEL_EXE_SIZE;
}

// The backup is whole or untouched: a copy beside it, on storage, then renamed over it. The copy
// beside it has a fixed name, so runs in the folder take turns as they do for the temporary file.
bool backUp()
{
    char backupPath[MD_PATH_MAX];
    if (mdFsFullPath(kBackup, backupPath, sizeof backupPath) != MD_PATH_OK) {
        return false;
    }
    mdTempLock lock;
    if (!mdFsLockTemp(backupPath, mdReplaceServicesInUse().tempWaitMs, &lock)) {
        return false;
    }
    bool copied = mdFsCopyWhole(kExe, kBackup);
    mdFsUnlockTemp(&lock);
    return copied;
}

}  // namespace

mdResult mdDoZELUpdate(mdProgress progress)
{
    MD_LOG(LOG_V, "mdDoZELUpdate");
    const char* source = kOriginal;
    if (mdFsExists(kOriginal)) {
        MD_LOG(LOG_V, "%s", MD_JA_ZEL_PRISTINE_COPY.sjis);
    } else if (!mdFsExists(kExe)) {
        MD_REPORT(LOG_E, "%s", MD_JA_ZEL_MISSING.sjis);
        return MD_ERR_ZEL_MISSING;
    } else if (!hasPristineSize(kExe)) {
        MD_REPORT(LOG_E, "%s", MD_JA_ZEL_SIZE.sjis);
        return MD_ERR_ZEL_SIZE;
    } else {
        MD_LOG(LOG_V, "%s", MD_JA_ZEL_FIRST.sjis);
        source = kExe;
    }

    mdFsClearError();
    if (!backUp()) {
        MD_LOG(LOG_W, "%s", MD_JA_ZEL_BACKUP_FAILED.sjis);
        mdLogSystemReason(LOG_W);
    }
    return mdDoUpdate(source, kDiff, kExe, progress);
}
