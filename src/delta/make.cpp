// The maker of compact patches. A suffix array of the source finds, at each place of the target,
// its longest exact match; a match is taken when it beats the alignment in use by more than a few
// bytes, and each taken alignment is stretched forwards and backwards over bytes that mostly agree.
// Inside an alignment the patch holds byte-wise differences (mostly zeros for code that only
// moved), outside it the target's bytes as literals; a range coder with context models packs both.
#include "delta/delta.h"

#include "delta/streamcoder.h"
#include "delta/suffixsort.h"

#include <algorithm>
#include <cstring>

namespace {

// A new match must beat the alignment in use by this many agreeing bytes to be taken.
constexpr int64_t kMatchGain = 8;
// Sources at least this long are searched through a table of two-byte prefixes, others of one.
constexpr size_t kTwoBytePrefixes = 1 << 20;
// A run of agreeing bytes this long along the alignment in use stands for a match (matchAll).
constexpr int64_t kAlignedRun = 4;

// The coder of one patch being written: large, so it is had from the heap with the maker's other
// work (mdDeltaMake).
struct Emitter {
    mdRangeEncoder encoder;
    mdCoderState state;
    uint64_t oldPosition;  // where the source is read after the last command
};

// One command: diffLength bytes against the source from oldStart, then literalLength bytes as they are.
void emitCommand(Emitter* em, const uint8_t* oldBytes, uint64_t oldStart, const uint8_t* newBytes, size_t diffLength,
                 size_t literalLength)
{
    if (diffLength + literalLength == 0) {
        return;
    }
    if (diffLength == 0) {
        oldStart = em->oldPosition;  // nothing is read: no seek
    }
    mdCommand command;
    command.diffLength = diffLength;
    command.literalLength = literalLength;
    command.backwards = oldStart < em->oldPosition;
    command.distance = command.backwards ? em->oldPosition - oldStart : oldStart - em->oldPosition;
    mdEncodeCommand(&em->encoder, &em->state, command);
    for (size_t i = 0; i < diffLength; ++i) {
        mdEncodeDiff(&em->encoder, &em->state, oldBytes[oldStart + i], newBytes[i]);
    }
    for (size_t i = diffLength; i < diffLength + literalLength; ++i) {
        mdEncodeLiteral(&em->encoder, &em->state, newBytes[i]);
    }
    em->oldPosition = oldStart + diffLength;
}

struct Texts {
    const uint8_t* oldBytes;
    int64_t oldSize;
    const uint8_t* newBytes;
    int64_t newSize;
    const int32_t* sa;
    const int32_t* prefixStart;  // see indexPrefixes
    int prefixBytes;
    const mdDeltaProgress* progress;
};

// Eight bytes at a time while they agree; the first differing byte of a word is found from its
// lowest set bit, as both words are read in the same byte order.
int64_t commonPrefix(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize)
{
    int64_t n = aSize < bSize ? aSize : bSize;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t wa;
        uint64_t wb;
        std::memcpy(&wa, a + i, 8);
        std::memcpy(&wb, b + i, 8);
        if (wa != wb) {
            break;
        }
    }
    while (i < n && a[i] == b[i]) {
        ++i;
    }
    return i;
}

// Bytes that a suffix of the source and the key share, knowing that the first known ones agree.
int64_t sharedWith(const Texts& t, int64_t start, const uint8_t* key, int64_t keySize, int64_t known)
{
    return known + commonPrefix(t.oldBytes + start + known, t.oldSize - start - known, key + known, keySize - known);
}

unsigned prefixOf(const uint8_t* bytes, int prefixBytes)
{
    return prefixBytes == 2 ? static_cast<unsigned>(bytes[0]) << 8 | bytes[1] : bytes[0];
}

// Longest match of newBytes[at..] among the source's suffixes: its length, and its start in *pos.
// The search runs in the range of suffixes that begin with the key's first bytes, and starts
// each comparison after the bytes that both ends of the range already share with the key.
int64_t longestMatch(const Texts& t, int64_t at, int64_t* pos)
{
    const uint8_t* key = t.newBytes + at;
    int64_t keySize = t.newSize - at;
    if (keySize < t.prefixBytes) {
        return 0;
    }
    unsigned prefix = prefixOf(key, t.prefixBytes);
    // lo and hi start one place outside the range, as bounds that share the prefix and are never
    // read: the first probes then go to the middle at once rather than to both ends.
    int64_t lo = t.prefixStart[prefix] - 1;
    int64_t hi = t.prefixStart[prefix + 1];
    if (hi - lo < 2) {
        return 0;
    }
    int64_t first = lo + 1;
    int64_t last = hi - 1;
    int64_t sharedLo = t.prefixBytes;
    int64_t sharedHi = t.prefixBytes;
    while (hi - lo > 1) {
        int64_t mid = lo + (hi - lo) / 2;
        int64_t start = t.sa[mid];
        int64_t shared = sharedWith(t, start, key, keySize, sharedLo < sharedHi ? sharedLo : sharedHi);
        if (shared == keySize) {
            *pos = start;
            return shared;
        }
        if (start + shared == t.oldSize || t.oldBytes[start + shared] < key[shared]) {
            lo = mid;
            sharedLo = shared;
        } else {
            hi = mid;
            sharedHi = shared;
        }
    }
    // The key's place is between lo and hi; a bound outside the range does not count.
    bool takeLo = lo >= first && (hi > last || sharedLo >= sharedHi);
    *pos = takeLo ? t.sa[lo] : t.sa[hi];
    return takeLo ? sharedLo : sharedHi;
}

