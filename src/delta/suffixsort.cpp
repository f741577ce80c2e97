// SA-IS: the sorted LMS substrings induce the order of all suffixes; a reduced text of their names
// is sorted the same way, recursively, when two names are equal. The empty suffix after the text's
// end counts as the smallest one and is never stored. On several threads, the independent passes
// run in pieces and helpers read ahead of the induced scans; the array is the same on any count.
#include "delta/suffixsort.h"

#include "delta/heaparray.h"
#include "delta/workers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace {

// ---- the threads ----
//
// The passes whose parts are independent (the types, the counts, the naming, the gathering and
// clearing) run in pieces, each on whichever thread takes it.
//
// An induced scan is sequential: each entry it reads may have been written by the scan a moment
// before. But most entries are final long before the scan reaches them, and what the scan needs
// of an entry (the bucket of the suffix it moves, if any) costs two reads at random places. So
// helpers read ahead, a block of entries at a time, into slots the scanner then reads in order;
// the scanner uses a slot's answer for an entry whose value is still the one the helper saw (the
// answer depends on that value alone), and works out the others itself. The scanner never waits:
// a block no helper has made ready is scanned as by one thread, so the result is the same whatever
// the threads do, or whether they start at all.

// Entries a helper reads ahead at a time, at most (fewer on a short text, so that it has blocks).
constexpr int32_t kScanBlock = 1 << 15;
constexpr int32_t kMinScanBlock = 64;
// A helper tells its progress, and looks whether the scanner has caught up, every so many entries.
constexpr int32_t kReadAheadPiece = 1024;
// Slots per helper: how many blocks ahead of the scanner each one may be.
constexpr unsigned kSlotsPerHelper = 3;
constexpr unsigned kMaxHelpers = MD_DELTA_MAX_THREADS - 1;
// Text bytes per entry of a helper's block, at the least: its slots' 8 bytes per entry, three
// slots, come to under a 10th of a byte per text byte.
constexpr size_t kSlotBudget = 256;
static_assert(kSlotsPerHelper * 8 * 10 < kSlotBudget, "the slots' share of the sort's memory");

struct ReadAhead {
    std::atomic<int32_t> block;  // the block whose entries the slot holds; -1: none yet
    std::atomic<int32_t> ready;  // how many of them, in the scan's order, are there so far
    int32_t* entry;              // the entries as the helper read them, in the scan's order
    int32_t* moved;              // per entry, the bucket of the suffix it moves; -1 when none
};

// The sort's threads and their work space, allocated once for the whole sort.
struct Helpers {
    unsigned threads;  // for the passes shared out by pieces; 1: each runs alone
    unsigned count;    // helpers of the induced scans besides the scanner; 0: the scans run alone
    int32_t blockSize;
    mdHeapArray<int32_t> space;
    ReadAhead slots[kMaxHelpers * kSlotsPerHelper];
};

// A few pieces per thread, so that a thread the machine holds back delays little; a piece is long
// enough to be worth a thread's start.
constexpr unsigned kMaxPieces = 4 * MD_DELTA_MAX_THREADS;
constexpr int32_t kMinPiece = 1 << 14;

// The length of the pieces of [0, n) (the last one may be shorter): all of it on one thread.
int32_t pieceSize(const Helpers& helpers, int32_t n)
{
    if (helpers.threads <= 1) {
        return std::max(n, 1);
    }
    // In 64 bits: n may come near the largest int32_t.
    int64_t count = std::min(kMaxPieces, 4 * helpers.threads);
    int64_t size = std::max<int64_t>(kMinPiece, (n + count - 1) / count);
    // Whole bytes of type bits: no two pieces write the same byte.
    return static_cast<int32_t>((size + 63) & ~int64_t{63});
}

// Runs body(piece, lo, hi) for consecutive pieces [lo, hi) covering [0, n), on the sort's threads;
// returns the number of pieces (at most kMaxPieces).
template <typename F>
unsigned forPieces(const Helpers& helpers, int32_t n, const F& body)
{
    int32_t size = pieceSize(helpers, n);
    if (n <= size) {
        body(0u, 0, n);
        return 1;
    }
    struct Job {
        const F* body;
        int32_t n;
        int32_t size;
    } job = {&body, n, size};
    auto run = [](void* context, size_t index) {
        const Job* j = static_cast<const Job*>(context);
        int32_t lo = static_cast<int32_t>(index) * j->size;
        (*j->body)(static_cast<unsigned>(index), lo, lo + std::min(j->size, j->n - lo));
    };
    unsigned pieces = static_cast<unsigned>((int64_t{n} + size - 1) / size);
    mdRunJobs(helpers.threads, pieces, run, &job);
    return pieces;
}

