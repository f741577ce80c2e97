// The applier of compact patches: the source checked first, then the stream decoded command by
// command into the output, the source read by random access through a window. Every length and
// seek is checked against the header's sizes before it is used, so a damaged or hostile stream
// ends as corrupt, in fixed memory.
#include "delta/delta.h"

#include "delta/deltaos.h"
#include "delta/rangecoder.h"

#include <cstring>

namespace {

// A stream read past its end by more than this is damaged (a whole stream is read exactly).
constexpr uint64_t kMaxPastEnd = 0;
// The decoder checks for a damaged stream at least once per this many bytes of output.
constexpr size_t kCheckEvery = 1 << 16;

// The source, read through a window that follows the commands' positions.
struct SourceWindow {
    FILE* file;
    uint64_t length;
    uint64_t start;  // source offset of window[0]
    size_t filled;
    bool failed;
    uint8_t window[1 << 18];
};

// The output, buffered and hashed on its way out.
struct OutputBuffer {
    FILE* file;
    bool failed;
    uint64_t written;
    mdSha256 hash;
    size_t used;
    uint8_t buffer[1 << 18];
};

// Everything of one application; static, as it is large and one patch is applied at a time.
struct Applier {
    mdRangeDecoder decoder;
    mdDeltaModel* model;
    SourceWindow source;
    OutputBuffer output;
    unsigned history;
    uint8_t lastDiff;
    uint8_t lastOut;
};

Applier g_applier;

// Makes the window hold the source byte at offset; false when it cannot be read.
bool loadWindow(SourceWindow* s, uint64_t offset)
{
    if (offset >= s->start && offset - s->start < s->filled) {
        return true;
    }
    uint64_t rest = s->length - offset;
    size_t want = rest < sizeof s->window ? static_cast<size_t>(rest) : sizeof s->window;
    s->start = offset;
    s->filled = 0;
    if (!mdDeltaSeek(s->file, offset)) {
        s->failed = true;
        return false;
    }
    s->filled = std::fread(s->window, 1, want, s->file);
    if (s->filled != want) {
        s->failed = true;  // shorter than its checked length: read error or a file changed meanwhile
        return false;
    }
    return true;
}

void flushOutput(OutputBuffer* o)
{
    mdSha256Update(&o->hash, o->buffer, o->used);
    if (!o->failed && std::fwrite(o->buffer, 1, o->used, o->file) != o->used) {
        o->failed = true;
    }
    o->used = 0;
}

inline void putOutput(OutputBuffer* o, uint8_t byte)
{
    if (o->used == sizeof o->buffer) {
        flushOutput(o);
    }
    o->buffer[o->used++] = byte;
    ++o->written;
}

bool damaged(const Applier& a)
{
    return a.decoder.pastEnd > kMaxPastEnd || a.decoder.readError;
}

// length output bytes, each the source byte from oldStart plus a decoded difference.
bool applyDiffs(Applier* a, uint64_t oldStart, uint64_t length)
{
    uint64_t offset = oldStart;
    uint64_t end = oldStart + length;
    while (offset < end) {
        if (!loadWindow(&a->source, offset) || damaged(*a)) {
            return false;
        }
        size_t at = static_cast<size_t>(offset - a->source.start);
        uint64_t inWindow = a->source.filled - at;
        size_t count = static_cast<size_t>(end - offset < inWindow ? end - offset : inWindow);
        if (count > kCheckEvery) {
            count = kCheckEvery;
        }
        const uint8_t* old = a->source.window + at;
        for (size_t i = 0; i < count; ++i) {
            uint8_t diff = 0;
            if (mdDecodeBit(&a->decoder, &a->model->diffIsZero[a->history][old[i]]) != 0) {
                diff = static_cast<uint8_t>(mdDecodeTreeByte(&a->decoder, a->model->diffTree[a->lastDiff]));
            }
            a->history = ((a->history << 1) | (diff != 0 ? 1u : 0u)) & 15u;
            a->lastDiff = diff;
            a->lastOut = static_cast<uint8_t>(old[i] + diff);
            putOutput(&a->output, a->lastOut);
        }
        offset += count;
    }
    return true;
}

bool applyLiterals(Applier* a, uint64_t length)
{
    for (uint64_t i = 0; i < length; ++i) {
        if (i % kCheckEvery == 0 && damaged(*a)) {
            return false;
        }
        a->lastOut = static_cast<uint8_t>(mdDecodeTreeByte(&a->decoder, a->model->literalTree[a->lastOut]));
        putOutput(&a->output, a->lastOut);
    }
    return true;
}

// Reads one command and checks it against what is left of the target and the source's bounds.
bool nextCommand(Applier* a, uint64_t remaining, uint64_t* oldPosition, uint64_t* diffLength, uint64_t* extraLength)
{
    *diffLength = mdDecodeNumber(&a->decoder, a->model, MD_FIELD_DIFF_LENGTH);
    *extraLength = mdDecodeNumber(&a->decoder, a->model, MD_FIELD_EXTRA_LENGTH);
    uint64_t zigzag = mdDecodeNumber(&a->decoder, a->model, MD_FIELD_SEEK);
    if (damaged(*a) || *diffLength > remaining || *extraLength > remaining - *diffLength ||
        *diffLength + *extraLength == 0) {
        return false;
    }
    uint64_t distance = (zigzag >> 1) + (zigzag & 1);  // |seek|, computed without overflow
    uint64_t sourceLength = a->source.length;
    if ((zigzag & 1) != 0 ? distance > *oldPosition : distance > sourceLength - *oldPosition) {
        return false;
    }
    *oldPosition = (zigzag & 1) != 0 ? *oldPosition - distance : *oldPosition + distance;
    return *diffLength <= sourceLength - *oldPosition;
}

mdDeltaStatus decodeAll(Applier* a, uint64_t targetLength)
{
    uint64_t oldPosition = 0;
    while (a->output.written < targetLength) {
        if (a->output.failed) {
            return MD_DELTA_WRITE_FAILED;
        }
        uint64_t diffLength = 0;
        uint64_t extraLength = 0;
        if (!nextCommand(a, targetLength - a->output.written, &oldPosition, &diffLength, &extraLength)) {
            return a->decoder.readError ? MD_DELTA_PATCH_READ : MD_DELTA_CORRUPT;
        }
        if (!applyDiffs(a, oldPosition, diffLength)) {
            if (a->source.failed) {
                return MD_DELTA_SOURCE_READ;
            }
            return a->decoder.readError ? MD_DELTA_PATCH_READ : MD_DELTA_CORRUPT;
        }
        oldPosition += diffLength;
        if (!applyLiterals(a, extraLength)) {
            return a->decoder.readError ? MD_DELTA_PATCH_READ : MD_DELTA_CORRUPT;
        }
    }
    if (damaged(*a) || !mdDecoderAtEnd(&a->decoder)) {
        return a->decoder.readError ? MD_DELTA_PATCH_READ : MD_DELTA_CORRUPT;
    }
    return MD_DELTA_OK;
}

}  // namespace

