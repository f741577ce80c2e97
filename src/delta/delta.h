// Compact patches: the maker (approximate matches over a suffix array of the source, byte-wise
// differences inside them, literal bytes outside, all range coded) and the streaming applier.
// The format is described in docs/compact-format.md.
#pragma once

#include "delta/deltaio.h"
#include "delta/format.h"
#include "delta/heaparray.h"
#include "delta/progress.h"
#include "delta/sha256.h"
#include "delta/streamcoder.h"
#include "delta/suffixsort.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

enum mdDeltaStatus {
    MD_DELTA_OK,
    MD_DELTA_TOO_LARGE,        ///< make: the source exceeds MD_DELTA_MAX_SOURCE or its index's memory
    MD_DELTA_WRITE_FAILED,     ///< the patch (make) or the output (apply) was not written in full
    MD_DELTA_SOURCE_READ,      ///< apply: the source could not be read
    MD_DELTA_PATCH_READ,       ///< apply: the patch could not be read (not its end: an error)
    MD_DELTA_SOURCE_MISMATCH,  ///< apply: the source's length or hash is not the patch's
    MD_DELTA_SOURCE_NOT_SEEKABLE,  ///< apply: the source is read once (a pipe): no random access
    MD_DELTA_CORRUPT,          ///< apply: the stream is damaged, or the rebuilt file is not the target
};

/// Largest source (and target) the maker takes: the longest text its index, the suffix array,
/// can sort (see MD_SUFFIX_MAX for the margin below 2 GiB).
constexpr uint64_t MD_DELTA_MAX_SOURCE = MD_SUFFIX_MAX;

// ---- the maker ----

/// The maker's index of a source (its suffix array); null when the source exceeds
/// MD_DELTA_MAX_SOURCE or the memory cannot be had. progress, when given, hears the sorting.
mdHeapArray<int32_t> mdDeltaBuildIndex(const uint8_t* oldBytes, size_t oldSize,
                                       const mdDeltaProgress* progress = nullptr);

/// Writes a whole compact patch (header and stream) that turns oldBytes into newBytes, with the
/// source's index, on threads threads (0: mdDeltaThreadCount()); the patch's bytes are the same
/// whatever the count. Its work space comes from the heap before anything is written: under
/// 1 MiB, and for a target of more than one segment (4 MiB) searched on several threads about
/// 5.3 MiB more per thread. MD_DELTA_TOO_LARGE for a target beyond MD_DELTA_MAX_SOURCE or work
/// space not to be had. progress, when given, hears the hashing and the matching (the fraction
/// of the target passed).
mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, const int32_t* index, const uint8_t* newBytes,
                          size_t newSize, const mdDeltaOutput& patch, const mdDeltaProgress* progress = nullptr,
                          unsigned threads = 0);
/// The same, to a C stream.
mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, const int32_t* index, const uint8_t* newBytes,
                          size_t newSize, FILE* patch, const mdDeltaProgress* progress = nullptr,
                          unsigned threads = 0);

// ---- the applier ----

/// The source, read through a window that follows the commands' positions.
struct mdDeltaSourceWindow {
    mdDeltaSource source;
    uint64_t length;  ///< the header's source length
    uint64_t start;   ///< source offset of bytes[0]
    size_t filled;
    bool failed;      ///< a read fell short of the checked length
    uint8_t bytes[1 << 18];
};

/// The output, buffered and hashed on its way out.
struct mdDeltaOutputBuffer {
    mdDeltaOutput output;
    bool failed;  ///< a write fell short
    uint64_t written;
    mdSha256 hash;
    size_t used;
    uint8_t bytes[1 << 18];
};

/// Everything an application works in, about 1.2 MiB: the caller holds it in static storage or on
/// the heap (not on the stack), zeroed before its first use, and may use it for one application
/// after another. Its fields are the applier's own.
struct mdDeltaApplier {
    mdRangeDecoder decoder;
    mdCoderState state;
    bool stateUsed;  ///< state was moved by an application before: it is cleared for the next one
    mdDeltaSourceWindow window;
    mdDeltaOutputBuffer output;
};

/// Checks the source against the header before anything is written: MD_DELTA_OK when its length
/// and hash are the header's. A regular file's size is compared first; no more than one byte past
/// the header's length is ever read, so an endless device ends the check at once. A source that
/// can be read only once (a pipe) is MD_DELTA_SOURCE_NOT_SEEKABLE: the applier reads it by
/// random access. The source is read through work's window, before mdDeltaApply uses it.
mdDeltaStatus mdDeltaCheckSource(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaHeader& header);

/// Decodes the stream that follows the header (the patch positioned there) into output, reading
/// the source by random access. Memory is fixed (work), whatever the sizes. MD_DELTA_OK only when
/// the stream ends exactly and the output's length and hash are the header's target's.
mdDeltaStatus mdDeltaApply(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaInput& patch,
                           const mdDeltaOutput& output, const mdDeltaHeader& header);