void fillEntries(const Helpers& helpers, int32_t* sa, int32_t n, int32_t value)
{
    forPieces(helpers, n, [=](unsigned, int32_t lo, int32_t hi) { std::fill(sa + lo, sa + hi, value); });
}

// ---- one level of the sort ----

// Per level: the type of each suffix (a bit, set for S: smaller than the next one) and bucket
// bounds. Bits, not bytes: the maker's peak memory is the suffix array's work.
struct Level {
    mdHeapArray<uint8_t> types;
    mdHeapArray<int32_t> ownBucket;
    int32_t* bucket;  // ownBucket, or space the caller lent
    int32_t alphabet;
    // The characters' counts, kept from the first of the level's six bucket bounds to the last:
    // a small alphabet's here, a large one's in the caller's spare space after the bounds when
    // it has room (null: counted each time).
    int32_t* counts;
    bool counted;
    int32_t smallCounts[256];
};

// The top level's passes, told to the listener as steps of one count: the recursion, on at most
// half as many names, is given two steps, each other pass over the text one.
constexpr uint64_t kSortSteps = 8;

struct SortSteps {
    const mdDeltaProgress* progress;  // null below the top level: only its passes are told
    uint64_t done;
};

void advance(SortSteps* steps, uint64_t count)
{
    if (steps != nullptr) {
        steps->done += count;
        mdReportProgress(steps->progress, MD_PHASE_SORTING, steps->done, kSortSteps);
    }
}

// How many times each of a small alphabet's characters occurs in s, counted in pieces.
template <typename C>
void countSmall(const C* s, int32_t n, Level* level, const Helpers& helpers)
{
    int32_t pieceCounts[kMaxPieces][256];
    unsigned pieces = forPieces(helpers, n, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t* c = pieceCounts[piece];
        std::fill(c, c + 256, 0);
        for (int32_t i = lo; i < hi; ++i) {
            ++c[s[i]];
        }
    });
    std::fill(level->counts, level->counts + level->alphabet, 0);
    for (unsigned p = 0; p < pieces; ++p) {
        for (int32_t c = 0; c < level->alphabet; ++c) {
            level->counts[c] += pieceCounts[p][c];
        }
    }
}

template <typename C>
void countAll(const C* s, int32_t n, int32_t* counts, int32_t alphabet)
{
    std::fill(counts, counts + alphabet, 0);
    for (int32_t i = 0; i < n; ++i) {
        ++counts[s[i]];
    }
}

template <typename C>
void bucketBounds(const C* s, int32_t n, Level* level, const Helpers& helpers, bool ends)
{
    int32_t* b = level->bucket;
    if (level->counts == nullptr) {
        countAll(s, n, b, level->alphabet);
    } else {
        if (!level->counted) {
            if (level->counts == level->smallCounts) {
                countSmall(s, n, level, helpers);
            } else {
                countAll(s, n, level->counts, level->alphabet);
            }
            level->counted = true;
        }
        std::copy(level->counts, level->counts + level->alphabet, b);
    }
    int32_t sum = 0;
    for (int32_t c = 0; c < level->alphabet; ++c) {
        sum += b[c];
        b[c] = ends ? sum : sum - b[c];
    }
}

bool isS(const Level& level, int32_t i)
{
    return (level.types[static_cast<size_t>(i) >> 3] >> (i & 7)) & 1;
}

void setS(Level* level, int32_t i, bool s)
{
    uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
    uint8_t& byte = level->types[static_cast<size_t>(i) >> 3];
    byte = static_cast<uint8_t>(s ? byte | bit : byte & ~bit);
}

bool isLms(const Level& level, int32_t i)
{
    return i > 0 && isS(level, i) && !isS(level, i - 1);
}

// The scans below read the text and the type bits at the places the suffix array names, in no
// order the caches can guess: fetching them a few entries ahead hides most of the wait. Whatever
// an entry holds (still -1, or 0), the address stays inside the arrays.
template <typename C>
void prefetchEntry(const C* s, const int32_t* sa, int32_t n, const Level& level, int32_t i)
{
    if (i >= 0 && i < n) {
        int32_t j = sa[i] > 0 ? sa[i] - 1 : 0;
        __builtin_prefetch(s + j);
        __builtin_prefetch(level.types.get() + (static_cast<size_t>(j) >> 3));
    }
}

