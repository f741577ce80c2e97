// The bounded maker of compact patches: the commands and the coder of the suffix-array maker,
// found through a sampled block index of the source (blockindex.h), so that neither file is held
// whole. The source is read by random access through small caches of pages. The target is
// searched in segments of fixed length, each held whole while it is searched, several at a time on
// threads; each segment's commands are kept in a list and coded in the target's order. At each
// place of a segment that the alignment in use does not cover, a rolling hash names the source's
// blocks that may start a match there; the match is checked against the source's bytes, taken when
// it beats the alignment in use by more than a few bytes, and stretched forwards and backwards over
// bytes that mostly agree, as the other maker does. Its memory: the index, and the fixed work below
// (a search's work for each thread that the budget has room for).
#include "delta/delta.h"

#include "delta/blockindex.h"
#include "delta/bytematch.h"
#include "delta/streamcoder.h"
#include "delta/workers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A new match must beat the alignment in use by this many agreeing bytes to be taken.
constexpr int64_t kMatchGain = 8;
// A run of agreeing bytes this long along the alignment in use stands for a match.
constexpr int64_t kAlignedRun = 4;
// A search's cache of the source: kPages pages of 4 KiB (16 MiB), each page in the one slot its
// number names. Small pages, as most reads check a match at a random place and need few bytes there.
constexpr unsigned kPageBits = 12;
constexpr size_t kPageSize = size_t{1} << kPageBits;
constexpr size_t kPages = 4096;
// The hashing passes read this much at a time, after the bytes of the last step that a block
// spans; a round of them reads kHashRound bytes of each file, and ends with a report of progress.
constexpr size_t kReadStep = MD_BLOCK_MAX;
constexpr size_t kPassBuffer = kReadStep + MD_BLOCK_MAX;
constexpr uint64_t kHashRound = uint64_t{16} << 20;
// The index pass hashes this many blocks ahead of the one it adds, so that their slots are
// fetched while the blocks before them are added.
constexpr uint64_t kAhead = 16;
// Blocks tried at one place of the target: as many as the index keeps of one hash, at each level.
constexpr size_t kCandidates = MD_BLOCK_SAME_MAX * MD_LEVELS_MAX;
// Of blocks that agree with the target as far, the one that also agrees further backwards is
// taken: a block found a few bytes into the match it starts (up to this many bytes back).
constexpr int64_t kBackCheck = 64;

struct SourcePages {
    mdDeltaSource source;
    int64_t size;
    bool failed;  // a read failed or fell short: the patch is not finished
    uint64_t tags[kPages];  // the page number + 1 in each slot; 0 for none
    uint8_t bytes[kPages][kPageSize];
};

// A command as the search finds it, kept to be coded later in the target's order: the target's
// bytes it covers follow from the commands before it.
struct FoundCommand {
    int64_t oldStart;
    uint32_t diffLength;
    uint32_t literalLength;
};

// A segment's search starts from the alignment that the search of this many bytes before it ends
// with (those bytes read with the segment, their commands dropped), so that a boundary inside an
// alignment seldom breaks it; the first segment starts from the alignment that keeps places.
constexpr int64_t kLeadIn = int64_t{64} << 10;

// Every command but a segment's last one ends where a match of more than kMatchGain bytes starts,
// and that match is passed over whole before the next command: a segment of n bytes makes at most
// n / (kMatchGain + 1) + 2 of them.
size_t commandsAtMost(size_t segmentBytes)
{
    return segmentBytes / (kMatchGain + 1) + 2;
}

// One thread's work in the search: a segment of the target, held whole; its cache of the source;
// the commands found in the segment.
struct SearchSlot {
    mdHeapArray<SourcePages> pages;
    mdHeapArray<uint8_t> bytes;
    mdHeapArray<FoundCommand> found;
    size_t count;
    int64_t start;  // the segment: target offsets [start, end)
    int64_t end;
    bool failed;    // the target's read failed or fell short
};

}  // namespace

// Everything the maker works in but the index, had at once: zeroed, so that the coder's state is
// its initial one (mdCoderState).
struct mdBoundedMaker {
    mdBlockIndex index;
    mdRangeEncoder encoder;
    mdCoderState state;
    unsigned threads;       // for the hashing
    size_t segmentBytes;
    size_t slotCount;       // searches at once: the threads that the budget has room for
    SearchSlot slots[MD_DELTA_MAX_THREADS];
    uint8_t passBuffers[3][kPassBuffer];
};

