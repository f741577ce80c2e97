// Compact patches: the maker (approximate matches over a suffix array of the source, byte-wise
// differences inside them, literal bytes outside, all range coded) and the streaming applier.
// The format is described in docs/compact-format.md.
#pragma once

#include "delta/deltaio.h"
#include "delta/format.h"
#include "delta/heaparray.h"
#include "delta/predict.h"
#include "delta/progress.h"
#include "delta/sha256.h"
#include "delta/streamcoder.h"
#include "delta/suffixsort.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

enum mdDeltaStatus {
    MD_DELTA_OK,
    MD_DELTA_TOO_LARGE,        ///< make: the source exceeds MD_DELTA_MAX_SOURCE or its index's memory
    MD_DELTA_WRITE_FAILED,     ///< the patch (make) or the output (apply) was not written in full
    MD_DELTA_SOURCE_READ,      ///< the source could not be read (make, bounded: or changed its length)
    MD_DELTA_PATCH_READ,       ///< apply: the patch could not be read (not its end: an error)
    MD_DELTA_SOURCE_MISMATCH,  ///< apply: the source's length or hash is not the patch's
    MD_DELTA_SOURCE_NOT_SEEKABLE,  ///< apply: the source is read once (a pipe): no random access
    MD_DELTA_CORRUPT,          ///< apply: the stream is damaged, or the rebuilt file is not the target
    MD_DELTA_TARGET_READ,      ///< make (bounded): the target could not be read, or changed its length
    MD_DELTA_NO_MEMORY,        ///< apply (version 3): the memory to hold the source and its references lacks
};

/// Largest source (and target) the maker takes: the longest text its index, the suffix array,
/// can sort (see MD_SUFFIX_MAX for the margin below 2 GiB).
constexpr uint64_t MD_DELTA_MAX_SOURCE = MD_SUFFIX_MAX;

// ---- the maker ----

/// The maker's index of a source (its suffix array); null when the source exceeds
/// MD_DELTA_MAX_SOURCE or the memory cannot be had. progress, when given, hears the sorting.
mdHeapArray<int32_t> mdDeltaBuildIndex(const uint8_t* oldBytes, size_t oldSize,
                                       const mdDeltaProgress* progress = nullptr);

/// The version mdDeltaMake is asked for when it is to choose: 3 where the source is an executable
/// and version 3's stream is the shorter, else 2.
constexpr uint32_t MD_DELTA_VERSION_CHOOSE = 0;

/// Why a patch's format version was written.
enum mdVersionChoice {
    MD_CHOSEN_ASKED,              ///< the caller asked for it
    MD_CHOSEN_SHORTER,            ///< version 3, shorter than version 2 would be
    MD_CHOSEN_NOT_SHORTER,        ///< version 2: version 3 would be no shorter
    MD_CHOSEN_NO_REFERENCES,      ///< version 2: the source is no executable with references
    MD_CHOSEN_TOO_LARGE,          ///< version 2: a file exceeds MD_PREDICT_MAX_SIZE
    MD_CHOSEN_TOO_MANY_COMMANDS,  ///< version 2: more than MD_PREDICT_MAX_COMMANDS commands
    MD_CHOSEN_NO_MEMORY,          ///< version 2: the references' or the map's memory was lacking
};

/// What mdDeltaMake wrote.
struct mdMakeOutcome {
    uint64_t commands;    ///< commands in the stream
    uint32_t version;     ///< the format version written
    mdVersionChoice why;
    uint64_t references;  ///< the source's references read (0 when none were)
    uint64_t lengths[2];  ///< when both were tried: the streams' lengths in versions 2 and 3
};

/// Writes a whole compact patch (header and stream) that turns oldBytes into newBytes, with the
/// source's index, on threads threads (0: mdDeltaThreadCount()), in format version (1, 2 or 3;
/// 3 only where the files are within MD_PREDICT_MAX_SIZE and the commands within
/// MD_PREDICT_MAX_COMMANDS, else 2), or MD_DELTA_VERSION_CHOOSE. The patch's bytes are the same
/// whatever the count. The index is used up: for version 3 the source with its references moved
/// is sorted into it. Work space comes from the heap before anything is written: about 1.3 MiB,
/// per thread a list of a segment's commands (about 5.3 MiB for a segment of 4 MiB), 12 bytes per
/// command found, and for version 3 a copy of the source, 12 bytes per reference (32 while they
/// are listed) and 28 per command. MD_DELTA_TOO_LARGE, with nothing written, for a target beyond
/// MD_DELTA_MAX_SOURCE or work space not to be had. progress, when given, hears the hashing and
/// the matching (the fraction of the target passed); *outcome, when given, is set.
mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, int32_t* index, const uint8_t* newBytes,
                          size_t newSize, const mdDeltaOutput& patch, const mdDeltaProgress* progress = nullptr,
                          unsigned threads = 0, uint32_t version = MD_DELTA_VERSION_CHOOSE,
                          mdMakeOutcome* outcome = nullptr);