// ---- the induced scans on several threads (how: at the threads' section) ----

template <typename C>
struct Scan {
    const C* s;
    int32_t* sa;
    int32_t n;
    const Level* level;
    bool sScan;  // the right-to-left scan that moves S suffixes; else the left-to-right one of L
    Helpers* helpers;
    int32_t blocks;
    std::atomic<int32_t> started;   // the block the scanner is on
    std::atomic<int32_t> finished;  // blocks the scanner is done with
};

struct Range {
    int32_t lo, hi;
};

// Blocks are numbered in the scan's order: from the start for the L scan, from the end for the S.
template <typename C>
Range blockRange(const Scan<C>& w, int32_t k)
{
    int32_t size = w.helpers->blockSize;
    if (!w.sScan) {
        int32_t lo = k * size;
        return {lo, lo + std::min(size, w.n - lo)};
    }
    int32_t hi = w.n - k * size;
    return {hi - std::min(size, hi), hi};
}

// Block k >= 1 is read ahead by helper (k - 1) % count, into a slot of its own: no two helpers
// ever write the same slot.
template <typename C>
ReadAhead* slotOf(const Scan<C>& w, int32_t k)
{
    unsigned count = w.helpers->count;
    unsigned helper = static_cast<unsigned>(k - 1) % count;
    unsigned round = static_cast<unsigned>(k - 1) / count;
    return &w.helpers->slots[helper * kSlotsPerHelper + round % kSlotsPerHelper];
}

// The bucket of the suffix that entry value p moves (p - 1, of the scan's type), or -1.
template <typename C>
int32_t movedBucket(const Scan<C>& w, int32_t p)
{
    if (p > 0 && isS(*w.level, p - 1) == w.sScan) {
        return static_cast<int32_t>(w.s[p - 1]);
    }
    return -1;
}

// Helpers read the entries while the scanner writes others: both go through relaxed atomic
// accesses, which are plain loads and stores on the processors this builds for.
int32_t loadEntry(const int32_t* sa, int32_t i)
{
    return __atomic_load_n(sa + i, __ATOMIC_RELAXED);
}

void storeEntry(int32_t* sa, int32_t i, int32_t value)
{
    __atomic_store_n(sa + i, value, __ATOMIC_RELAXED);
}

// The entries of block k in the scan's order, told piece by piece, until the block is done or
// the scanner has reached it (it then needs the helper further on).
template <typename C>
void readAhead(const Scan<C>& w, int32_t k, ReadAhead* slot)
{
    Range r = blockRange(w, k);
    int32_t count = r.hi - r.lo;
    int32_t step = w.sScan ? -1 : 1;
    int32_t first = w.sScan ? r.hi - 1 : r.lo;
    slot->ready.store(0, std::memory_order_relaxed);
    slot->block.store(k, std::memory_order_release);
    for (int32_t d = 0; d < count; d += kReadAheadPiece) {
        if (w.started.load(std::memory_order_relaxed) >= k) {
            return;
        }
        int32_t end = std::min(count, d + kReadAheadPiece);
        for (int32_t e = d; e < end; ++e) {
            if (e + MD_SUFFIX_PREFETCH_AHEAD < count) {
                int32_t ahead = loadEntry(w.sa, first + step * (e + MD_SUFFIX_PREFETCH_AHEAD));
                int32_t j = ahead > 0 ? ahead - 1 : 0;
                __builtin_prefetch(w.s + j);
                __builtin_prefetch(w.level->types.get() + (static_cast<size_t>(j) >> 3));
            }
            int32_t p = loadEntry(w.sa, first + step * e);
            slot->entry[e] = p;
            slot->moved[e] = movedBucket(w, p);
        }
        slot->ready.store(end, std::memory_order_release);
    }
}

// A helper's blocks, each while the scanner has not reached it and the slot's previous block is done.
template <typename C>
void help(Scan<C>* w, unsigned helper)
{
    unsigned count = w->helpers->count;
    int32_t window = static_cast<int32_t>(count * kSlotsPerHelper);
    for (int32_t k = static_cast<int32_t>(helper) + 1; k < w->blocks; k += static_cast<int32_t>(count)) {
        while (k >= w->finished.load(std::memory_order_acquire) + window) {
            std::this_thread::yield();  // the machine may have other work than the scanner's
        }
        if (k > w->started.load(std::memory_order_relaxed)) {
            readAhead(*w, k, slotOf(*w, k));
        }
    }
}