void mdBoundedMakerDeleter::operator()(mdBoundedMaker* maker) const
{
    if (maker != nullptr) {
        maker->~mdBoundedMaker();
        std::free(maker);
    }
}

namespace {

// Reads size bytes at offset; short reads mark the stream failed and leave zeros, so that the
// loops run on to their end and the caller reports the failure once.
void readFully(const mdDeltaSource& source, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    size_t got = source.readAt(source.context, offset, out, size, failed);
    if (got < size) {
        *failed = true;
        std::memset(out + got, 0, size - got);
    }
}

const uint8_t* pageSpan(SourcePages* s, int64_t pos, size_t* avail)
{
    uint64_t page = static_cast<uint64_t>(pos) >> kPageBits;
    size_t slot = static_cast<size_t>(page % kPages);
    if (s->tags[slot] != page + 1) {
        int64_t first = static_cast<int64_t>(page << kPageBits);
        size_t length = static_cast<size_t>(std::min<int64_t>(kPageSize, s->size - first));
        readFully(s->source, static_cast<uint64_t>(first), s->bytes[slot], length, &s->failed);
        s->tags[slot] = page + 1;
    }
    size_t offset = static_cast<size_t>(pos) & (kPageSize - 1);
    *avail = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kPageSize - offset), s->size - pos));
    return s->bytes[slot] + offset;
}

uint8_t oldByte(SourcePages* s, int64_t pos)
{
    size_t avail;
    return *pageSpan(s, pos, &avail);
}

// The source through a cache of its pages, and a segment of the target in memory.
struct Texts {
    SourcePages* old;
    const uint8_t* bytes;  // the target's bytes from start on
    int64_t start;
    int64_t end;
};

uint8_t newByte(const Texts& t, int64_t pos)
{
    return t.bytes[pos - t.start];
}

// Bytes from newAt on (within the segment) equal to the source's from oldAt on.
int64_t exactRun(const Texts& t, int64_t newAt, int64_t oldAt)
{
    int64_t run = 0;
    int64_t limit = t.end - newAt;
    while (oldAt + run < t.old->size && run < limit) {
        size_t avail;
        const uint8_t* o = pageSpan(t.old, oldAt + run, &avail);
        int64_t n = std::min<int64_t>(static_cast<int64_t>(avail), limit - run);
        int64_t same = mdCommonPrefix(o, t.bytes + (newAt + run - t.start), n);
        run += same;
        if (same < n) {
            break;
        }
    }
    return run;
}

// One search of a segment: the texts, the index, the commands found, and the alignment being carried.
struct Matcher {
    Texts t;
    const mdBlockIndex* index;
    const mdDeltaProgress* progress;  // null but for the one search on the calling thread
    int64_t targetSize;               // the whole target's, for the progress
    uint64_t rollFactor;
    FoundCommand* found;
    size_t count;
    int64_t lastScan;    // the first target byte no command has covered yet
    int64_t lastPos;     // the source byte the next command's differences start from
    int64_t lastOffset;  // the alignment in use: source position minus target position
};

int64_t alignedRun(Matcher& m, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    return oldAt < 0 || oldAt >= m.t.old->size ? 0 : exactRun(m.t, newAt, oldAt);
}

bool agrees(Matcher& m, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    return oldAt >= 0 && oldAt < m.t.old->size && oldByte(m.t.old, oldAt) == newByte(m.t, newAt);
}

// Bytes just before newAt (after lastScan, at most kBackCheck) equal to those before oldAt.
int64_t exactRunBackwards(Matcher& m, int64_t newAt, int64_t oldAt)
{
    int64_t limit = std::min({kBackCheck, newAt - m.lastScan, newAt - m.t.start, oldAt});
    int64_t run = 0;
    while (run < limit && oldByte(m.t.old, oldAt - run - 1) == newByte(m.t, newAt - run - 1)) {
        ++run;
    }
    return run;
}

