// The applier of compact patches: the source checked first, then the stream decoded command by
// command into the output, the source read by random access through a window. Every length and
// seek is checked against the header's sizes before it is used, so a damaged or hostile stream
// ends as corrupt, in fixed memory.
#include "delta/delta.h"

#include "delta/predict.h"

#include <cstring>

namespace {

// A stream read past its end by more than this is damaged (a whole stream is read exactly).
constexpr uint64_t kMaxPastEnd = 0;
// The decoder checks for a damaged stream at least once per this many bytes of output.
constexpr size_t kCheckEvery = 1 << 16;

}  // namespace

// Bytes of the source a version 3 match reads at a time, its references moved.
constexpr size_t kPredictedChunk = size_t{64} << 10;

// A version 3 application's source: held whole, with its references and the map, and the match
// being decoded, whose bytes are read with its references moved (predict.h).
struct mdPredictedRead {
    mdHeapArray<uint8_t> source;
    mdPredictor predictor;
    uint64_t oldStart;
    uint64_t length;
    uint64_t newStart;
    mdHeapArray<uint8_t> bytes;  // kPredictedChunk
    mdHeapArray<mdLessonList> lessons;  // the match's, learnt once it is decoded
    uint64_t taughtUpTo;  // the target offset up to which the match's fields have given lessons
    uint8_t tail[8];      // the last target bytes that left the output buffer
    size_t tailCount;
};

