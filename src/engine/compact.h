// The compact patch steps of the workflows: making one, recognising one, applying one.
#pragma once

/// True when the file begins with a compact patch header (magic, version and checksum right).
/// A file that cannot be read is no compact patch: the byte-wise step then reports it.
bool mdIsCompactPatch(const char* path);

/// Writes a compact patch from old to new. MD_OK, MD_ERR_OLD_OPEN, MD_ERR_NEW_OPEN (a file not
/// opened or not read), MD_ERR_DELTA_TOO_LARGE, MD_ERR_DIFF_CREATE or MD_ERR_DIFF_WRITE.
int mdMakeCompact(const char* oldPath, const char* newPath, const char* patchPath);

/// Rebuilds the target of a compact patch from the source into a temporary file of the program's
/// own (made fresh, as mdMakeUpdateFresh does). The source's length and hash are checked before
/// anything is written. MD_OK, MD_ERR_SOURCE_OPEN, MD_ERR_PATCH_OPEN (also a corrupt patch),
/// MD_ERR_SOURCE_MISMATCH, MD_ERR_OUTPUT_CREATE or MD_ERR_OUTPUT_WRITE.
int mdApplyCompact(const char* sourcePath, const char* patchPath, const char* tempPath);
