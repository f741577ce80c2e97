// The maker of compact patches. A suffix array of the source finds, at each place of the target,
// its longest exact match; a match is taken when it beats the alignment in use by more than a few
// bytes, and each taken alignment is stretched forwards and backwards over bytes that mostly agree.
// Inside an alignment the patch holds byte-wise differences (mostly zeros for code that only
// moved), outside it the target's bytes as literals; a range coder with context models packs both.
#include "delta/delta.h"

#include "delta/bytematch.h"

#include "delta/deltaos.h"
#include "delta/predict.h"
#include "delta/streamcoder.h"
#include "delta/suffixsort.h"
#include "delta/workers.h"

#include <algorithm>
#include <cstring>

namespace {

// A new match must beat the alignment in use by this many agreeing bytes to be taken.
constexpr int64_t kMatchGain = 8;
// Sources at least this long are searched through a table of two-byte prefixes, others of one.
constexpr size_t kTwoBytePrefixes = 1 << 20;
// A run of agreeing bytes this long along the alignment in use stands for a match (matchAll).
constexpr int64_t kAlignedRun = 4;
// The target is searched in segments of this many bytes, each on its own from the same start (the
// alignment that keeps places), so that they can be searched at the same time and the commands
// do not depend on how many threads did it. A target of one segment is searched as one piece.
constexpr size_t kSegment = size_t{4} << 20;

// Bytes of the source a version 3 match reads at a time, its references moved (mdPredictBytes).
constexpr size_t kViewBytes = size_t{64} << 10;

// The source's bytes inside one match as a version 3 stream reads them: a window of them, each
// reference field that lies whole in the match moved as its target did.
struct PredictedView {
    const mdPredictor* predictor;
    const uint8_t* oldBytes;  // the match's source bytes
    uint64_t oldStart;
    uint64_t length;
    uint64_t newStart;
    uint64_t from;  // the window holds the match's bytes [from, from + have)
    size_t have;
    uint8_t bytes[kViewBytes];
};

// The match's bytes from i on, at least need of them (within the match); how many in *have.
const uint8_t* viewAt(PredictedView* v, uint64_t i, uint64_t need, size_t* have)
{
    if (i < v->from || i + need > v->from + v->have) {
        v->from = i;
        v->have = static_cast<size_t>(std::min<uint64_t>(kViewBytes, v->length - i));
        std::memcpy(v->bytes, v->oldBytes + i, v->have);
        mdPredictBytes(*v->predictor, v->oldStart, v->length, v->newStart, v->oldStart + i, v->bytes, v->have);
    }
    *have = static_cast<size_t>(v->from + v->have - i);
    return v->bytes + (i - v->from);
}

// The coder of one patch being written: large, so it is had from the heap with the maker's other
// work (mdDeltaMake).
struct Emitter {
    mdRangeEncoder encoder;
    mdCoderState state;
    uint64_t oldPosition;  // where the source is read after the last command
    PredictedView view;
    mdLessonList lessons;
};

// length bytes of the target against the source's, both in memory.
void encodeDiffs(Emitter* em, const uint8_t* oldBytes, const uint8_t* newBytes, size_t length)
{
    auto bytesAt = [oldBytes, newBytes](uint64_t i, uint64_t, const uint8_t** o, const uint8_t** n) {
        *o = oldBytes + i;
        *n = newBytes + i;
    };
    auto zerosFrom = [oldBytes, newBytes](uint64_t i, uint64_t left) {
        return static_cast<uint64_t>(mdCommonPrefix(oldBytes + i, newBytes + i, static_cast<int64_t>(left)));
    };
    mdEncodeDiffs(&em->encoder, &em->state, length, bytesAt, zerosFrom);
}

// The same against the source as em->view reads it (set up for this match).
void encodePredictedDiffs(Emitter* em, const uint8_t* newBytes, size_t length)
{
    PredictedView* v = &em->view;
    auto bytesAt = [v, newBytes](uint64_t i, uint64_t left, const uint8_t** o, const uint8_t** n) {
        size_t have = 0;
        *o = viewAt(v, i, std::min<uint64_t>(left, 4), &have);
        *n = newBytes + i;
    };
    auto zerosFrom = [v, newBytes](uint64_t i, uint64_t left) {
        uint64_t zeros = 0;
        while (zeros < left) {
            size_t have = 0;
            const uint8_t* o = viewAt(v, i + zeros, 1, &have);
            int64_t n = static_cast<int64_t>(std::min<uint64_t>(have, left - zeros));
            int64_t same = mdCommonPrefix(o, newBytes + i + zeros, n);
            zeros += static_cast<uint64_t>(same);
            if (same < n) {
                break;
            }
        }
        return zeros;
    };
    mdEncodeDiffs(&em->encoder, &em->state, length, bytesAt, zerosFrom);
}

// A command's three numbers; oldStart is where its differences read the source.
void encodeNumbers(Emitter* em, uint64_t oldStart, size_t diffLength, size_t literalLength)
{
    if (diffLength == 0) {
        oldStart = em->oldPosition;  // nothing is read: no seek
    }
    mdCommand command;
    command.diffLength = diffLength;
    command.literalLength = literalLength;
    command.backwards = oldStart < em->oldPosition;
    command.distance = command.backwards ? em->oldPosition - oldStart : oldStart - em->oldPosition;
    mdEncodeCommand(&em->encoder, &em->state, command);
    em->oldPosition = oldStart + diffLength;
}

void encodeLiterals(Emitter* em, const uint8_t* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        mdEncodeLiteral(&em->encoder, &em->state, bytes[i]);
    }
}