namespace {

// The match's source bytes from offset on, at most need and kPredictedChunk of them (*available),
// with its references moved.
const uint8_t* predictedAt(mdPredictedRead* r, uint64_t offset, uint64_t need, size_t* available)
{
    size_t n = static_cast<size_t>(need < kPredictedChunk ? need : kPredictedChunk);
    std::memcpy(r->bytes.get(), r->source.get() + offset, n);
    mdPredictBytes(r->predictor, r->oldStart, r->length, r->newStart, offset, r->bytes.get(), n);
    *available = n;
    return r->bytes.get();
}

// Bytes of the source's page number page (the last page may be short).
size_t pageBytes(const mdDeltaSourceWindow* w, uint64_t page)
{
    uint64_t start = page * MD_SOURCE_PAGE;
    return static_cast<size_t>(w->length - start < MD_SOURCE_PAGE ? w->length - start : MD_SOURCE_PAGE);
}

// The source's bytes from offset on (*available of them, at least one), of which the command needs
// `need`: from the page's slot, or read with the pages after it that the command also needs (as
// many as follow in the slots, at most MD_SOURCE_READ_PAGES); null when they cannot be read.
const uint8_t* sourceAt(mdDeltaSourceWindow* w, uint64_t offset, uint64_t need, size_t* available)
{
    uint64_t page = offset / MD_SOURCE_PAGE;
    size_t slot = static_cast<size_t>(page % MD_SOURCE_PAGES);
    size_t at = static_cast<size_t>(offset % MD_SOURCE_PAGE);
    if (w->tags[slot] == page + 1) {
        *available = pageBytes(w, page) - at;
        return w->bytes[slot] + at;
    }
    uint64_t lastPage = (offset + need - 1) / MD_SOURCE_PAGE;
    uint64_t pages = lastPage - page + 1;
    pages = pages < MD_SOURCE_READ_PAGES ? pages : MD_SOURCE_READ_PAGES;
    pages = pages < MD_SOURCE_PAGES - slot ? pages : MD_SOURCE_PAGES - slot;  // slots in a row
    uint64_t start = page * MD_SOURCE_PAGE;
    uint64_t want = pages * MD_SOURCE_PAGE;
    want = want < w->length - start ? want : w->length - start;
    bool failed = false;
    if (w->source.readAt(w->source.context, start, w->bytes[slot], static_cast<size_t>(want), &failed) != want) {
        w->failed = true;  // shorter than its checked length: read error or a file changed meanwhile
        return nullptr;
    }
    for (uint64_t k = 0; k < pages; ++k) {
        w->tags[slot + k] = page + k + 1;
    }
    *available = static_cast<size_t>(want) - at;
    return w->bytes[slot] + at;
}

void flushOutput(mdDeltaOutputBuffer* o)
{
    if (o->beforeFlush != nullptr && o->used > 0) {
        o->beforeFlush(o->flushContext, o->bytes, o->written - o->used, o->used);
    }
    mdSha256Update(&o->hash, o->bytes, o->used);
    if (!o->failed && !o->output.write(o->output.context, o->bytes, o->used)) {
        o->failed = true;
    }
    o->used = 0;
}

inline void putOutput(mdDeltaOutputBuffer* o, uint8_t byte)
{
    if (o->used == sizeof o->bytes) {
        flushOutput(o);
    }
    o->bytes[o->used++] = byte;
    ++o->written;
}

bool damaged(const mdDeltaApplier& a)
{
    return a.decoder.pastEnd > kMaxPastEnd || a.decoder.readError;
}

// Why the stream cannot go on: the patch could not be read, or else it is damaged.
mdDeltaStatus streamFailure(const mdDeltaApplier& a)
{
    return a.decoder.readError ? MD_DELTA_PATCH_READ : MD_DELTA_CORRUPT;
}

// count source bytes as they are: a run of zero differences.
void putOutputRun(mdDeltaOutputBuffer* o, const uint8_t* bytes, size_t count)
{
    while (count > 0) {
        if (o->used == sizeof o->bytes) {
            flushOutput(o);
        }
        size_t n = count < sizeof o->bytes - o->used ? count : sizeof o->bytes - o->used;
        std::memcpy(o->bytes + o->used, bytes, n);
        o->used += n;
        o->written += n;
        bytes += n;
        count -= n;
    }
}

// Where a run of zero differences (version 2) stands within one command's differences.
struct ZeroRun {
    uint64_t zerosLeft;  // zero differences still to put out
    bool nonZeroNext;    // a non-zero difference follows them
};

// The four source bytes of a field from offset on, which may lie past the piece of the source in
// hand; false when they cannot be read.
bool sourceWord(mdDeltaApplier* a, uint64_t offset, uint8_t word[4])
{
    if (a->predicted != nullptr) {
        mdPredictedRead* r = a->predicted;
        std::memcpy(word, r->source.get() + offset, 4);
        mdPredictBytes(r->predictor, r->oldStart, r->length, r->newStart, offset, word, 4);
        return true;
    }
    for (size_t got = 0; got < 4;) {
        size_t available = 0;
        const uint8_t* bytes = sourceAt(&a->window, offset + got, 4 - got, &available);
        if (bytes == nullptr) {
            return false;
        }
        size_t n = available < 4 - got ? available : 4 - got;
        std::memcpy(word + got, bytes, n);
        got += n;
    }
    return true;
}

// Puts out what a difference's decoding gave: one byte, or a field of four over the source bytes
// from old[i] (at the source offset at + i), which may lie past the count in hand; false when they
// cannot be read.
bool putDecoded(mdDeltaApplier* a, unsigned decoded, uint8_t byte, uint32_t delta, const uint8_t* old,
                size_t count, size_t i, uint64_t at)
{
    if (decoded == 1) {
        putOutput(&a->output, byte);
        return true;
    }
    uint8_t word[4];
    const uint8_t* source = old + i;
    if (count - i < 4) {
        if (!sourceWord(a, at + i, word)) {
            return false;
        }
        source = word;
    }
    uint8_t out[4];
    mdStepAfterWord(&a->state, source, delta, out);
    putOutputRun(&a->output, out, 4);
    return true;
}

// Output bytes over the source bytes old (count of them in hand, from the source offset at, left
// remaining in the command), each a decoded difference, or a field of four (whose last bytes may
// lie past count), or a run's zero differences and the non-zero one that ends it; how many were
// put out (count to count + 3), or -1 for a run longer than the command or a source not read.
int64_t decodeSome(mdDeltaApplier* a, const uint8_t* old, size_t count, uint64_t at, uint64_t left, ZeroRun* run)
{
    size_t i = 0;
    while (i < count) {
        if (run->zerosLeft > 0) {
            size_t n = static_cast<size_t>(run->zerosLeft < count - i ? run->zerosLeft : count - i);
            putOutputRun(&a->output, old + i, n);
            mdStepAfterZeros(&a->state, n, old[i + n - 1]);
            run->zerosLeft -= n;
            i += n;
            continue;
        }
        if (!run->nonZeroNext && mdInZeroRun(&a->state)) {
            uint64_t zeros = mdDecodeZeroRun(&a->decoder, &a->state);
            if (zeros > left - i) {
                return -1;
            }
            run->zerosLeft = zeros;
            run->nonZeroNext = zeros < left - i;
            continue;
        }
        uint8_t byte = 0;
        uint32_t delta = 0;
        unsigned decoded = run->nonZeroNext
                               ? mdDecodeChangedAt(&a->decoder, &a->state, old[i], left - i, &byte, &delta)
                               : mdDecodeDiffAt(&a->decoder, &a->state, old[i], left - i, &byte, &delta);
        run->nonZeroNext = false;
        if (!putDecoded(a, decoded, byte, delta, old, count, i, at)) {
            return -1;
        }
        i += decoded;
    }
    return static_cast<int64_t>(i);
}

// length output bytes, each the source byte from oldStart plus a decoded difference.
bool applyDiffs(mdDeltaApplier* a, uint64_t oldStart, uint64_t length)
{
    uint64_t offset = oldStart;
    uint64_t end = oldStart + length;
    ZeroRun run = {0, false};
    while (offset < end) {
        size_t available = 0;
        const uint8_t* old = a->predicted != nullptr ? predictedAt(a->predicted, offset, end - offset, &available)
                                                     : sourceAt(&a->window, offset, end - offset, &available);
        if (old == nullptr || damaged(*a)) {
            return false;
        }
        size_t count = static_cast<size_t>(end - offset < available ? end - offset : available);
        int64_t done = decodeSome(a, old, count, offset, end - offset, &run);
        if (done < 0) {
            return false;
        }
        offset += static_cast<uint64_t>(done);
    }
    return true;
}

bool applyLiterals(mdDeltaApplier* a, uint64_t length)
{
    for (uint64_t i = 0; i < length; ++i) {
        if (i % kCheckEvery == 0 && damaged(*a)) {
            return false;
        }
        putOutput(&a->output, mdDecodeLiteral(&a->decoder, &a->state));
    }
    return true;
}

// Reads one command and checks it against what is left of the target and the source's bounds;
// *oldPosition moves by its seek.
bool nextCommand(mdDeltaApplier* a, uint64_t remaining, uint64_t* oldPosition, mdCommand* command)
{
    *command = mdDecodeCommand(&a->decoder, &a->state);
    uint64_t diffLength = command->diffLength;
    uint64_t literalLength = command->literalLength;
    if (damaged(*a) || diffLength > remaining || literalLength > remaining - diffLength ||
        diffLength + literalLength == 0) {
        return false;
    }
    uint64_t sourceLength = a->window.length;
    if (command->backwards ? command->distance > *oldPosition : command->distance > sourceLength - *oldPosition) {
        return false;
    }
    *oldPosition = command->backwards ? *oldPosition - command->distance : *oldPosition + command->distance;
    return diffLength <= sourceLength - *oldPosition;
}

mdDeltaStatus decodeAll(mdDeltaApplier* a, uint64_t targetLength)
{
    uint64_t oldPosition = 0;
    while (a->output.written < targetLength) {
        if (a->output.failed) {
            return MD_DELTA_WRITE_FAILED;
        }
        mdCommand command;
        if (!nextCommand(a, targetLength - a->output.written, &oldPosition, &command)) {
            return streamFailure(*a);
        }
        if (!applyDiffs(a, oldPosition, command.diffLength)) {
            return a->window.failed ? MD_DELTA_SOURCE_READ : streamFailure(*a);
        }
        oldPosition += command.diffLength;
        if (!applyLiterals(a, command.literalLength)) {
            return streamFailure(*a);
        }
    }
    if (damaged(*a) || !mdDecoderAtEnd(&a->decoder)) {
        return streamFailure(*a);
    }
    return MD_DELTA_OK;
}

// A version 3 command as it was read: where its differences read the source, and its lengths.
struct ReadCommand {
    uint32_t oldStart;
    uint32_t diffLength;
    uint32_t literalLength;
};

// Reads every command of a version 3 stream into commands (at most MD_PREDICT_MAX_COMMANDS), each
// checked as nextCommand does; *count of them. False for a damaged stream.
bool readCommands(mdDeltaApplier* a, uint64_t targetLength, ReadCommand* commands, uint64_t* count)
{
    uint64_t oldPosition = 0;
    uint64_t covered = 0;
    *count = 0;
    while (covered < targetLength) {
        mdCommand command;
        if (*count == MD_PREDICT_MAX_COMMANDS || !nextCommand(a, targetLength - covered, &oldPosition, &command)) {
            return false;
        }
        commands[(*count)++] = {static_cast<uint32_t>(oldPosition), static_cast<uint32_t>(command.diffLength),
                                static_cast<uint32_t>(command.literalLength)};
        oldPosition += command.diffLength;
        covered += command.diffLength + command.literalLength;
    }
    return true;
}

// The map from the commands' matches: where each piece of the source went.
bool mapCommands(mdPredictedRead* r, const ReadCommand* commands, uint64_t count)
{
    mdHeapArray<mdMatchSpan> spans = mdAllocArray<mdMatchSpan>(static_cast<size_t>(count));
    if (!spans) {
        return false;
    }
    uint64_t spanCount = 0;
    uint64_t newAt = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (commands[i].diffLength > 0) {
            spans[spanCount++] = {commands[i].oldStart, commands[i].diffLength, static_cast<uint32_t>(newAt)};
        }
        newAt += uint64_t{commands[i].diffLength} + commands[i].literalLength;
    }
    return mdPredictorMap(&r->predictor, spans.get(), spanCount);
}