// Entries [d, end) of a block in the scan's order, with the slot's answers where they still hold
// (slot null: none).
template <typename C>
void scanEntries(Scan<C>* w, int32_t first, int32_t step, int32_t d, int32_t end, const ReadAhead* slot)
{
    int32_t* bucket = w->level->bucket;
    for (int32_t e = d; e < end; ++e) {
        int32_t i = first + step * e;
        int32_t p = w->sa[i];
        int32_t c;
        if (slot != nullptr) {
            if (e + MD_SUFFIX_PREFETCH_AHEAD < end && slot->moved[e + MD_SUFFIX_PREFETCH_AHEAD] >= 0) {
                __builtin_prefetch(w->sa + bucket[slot->moved[e + MD_SUFFIX_PREFETCH_AHEAD]], 1);
            }
            c = p == slot->entry[e] ? slot->moved[e] : movedBucket(*w, p);
        } else {
            prefetchEntry(w->s, w->sa, w->n, *w->level, i + step * MD_SUFFIX_PREFETCH_AHEAD);
            c = movedBucket(*w, p);
        }
        if (c >= 0) {
            storeEntry(w->sa, w->sScan ? --bucket[c] : bucket[c]++, p - 1);
        }
    }
}

// One block of the scan: the entries its helper has read, then the rest, a piece at a time in
// case the helper's reading goes on meanwhile.
template <typename C>
void scanBlock(Scan<C>* w, int32_t k)
{
    Range r = blockRange(*w, k);
    int32_t count = r.hi - r.lo;
    int32_t step = w->sScan ? -1 : 1;
    int32_t first = w->sScan ? r.hi - 1 : r.lo;
    const ReadAhead* slot = nullptr;
    if (k > 0) {
        slot = slotOf(*w, k);
        if (slot->block.load(std::memory_order_acquire) != k) {
            slot = nullptr;
        }
    }
    for (int32_t d = 0; d < count;) {
        int32_t ready = slot != nullptr ? slot->ready.load(std::memory_order_acquire) : 0;
        if (ready > d) {
            scanEntries(w, first, step, d, ready, slot);
            d = ready;
        } else {
            int32_t end = std::min(count, d + kReadAheadPiece);
            scanEntries(w, first, step, d, end, nullptr);
            d = end;
        }
    }
}

template <typename C>
void scanAll(Scan<C>* w)
{
    for (int32_t k = 0; k < w->blocks; ++k) {
        w->started.store(k, std::memory_order_relaxed);
        scanBlock(w, k);
        w->finished.store(k + 1, std::memory_order_release);
    }
}

template <typename C>
void scanJob(void* context, size_t index)
{
    auto* w = static_cast<Scan<C>*>(context);
    if (index == 0) {
        scanAll(w);
    } else {
        help(w, static_cast<unsigned>(index - 1));
    }
}

// One induced scan on the scanner and its helpers.
template <typename C>
void scanShared(const C* s, int32_t* sa, int32_t n, const Level* level, bool sScan, Helpers* helpers)
{
    Scan<C> w;
    w.s = s;
    w.sa = sa;
    w.n = n;
    w.level = level;
    w.sScan = sScan;
    w.helpers = helpers;
    w.blocks = static_cast<int32_t>((int64_t{n} + helpers->blockSize - 1) / helpers->blockSize);
    w.started = -1;
    w.finished = 0;
    for (ReadAhead& slot : helpers->slots) {
        slot.block.store(-1, std::memory_order_relaxed);
    }
    mdRunJobs(helpers->count + 1, helpers->count + 1, scanJob<C>, &w);
}