// A command as the search finds it, kept to be coded later in the target's order: the target's
// bytes it covers follow from the commands before it. Offsets and lengths are below 2^31.
struct FoundCommand {
    uint32_t oldStart;
    uint32_t diffLength;
    uint32_t literalLength;
};

// Where the search puts a segment's commands. Every command but the segment's last one ends where a
// match of more than kMatchGain bytes starts, and that match is passed over whole before the next
// command: so a segment of n bytes makes at most n / (kMatchGain + 1) + 2 of them.
struct CommandSink {
    FoundCommand* found;
    size_t count;
};

// The source and the part of the target that one search covers (newBytes[0..newSize)).
struct Texts {
    const uint8_t* oldBytes;
    int64_t oldSize;
    const uint8_t* newBytes;
    int64_t newSize;
    int64_t newStart;  // where newBytes is in the whole target: the first alignment keeps places
    int64_t targetSize;  // the whole target's, for the progress
    const int32_t* sa;
    const int32_t* prefixStart;  // see indexPrefixes
    int prefixBytes;
    const mdDeltaProgress* progress;  // told of the search by the thread of the last segment
};

void takeCommand(CommandSink* sink, int64_t oldStart, int64_t diffLength, int64_t literalLength)
{
    if (diffLength + literalLength > 0) {
        sink->found[sink->count++] = {static_cast<uint32_t>(oldStart), static_cast<uint32_t>(diffLength),
                                      static_cast<uint32_t>(literalLength)};
    }
}