// The source whole in r, and its references; MD_DELTA_OK, or why not.
mdDeltaStatus readPredictedSource(const mdDeltaSource& source, uint64_t length, mdPredictedRead* r)
{
    r->source = mdAllocArray<uint8_t>(static_cast<size_t>(length));
    if (!r->source) {
        return MD_DELTA_NO_MEMORY;
    }
    bool failed = false;
    if (source.readAt(source.context, 0, r->source.get(), static_cast<size_t>(length), &failed) != length) {
        return MD_DELTA_SOURCE_READ;
    }
    bool noMemory = false;
    mdPredictorStart(&r->predictor, r->source.get(), length, &noMemory);
    return noMemory ? MD_DELTA_NO_MEMORY : MD_DELTA_OK;
}

// The lessons of the match's target bytes [at, at + n) that the output holds in bytes, with the
// bytes before them (those still in bytes, then the tail).
void teach(mdPredictedRead* r, const uint8_t* bytes, uint64_t bufferAt, uint64_t at, size_t n)
{
    mdTargetPiece piece = {bytes + (at - bufferAt), at, n, {}, 0};
    size_t inBuffer = static_cast<size_t>(at - bufferAt < 8 ? at - bufferAt : 8);
    size_t fromTail = 8 - inBuffer < r->tailCount ? 8 - inBuffer : r->tailCount;
    std::memcpy(piece.before, r->tail + (r->tailCount - fromTail), fromTail);
    std::memcpy(piece.before + fromTail, bytes + (at - bufferAt - inBuffer), inBuffer);
    piece.beforeCount = fromTail + inBuffer;
    mdPredictorLessons(r->predictor, r->oldStart, r->length, r->newStart, piece, &r->lessons[0]);
}