/// The same, to a C stream.
mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, int32_t* index, const uint8_t* newBytes,
                          size_t newSize, FILE* patch, const mdDeltaProgress* progress = nullptr,
                          unsigned threads = 0, uint32_t version = MD_DELTA_VERSION_CHOOSE,
                          mdMakeOutcome* outcome = nullptr);

// ---- the bounded maker, and the choice between the two ----

/// Memory the maker above needs for the pair, in bytes: the source, its suffix array and the
/// sort's work (5 bytes a source byte), the target, and its work space.
uint64_t mdDeltaFullNeed(uint64_t oldSize, uint64_t newSize);

/// The bounded maker searches the target in segments of this many bytes, several at a time on
/// threads, each from the same start (the alignment that keeps places), so that the patch does not
/// depend on how many threads searched it.
constexpr size_t MD_BOUNDED_SEGMENT = size_t{8} << 20;

/// Memory the bounded maker needs for a source of oldSize bytes, whatever the target's size, with
/// searches segments searched at once: its block index (10 bytes a block: 2.5 bytes a source byte
/// up to 256 MiB), a fixed work space of about 7 MiB, and for each search about 38 MiB (a cache
/// of the source's pages, the segment, and a list of the commands found in it).
uint64_t mdDeltaBoundedNeed(uint64_t oldSize, unsigned searches = 1);

/// How many segments the bounded maker searches at once for a source of oldSize bytes on threads
/// threads: as many as threads (at most MD_DELTA_MAX_THREADS) while its need stays within budget,
/// and always one.
unsigned mdDeltaBoundedSearches(uint64_t oldSize, unsigned threads, uint64_t budget);

/// The budget when none is given: the same on every machine and build, so that the same files
/// give the same patch everywhere (the maker it chooses decides the bytes). 512 MiB lets the
/// suffix array maker take sources up to about 85 MB; larger ones go to the bounded maker, which
/// makes them sooner and in less than half the memory, for a patch a few per cent larger.
constexpr uint64_t MD_DELTA_DEFAULT_BUDGET = uint64_t{512} << 20;

/// A budget as a person writes it: a decimal number of bytes, or of KiB, MiB or GiB with the
/// suffix K, M or G (either case); false for anything else, 0, or more than 2^64 - 1.
bool mdDeltaParseMemory(const char* text, uint64_t* bytes);

/// The bounded maker's work: its index and fixed buffers, had at once before anything is written.
struct mdBoundedMaker;
struct mdBoundedMakerDeleter {
    void operator()(mdBoundedMaker* maker) const;
};
using mdBoundedMakerPtr = std::unique_ptr<mdBoundedMaker, mdBoundedMakerDeleter>;

/// The work for a source of oldSize bytes on threads threads (within 1..MD_DELTA_MAX_THREADS),
/// searching as many segments at once as mdDeltaBoundedSearches allows within budget, or fewer when
/// the system has no memory for more; null when the memory for one search cannot be had. The
/// segment's length is for tests: the patch depends on it (and on the files), not on the rest.
mdBoundedMakerPtr mdDeltaBoundedAlloc(uint64_t oldSize, unsigned threads = 1, uint64_t budget = UINT64_MAX,
                                      size_t segmentBytes = MD_BOUNDED_SEGMENT);

/// How many segments the maker searches at once.
unsigned mdDeltaBoundedSearchCount(const mdBoundedMaker& maker);

/// Block size of the index of a source of oldSize bytes (blocks start every 4 bytes for sources
/// up to 256 MiB, every block size beyond): matches of at least 11 bytes up to 256 MiB, of twice
/// the block size beyond, are found.
uint32_t mdDeltaBoundedBlock(uint64_t oldSize);

