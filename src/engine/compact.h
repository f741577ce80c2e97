// The compact patch steps of the workflows: making one, recognising one, applying one.
#pragma once

#include "engine/engine.h"

/// What a difference file is, by its first bytes.
enum mdPatchKind {
    MD_PATCH_BYTEWISE,    ///< read, and no compact header: a byte-wise difference file
    MD_PATCH_COMPACT,     ///< begins with a compact header (magic, version and checksum right)
    MD_PATCH_UNREADABLE,  ///< could not be opened or read: not known
};
mdPatchKind mdPatchKindOf(const char* path);

/// The rebuild of the update workflow: a compact patch applied by mdApplyCompact, anything else
/// by mdMakeUpdateFresh, as before compact patches existed. A difference file whose kind could
/// not be told at first is told again once the byte-wise rebuild has read it, so that a passing
/// read failure never lets a compact patch pass as a byte-wise one.
mdResult mdRebuildFresh(const char* sourcePath, const char* diffPath, const char* tempPath);

/// Writes a compact patch from old to new. MD_OK, MD_ERR_OLD_OPEN, MD_ERR_NEW_OPEN (a file not
/// opened or not read), MD_ERR_DELTA_TOO_LARGE, MD_ERR_DIFF_CREATE or MD_ERR_DIFF_WRITE.
mdResult mdMakeCompact(const char* oldPath, const char* newPath, const char* patchPath);

/// Rebuilds the target of a compact patch from the source into a temporary file of the program's
/// own (made fresh, as mdMakeUpdateFresh does). The source's length and hash are checked before
/// anything is written. MD_OK, MD_ERR_SOURCE_OPEN, MD_ERR_PATCH_OPEN (also a corrupt patch),
/// MD_ERR_SOURCE_MISMATCH, MD_ERR_OUTPUT_CREATE or MD_ERR_OUTPUT_WRITE.
mdResult mdApplyCompact(const char* sourcePath, const char* patchPath, const char* tempPath);