// The blocks that may start the target's bytes at `at` (hash: of the first level's bytes): those
// of the first level, and of each next one while the level before names as many blocks as it
// keeps, that is while the bytes are common and the blocks that go on as the target does may be
// a level up.
size_t levelFind(Matcher& m, int64_t at, uint64_t hash, uint32_t* found)
{
    size_t added = mdBlockIndexFind(*m.index, 0, hash, found, MD_BLOCK_SAME_MAX);
    size_t count = added;
    const uint8_t* bytes = m.t.bytes + (at - m.t.start);
    for (unsigned level = 1; level < m.index->levels && added == MD_BLOCK_SAME_MAX; ++level) {
        uint32_t half = mdBlockLevelSize(*m.index, level - 1);
        if (at + 2 * half > m.t.end) {
            break;
        }
        hash = mdBlockHashMore(hash, bytes + half, half);
        added = mdBlockIndexFind(*m.index, level, hash, found + count, MD_BLOCK_SAME_MAX);
        count += added;
    }
    return count;
}

// The best match among the blocks that hash names at `at`, of those that agree with the target
// back to scan: its length from scan, and its start in *pos. Blocks are ranked by the bytes they
// agree on forwards and (a little) backwards; of equals, the one nearest the alignment in use,
// whose seek is the shortest. *score is the best's rank, and is raised only by a better one.
int64_t blockMatch(Matcher& m, int64_t scan, int64_t at, uint64_t hash, int64_t* pos, int64_t* score,
                   int64_t* distance)
{
    uint32_t found[kCandidates];
    size_t count = levelFind(m, at, hash, found);
    int64_t best = 0;
    for (size_t i = 0; i < count; ++i) {
        int64_t oldAt = static_cast<int64_t>(found[i]) * m.index->step;
        int64_t back = exactRunBackwards(m, at, oldAt);
        if (back < at - scan) {
            continue;
        }
        int64_t length = exactRun(m.t, at, oldAt);
        int64_t rank = length + back;
        int64_t near = std::abs(oldAt - at - m.lastOffset);
        if (rank > *score || (rank == *score && rank > 0 && near < *distance)) {
            best = at - scan + length;
            *score = rank;
            *distance = near;
            *pos = oldAt - (at - scan);
        }
    }
    return best;
}

// The best match at scan that the index names: a match has a block at one of the step places
// from scan on, so where the blocks at scan name one, those at the next places are tried too,
// for a better one that starts at scan (else it could be taken for a worse one found first).
int64_t indexMatch(Matcher& m, int64_t scan, uint64_t hash, int64_t* pos)
{
    int64_t score = 0, distance = 0;
    int64_t len = blockMatch(m, scan, scan, hash, pos, &score, &distance);
    const int64_t size = m.index->blockSize;
    for (int64_t at = scan + 1; len > 0 && at < scan + m.index->step && at + size <= m.t.end; ++at) {
        uint64_t ahead = mdBlockHash(m.t.bytes + (at - m.t.start), static_cast<size_t>(size));
        int64_t aheadPos;
        int64_t aheadLen = blockMatch(m, scan, at, ahead, &aheadPos, &score, &distance);
        if (aheadLen > 0) {
            len = aheadLen;
            *pos = aheadPos;
        }
    }
    return len;
}