// The match's bytes in the output buffer that have given no lessons yet, up to end.
void teachUpTo(mdPredictedRead* r, const uint8_t* bytes, uint64_t bufferAt, uint64_t end)
{
    uint64_t from = r->taughtUpTo > bufferAt ? r->taughtUpTo : bufferAt;
    uint64_t matchEnd = r->newStart + r->length;
    end = end < matchEnd ? end : matchEnd;
    if (end > from) {
        teach(r, bytes, bufferAt, from, static_cast<size_t>(end - from));
        r->taughtUpTo = end;
    }
}

// The output's bytes about to be written: their lessons first, and the last of them kept.
void beforeFlush(void* context, const uint8_t* bytes, uint64_t at, size_t n)
{
    auto* r = static_cast<mdPredictedRead*>(context);
    teachUpTo(r, bytes, at, at + n);
    size_t keep = n < 8 ? n : 8;
    size_t old = r->tailCount + keep > 8 ? 8 - keep : r->tailCount;
    std::memmove(r->tail, r->tail + (r->tailCount - old), old);
    std::memcpy(r->tail + old, bytes + (n - keep), keep);
    r->tailCount = old + keep;
}

// A version 3 stream: every command, then each one's bytes, the source read with its references
// moved inside each match.
mdDeltaStatus decodePredicted(mdDeltaApplier* a, const mdDeltaSource& source, uint64_t targetLength)
{
    uint64_t sourceLength = a->window.length;
    if (sourceLength > MD_PREDICT_MAX_SIZE || targetLength > MD_PREDICT_MAX_SIZE) {
        return MD_DELTA_CORRUPT;  // no maker writes version 3 for such files
    }
    mdPredictedRead read = {};
    read.bytes = mdAllocArray<uint8_t>(kPredictedChunk);
    read.lessons = mdAllocArray<mdLessonList>(1);
    // A command puts out one byte at least: no more of them than the target has bytes.
    uint64_t most = targetLength < MD_PREDICT_MAX_COMMANDS ? targetLength : MD_PREDICT_MAX_COMMANDS;
    mdHeapArray<ReadCommand> commands = mdAllocArray<ReadCommand>(static_cast<size_t>(most));
    if (!read.bytes || !read.lessons || !commands) {
        return MD_DELTA_NO_MEMORY;
    }
    mdDeltaStatus status = readPredictedSource(source, sourceLength, &read);
    if (status != MD_DELTA_OK) {
        return status;
    }
    uint64_t count = 0;
    if (!readCommands(a, targetLength, commands.get(), &count)) {
        return streamFailure(*a);
    }
    if (!mapCommands(&read, commands.get(), count)) {
        return MD_DELTA_NO_MEMORY;
    }
    a->predicted = &read;
    bool learning = read.predictor.referenceCount > 0;
    if (learning) {
        a->output.beforeFlush = beforeFlush;
        a->output.flushContext = &read;
    }
    for (uint64_t i = 0; i < count && status == MD_DELTA_OK; ++i) {
        const ReadCommand& c = commands[i];
        read.oldStart = c.oldStart;
        read.length = c.diffLength;
        read.newStart = a->output.written;
        read.taughtUpTo = read.newStart;
        read.lessons[0].count = 0;
        if (a->output.failed) {
            status = MD_DELTA_WRITE_FAILED;
        } else if (!applyDiffs(a, c.oldStart, c.diffLength)) {
            status = streamFailure(*a);
        } else {
            if (learning) {
                mdDeltaOutputBuffer* o = &a->output;
                teachUpTo(&read, o->bytes, o->written - o->used, o->written);
                mdPredictorLearn(&read.predictor, read.lessons[0]);
            }
            if (!applyLiterals(a, c.literalLength)) {
                status = streamFailure(*a);
            }
        }
    }
    a->output.beforeFlush = nullptr;
    a->predicted = nullptr;
    if (status == MD_DELTA_OK && (damaged(*a) || !mdDecoderAtEnd(&a->decoder))) {
        status = streamFailure(*a);
    }
    return status;
}