// prefixStart[p]: the first place in the suffix array of the suffixes that begin with the
// prefixBytes bytes p (first byte high); prefixStart[groups] ends the last range. With two-byte
// prefixes the suffix of one byte is in none.
void indexPrefixes(const uint8_t* oldBytes, int64_t oldSize, int prefixBytes, int32_t* prefixStart)
{
    unsigned groups = 1u << (8 * prefixBytes);
    std::fill(prefixStart, prefixStart + groups + 1, 0);
    for (int64_t i = 0; i + prefixBytes <= oldSize; ++i) {
        ++prefixStart[prefixOf(oldBytes + i, prefixBytes) + 1];
    }
    // The one-byte suffix sorts first among those of its byte: it shifts that byte's ranges by one.
    int64_t position = 0;
    for (unsigned p = 0; p < groups; ++p) {
        if (prefixBytes == 2 && (p & 0xFF) == 0 && oldSize > 0 && oldBytes[oldSize - 1] == (p >> 8)) {
            ++position;
        }
        int64_t count = prefixStart[p + 1];
        prefixStart[p] = static_cast<int32_t>(position);
        position += count;
    }
    prefixStart[groups] = static_cast<int32_t>(position);
}

// Bytes from newAt on that agree with the source along offset.
int64_t alignedRun(const Texts& t, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    if (oldAt < 0 || oldAt >= t.oldSize) {
        return 0;
    }
    return commonPrefix(t.oldBytes + oldAt, t.oldSize - oldAt, t.newBytes + newAt, t.newSize - newAt);
}

bool agrees(const Texts& t, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    return oldAt >= 0 && oldAt < t.oldSize && t.oldBytes[oldAt] == t.newBytes[newAt];
}

// How far the alignment (lastScan, lastPos) carries forwards before scan: the length that most
// exceeds half its count of agreeing bytes.
int64_t stretchForwards(const Texts& t, int64_t lastScan, int64_t lastPos, int64_t scan)
{
    int64_t agree = 0, best = 0, length = 0;
    for (int64_t i = 0; lastScan + i < scan && lastPos + i < t.oldSize;) {
        if (t.oldBytes[lastPos + i] == t.newBytes[lastScan + i]) {
            ++agree;
        }
        ++i;
        if (agree * 2 - i > best * 2 - length) {
            best = agree;
            length = i;
        }
    }
    return length;
}

// How far the new match (scan, pos) carries backwards, not before lastScan.
int64_t stretchBackwards(const Texts& t, int64_t lastScan, int64_t scan, int64_t pos)
{
    int64_t agree = 0, best = 0, length = 0;
    for (int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (t.oldBytes[pos - i] == t.newBytes[scan - i]) {
            ++agree;
        }
        if (agree * 2 - i > best * 2 - length) {
            best = agree;
            length = i;
        }
    }
    return length;
}

// Where the two stretches overlap, the split that lets each side keep the bytes it matches best.
void splitOverlap(const Texts& t, int64_t lastScan, int64_t lastPos, int64_t scan, int64_t pos, int64_t* forwards,
                  int64_t* backwards)
{
    int64_t overlap = (lastScan + *forwards) - (scan - *backwards);
    if (overlap <= 0) {
        return;
    }
    int64_t score = 0, best = 0, keep = 0;
    for (int64_t i = 0; i < overlap; ++i) {
        if (t.newBytes[lastScan + *forwards - overlap + i] == t.oldBytes[lastPos + *forwards - overlap + i]) {
            ++score;
        }
        if (t.newBytes[scan - *backwards + i] == t.oldBytes[pos - *backwards + i]) {
            --score;
        }
        if (score > best) {
            best = score;
            keep = i + 1;
        }
    }
    *forwards += keep - overlap;
    *backwards -= keep;
}