// How far the alignment (lastScan, lastPos) carries forwards before scan: the length that most
// exceeds half its count of agreeing bytes.
int64_t stretchForwards(Matcher& m, int64_t lastScan, int64_t lastPos, int64_t scan)
{
    int64_t agree = 0, best = 0, length = 0;
    for (int64_t i = 0; lastScan + i < scan && lastPos + i < m.t.old->size;) {
        if (oldByte(m.t.old, lastPos + i) == newByte(m.t, lastScan + i)) {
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
int64_t stretchBackwards(Matcher& m, int64_t lastScan, int64_t scan, int64_t pos)
{
    int64_t agree = 0, best = 0, length = 0;
    for (int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
        if (oldByte(m.t.old, pos - i) == newByte(m.t, scan - i)) {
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
void splitOverlap(Matcher& m, int64_t scan, int64_t pos, int64_t* forwards, int64_t* backwards)
{
    int64_t overlap = (m.lastScan + *forwards) - (scan - *backwards);
    if (overlap <= 0) {
        return;
    }
    int64_t score = 0, best = 0, keep = 0;
    for (int64_t i = 0; i < overlap; ++i) {
        int64_t fromLast = *forwards - overlap + i;
        if (newByte(m.t, m.lastScan + fromLast) == oldByte(m.t.old, m.lastPos + fromLast)) {
            ++score;
        }
        if (newByte(m.t, scan - *backwards + i) == oldByte(m.t.old, pos - *backwards + i)) {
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

// Keeps the command from lastScan: diffLength bytes against the source from oldStart, then
// literalLength bytes as they are.
void takeCommand(Matcher& m, int64_t oldStart, int64_t diffLength, int64_t literalLength)
{
    if (diffLength + literalLength > 0) {
        m.found[m.count++] = {oldStart, static_cast<uint32_t>(diffLength), static_cast<uint32_t>(literalLength)};
    }
}

// The hash of the block at scan, rolled from the one before it where that was hashed last.
uint64_t hashAt(Matcher& m, int64_t scan, int64_t* hashedAt, uint64_t hash)
{
    int64_t size = m.index->blockSize;
    if (*hashedAt == scan - 1 && scan - 1 >= m.t.start) {
        hash = mdRollHash(hash, newByte(m.t, scan - 1), newByte(m.t, scan + size - 1), m.rollFactor);
    } else {
        hash = mdBlockHash(m.t.bytes + (scan - m.t.start), static_cast<size_t>(size));
    }
    *hashedAt = scan;
    return hash;
}

// The search of one segment, from the alignment in use it is given; its commands cover it exactly.
void matchAll(Matcher& m)
{
    const int64_t newSize = m.t.end;
    const int64_t blockSize = m.index->blockSize;
    int64_t scan = m.t.start, len = 0, pos = 0;
    int64_t hashedAt = -1;
    uint64_t hash = 0;
    int64_t nextReport = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        int64_t scored = scan += len;
        for (; scan < newSize; ++scan) {
            if (scan >= nextReport) {
                mdReportProgress(m.progress, MD_PHASE_MATCHING, static_cast<uint64_t>(scan),
                                 static_cast<uint64_t>(m.targetSize));
                nextReport = scan + static_cast<int64_t>(MD_PROGRESS_STEP);
            }
            // The alignment in use, where it agrees for a while, stands for the match without a
            // look-up; a better one that starts inside its run is found where the run ends.
            int64_t run = alignedRun(m, scan, m.lastOffset);
            if (run >= kAlignedRun) {
                len = run;
                pos = scan + m.lastOffset;
            } else if (m.index->blocks > 0 && scan + blockSize <= newSize) {
                hash = hashAt(m, scan, &hashedAt, hash);
                len = indexMatch(m, scan, hash, &pos);
            } else {
                len = 0;
            }
            for (; scored < scan + len; ++scored) {
                oldScore += agrees(m, scored, m.lastOffset) ? 1 : 0;
            }
            if ((len == oldScore && len != 0) || len > oldScore + kMatchGain) {
                break;
            }
            oldScore -= agrees(m, scan, m.lastOffset) ? 1 : 0;
        }
        if (len == oldScore && scan != newSize) {
            continue;  // the alignment in use already covers this match
        }
        int64_t forwards = stretchForwards(m, m.lastScan, m.lastPos, scan);
        int64_t backwards = scan < newSize ? stretchBackwards(m, m.lastScan, scan, pos) : 0;
        splitOverlap(m, scan, pos, &forwards, &backwards);
        takeCommand(m, m.lastPos, forwards, scan - backwards - m.lastScan - forwards);
        if (scan == newSize) {
            break;  // the last command: the alignment in use stays the one the search ends with
        }
        m.lastScan = scan - backwards;
        m.lastPos = pos - backwards;
        m.lastOffset = pos - scan;
    }
}

// ---- coding the commands ----

// The coder of the patch, and where the source is read after the last command coded.
struct Coder {
    mdRangeEncoder* encoder;
    mdCoderState* state;
    int64_t oldPosition;
};

// The differences of a command's length bytes from newStart against the source from oldStart. A
// place's bytes are copied out: the first, and when it differs up to four (a field that may have
// changed as a recent one did).
void encodeDiffs(Coder* c, const Texts& t, int64_t oldStart, int64_t newStart, int64_t length)
{
    uint8_t oldCopy[4] = {};
    uint8_t newCopy[4] = {};
    auto bytesAt = [&](uint64_t i, uint64_t left, const uint8_t** o, const uint8_t** n) {
        int64_t at = static_cast<int64_t>(i);
        oldCopy[0] = oldByte(t.old, oldStart + at);
        newCopy[0] = newByte(t, newStart + at);
        for (int64_t k = 1; oldCopy[0] != newCopy[0] && k < 4 && static_cast<uint64_t>(k) < left; ++k) {
            oldCopy[k] = oldByte(t.old, oldStart + at + k);
            newCopy[k] = newByte(t, newStart + at + k);
        }
        *o = oldCopy;
        *n = newCopy;
    };
    auto zerosFrom = [&](uint64_t i, uint64_t left) {
        int64_t at = static_cast<int64_t>(i);
        return static_cast<uint64_t>(std::min(exactRun(t, newStart + at, oldStart + at), static_cast<int64_t>(left)));
    };
    mdEncodeDiffs(c->encoder, c->state, static_cast<uint64_t>(length), bytesAt, zerosFrom);
}

// One command from newStart: its differences against the source, then its literal bytes.
void codeCommand(Coder* c, const Texts& t, int64_t newStart, const FoundCommand& found)
{
    int64_t oldStart = found.diffLength == 0 ? c->oldPosition : found.oldStart;  // nothing read: no seek
    mdCommand command;
    command.diffLength = found.diffLength;
    command.literalLength = found.literalLength;
    command.backwards = oldStart < c->oldPosition;
    command.distance = static_cast<uint64_t>(command.backwards ? c->oldPosition - oldStart : oldStart - c->oldPosition);
    mdEncodeCommand(c->encoder, c->state, command);
    encodeDiffs(c, t, oldStart, newStart, found.diffLength);
    int64_t end = newStart + found.diffLength + found.literalLength;
    for (int64_t i = newStart + found.diffLength; i < end; ++i) {
        mdEncodeLiteral(c->encoder, c->state, newByte(t, i));
    }
    c->oldPosition = oldStart + found.diffLength;
}

// ---- the search, segment by segment ----

size_t segmentCount(int64_t newSize, size_t segmentBytes)
{
    return static_cast<size_t>((static_cast<uint64_t>(newSize) + segmentBytes - 1) / segmentBytes);
}

// Where the bytes read with a segment that starts at start begin.
int64_t leadInStart(int64_t start)
{
    return std::max<int64_t>(0, start - kLeadIn);
}

// One round of segments searched at the same time, one in each slot.
struct SearchRound {
    mdBoundedMaker* maker;
    mdDeltaSource target;
    int64_t targetSize;
    size_t first;                     // the segment of slot 0
    const mdDeltaProgress* progress;  // one slot a round, on the calling thread: it hears the search
};

void searchSegment(void* context, size_t index)
{
    auto* round = static_cast<SearchRound*>(context);
    mdBoundedMaker* maker = round->maker;
    SearchSlot* slot = &maker->slots[index];
    // In 64 bits: a 32-bit build's size_t would wrap past 4 GiB of target.
    slot->start = static_cast<int64_t>(round->first + index) * static_cast<int64_t>(maker->segmentBytes);
    slot->end = std::min<int64_t>(round->targetSize, slot->start + static_cast<int64_t>(maker->segmentBytes));
    const int64_t leadStart = leadInStart(slot->start);
    readFully(round->target, static_cast<uint64_t>(leadStart), slot->bytes.get(),
              static_cast<size_t>(slot->end - leadStart), &slot->failed);
    const int64_t oldSize = slot->pages[0].size;
    const uint64_t rollFactor = mdRollFactor(maker->index.blockSize);
    Matcher lead = {{slot->pages.get(), slot->bytes.get(), leadStart, slot->start}, &maker->index, nullptr, 0,
                    rollFactor, slot->found.get(), 0, leadStart, std::min(leadStart, oldSize), 0};
    matchAll(lead);
    const int64_t offset = lead.lastOffset;
    Matcher m = {{slot->pages.get(), slot->bytes.get() + (slot->start - leadStart), slot->start, slot->end},
                 &maker->index, round->progress, round->targetSize, rollFactor, slot->found.get(), 0, slot->start,
                 std::min(std::max<int64_t>(slot->start + offset, 0), oldSize), offset};
    matchAll(m);
    slot->count = m.count;
}

// The search of every segment, up to slotCount of them at a time on threads, each round then coded
// in the target's order on the calling thread, through the slots' caches. Ends early when a write
// of the patch failed.
void searchAll(mdBoundedMaker* maker, const mdDeltaSource& target, int64_t targetSize, const mdDeltaProgress* progress)
{
    size_t segments = segmentCount(targetSize, maker->segmentBytes);
    size_t slots = std::min(maker->slotCount, segments);
    SearchRound round = {maker, target, targetSize, 0, slots == 1 ? progress : nullptr};
    Coder coder = {&maker->encoder, &maker->state, 0};
    for (; round.first < segments; round.first += slots) {
        size_t count = std::min(slots, segments - round.first);
        mdRunJobs(static_cast<unsigned>(count), count, searchSegment, &round);
        for (size_t i = 0; i < count; ++i) {
            const SearchSlot& slot = maker->slots[i];
            Texts t = {slot.pages.get(), slot.bytes.get() + (slot.start - leadInStart(slot.start)), slot.start,
                       slot.end};
            int64_t at = slot.start;
            for (size_t k = 0; k < slot.count; ++k) {
                codeCommand(&coder, t, at, slot.found[k]);
                at += int64_t{slot.found[k].diffLength} + slot.found[k].literalLength;
            }
        }
        if (maker->encoder.failed) {
            return;
        }
        mdReportProgress(progress, MD_PHASE_MATCHING, static_cast<uint64_t>(maker->slots[count - 1].end),
                         static_cast<uint64_t>(targetSize));
    }
}

// ---- the hashing passes and the index ----

// Whether the bytes of every level of a block are read by at, or as many of them as the file has.
bool blockHeld(const mdBlockIndex& index, uint64_t block, uint64_t at, uint64_t size)
{
    uint64_t end = block * index.step + mdBlockLevelSize(index, index.levels - 1);
    return std::min(end, size) <= at;
}

// Adds a block at the first level that has room for its bytes, of which `left` are in the file;
// hash is that of its first level's bytes.
void addBlock(mdBlockIndex* index, uint64_t block, const uint8_t* bytes, uint64_t left, uint64_t hash)
{
    uint32_t hashed = index->blockSize;
    for (unsigned level = 0; level < index->levels && mdBlockLevelSize(*index, level) <= left; ++level) {
        uint32_t size = mdBlockLevelSize(*index, level);
        hash = mdBlockHashMore(hash, bytes + hashed, size - hashed);
        hashed = size;
        if (mdBlockIndexAdd(index, level, block, hash)) {
            return;
        }
    }
}

// A streaming pass over a file, in rounds: its SHA-256, or its blocks given to the index in the
// source's order (the index is the same however the passes share the threads). It reads through
// buffer: kReadStep bytes after the tail of the step before, which a block may span.
struct FilePass {
    mdDeltaSource file;
    uint64_t size;
    uint64_t at;             // bytes read
    uint8_t* buffer;         // kPassBuffer bytes
    mdSha256 hash;           // when index is null
    mdBlockIndex* index;
    uint64_t held;           // buffer[0] is the file's byte at - held
    uint64_t block;          // the next block to add
    uint64_t hashedTo;       // the blocks before it are hashed ahead, into ahead[block % kAhead]
    uint64_t ahead[kAhead];
    bool failed;
};

// Hashes the blocks whose first level's bytes are read, up to kAhead blocks ahead of the next one
// to add, and has their slots fetched meanwhile.
void hashAhead(FilePass* p, uint64_t first)
{
    const mdBlockIndex& index = *p->index;
    for (; p->hashedTo < index.blocks && p->hashedTo < p->block + kAhead &&
           p->hashedTo * index.step + index.blockSize <= p->at;
         ++p->hashedTo) {
        uint64_t hash = mdBlockHash(p->buffer + (p->hashedTo * index.step - first), index.blockSize);
        p->ahead[p->hashedTo % kAhead] = hash;
        mdBlockIndexPrefetch(index, 0, hash);
    }
}

void passOn(FilePass* p, uint64_t until)
{
    while (p->at < until && !p->failed) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(until - p->at, kReadStep));
        readFully(p->file, p->at, p->buffer + p->held, step, &p->failed);
        uint64_t first = p->at - p->held;
        p->at += step;
        if (p->index == nullptr) {
            mdSha256Update(&p->hash, p->buffer, step);
            continue;
        }
        const mdBlockIndex& index = *p->index;
        for (; p->block < index.blocks && blockHeld(index, p->block, p->at, p->size); ++p->block) {
            hashAhead(p, first);
            uint64_t start = p->block * index.step;
            addBlock(p->index, p->block, p->buffer + (start - first), p->size - start, p->ahead[p->block % kAhead]);
        }
        // The bytes from the next block on stay for the next step.
        uint64_t keep = std::min<uint64_t>(p->at, p->block * index.step);
        p->held = p->at - keep;
        std::memmove(p->buffer, p->buffer + (keep - first), static_cast<size_t>(p->held));
    }
}

// The passes of a run: the source's blocks, the source's hash, the target's hash.
struct HashRound {
    FilePass passes[3];
    uint64_t until;  // this round's end, in each file
};

void passJob(void* context, size_t index)
{
    auto* round = static_cast<HashRound*>(context);
    FilePass* p = &round->passes[index];
    passOn(p, std::min(p->size, round->until));
}

// A hashing pass's digest; false on a read that failed or fell short, or a file longer than its size.
bool passEnd(FilePass* p, uint8_t digest[MD_SHA256_SIZE])
{
    mdSha256Final(&p->hash, digest);
    // A byte past the size: the file grew since its size was asked.
    uint8_t past;
    return !p->failed && p->file.readAt(p->file.context, p->size, &past, 1, &p->failed) == 0 && !p->failed;
}

// The index of the source and the hashes of both files, the three passes side by side in rounds of
// kHashRound bytes (one after another on one thread). Told to progress after each round.
mdDeltaStatus hashAndIndex(mdBoundedMaker* maker, const mdDeltaSource& oldFile, uint64_t oldSize,
                           const mdDeltaSource& newFile, uint64_t newSize, mdDeltaHeader* header,
                           const mdDeltaProgress* progress)
{
    HashRound round = {};
    round.passes[0] = {oldFile, oldSize, 0, maker->passBuffers[0], {}, &maker->index, 0, 0, 0, {}, false};
    round.passes[1] = {oldFile, oldSize, 0, maker->passBuffers[1], {}, nullptr, 0, 0, 0, {}, false};
    round.passes[2] = {newFile, newSize, 0, maker->passBuffers[2], {}, nullptr, 0, 0, 0, {}, false};
    mdSha256Init(&round.passes[1].hash);
    mdSha256Init(&round.passes[2].hash);
    uint64_t longer = std::max(oldSize, newSize);
    for (round.until = 0; round.until < longer;) {
        round.until += std::min(longer - round.until, kHashRound);
        mdRunJobs(maker->threads, 3, passJob, &round);
        mdReportProgress(progress, MD_PHASE_HASHING, round.passes[1].at + round.passes[2].at, oldSize + newSize);
    }
    bool oldRead = passEnd(&round.passes[1], header->sourceHash) && !round.passes[0].failed;
    if (!oldRead) {
        return MD_DELTA_SOURCE_READ;
    }
    return passEnd(&round.passes[2], header->targetHash) ? MD_DELTA_OK : MD_DELTA_TARGET_READ;
}

// The work of one search: false when its memory cannot be had.
bool allocSlot(SearchSlot* slot, size_t segmentBytes)
{
    slot->pages = mdAllocZeroed<SourcePages>(1);
    slot->bytes = mdAllocArray<uint8_t>(segmentBytes + static_cast<size_t>(kLeadIn));
    slot->found = mdAllocArray<FoundCommand>(commandsAtMost(segmentBytes));
    slot->count = 0;
    slot->failed = false;
    return slot->pages && slot->bytes && slot->found;
}

uint64_t slotBytes(size_t segmentBytes)
{
    return sizeof(SourcePages) + segmentBytes + kLeadIn + commandsAtMost(segmentBytes) * sizeof(FoundCommand);
}

}  // namespace

uint64_t mdDeltaBoundedNeed(uint64_t oldSize, unsigned threads)
{
    uint32_t step = mdBlockStepFor(oldSize);
    return mdBlockIndexBytes(oldSize, mdBlockSizeFor(step), step) + sizeof(mdBoundedMaker) +
           std::max(threads, 1u) * slotBytes(MD_BOUNDED_SEGMENT);
}

unsigned mdDeltaBoundedSearches(uint64_t oldSize, unsigned threads, uint64_t budget)
{
    unsigned searches = 1;
    while (searches < std::min(threads, MD_DELTA_MAX_THREADS) && mdDeltaBoundedNeed(oldSize, searches + 1) <= budget) {
        ++searches;
    }
    return searches;
}

mdBoundedMakerPtr mdDeltaBoundedAlloc(uint64_t oldSize, unsigned threads, uint64_t budget, size_t segmentBytes)
{
    mdBoundedMakerPtr maker(static_cast<mdBoundedMaker*>(std::calloc(1, sizeof(mdBoundedMaker))));
    if (!maker) {
        return maker;
    }
    // Default-initialised over the zeroed bytes: the members with constructors are made, the rest
    // stays zero, and the pages of the large ones untouched.
    new (maker.get()) mdBoundedMaker;
    maker->slotCount = 0;
    uint32_t step = mdBlockStepFor(oldSize);
    maker->threads = std::max(1u, std::min(threads, MD_DELTA_MAX_THREADS));
    maker->segmentBytes = std::max<size_t>(segmentBytes, 1);
    unsigned searches = mdDeltaBoundedSearches(oldSize, maker->threads, budget);
    if (!mdBlockIndexInit(&maker->index, oldSize, mdBlockSizeFor(step), step) || !allocSlot(&maker->slots[0], maker->segmentBytes)) {
        maker.reset();
        return maker;
    }
    // A search that the system's memory has no room for leaves its segments to the others.
    for (maker->slotCount = 1; maker->slotCount < searches; ++maker->slotCount) {
        if (!allocSlot(&maker->slots[maker->slotCount], maker->segmentBytes)) {
            maker->slots[maker->slotCount] = SearchSlot();
            break;
        }
    }
    return maker;
}

unsigned mdDeltaBoundedSearchCount(const mdBoundedMaker& maker)
{
    return static_cast<unsigned>(maker.slotCount);
}

mdDeltaStatus mdDeltaMakeBounded(mdBoundedMaker* maker, const mdDeltaSource& oldFile, uint64_t oldSize,
                                 const mdDeltaSource& newFile, uint64_t newSize, const mdDeltaOutput& patch,
                                 const mdDeltaProgress* progress, uint32_t version)
{
    if (oldSize > static_cast<uint64_t>(INT64_MAX) || newSize > static_cast<uint64_t>(INT64_MAX)) {
        return MD_DELTA_TOO_LARGE;
    }
    const mdDeltaSource& source = oldFile;
    const mdDeltaSource& target = newFile;
    mdDeltaHeader header = {};
    header.version = version;
    header.sourceLength = oldSize;
    header.targetLength = newSize;
    mdDeltaStatus hashed = hashAndIndex(maker, source, oldSize, target, newSize, &header, progress);
    if (hashed != MD_DELTA_OK) {
        return hashed;
    }
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);
    if (!patch.write(patch.context, packed, sizeof packed)) {
        return MD_DELTA_WRITE_FAILED;
    }

    for (size_t i = 0; i < maker->slotCount; ++i) {
        maker->slots[i].pages[0].source = source;
        maker->slots[i].pages[0].size = static_cast<int64_t>(oldSize);
    }
    mdEncoderStart(&maker->encoder, patch);
    mdCoderBegin(&maker->state, version);
    searchAll(maker, target, static_cast<int64_t>(newSize), progress);
    mdReportProgress(progress, MD_PHASE_MATCHING, newSize, newSize);
    bool finished = mdEncoderFinish(&maker->encoder);
    for (size_t i = 0; i < maker->slotCount; ++i) {
        if (maker->slots[i].pages[0].failed) {
            return MD_DELTA_SOURCE_READ;
        }
    }
    for (size_t i = 0; i < maker->slotCount; ++i) {
        if (maker->slots[i].failed) {
            return MD_DELTA_TARGET_READ;
        }
    }
    return finished ? MD_DELTA_OK : MD_DELTA_WRITE_FAILED;
}

uint32_t mdDeltaBoundedBlock(uint64_t oldSize)
{
    return mdBlockSizeFor(mdBlockStepFor(oldSize));
}