// From the LMS suffixes placed at their buckets' ends, the L suffixes (left to right) and then the
// S suffixes (right to left) take their places.
template <typename C>
void induce(const C* s, int32_t* sa, int32_t n, Level* level, Helpers* helpers, SortSteps* steps)
{
    bool shared = helpers->count > 0 && n > helpers->blockSize;
    bucketBounds(s, n, level, *helpers, false);
    // The empty suffix comes first; the last suffix, an L one, follows from it.
    sa[level->bucket[s[n - 1]]++] = n - 1;
    if (shared) {
        scanShared(s, sa, n, level, false, helpers);
    } else {
        for (int32_t i = 0; i < n; ++i) {
            prefetchEntry(s, sa, n, *level, i + MD_SUFFIX_PREFETCH_AHEAD);
            int32_t j = sa[i] - 1;
            if (sa[i] > 0 && !isS(*level, j)) {
                sa[level->bucket[s[j]]++] = j;
            }
        }
    }
    advance(steps, 1);
    bucketBounds(s, n, level, *helpers, true);
    if (shared) {
        scanShared(s, sa, n, level, true, helpers);
    } else {
        for (int32_t i = n - 1; i >= 0; --i) {
            prefetchEntry(s, sa, n, *level, i - MD_SUFFIX_PREFETCH_AHEAD);
            int32_t j = sa[i] - 1;
            if (sa[i] > 0 && isS(*level, j)) {
                sa[--level->bucket[s[j]]] = j;
            }
        }
    }
    advance(steps, 1);
}

// True when the LMS substrings at a and b (up to the next LMS position, included) are equal.
template <typename C>
bool sameLmsSubstring(const C* s, int32_t n, const Level& level, int32_t a, int32_t b)
{
    for (int32_t d = 0;; ++d) {
        if (a + d == n || b + d == n) {
            return false;  // only one substring reaches the end: the empty suffix is unique
        }
        if (s[a + d] != s[b + d] || isS(level, a + d) != isS(level, b + d)) {
            return false;
        }
        if (d > 0 && (isLms(level, a + d) || isLms(level, b + d))) {
            return isLms(level, a + d) && isLms(level, b + d);
        }
    }
}

// The type of each suffix, in pieces from the end backwards. A piece takes the suffix after it
// for an L one; those of its last suffixes that a run of equal characters ties to that one are
// made S afterwards, piece by piece from the last, where it is an S one.
template <typename C>
void classify(const C* s, int32_t n, Level* level, const Helpers& helpers)
{
    int32_t tied[kMaxPieces];
    unsigned pieces = forPieces(helpers, n, [&](unsigned piece, int32_t lo, int32_t hi) {
        bool nextS = false;
        int32_t run = hi;
        for (int32_t i = hi - 1; i >= lo; --i) {
            bool sType = i + 1 < n && (s[i] < s[i + 1] || (s[i] == s[i + 1] && nextS));
            setS(level, i, sType);
            nextS = sType;
            if (run == i + 1 && hi < n && s[i] == s[hi]) {
                run = i;
            }
        }
        tied[piece] = run;
    });
    int32_t size = pieceSize(helpers, n);
    for (int32_t p = static_cast<int32_t>(pieces) - 2; p >= 0; --p) {
        int32_t hi = (p + 1) * size;
        if (isS(*level, hi)) {
            for (int32_t i = tied[p]; i < hi; ++i) {
                setS(level, i, true);
            }
        }
    }
}

// Moves the LMS suffixes among sa[0..n), in their order, to sa[0..n1); returns n1. Each piece
// gathers its own at its start, then the pieces' runs are moved together.
int32_t gatherSortedLms(int32_t* sa, int32_t n, const Level& level, const Helpers& helpers)
{
    int32_t kept[kMaxPieces];
    unsigned pieces = forPieces(helpers, n, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t j = lo;
        for (int32_t i = lo; i < hi; ++i) {
            if (i + MD_SUFFIX_PREFETCH_AHEAD < hi) {
                __builtin_prefetch(level.types.get() + (static_cast<size_t>(sa[i + MD_SUFFIX_PREFETCH_AHEAD]) >> 3));
            }
            if (isLms(level, sa[i])) {
                sa[j++] = sa[i];
            }
        }
        kept[piece] = j - lo;
    });
    int32_t size = pieceSize(helpers, n);
    int32_t n1 = 0;
    for (unsigned p = 0; p < pieces; ++p) {
        std::memmove(sa + n1, sa + static_cast<int32_t>(p) * size, static_cast<size_t>(kept[p]) * sizeof *sa);
        n1 += kept[p];
    }
    return n1;
}

