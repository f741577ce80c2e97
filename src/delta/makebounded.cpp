// The bounded maker of compact patches: the commands and the coder of the suffix-array maker,
// found through a sampled block index of the source (blockindex.h), so that neither file is held
// whole. The source is read by random access through a small cache of pages, the target through
// a window that slides along it. At each place of the target that the alignment in use does not
// cover, a rolling hash names the source's blocks that may start a match there; the match is
// checked against the source's bytes, taken when it beats the alignment in use by more than a few
// bytes, and stretched forwards and backwards over bytes that mostly agree, as the other maker
// does. Its memory: the index, and the fixed work below.
#include "delta/delta.h"

#include "delta/blockindex.h"
#include "delta/bytematch.h"
#include "delta/streamcoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A new match must beat the alignment in use by this many agreeing bytes to be taken.
constexpr int64_t kMatchGain = 8;
// A run of agreeing bytes this long along the alignment in use stands for a match.
constexpr int64_t kAlignedRun = 4;
// The source's cache: kPages pages of 4 KiB (16 MiB), each page in the one slot its number names.
// Small pages, as most reads check a match at a random place and need few bytes there.
constexpr unsigned kPageBits = 12;
constexpr size_t kPageSize = size_t{1} << kPageBits;
constexpr size_t kPages = 4096;
// The target's window; the bytes an unfinished command needs stay in it, and a command that
// would outgrow half of it is written out first.
constexpr size_t kWindow = size_t{16} << 20;
constexpr int64_t kFlushSpan = static_cast<int64_t>(kWindow / 2);
// The window slides when the search comes this close to its end (and the target goes on).
constexpr int64_t kSlideMargin = int64_t{1} << 16;
// The hashing passes read this much at a time, after the bytes of the last step that a block
// spans.
constexpr size_t kReadStep = MD_BLOCK_MAX;
static_assert(kReadStep + MD_BLOCK_MAX <= kWindow, "the passes read into the window");
static_assert(kFlushSpan + kSlideMargin + MD_BLOCK_MAX < static_cast<int64_t>(kWindow), "a slide leaves room");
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

struct TargetWindow {
    mdDeltaSource source;
    int64_t size;
    int64_t start;  // target offset of bytes[0]
    int64_t end;    // target offset after the last byte held
    bool failed;
    uint8_t bytes[kWindow];
};

}  // namespace

// Everything the maker works in but the index, had at once: zeroed, so that the coder's state is
// its initial one (mdCoderState).
struct mdBoundedMaker {
    mdBlockIndex index;
    mdRangeEncoder encoder;
    mdCoderState state;
    SourcePages pages;
    TargetWindow window;
};

void mdBoundedMakerDeleter::operator()(mdBoundedMaker* maker) const
{
    if (maker != nullptr) {
        maker->index.~mdBlockIndex();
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

// Keeps the target's bytes from keep on and reads as many more as fit.
void slideWindow(TargetWindow* w, int64_t keep)
{
    size_t kept = static_cast<size_t>(w->end - keep);
    std::memmove(w->bytes, w->bytes + (keep - w->start), kept);
    w->start = keep;
    size_t more = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kWindow - kept), w->size - w->end));
    readFully(w->source, static_cast<uint64_t>(w->end), w->bytes + kept, more, &w->failed);
    w->end += static_cast<int64_t>(more);
}

// One run of the matcher: the files, the index, the coder, and the alignment being carried.
struct Matcher {
    SourcePages* old;
    TargetWindow* target;
    const mdBlockIndex* index;
    mdRangeEncoder* encoder;
    mdCoderState* state;
    const mdDeltaProgress* progress;
    uint64_t rollFactor;
    int64_t oldPosition;  // where the source is read after the last command
    int64_t lastScan;     // the first target byte no command has written yet
    int64_t lastPos;      // the source byte the next command's differences start from
    int64_t lastOffset;   // the alignment in use: source position minus target position
};

uint8_t newByte(const Matcher& m, int64_t pos)
{
    return m.target->bytes[pos - m.target->start];
}

// Bytes from newAt on (within the window) equal to the source's from oldAt on.
int64_t exactRun(Matcher& m, int64_t newAt, int64_t oldAt)
{
    int64_t run = 0;
    int64_t limit = m.target->end - newAt;
    while (oldAt + run < m.old->size && run < limit) {
        size_t avail;
        const uint8_t* o = pageSpan(m.old, oldAt + run, &avail);
        int64_t n = std::min<int64_t>(static_cast<int64_t>(avail), limit - run);
        int64_t same = mdCommonPrefix(o, m.target->bytes + (newAt + run - m.target->start), n);
        run += same;
        if (same < n) {
            break;
        }
    }
    return run;
}