mdDeltaStatus mdDeltaCheckSource(FILE* source, const mdDeltaHeader& header)
{
    uint64_t size = 0;
    mdStreamAccess access = mdDeltaStreamAccess(source, &size);
    if (access == MD_ACCESS_ONCE) {
        return MD_DELTA_SOURCE_NOT_SEEKABLE;
    }
    // A file of another length is refused before a byte of it is read.
    if (access == MD_ACCESS_SIZED && size != header.sourceLength) {
        return MD_DELTA_SOURCE_MISMATCH;
    }
    if (!mdDeltaSeek(source, 0)) {
        return MD_DELTA_SOURCE_READ;
    }
    // One byte past the header's length at most: a longer source, or an endless device, is told
    // as soon as it passes the length.
    SourceWindow* buffer = &g_applier.source;
    mdSha256 hash;
    mdSha256Init(&hash);
    uint64_t left = header.sourceLength + 1;
    size_t got = 0;
    do {
        size_t want = left < sizeof buffer->window ? static_cast<size_t>(left) : sizeof buffer->window;
        got = std::fread(buffer->window, 1, want, source);
        mdSha256Update(&hash, buffer->window, got);
        left -= got;
    } while (got > 0 && left > 0);
    if (std::ferror(source) != 0) {
        return MD_DELTA_SOURCE_READ;
    }
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Final(&hash, digest);
    bool same = hash.length == header.sourceLength && std::memcmp(digest, header.sourceHash, MD_SHA256_SIZE) == 0;
    return same ? MD_DELTA_OK : MD_DELTA_SOURCE_MISMATCH;
}

mdDeltaStatus mdDeltaApply(FILE* source, FILE* patch, FILE* output, const mdDeltaHeader& header)
{
    Applier* a = &g_applier;
    a->model = mdFreshModel();
    a->history = 0;
    a->lastDiff = 0;
    a->lastOut = 0;
    a->source.file = source;
    a->source.length = header.sourceLength;
    a->source.start = 0;
    a->source.filled = 0;
    a->source.failed = false;
    a->output.file = output;
    a->output.failed = false;
    a->output.written = 0;
    a->output.used = 0;
    mdSha256Init(&a->output.hash);
    mdDecoderStart(&a->decoder, patch);

    mdDeltaStatus status = decodeAll(a, header.targetLength);
    flushOutput(&a->output);
    if (status != MD_DELTA_OK) {
        return status;
    }
    if (a->output.failed) {
        return MD_DELTA_WRITE_FAILED;
    }
    uint8_t digest[MD_SHA256_SIZE];
    mdSha256Final(&a->output.hash, digest);
    bool same = a->output.written == header.targetLength &&
                std::memcmp(digest, header.targetHash, MD_SHA256_SIZE) == 0;
    return same ? MD_DELTA_OK : MD_DELTA_CORRUPT;
}
