// The range coder's byte handling and the number model, shared by the maker and the applier.
#include "delta/rangecoder.h"

#include <cstring>

namespace {

// Hands the buffered bytes to the output; a short write is kept as the encoder's failure.
void flushBuffer(mdRangeEncoder* e)
{
    if (e->used > 0 && !e->out.write(e->out.context, e->buffer, e->used)) {
        e->failed = true;
    }
    e->used = 0;
}

void putByte(mdRangeEncoder* e, uint8_t byte)
{
    if (e->used == sizeof e->buffer) {
        flushBuffer(e);
    }
    e->buffer[e->used++] = byte;
    ++e->written;
}

}  // namespace

void mdEncoderStart(mdRangeEncoder* e, const mdDeltaOutput& out)
{
    e->out = out;
    e->failed = false;
    e->low = 0;
    e->range = 0xFFFFFFFFu;
    e->cache = 0;
    e->cacheSize = 1;
    e->written = 0;
    e->used = 0;
}

// A carry from low may still reach bytes already decided, so a run of 0xFF bytes waits in
// cacheSize until the carry is known.
void mdEncoderShiftLow(mdRangeEncoder* e)
{
    if (static_cast<uint32_t>(e->low) < 0xFF000000u || (e->low >> 32) != 0) {
        uint8_t carry = static_cast<uint8_t>(e->low >> 32);
        uint8_t pending = e->cache;
        do {
            putByte(e, static_cast<uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--e->cacheSize != 0);
        e->cache = static_cast<uint8_t>(e->low >> 24);
    }
    ++e->cacheSize;
    e->low = (e->low & 0x00FFFFFFu) << 8;
}

bool mdEncoderFinish(mdRangeEncoder* e)
{
    for (int i = 0; i < 5; ++i) {
        mdEncoderShiftLow(e);
    }
    flushBuffer(e);
    return !e->failed;
}

void mdDecoderStart(mdRangeDecoder* d, const mdDeltaInput& in)
{
    d->in = in;
    d->readError = false;
    d->pastEnd = 0;
    d->next = 0;
    d->filled = 0;
    d->range = 0xFFFFFFFFu;
    d->firstByte = mdDecoderByte(d);
    d->code = 0;
    for (int i = 0; i < 4; ++i) {
        d->code = d->code << 8 | mdDecoderByte(d);
    }
}

uint8_t mdDecoderRefill(mdRangeDecoder* d)
{
    bool failed = false;
    d->next = 0;
    d->filled = d->readError ? 0 : d->in.read(d->in.context, d->buffer, sizeof d->buffer, &failed);
    if (d->filled == 0) {
        if (failed) {
            d->readError = true;
        }
        ++d->pastEnd;
        return 0;
    }
    return d->buffer[d->next++];
}

bool mdDecoderAtEnd(mdRangeDecoder* d)
{
    // The encoder begins with a 0 byte and ends with the exact low end of its range: a whole
    // stream leaves the code at 0. So a change to the first or the last bytes is told even where
    // it would not change a decision.
    if (d->firstByte != 0 || d->code != 0) {
        return false;
    }
    if (d->next < d->filled || d->pastEnd > 0) {
        return d->next >= d->filled;
    }
    uint8_t probe;
    bool failed = false;
    return d->in.read(d->in.context, &probe, 1, &failed) == 0 && !failed;
}

void mdModelReset(mdDeltaModel* model)
{
    std::memset(model, 0, sizeof *model);
}

void mdEncodeNumber(mdRangeEncoder* e, mdDeltaModel* m, mdNumberField field, uint64_t value)
{
    unsigned bits = 0;
    while (bits < 64 && (value >> bits) != 0) {
        ++bits;
    }
    unsigned node = 1;
    for (int i = 6; i >= 0; --i) {
        int bit = (bits >> i) & 1;
        mdEncodeBit(e, &m->lengthTree[field][node], bit);
        node = node << 1 | bit;
    }
    for (int i = static_cast<int>(bits) - 2; i >= 0; --i) {
        mdEncodeBit(e, &m->numberBits[field][bits][i], static_cast<int>((value >> i) & 1));
    }
}

uint64_t mdDecodeNumber(mdRangeDecoder* d, mdDeltaModel* m, mdNumberField field)
{
    unsigned node = 1;
    while (node < 128) {
        node = node << 1 | mdDecodeBit(d, &m->lengthTree[field][node]);
    }
    unsigned bits = node - 128;
    if (bits == 0) {
        return 0;
    }
    if (bits > 64) {
        bits = 64;  // a corrupt length: the number is then only some 64-bit value, checked by its user
    }
    uint64_t value = 1;
    for (int i = static_cast<int>(bits) - 2; i >= 0; --i) {
        value = value << 1 | static_cast<uint64_t>(mdDecodeBit(d, &m->numberBits[field][bits][i]));
    }
    return value;
}