// The LMS positions of the text in increasing order, to out: each piece counts its own, then
// writes them after those of the pieces before it.
void listLms(int32_t* out, int32_t n, const Level& level, const Helpers& helpers)
{
    int32_t before[kMaxPieces];
    unsigned pieces = forPieces(helpers, n, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t count = 0;
        for (int32_t i = std::max(lo, 1); i < hi; ++i) {
            count += isLms(level, i) ? 1 : 0;
        }
        before[piece] = count;
    });
    for (unsigned p = 0, sum = 0; p < pieces; ++p) {
        unsigned count = static_cast<unsigned>(before[p]);
        before[p] = static_cast<int32_t>(sum);
        sum += count;
    }
    forPieces(helpers, n, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t j = before[piece];
        for (int32_t i = std::max(lo, 1); i < hi; ++i) {
            if (isLms(level, i)) {
                out[j++] = i;
            }
        }
    });
}

// An entry marked as the first of its name: -1 - pos, below every position.
int32_t unmarked(int32_t entry)
{
    return entry < 0 ? -1 - entry : entry;
}

// Names the sorted LMS substrings held in sa[0..n1) and stores the reduced text, in text order,
// in sa[n - n1..n). Returns the number of names. In pieces: first each substring that differs
// from the one before it is marked (a piece compares its first with the last of the piece
// before, marked or not yet), then each piece counts its names on from the marks before it.
template <typename C>
int32_t nameLmsSubstrings(const C* s, int32_t* sa, int32_t n, int32_t n1, const Level& level, const Helpers& helpers)
{
    fillEntries(helpers, sa + n1, n - n1, -1);
    int32_t firsts[kMaxPieces];
    unsigned pieces = forPieces(helpers, n1, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t count = 0;
        for (int32_t i = lo; i < hi; ++i) {
            if (i + MD_SUFFIX_PREFETCH_AHEAD < hi) {
                __builtin_prefetch(s + sa[i + MD_SUFFIX_PREFETCH_AHEAD]);
            }
            int32_t pos = sa[i];
            if (i == 0 || !sameLmsSubstring(s, n, level, unmarked(loadEntry(sa, i - 1)), pos)) {
                storeEntry(sa, i, -1 - pos);
                ++count;
            }
        }
        firsts[piece] = count;
    });
    int32_t names = 0;
    for (unsigned p = 0; p < pieces; ++p) {
        int32_t count = firsts[p];
        firsts[p] = names;
        names += count;
    }
    forPieces(helpers, n1, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t name = firsts[piece];
        for (int32_t i = lo; i < hi; ++i) {
            if (i + MD_SUFFIX_PREFETCH_AHEAD < hi) {
                __builtin_prefetch(sa + n1 + unmarked(sa[i + MD_SUFFIX_PREFETCH_AHEAD]) / 2, 1);
            }
            name += sa[i] < 0 ? 1 : 0;
            // LMS positions are at least two apart, so pos / 2 is a slot of its own.
            sa[n1 + unmarked(sa[i]) / 2] = name - 1;
        }
    });
    // The names, in the text's order, to the end of the array.
    int32_t kept[kMaxPieces];
    pieces = forPieces(helpers, n - n1, [&](unsigned piece, int32_t lo, int32_t hi) {
        int32_t* part = sa + n1;
        int32_t j = hi;
        for (int32_t i = hi - 1; i >= lo; --i) {
            if (part[i] >= 0) {
                part[--j] = part[i];
            }
        }
        kept[piece] = hi - j;
    });
    int32_t size = pieceSize(helpers, n - n1);
    for (int32_t p = static_cast<int32_t>(pieces) - 1, end = n; p >= 0; --p) {
        int32_t hi = n1 + p * size + std::min(size, n - n1 - p * size);
        end -= kept[p];
        std::memmove(sa + end, sa + hi - kept[p], static_cast<size_t>(kept[p]) * sizeof *sa);
    }
    return names;
}