/// Writes a whole compact patch that turns oldFile into newFile, neither held in memory: one
/// pass over each for its SHA-256 and one over the source for its index, side by side on the
/// maker's threads, then the target read once more, a segment at a time, the source by random
/// access. The patch depends only on the two files. The files are read by several threads at
/// once: their readAt must allow it (mdDeltaFileSourceAt's does, mdDeltaFileSource's does not). A
/// maker made by mdDeltaBoundedAlloc for oldSize serves one call. MD_DELTA_SOURCE_READ or
/// MD_DELTA_TARGET_READ when a file cannot be read or is not of the size given;
/// MD_DELTA_WRITE_FAILED when the patch was not written in full. progress, when given, hears the
/// hashing and the matching.
mdDeltaStatus mdDeltaMakeBounded(mdBoundedMaker* maker, const mdDeltaSource& oldFile, uint64_t oldSize,
                                 const mdDeltaSource& newFile, uint64_t newSize, const mdDeltaOutput& patch,
                                 const mdDeltaProgress* progress = nullptr,
                                 uint32_t version = MD_DELTA_VERSION_2);

// ---- the applier ----

/// The source window: a cache of the source in pages of MD_SOURCE_PAGE bytes, each page in the one
/// slot its number names (page number modulo MD_SOURCE_PAGES), and the most pages one read fetches.
constexpr size_t MD_SOURCE_PAGE = 1 << 12;
constexpr size_t MD_SOURCE_PAGES = 1024;
constexpr size_t MD_SOURCE_READ_PAGES = 8;

/// The source, read through a cache of 4 MiB: a command finds the pages it needs in their slots,
/// or reads the missing ones, up to MD_SOURCE_READ_PAGES consecutive pages in one read. So a
/// command that seeks reads a page or a few, a long one 32 KiB at a time, and the commands that
/// come back to places read recently (most do) find them without a read.
struct mdDeltaSourceWindow {
    mdDeltaSource source;
    uint64_t length;                       ///< the header's source length
    bool failed;                           ///< a read fell short of the checked length
    uint64_t tags[MD_SOURCE_PAGES];        ///< the page number + 1 each slot holds; 0 for none
    uint8_t bytes[MD_SOURCE_PAGES][MD_SOURCE_PAGE];
};

/// The output, buffered and hashed on its way out.
struct mdDeltaOutputBuffer {
    mdDeltaOutput output;
    bool failed;  ///< a write fell short
    uint64_t written;
    mdSha256 hash;
    size_t used;
    uint8_t bytes[1 << 18];
    /// Version 3: told of the bytes about to leave the buffer (the last used of written); else null.
    void (*beforeFlush)(void* context, const uint8_t* bytes, uint64_t at, size_t n);
    void* flushContext;
};

/// Everything an application works in, about 5.2 MiB: the caller holds it in static storage or on
/// the heap (not on the stack), zeroed before its first use, and may use it for one application
/// after another. Its fields are the applier's own.
struct mdPredictedRead;
struct mdDeltaApplier {
    mdRangeDecoder decoder;
    mdCoderState state;
    bool stateUsed;  ///< state was moved by an application before: it is cleared for the next one
    mdDeltaSourceWindow window;
    mdDeltaOutputBuffer output;
    mdPredictedRead* predicted;  ///< version 3, while it is applied: the source as it is read; else null
};

/// Checks the source against the header before anything is written: MD_DELTA_OK when its length
/// and hash are the header's. A regular file's size is compared first; no more than one byte past
/// the header's length is ever read, so an endless device ends the check at once. A source that
/// can be read only once (a pipe) is MD_DELTA_SOURCE_NOT_SEEKABLE: the applier reads it by
/// random access. The source is read through work's window, before mdDeltaApply uses it.
mdDeltaStatus mdDeltaCheckSource(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaHeader& header);

/// Decodes the stream that follows the header (the patch positioned there) into output, reading
/// the source by random access. Memory is fixed (work), whatever the sizes; version 3 also holds
/// the source whole (at most MD_PREDICT_MAX_SIZE), 12 bytes per reference of it (32 while they are
/// listed; at most MD_PREDICT_MAX_REFERENCES), 28 per command (at most MD_PREDICT_MAX_COMMANDS)
/// and 1 MiB of corrections, or is MD_DELTA_NO_MEMORY before anything is written. MD_DELTA_OK only
/// when the stream ends exactly and the output's length and hash are the header's target's.
mdDeltaStatus mdDeltaApply(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaInput& patch,
                           const mdDeltaOutput& output, const mdDeltaHeader& header);