void matchAll(const Texts& t, Emitter* em)
{
    int64_t scan = 0, len = 0, pos = 0;
    int64_t lastScan = 0, lastPos = 0, lastOffset = 0;
    // Every place of the target is passed in the loop below, whether searched or covered by a run.
    int64_t nextReport = 0;
    while (scan < t.newSize) {
        int64_t oldScore = 0;
        int64_t scored = scan += len;
        for (; scan < t.newSize; ++scan) {
            if (scan >= nextReport) {
                mdReportProgress(t.progress, MD_PHASE_MATCHING, static_cast<uint64_t>(scan),
                                 static_cast<uint64_t>(t.newSize));
                nextReport = scan + static_cast<int64_t>(MD_PROGRESS_STEP);
            }
            // Where the alignment in use agrees for a while, its run is taken as the match without
            // a search (the search is the maker's main cost): a better alignment that starts inside
            // the run is still found where the run ends, and stretched back over it.
            int64_t run = alignedRun(t, scan, lastOffset);
            if (run >= kAlignedRun) {
                len = run;
                pos = scan + lastOffset;
            } else {
                len = t.oldSize > 0 ? longestMatch(t, scan, &pos) : 0;
            }
            for (; scored < scan + len; ++scored) {
                oldScore += agrees(t, scored, lastOffset) ? 1 : 0;
            }
            if ((len == oldScore && len != 0) || len > oldScore + kMatchGain) {
                break;
            }
            oldScore -= agrees(t, scan, lastOffset) ? 1 : 0;
        }
        if (len == oldScore && scan != t.newSize) {
            continue;  // the alignment in use already covers this match
        }
        int64_t forwards = stretchForwards(t, lastScan, lastPos, scan);
        int64_t backwards = scan < t.newSize ? stretchBackwards(t, lastScan, scan, pos) : 0;
        splitOverlap(t, lastScan, lastPos, scan, pos, &forwards, &backwards);
        emitCommand(em, t.oldBytes, static_cast<uint64_t>(lastPos), t.newBytes + lastScan,
                    static_cast<size_t>(forwards), static_cast<size_t>(scan - backwards - lastScan - forwards));
        lastScan = scan - backwards;
        lastPos = pos - backwards;
        lastOffset = pos - scan;
    }
}

// The SHA-256 of bytes, told to progress in steps of MD_PROGRESS_STEP; done counts on from
// *hashed towards total (both files are one phase).
void hashTold(const uint8_t* bytes, size_t size, uint8_t digest[MD_SHA256_SIZE], const mdDeltaProgress* progress,
              uint64_t* hashed, uint64_t total)
{
    mdSha256 hash;
    mdSha256Init(&hash);
    size_t at = 0;
    do {
        size_t step = static_cast<size_t>(std::min<uint64_t>(size - at, MD_PROGRESS_STEP));
        mdSha256Update(&hash, bytes + at, step);
        at += step;
        *hashed += step;
        mdReportProgress(progress, MD_PHASE_HASHING, *hashed, total);
    } while (at < size);
    mdSha256Final(&hash, digest);
}

}  // namespace

mdHeapArray<int32_t> mdDeltaBuildIndex(const uint8_t* oldBytes, size_t oldSize, const mdDeltaProgress* progress)
{
    if (oldSize > MD_DELTA_MAX_SOURCE) {
        return nullptr;
    }
    mdHeapArray<int32_t> sa = mdAllocArray<int32_t>(oldSize);
    if (sa && !mdSuffixSort(oldBytes, sa.get(), oldSize, progress)) {
        sa.reset();
    }
    return sa;
}

mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, const int32_t* index, const uint8_t* newBytes,
                          size_t newSize, const mdDeltaOutput& patch, const mdDeltaProgress* progress)
{
    if (oldSize > MD_DELTA_MAX_SOURCE || newSize > MD_DELTA_MAX_SOURCE) {
        return MD_DELTA_TOO_LARGE;
    }
    // Two-byte prefixes halve the search of a large source; a small one is not worth their table.
    int prefixBytes = oldSize >= kTwoBytePrefixes ? 2 : 1;
    mdHeapArray<int32_t> prefixStart = mdAllocArray<int32_t>((size_t{1} << (8 * prefixBytes)) + 1);
    // Zeroed: the coder's state starts from zero bytes (mdCoderState).
    mdHeapArray<Emitter> emitter = mdAllocZeroed<Emitter>(1);
    if (!prefixStart || !emitter) {
        return MD_DELTA_TOO_LARGE;
    }

    mdDeltaHeader header = {};
    header.sourceLength = oldSize;
    header.targetLength = newSize;
    uint64_t hashed = 0;
    hashTold(oldBytes, oldSize, header.sourceHash, progress, &hashed, uint64_t{oldSize} + newSize);
    hashTold(newBytes, newSize, header.targetHash, progress, &hashed, uint64_t{oldSize} + newSize);
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);
    if (!patch.write(patch.context, packed, sizeof packed)) {
        return MD_DELTA_WRITE_FAILED;
    }

    Emitter* em = emitter.get();
    mdEncoderStart(&em->encoder, patch);
    indexPrefixes(oldBytes, static_cast<int64_t>(oldSize), prefixBytes, prefixStart.get());
    Texts texts = {oldBytes, static_cast<int64_t>(oldSize), newBytes, static_cast<int64_t>(newSize),
                   index,    prefixStart.get(),             prefixBytes, progress};
    matchAll(texts, em);
    mdReportProgress(progress, MD_PHASE_MATCHING, newSize, newSize);
    return mdEncoderFinish(&em->encoder) ? MD_DELTA_OK : MD_DELTA_WRITE_FAILED;
}

mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, const int32_t* index, const uint8_t* newBytes,
                          size_t newSize, FILE* patch, const mdDeltaProgress* progress)
{
    return mdDeltaMake(oldBytes, oldSize, index, newBytes, newSize, mdDeltaFileOutput(patch), progress);
}