// Puts the work area in its starting state for one application.
void startApplier(mdDeltaApplier* a, const mdDeltaSource& source, const mdDeltaInput& patch,
                  const mdDeltaOutput& output, const mdDeltaHeader& header)
{
    // Cleared only after use: zeroed storage is the starting state, and the models' pages that a
    // patch never uses are never touched.
    if (a->stateUsed) {
        std::memset(&a->state, 0, sizeof a->state);
    }
    a->stateUsed = true;
    mdCoderBegin(&a->state, header.version);
    a->window.source = source;
    a->window.length = header.sourceLength;
    a->window.failed = false;
    std::memset(a->window.tags, 0, sizeof a->window.tags);
    a->output.output = output;
    a->output.failed = false;
    a->output.written = 0;
    a->output.used = 0;
    a->output.beforeFlush = nullptr;
    mdSha256Init(&a->output.hash);
    mdDecoderStart(&a->decoder, patch);
}

}  // namespace

mdDeltaStatus mdDeltaCheckSource(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaHeader& header)
{
    uint64_t size = 0;
    mdStreamAccess access = source.access(source.context, &size);
    if (access == MD_ACCESS_ONCE) {
        return MD_DELTA_SOURCE_NOT_SEEKABLE;
    }
    // A file of another length is refused before a byte of it is read.
    if (access == MD_ACCESS_SIZED && size != header.sourceLength) {
        return MD_DELTA_SOURCE_MISMATCH;
    }
    // One byte past the header's length at most: a longer source, or an endless device, is told
    // as soon as it passes the length.
    // The window's pages, one buffer here: the applier starts with none of them filled.
    uint8_t* buffer = &work->window.bytes[0][0];
    mdSha256 hash;
    mdSha256Init(&hash);
    uint64_t offset = 0;
    uint64_t left = header.sourceLength + 1;
    size_t got = 0;
    do {
        size_t want = left < sizeof work->window.bytes ? static_cast<size_t>(left) : sizeof work->window.bytes;
        bool failed = false;
        got = source.readAt(source.context, offset, buffer, want, &failed);
        if (failed) {
            return MD_DELTA_SOURCE_READ;
        }
        mdSha256Update(&hash, buffer, got);
        offset += got;
        left -= got;
    } while (got > 0 && left > 0);
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Final(&hash, digest);
    bool same = hash.length == header.sourceLength && std::memcmp(digest, header.sourceHash, MD_SHA256_SIZE) == 0;
    return same ? MD_DELTA_OK : MD_DELTA_SOURCE_MISMATCH;
}

mdDeltaStatus mdDeltaApply(mdDeltaApplier* work, const mdDeltaSource& source, const mdDeltaInput& patch,
                           const mdDeltaOutput& output, const mdDeltaHeader& header)
{
    startApplier(work, source, patch, output, header);
    mdDeltaStatus status = header.version >= MD_DELTA_VERSION_3 ? decodePredicted(work, source, header.targetLength)
                                                                 : decodeAll(work, header.targetLength);
    flushOutput(&work->output);
    if (status != MD_DELTA_OK) {
        return status;
    }
    if (work->output.failed) {
        return MD_DELTA_WRITE_FAILED;
    }
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Final(&work->output.hash, digest);
    bool same = work->output.written == header.targetLength &&
                std::memcmp(digest, header.targetHash, MD_SHA256_SIZE) == 0;
    return same ? MD_DELTA_OK : MD_DELTA_CORRUPT;
}
