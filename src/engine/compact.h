// The compact patch steps of the workflows: making one, recognising one, applying one.
#pragma once

#include "engine/engine.h"

/// What a rebuild's caller knows of the difference file it hands over.
enum mdPatchExpectation {
    MD_EXPECT_ANY,       ///< -update: a byte-wise difference file or a compact patch
    MD_EXPECT_COMPACT_PROOF,  ///< -delta's proof: read as MD_EXPECT_ANY, and a compact application
                              ///< shows its progress on a terminal and logs its time (progressline.h)
    MD_EXPECT_BYTEWISE,  ///< -diff's proof: the file just made is byte-wise; one that reads as compact
                         ///< is still rebuilt as -update would rebuild it, with a warning that says so
};

/// The rebuild of the update workflow and of both proofs, into a temporary file of the program's
/// own (made fresh). The source and the difference file are each opened and read once, so either
/// may be a pipe. The kind is told from the difference file's first bytes (delta/format.h): no
/// compact magic, a byte-wise rebuild (traced as mdMakeUpdate, as before compact patches
/// existed); the magic, a compact patch, applied (traced as mdApplyCompact) when its header is
/// sound, else refused with MD_ERR_PATCH_OPEN before anything is written. A compact patch's source
/// is checked by length and hash first. MD_OK, MD_ERR_SOURCE_OPEN, MD_ERR_PATCH_OPEN,
/// MD_ERR_SOURCE_MISMATCH, MD_ERR_OUTPUT_CREATE or MD_ERR_OUTPUT_WRITE.
mdResult mdRebuildFresh(const char* sourcePath, const char* diffPath, const char* tempPath,
                        mdPatchExpectation expected = MD_EXPECT_ANY);

/// Writes a compact patch from old to new. MD_OK, MD_ERR_OLD_OPEN, MD_ERR_NEW_OPEN (a file not
/// opened or not read), MD_ERR_DELTA_TOO_LARGE, MD_ERR_DIFF_CREATE or MD_ERR_DIFF_WRITE.
mdResult mdMakeCompact(const char* oldPath, const char* newPath, const char* patchPath);
