// The program's Japanese texts, one place for all: the Shift-JIS (code page 932) bytes that the
// console and the run log carry, each beside its readable UTF-8 form. The unit tests convert every
// UTF-8 form to code page 932 and compare the bytes: edit the UTF-8 line, then its bytes to match.
#pragma once

#include <cstddef>

/// One text: the bytes the program writes, and what they say.
struct mdJapaneseText {
    const char* utf8;  ///< readable form, never written by the program
    const char* sjis;  ///< the bytes written, code page 932
};

extern const mdJapaneseText MD_JA_PATCHING;           ///< progress of -update -verbose, before the rebuild
extern const mdJapaneseText MD_JA_DONE;               ///< progress of -update -verbose, after the move
extern const mdJapaneseText MD_JA_ZEL_PRISTINE_COPY;  ///< -zelupdate: zel.original is there, an upgrade was made before
extern const mdJapaneseText MD_JA_ZEL_MISSING;        ///< -zelupdate: zel.exe is missing (MD_ERR_ZEL_MISSING)
extern const mdJapaneseText MD_JA_ZEL_SIZE;   ///< -zelupdate: zel.exe is not of the pristine size (MD_ERR_ZEL_SIZE)
extern const mdJapaneseText MD_JA_ZEL_FIRST;  ///< -zelupdate: no zel.original yet, the first upgrade
extern const mdJapaneseText MD_JA_ZEL_BACKUP_FAILED;    ///< -zelupdate: the backup failed, the upgrade goes on
extern const mdJapaneseText MD_JA_LOG_HEADER1;          ///< the run log's first line
extern const mdJapaneseText MD_JA_LOG_HEADER2;          ///< the run log's second line, before the support address
extern const mdJapaneseText MD_JA_USAGE_INTRO;          ///< what the program does
extern const mdJapaneseText MD_JA_USAGE_DIFF_WHEN;      ///< to make a difference file
extern const mdJapaneseText MD_JA_USAGE_DIFF_SYNTAX;    ///< -diff and its three arguments
extern const mdJapaneseText MD_JA_USAGE_UPDATE_WHEN;    ///< to apply one
extern const mdJapaneseText MD_JA_USAGE_UPDATE_SYNTAX;  ///< -update and its three arguments
extern const mdJapaneseText MD_JA_USAGE_SAME_NAME;      ///< the source may be the output
extern const mdJapaneseText MD_JA_USAGE_EXAMPLE;        ///< the example: old.exe and new.exe
extern const mdJapaneseText MD_JA_USAGE_EXAMPLE_GOAL;   ///< the example: diff.dat
extern const mdJapaneseText MD_JA_USAGE_EXAMPLE_END;    ///< the example: the closing words

/// Every text above, for the check of their bytes.
extern const mdJapaneseText* const MD_JA_ALL[];
extern const size_t MD_JA_COUNT;