int64_t alignedRun(Matcher& m, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    return oldAt < 0 || oldAt >= m.old->size ? 0 : exactRun(m, newAt, oldAt);
}

bool agrees(Matcher& m, int64_t newAt, int64_t offset)
{
    int64_t oldAt = newAt + offset;
    return oldAt >= 0 && oldAt < m.old->size && oldByte(m.old, oldAt) == newByte(m, newAt);
}

// Bytes just before newAt (after lastScan, at most kBackCheck) equal to those before oldAt.
int64_t exactRunBackwards(Matcher& m, int64_t newAt, int64_t oldAt)
{
    int64_t limit = std::min({kBackCheck, newAt - m.lastScan, newAt - m.target->start, oldAt});
    int64_t run = 0;
    while (run < limit && oldByte(m.old, oldAt - run - 1) == newByte(m, newAt - run - 1)) {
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
    const uint8_t* bytes = m.target->bytes + (at - m.target->start);
    for (unsigned level = 1; level < m.index->levels && added == MD_BLOCK_SAME_MAX; ++level) {
        uint32_t half = mdBlockLevelSize(*m.index, level - 1);
        if (at + 2 * half > m.target->end) {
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
        int64_t length = exactRun(m, at, oldAt);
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
    for (int64_t at = scan + 1; len > 0 && at < scan + m.index->step && at + size <= m.target->end; ++at) {
        uint64_t ahead = mdBlockHash(m.target->bytes + (at - m.target->start), static_cast<size_t>(size));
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
    for (int64_t i = 0; lastScan + i < scan && lastPos + i < m.old->size;) {
        if (oldByte(m.old, lastPos + i) == newByte(m, lastScan + i)) {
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
        if (oldByte(m.old, pos - i) == newByte(m, scan - i)) {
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
        if (newByte(m, m.lastScan + fromLast) == oldByte(m.old, m.lastPos + fromLast)) {
            ++score;
        }
        if (newByte(m, scan - *backwards + i) == oldByte(m.old, pos - *backwards + i)) {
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

// The differences of a command's length bytes from lastScan against the source from oldStart,
// the source read through its pages and the target through the window. A place's bytes are copied
// out: the first, and when it differs up to four (a field that may have changed as a recent one did).
void encodeDiffs(Matcher& m, int64_t oldStart, int64_t length)
{
    uint8_t oldCopy[4] = {};
    uint8_t newCopy[4] = {};
    auto bytesAt = [&](uint64_t i, uint64_t left, const uint8_t** o, const uint8_t** n) {
        int64_t at = static_cast<int64_t>(i);
        oldCopy[0] = oldByte(m.old, oldStart + at);
        newCopy[0] = newByte(m, m.lastScan + at);
        for (int64_t k = 1; oldCopy[0] != newCopy[0] && k < 4 && static_cast<uint64_t>(k) < left; ++k) {
            oldCopy[k] = oldByte(m.old, oldStart + at + k);
            newCopy[k] = newByte(m, m.lastScan + at + k);
        }
        *o = oldCopy;
        *n = newCopy;
    };
    auto zerosFrom = [&](uint64_t i, uint64_t left) {
        int64_t at = static_cast<int64_t>(i);
        return static_cast<uint64_t>(std::min(exactRun(m, m.lastScan + at, oldStart + at), static_cast<int64_t>(left)));
    };
    mdEncodeDiffs(m.encoder, m.state, static_cast<uint64_t>(length), bytesAt, zerosFrom);
}

// One command from lastScan: diffLength bytes against the source from oldStart, then
// literalLength bytes as they are.
void emit(Matcher& m, int64_t oldStart, int64_t diffLength, int64_t literalLength)
{
    if (diffLength + literalLength == 0) {
        return;
    }
    if (diffLength == 0) {
        oldStart = m.oldPosition;  // nothing is read: no seek
    }
    mdCommand command;
    command.diffLength = static_cast<uint64_t>(diffLength);
    command.literalLength = static_cast<uint64_t>(literalLength);
    command.backwards = oldStart < m.oldPosition;
    command.distance = static_cast<uint64_t>(command.backwards ? m.oldPosition - oldStart : oldStart - m.oldPosition);
    mdEncodeCommand(m.encoder, m.state, command);
    encodeDiffs(m, oldStart, diffLength);
    for (int64_t i = diffLength; i < diffLength + literalLength; ++i) {
        mdEncodeLiteral(m.encoder, m.state, newByte(m, m.lastScan + i));
    }
    m.oldPosition = oldStart + diffLength;
}

// Writes out everything before scan, so that the window need not keep it: the alignment in use
// carried as far as it agrees, literals after it. The alignment stays in use from scan on.
void flushBefore(Matcher& m, int64_t scan)
{
    int64_t forwards = stretchForwards(m, m.lastScan, m.lastPos, scan);
    emit(m, m.lastPos, forwards, scan - m.lastScan - forwards);
    m.lastScan = scan;
    m.lastPos = std::min(std::max<int64_t>(scan + m.lastOffset, 0), m.old->size);
}

// Makes sure the window holds the target from lastScan to a margin past scan.
void keepWindow(Matcher& m, int64_t scan)
{
    if (m.target->end == m.target->size || scan + kSlideMargin + m.index->blockSize <= m.target->end) {
        return;
    }
    if (scan - m.lastScan > kFlushSpan) {
        flushBefore(m, scan);
    }
    slideWindow(m.target, m.lastScan);
}

// The hash of the block at scan, rolled from the one before it where that was hashed last.
uint64_t hashAt(Matcher& m, int64_t scan, int64_t* hashedAt, uint64_t hash)
{
    int64_t size = m.index->blockSize;
    if (*hashedAt == scan - 1 && scan - 1 >= m.target->start) {
        hash = mdRollHash(hash, newByte(m, scan - 1), newByte(m, scan + size - 1), m.rollFactor);
    } else {
        hash = mdBlockHash(m.target->bytes + (scan - m.target->start), static_cast<size_t>(size));
    }
    *hashedAt = scan;
    return hash;
}

void matchAll(Matcher& m)
{
    const int64_t newSize = m.target->size;
    const int64_t blockSize = m.index->blockSize;
    int64_t scan = 0, len = 0, pos = 0;
    int64_t hashedAt = -1;
    uint64_t hash = 0;
    int64_t nextReport = 0;
    while (scan < newSize) {
        int64_t oldScore = 0;
        int64_t scored = scan += len;
        for (; scan < newSize; ++scan) {
            if (scan >= nextReport) {
                mdReportProgress(m.progress, MD_PHASE_MATCHING, static_cast<uint64_t>(scan),
                                 static_cast<uint64_t>(newSize));
                nextReport = scan + static_cast<int64_t>(MD_PROGRESS_STEP);
            }
            keepWindow(m, scan);
            // The alignment in use, where it agrees for a while, stands for the match without a
            // look-up; a better one that starts inside its run is found where the run ends.
            int64_t run = alignedRun(m, scan, m.lastOffset);
            if (run >= kAlignedRun) {
                len = run;
                pos = scan + m.lastOffset;
            } else if (m.index->blocks > 0 && scan + blockSize <= m.target->end) {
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
        emit(m, m.lastPos, forwards, scan - backwards - m.lastScan - forwards);
        m.lastScan = scan - backwards;
        m.lastPos = pos - backwards;
        m.lastOffset = pos - scan;
    }
}

// Whether the bytes of every level of a block are read by at, or as many of them as the file has.
bool blockHeld(const mdBlockIndex& index, uint64_t block, uint64_t at, uint64_t size)
{
    uint64_t end = block * index.step + mdBlockLevelSize(index, index.levels - 1);
    return std::min(end, size) <= at;
}

// Adds a block at the first level that has room for its bytes, of which `left` are in the file.
void addBlock(mdBlockIndex* index, uint64_t block, const uint8_t* bytes, uint64_t left)
{
    uint64_t hash = 0;
    uint32_t hashed = 0;
    for (unsigned level = 0; level < index->levels && mdBlockLevelSize(*index, level) <= left; ++level) {
        uint32_t size = mdBlockLevelSize(*index, level);
        hash = mdBlockHashMore(hash, bytes + hashed, size - hashed);
        hashed = size;
        if (mdBlockIndexAdd(index, level, block, hash)) {
            return;
        }
    }
}

// One streaming pass over a file: its SHA-256, and each whole block given to the index when
// there is one. The pass reads through buffer (kReadStep bytes after the tail of the step before,
// which a block may span). False on a read that failed or fell short, or a file longer than size.
bool hashPass(const mdDeltaSource& file, uint64_t size, mdBlockIndex* index, uint8_t* buffer,
              uint8_t digest[MD_SHA256_SIZE], const mdDeltaProgress* progress, uint64_t* hashed, uint64_t total)
{
    mdSha256 hash;
    mdSha256Init(&hash);
    bool failed = false;
    uint64_t held = 0;  // buffer[0] is the file's byte at - held
    uint64_t block = 0;
    for (uint64_t at = 0; at < size && !failed;) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(size - at, kReadStep));
        readFully(file, at, buffer + held, step, &failed);
        mdSha256Update(&hash, buffer + held, step);
        uint64_t first = at - held;
        at += step;
        for (; index != nullptr && block < index->blocks && blockHeld(*index, block, at, size); ++block) {
            addBlock(index, block, buffer + (block * index->step - first), size - block * index->step);
        }
        // The bytes from the next block on stay for the next step.
        uint64_t keep = index != nullptr ? std::min<uint64_t>(at, block * index->step) : at;
        held = at - keep;
        std::memmove(buffer, buffer + (keep - first), static_cast<size_t>(held));
        *hashed += step;
        mdReportProgress(progress, MD_PHASE_HASHING, *hashed, total);
    }
    mdSha256Final(&hash, digest);
    // A byte past the size: the file grew since its size was asked.
    uint8_t past;
    return !failed && file.readAt(file.context, size, &past, 1, &failed) == 0 && !failed;
}

}  // namespace

uint64_t mdDeltaBoundedNeed(uint64_t oldSize)
{
    uint32_t step = mdBlockStepFor(oldSize);
    return mdBlockIndexBytes(oldSize, mdBlockSizeFor(step), step) + sizeof(mdBoundedMaker);
}

mdBoundedMakerPtr mdDeltaBoundedAlloc(uint64_t oldSize)
{
    mdBoundedMakerPtr maker(static_cast<mdBoundedMaker*>(std::calloc(1, sizeof(mdBoundedMaker))));
    if (!maker) {
        return maker;
    }
    new (&maker->index) mdBlockIndex();
    uint32_t step = mdBlockStepFor(oldSize);
    if (!mdBlockIndexInit(&maker->index, oldSize, mdBlockSizeFor(step), step)) {
        maker.reset();
    }
    return maker;
}

mdDeltaStatus mdDeltaMakeBounded(mdBoundedMaker* maker, const mdDeltaSource& oldFile, uint64_t oldSize,
                                 const mdDeltaSource& newFile, uint64_t newSize, const mdDeltaOutput& patch,
                                 const mdDeltaProgress* progress, uint32_t version)
{
    if (oldSize > static_cast<uint64_t>(INT64_MAX) || newSize > static_cast<uint64_t>(INT64_MAX)) {
        return MD_DELTA_TOO_LARGE;
    }
    mdDeltaHeader header = {};
    header.version = version;
    header.sourceLength = oldSize;
    header.targetLength = newSize;
    uint64_t hashed = 0;
    uint8_t* scratch = maker->window.bytes;
    if (!hashPass(oldFile, oldSize, &maker->index, scratch, header.sourceHash, progress, &hashed, oldSize + newSize)) {
        return MD_DELTA_SOURCE_READ;
    }
    if (!hashPass(newFile, newSize, nullptr, scratch, header.targetHash, progress, &hashed, oldSize + newSize)) {
        return MD_DELTA_TARGET_READ;
    }
    uint8_t packed[MD_DELTA_HEADER_SIZE];
    mdDeltaPackHeader(header, packed);
    if (!patch.write(patch.context, packed, sizeof packed)) {
        return MD_DELTA_WRITE_FAILED;
    }

    maker->pages.source = oldFile;
    maker->pages.size = static_cast<int64_t>(oldSize);
    maker->window.source = newFile;
    maker->window.size = static_cast<int64_t>(newSize);
    slideWindow(&maker->window, 0);
    mdEncoderStart(&maker->encoder, patch);
    mdCoderBegin(&maker->state, version);
    Matcher m = {&maker->pages, &maker->window, &maker->index, &maker->encoder, &maker->state, progress,
                 mdRollFactor(maker->index.blockSize), 0, 0, 0, 0};
    matchAll(m);
    mdReportProgress(progress, MD_PHASE_MATCHING, newSize, newSize);
    bool finished = mdEncoderFinish(&maker->encoder);
    if (maker->pages.failed) {
        return MD_DELTA_SOURCE_READ;
    }
    if (maker->window.failed) {
        return MD_DELTA_TARGET_READ;
    }
    return finished ? MD_DELTA_OK : MD_DELTA_WRITE_FAILED;
}

uint32_t mdDeltaBoundedBlock(uint64_t oldSize)
{
    return mdBlockSizeFor(mdBlockStepFor(oldSize));
}