int64_t commonPrefix(const uint8_t* a, int64_t aSize, const uint8_t* b, int64_t bSize)
{
    return mdCommonPrefix(a, b, aSize < bSize ? aSize : bSize);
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

// Where the suffixes that begin with prefix end in the suffix array. With two-byte prefixes the
// one-byte suffix (the source's last byte alone) sorts just before the range of that byte followed
// by 0, that is at the end of the range before it, where it does not belong: it is left out, as a
// search there would compare it past its end.
int64_t rangeEnd(const Texts& t, unsigned prefix)
{
    int64_t end = t.prefixStart[prefix + 1];
    bool shortSuffixAtEnd = t.prefixBytes == 2 && t.oldSize > 0 &&
                            prefix + 1 == static_cast<unsigned>(t.oldBytes[t.oldSize - 1]) << 8;
    return shortSuffixAtEnd ? end - 1 : end;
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
    int64_t hi = rangeEnd(t, prefix);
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

void matchAll(const Texts& t, CommandSink* sink)
{
    int64_t scan = 0, len = 0, pos = 0;
    int64_t lastScan = 0, lastPos = t.newStart, lastOffset = t.newStart;
    // Every place of the target is passed in the loop below, whether searched or covered by a run.
    int64_t nextReport = 0;
    while (scan < t.newSize) {
        int64_t oldScore = 0;
        int64_t scored = scan += len;
        for (; scan < t.newSize; ++scan) {
            if (scan >= nextReport) {
                mdReportProgress(t.progress, MD_PHASE_MATCHING, static_cast<uint64_t>(t.newStart + scan),
                                 static_cast<uint64_t>(t.targetSize));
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
        takeCommand(sink, lastPos, forwards, scan - backwards - lastScan - forwards);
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

// What the search needs of the source beside the target's hash: the source's hash and its table
// of prefixes, made on a thread of their own where there is one.
struct SourceWork {
    const uint8_t* oldBytes;
    size_t oldSize;
    int prefixBytes;
    int32_t* prefixStart;
    uint8_t* digest;
};

void hashAndIndexSource(void* context)
{
    auto* work = static_cast<SourceWork*>(context);
    mdSha256Of(work->oldBytes, work->oldSize, work->digest);
    indexPrefixes(work->oldBytes, static_cast<int64_t>(work->oldSize), work->prefixBytes, work->prefixStart);
}

// Both hashes of the header and the source's table of prefixes. On one thread the source is
// hashed first, as the progress tells it; on two, the progress tells the target's part.
void hashBoth(SourceWork* source, const uint8_t* newBytes, size_t newSize, uint8_t* targetDigest, unsigned threads,
              const mdDeltaProgress* progress)
{
    uint64_t total = uint64_t{source->oldSize} + newSize;
    uint64_t hashed = 0;
    mdDeltaThread helper;
    if (threads > 1 && mdDeltaThreadStart(&helper, hashAndIndexSource, source)) {
        hashTold(newBytes, newSize, targetDigest, progress, &hashed, total);
        mdDeltaThreadJoin(&helper);
        mdReportProgress(progress, MD_PHASE_HASHING, total, total);
        return;
    }
    hashTold(source->oldBytes, source->oldSize, source->digest, progress, &hashed, total);
    hashTold(newBytes, newSize, targetDigest, progress, &hashed, total);
    indexPrefixes(source->oldBytes, static_cast<int64_t>(source->oldSize), source->prefixBytes, source->prefixStart);
}

size_t segmentCount(int64_t newSize)
{
    return newSize > static_cast<int64_t>(kSegment) ? (static_cast<size_t>(newSize) + kSegment - 1) / kSegment : 1;
}

// The part of the whole target that segment covers.
Texts segmentOf(const Texts& whole, size_t segment)
{
    Texts t = whole;
    t.newStart = static_cast<int64_t>(segment * kSegment);
    t.newBytes = whole.newBytes + t.newStart;
    t.newSize = std::min<int64_t>(whole.newSize - t.newStart, static_cast<int64_t>(kSegment));
    return t;
}

// One round of segments searched at the same time, each into a list of its own.
struct SearchRound {
    const Texts* whole;
    size_t first;  // the segment of list 0
    FoundCommand* lists;  // perSegment each
    size_t perSegment;
    size_t counts[MD_DELTA_MAX_THREADS];
    bool told;  // one segment at a time, on the calling thread: the listener hears the search
};

void searchSegment(void* context, size_t slot)
{
    auto* round = static_cast<SearchRound*>(context);
    Texts t = segmentOf(*round->whole, round->first + slot);
    if (!round->told) {
        t.progress = nullptr;  // several threads search: the listener hears the rounds' ends only
    }
    CommandSink sink = {round->lists + slot * round->perSegment, 0};
    matchAll(t, &sink);
    round->counts[slot] = sink.count;
}

// Every command of the search, in the target's order, grown as the rounds end.
struct CommandList {
    mdHeapArray<FoundCommand> items;
    size_t count;
    size_t capacity;
};

bool appendCommands(CommandList* list, const FoundCommand* found, size_t count)
{
    if (count > list->capacity - list->count) {
        size_t capacity = std::max(list->capacity * 2, list->count + count);
        mdHeapArray<FoundCommand> grown = mdAllocArray<FoundCommand>(capacity);
        if (!grown) {
            return false;
        }
        if (list->count > 0) {
            std::memcpy(grown.get(), list->items.get(), list->count * sizeof(FoundCommand));
        }
        list->items = std::move(grown);
        list->capacity = capacity;
    }
    if (count > 0) {
        std::memcpy(list->items.get() + list->count, found, count * sizeof(FoundCommand));
    }
    list->count += count;
    return true;
}

// The search of every segment, up to slots of them at a time on threads, each round's lists then
// kept in the target's order. False when the memory for them cannot be had.
bool searchAll(const Texts& whole, unsigned threads, FoundCommand* lists, size_t perSegment, size_t slots,
               CommandList* all)
{
    size_t segments = segmentCount(whole.newSize);
    SearchRound round = {&whole, 0, lists, perSegment, {}, slots == 1};
    for (; round.first < segments; round.first += slots) {
        size_t count = std::min(slots, segments - round.first);
        mdRunJobs(threads, count, searchSegment, &round);
        for (size_t slot = 0; slot < count; ++slot) {
            if (!appendCommands(all, lists + slot * perSegment, round.counts[slot])) {
                return false;
            }
        }
        Texts last = segmentOf(whole, round.first + count - 1);
        mdReportProgress(whole.progress, MD_PHASE_MATCHING, static_cast<uint64_t>(last.newStart + last.newSize),
                         static_cast<uint64_t>(whole.newSize));
    }
    return true;
}

// The stream of one format version from the commands, into the coder em (zeroed). Versions 1 and
// 2 give each command's numbers, then its bytes; version 3 every command's numbers first, then
// each one's bytes, the source read through predictor (when given) inside matches.
void codeStream(const Texts& whole, const CommandList& all, uint32_t version, mdPredictor* predictor,
                Emitter* em)
{
    mdCoderBegin(&em->state, version);
    if (predictor != nullptr) {
        mdPredictorForget(predictor);
    }
    const FoundCommand* found = all.items.get();
    const uint8_t* newAt = whole.newBytes;
    for (size_t i = 0; i < all.count; ++i) {
        encodeNumbers(em, found[i].oldStart, found[i].diffLength, found[i].literalLength);
        if (version < MD_DELTA_VERSION_3) {
            encodeDiffs(em, whole.oldBytes + found[i].oldStart, newAt, found[i].diffLength);
            encodeLiterals(em, newAt + found[i].diffLength, found[i].literalLength);
        }
        newAt += uint64_t{found[i].diffLength} + found[i].literalLength;
    }
    newAt = whole.newBytes;
    for (size_t i = 0; version >= MD_DELTA_VERSION_3 && i < all.count; ++i) {
        if (predictor != nullptr) {
            uint64_t newStart = static_cast<uint64_t>(newAt - whole.newBytes);
            PredictedView* v = &em->view;
            *v = {predictor, whole.oldBytes + found[i].oldStart, found[i].oldStart, found[i].diffLength, newStart,
                  0, 0, {}};
            encodePredictedDiffs(em, newAt, found[i].diffLength);
            // What the match teaches is learnt before the next one, as the applier learns it.
            const mdTargetPiece piece = {newAt, newStart, found[i].diffLength, {}, 0};
            em->lessons.count = 0;
            mdPredictorLessons(*predictor, found[i].oldStart, found[i].diffLength, newStart, piece, &em->lessons);
            mdPredictorLearn(predictor, em->lessons);
        } else {
            encodeDiffs(em, whole.oldBytes + found[i].oldStart, newAt, found[i].diffLength);
        }
        encodeLiterals(em, newAt + found[i].diffLength, found[i].literalLength);
        newAt += uint64_t{found[i].diffLength} + found[i].literalLength;
    }
}

// Codes the stream of version to patch through emitter (zeroed); false when a write failed.
bool writeStream(const Texts& whole, const CommandList& all, uint32_t version, mdPredictor* predictor,
                 const mdDeltaOutput& patch, Emitter* emitter)
{
    mdEncoderStart(&emitter->encoder, patch);
    codeStream(whole, all, version, predictor, emitter);
    return mdEncoderFinish(&emitter->encoder);
}

bool countBytes(void* context, const uint8_t*, size_t size)
{
    *static_cast<uint64_t*>(context) += size;
    return true;
}

// The stream's length in version; 0 when the coder's memory could not be had.
uint64_t streamLength(const Texts& whole, const CommandList& all, uint32_t version, mdPredictor* predictor)
{
    // Zeroed: the coder's state starts from zero bytes (mdCoderState).
    mdHeapArray<Emitter> emitter = mdAllocZeroed<Emitter>(1);
    uint64_t length = 0;
    if (emitter) {
        writeStream(whole, all, version, predictor, mdDeltaOutput{&length, countBytes}, emitter.get());
    }
    return length;
}

// The matches of commands as the map takes them.
bool mapMatches(const CommandList& all, mdPredictor* predictor)
{
    mdHeapArray<mdMatchSpan> spans = mdAllocArray<mdMatchSpan>(all.count);
    if (!spans) {
        return false;
    }
    uint64_t count = 0;
    uint64_t newAt = 0;
    for (size_t i = 0; i < all.count; ++i) {
        const FoundCommand& c = all.items[i];
        if (c.diffLength > 0) {
            spans[count++] = {c.oldStart, c.diffLength, static_cast<uint32_t>(newAt)};
        }
        newAt += uint64_t{c.diffLength} + c.literalLength;
    }
    return mdPredictorMap(predictor, spans.get(), count);
}

// Readies the prediction of a version 3 stream: the source's references and the map from the
// first search's matches. The reason when there is none.
bool startPrediction(const Texts& whole, const CommandList& all, mdPredictor* predictor, mdVersionChoice* why)
{
    if (static_cast<uint64_t>(whole.oldSize) > MD_PREDICT_MAX_SIZE ||
        static_cast<uint64_t>(whole.newSize) > MD_PREDICT_MAX_SIZE) {
        *why = MD_CHOSEN_TOO_LARGE;
        return false;
    }
    bool noMemory = false;
    if (!mdPredictorStart(predictor, whole.oldBytes, static_cast<uint64_t>(whole.oldSize), &noMemory)) {
        *why = noMemory ? MD_CHOSEN_NO_MEMORY : MD_CHOSEN_NO_REFERENCES;
        return false;
    }
    if (!mapMatches(all, predictor)) {
        *why = MD_CHOSEN_NO_MEMORY;
        return false;
    }
    return true;
}

// Longest match a version 3 command covers: both sides learn after each match (mdPredictorLearn),
// so a longer one is split into commands of this many bytes, which go on where the one before
// ended (a seek of 0, a few bits each).
constexpr uint32_t kLearnEvery = uint32_t{1} << 12;

// The commands with every match longer than kLearnEvery split; false when the memory lacks.
bool splitLongMatches(CommandList* all)
{
    CommandList split = {mdHeapArray<FoundCommand>(), 0, 0};
    for (size_t i = 0; i < all->count; ++i) {
        FoundCommand c = all->items[i];
        for (; c.diffLength > kLearnEvery; c.oldStart += kLearnEvery, c.diffLength -= kLearnEvery) {
            const FoundCommand piece = {c.oldStart, kLearnEvery, 0};
            if (!appendCommands(&split, &piece, 1)) {
                return false;
            }
        }
        if (!appendCommands(&split, &c, 1)) {
            return false;
        }
    }
    *all = std::move(split);
    return true;
}

// The search of the target once more, in the source with its references moved as the first
// search's matches say (mdPredictWhole), sorted into index: where a table's entries were inserted
// or removed, the entries that the moved references make equal are aligned, which the source's
// bytes as they are could not show. The map is then made anew from these matches, which the
// stream's commands give the applier. False when the memory lacks.
bool searchPredicted(const Texts& whole, int32_t* index, unsigned threads, FoundCommand* lists, size_t perSegment,
                     size_t slots, mdPredictor* predictor, CommandList* second)
{
    mdHeapArray<uint8_t> moved = mdAllocArray<uint8_t>(static_cast<size_t>(whole.oldSize));
    mdHeapArray<int32_t> prefixStart = mdAllocArray<int32_t>((size_t{1} << (8 * whole.prefixBytes)) + 1);
    if (!moved || !prefixStart) {
        return false;
    }
    mdPredictWhole(*predictor, moved.get());
    // The list of references is let go while the sort needs its memory, and read again after.
    *predictor = mdPredictor();
    if (!mdSuffixSort(moved.get(), index, static_cast<size_t>(whole.oldSize), whole.progress)) {
        return false;
    }
    indexPrefixes(moved.get(), whole.oldSize, whole.prefixBytes, prefixStart.get());
    Texts t = whole;
    t.oldBytes = moved.get();
    t.sa = index;
    t.prefixStart = prefixStart.get();
    if (!searchAll(t, threads, lists, perSegment, slots, second) || !splitLongMatches(second)) {
        return false;
    }
    moved.reset();
    bool noMemory = false;
    return mdPredictorStart(predictor, whole.oldBytes, static_cast<uint64_t>(whole.oldSize), &noMemory) &&
           mapMatches(*second, predictor);
}

// The work of a version choice: the first search's commands, and the second's when made.
struct Searches {
    CommandList first;
    CommandList second;
};

// The version the stream is written in, for the version asked (MD_DELTA_VERSION_CHOOSE: version 3
// where it is the shorter, else 2), in outcome with why. Version 3's commands are searches->second.
uint32_t chooseVersion(const Texts& whole, int32_t* index, unsigned threads, FoundCommand* lists, size_t perSegment,
                       size_t slots, uint32_t asked, Searches* searches, mdPredictor* predictor,
                       mdMakeOutcome* outcome)
{
    outcome->why = MD_CHOSEN_ASKED;
    if (asked == MD_DELTA_VERSION_1 || asked == MD_DELTA_VERSION_2) {
        return asked;
    }
    if (!startPrediction(whole, searches->first, predictor, &outcome->why)) {
        // Asked for, version 3 is written without references where the files allow it.
        bool plain = asked == MD_DELTA_VERSION_3 && outcome->why == MD_CHOSEN_NO_REFERENCES &&
                     searches->first.count <= MD_PREDICT_MAX_COMMANDS;
        if (plain) {
            outcome->why = MD_CHOSEN_ASKED;
            searches->second = std::move(searches->first);
            return MD_DELTA_VERSION_3;
        }
        return MD_DELTA_VERSION_2;
    }
    if (!searchPredicted(whole, index, threads, lists, perSegment, slots, predictor, &searches->second)) {
        outcome->why = MD_CHOSEN_NO_MEMORY;
        return MD_DELTA_VERSION_2;
    }
    if (searches->second.count > MD_PREDICT_MAX_COMMANDS) {
        outcome->why = MD_CHOSEN_TOO_MANY_COMMANDS;
        return MD_DELTA_VERSION_2;
    }
    outcome->references = predictor->referenceCount;
    if (asked == MD_DELTA_VERSION_3) {
        return MD_DELTA_VERSION_3;
    }
    outcome->lengths[0] = streamLength(whole, searches->first, MD_DELTA_VERSION_2, nullptr);
    outcome->lengths[1] = streamLength(whole, searches->second, MD_DELTA_VERSION_3, predictor);
    bool shorter = outcome->lengths[1] != 0 && outcome->lengths[1] < outcome->lengths[0];
    outcome->why = shorter ? MD_CHOSEN_SHORTER : MD_CHOSEN_NOT_SHORTER;
    return shorter ? MD_DELTA_VERSION_3 : MD_DELTA_VERSION_2;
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

mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, int32_t* index, const uint8_t* newBytes,
                          size_t newSize, const mdDeltaOutput& patch, const mdDeltaProgress* progress,
                          unsigned threads, uint32_t version, mdMakeOutcome* outcome)
{
    if (oldSize > MD_DELTA_MAX_SOURCE || newSize > MD_DELTA_MAX_SOURCE) {
        return MD_DELTA_TOO_LARGE;
    }
    threads = threads > 0 ? std::min(threads, MD_DELTA_MAX_THREADS) : mdDeltaThreadCount();
    size_t segments = segmentCount(static_cast<int64_t>(newSize));
    size_t slots = std::min<size_t>(threads, segments);
    // A segment's list holds the most commands its bytes can make.
    size_t perSegment = std::min(kSegment, newSize) / (kMatchGain + 1) + 2;
    // Two-byte prefixes halve the search of a large source; a small one is not worth their table.
    int prefixBytes = oldSize >= kTwoBytePrefixes ? 2 : 1;
    mdHeapArray<int32_t> prefixStart = mdAllocArray<int32_t>((size_t{1} << (8 * prefixBytes)) + 1);
    mdHeapArray<FoundCommand> lists = mdAllocArray<FoundCommand>(slots * perSegment);
    // Zeroed: the coder's state starts from zero bytes (mdCoderState).
    mdHeapArray<Emitter> emitter = mdAllocZeroed<Emitter>(1);
    if (!prefixStart || !lists || !emitter) {
        return MD_DELTA_TOO_LARGE;
    }

    mdDeltaHeader header = {};
    header.sourceLength = oldSize;
    header.targetLength = newSize;
    SourceWork source = {oldBytes, oldSize, prefixBytes, prefixStart.get(), header.sourceHash};
    hashBoth(&source, newBytes, newSize, header.targetHash, threads, progress);
    Texts whole = {oldBytes, static_cast<int64_t>(oldSize), newBytes, static_cast<int64_t>(newSize), 0,
                   static_cast<int64_t>(newSize), index, prefixStart.get(), prefixBytes, progress};
    Searches searches = {{mdHeapArray<FoundCommand>(), 0, 0}, {mdHeapArray<FoundCommand>(), 0, 0}};
    if (!searchAll(whole, threads, lists.get(), perSegment, slots, &searches.first)) {
        return MD_DELTA_TOO_LARGE;
    }
    mdMakeOutcome chosen = {};
    mdPredictor predictor = {};
    header.version =
        chooseVersion(whole, index, threads, lists.get(), perSegment, slots, version, &searches, &predictor, &chosen);
    lists.reset();
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);
    if (!patch.write(patch.context, packed, sizeof packed)) {
        return MD_DELTA_WRITE_FAILED;
    }
    bool predicted = header.version >= MD_DELTA_VERSION_3;
    const CommandList& all = predicted ? searches.second : searches.first;
    mdPredictor* reading = predicted && predictor.referenceCount > 0 ? &predictor : nullptr;
    if (!writeStream(whole, all, header.version, reading, patch, emitter.get())) {
        return MD_DELTA_WRITE_FAILED;
    }
    mdReportProgress(progress, MD_PHASE_MATCHING, newSize, newSize);
    if (outcome != nullptr) {
        chosen.commands = all.count;
        chosen.version = header.version;
        *outcome = chosen;
    }
    return MD_DELTA_OK;
}

mdDeltaStatus mdDeltaMake(const uint8_t* oldBytes, size_t oldSize, int32_t* index, const uint8_t* newBytes,
                          size_t newSize, FILE* patch, const mdDeltaProgress* progress, unsigned threads,
                          uint32_t version, mdMakeOutcome* outcome)
{
    return mdDeltaMake(oldBytes, oldSize, index, newBytes, newSize, mdDeltaFileOutput(patch), progress, threads,
                       version, outcome);
}