// spare: spareSize slots of the caller's array that are free meanwhile; the bucket bounds live
// there when they fit, as the caller's unused part of the suffix array does for a reduced text.
// steps: the listener's count at the top level, null below it.
template <typename C>
bool sais(const C* s, int32_t* sa, int32_t n, int32_t alphabet, int32_t* spare, int32_t spareSize, Helpers* helpers,
          SortSteps* steps)
{
    if (n <= 1) {
        if (n == 1) {
            sa[0] = 0;
        }
        return true;
    }
    Level level;
    level.types = mdAllocArray<uint8_t>(static_cast<size_t>(n) / 8 + 1);
    if (alphabet <= spareSize) {
        level.bucket = spare;
    } else {
        level.ownBucket = mdAllocArray<int32_t>(static_cast<size_t>(alphabet));
        level.bucket = level.ownBucket.get();
    }
    level.alphabet = alphabet;
    level.counted = false;
    if (alphabet <= 256) {
        level.counts = level.smallCounts;
    } else if (alphabet <= spareSize / 2) {
        level.counts = spare + alphabet;
    } else {
        level.counts = nullptr;
    }
    if (!level.types || level.bucket == nullptr) {
        return false;
    }
    std::fill(level.types.get(), level.types.get() + n / 8 + 1, uint8_t{0});
    classify(s, n, &level, *helpers);
    advance(steps, 1);

    // Sort the LMS substrings by one induced pass from their positions in any order.
    fillEntries(*helpers, sa, n, -1);
    bucketBounds(s, n, &level, *helpers, true);
    for (int32_t i = 1; i < n; ++i) {
        if (isLms(level, i)) {
            sa[--level.bucket[s[i]]] = i;
        }
    }
    induce(s, sa, n, &level, helpers, steps);

    int32_t n1 = gatherSortedLms(sa, n, level, *helpers);
    int32_t names = nameLmsSubstrings(s, sa, n, n1, level, *helpers);
    advance(steps, 1);
    int32_t* reduced = sa + n - n1;
    if (names < n1) {
        // Between the reduced text's suffix array (sa[0..n1)) and the text itself (sa[n - n1..n)).
        if (!sais(reduced, sa, n1, names, sa + n1, n - 2 * n1, helpers, nullptr)) {
            return false;
        }
    } else {
        for (int32_t i = 0; i < n1; ++i) {
            sa[reduced[i]] = i;
        }
    }
    advance(steps, 2);

    // The LMS suffixes in their true order, then the rest induced from them.
    listLms(reduced, n, level, *helpers);
    forPieces(*helpers, n1, [=](unsigned, int32_t lo, int32_t hi) {
        for (int32_t i = lo; i < hi; ++i) {
            sa[i] = reduced[sa[i]];
        }
    });
    fillEntries(*helpers, sa + n1, n - n1, -1);
    bucketBounds(s, n, &level, *helpers, true);
    for (int32_t i = n1 - 1; i >= 0; --i) {
        if (i >= MD_SUFFIX_PREFETCH_AHEAD) {
            __builtin_prefetch(s + sa[i - MD_SUFFIX_PREFETCH_AHEAD]);
        }
        int32_t j = sa[i];
        sa[i] = -1;
        sa[--level.bucket[s[j]]] = j;
    }
    induce(s, sa, n, &level, helpers, steps);
    return true;
}

// The helpers of a sort of n entries on threads threads, with their slots; none when one thread
// sorts, the text is short, or the slots' memory cannot be had.
void startHelpers(Helpers* helpers, size_t n, unsigned threads)
{
    helpers->threads = threads;
    helpers->count = 0;
    if (threads <= 1) {
        return;
    }
    unsigned count = std::min(threads - 1, kMaxHelpers);
    size_t perBlock = n / (kSlotBudget * count);
    helpers->blockSize = static_cast<int32_t>(std::min<size_t>(kScanBlock, std::max<size_t>(kMinScanBlock, perBlock)));
    if (n <= static_cast<size_t>(helpers->blockSize)) {
        return;
    }
    size_t slotCount = count * kSlotsPerHelper;
    size_t perSlot = 2 * static_cast<size_t>(helpers->blockSize);
    helpers->space = mdAllocArray<int32_t>(slotCount * perSlot);
    if (!helpers->space) {
        return;  // the scans run alone: slower, not wrong
    }
    for (size_t i = 0; i < slotCount; ++i) {
        helpers->slots[i].entry = helpers->space.get() + i * perSlot;
        helpers->slots[i].moved = helpers->slots[i].entry + helpers->blockSize;
    }
    helpers->count = count;
}

}  // namespace

bool mdSuffixSort(const uint8_t* text, int32_t* sa, size_t n, const mdDeltaProgress* progress, unsigned threads)
{
    if (n > MD_SUFFIX_MAX) {
        return false;
    }
    Helpers helpers;
    startHelpers(&helpers, n, threads > 0 ? std::min(threads, MD_DELTA_MAX_THREADS) : mdDeltaThreadCount());
    SortSteps steps = {progress, 0};
    mdReportProgress(progress, MD_PHASE_SORTING, 0, kSortSteps);
    return sais(text, sa, static_cast<int32_t>(n), 256, nullptr, 0, &helpers, &steps);
}
