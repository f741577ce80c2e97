// Where the bytes of a compact patch go: the patch is decoded against its source, and each byte of
// the stream is put down to the item whose decoding read it (a command's numbers, a byte inside a
// match, a literal). The target's bytes are told apart by whether they lie in a reference field
// of the new file (a branch, a RIP-relative operand or a relocated pointer, as src/delta/exe.h
// lists them) or not, so that the share of the references, the differences and the literals can
// be read off; with a list of the new file's sections (lines "NAME OFFSET SIZE", numbers in
// hexadecimal, as readelf -SW gives them), also section by section. A benchmark tool, not part of
// the program: usage OLD NEW PATCH [SECTIONS].
#include "delta/delta.h"
#include "delta/exe.h"
#include "delta/predict.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool readWhole(const char* path, std::vector<uint8_t>* bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + n);
    }
    bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The patch's stream, read from memory; delivered counts what the decoder has been handed.
struct StreamInput {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

size_t readStream(void* context, uint8_t* out, size_t size, bool*)
{
    auto* in = static_cast<StreamInput*>(context);
    size_t n = std::min(size, in->bytes->size() - in->at);
    std::memcpy(out, in->bytes->data() + in->at, n);
    in->at += n;
    return n;
}

// The stream's bytes the decoder has used so far.
uint64_t usedOf(const mdRangeDecoder& d, const StreamInput& in)
{
    return in.at - (d.filled - d.next);
}

// The reference fields of the new file, one flag a byte.
std::vector<bool> referenceBytes(const std::vector<uint8_t>& file, uint64_t* fields)
{
    std::vector<bool> inField(file.size(), false);
    *fields = 0;
    static mdExeImage image;
    if (!mdExeRead(file.data(), file.size(), &image)) {
        return inField;
    }
    std::vector<mdExeReference> items(file.size() / 4 + 1);
    mdExeReferenceList list = {items.data(), items.size(), 0, false, 0, false};
    mdExeListReferences(file.data(), file.size(), image, &list);
    for (uint64_t i = 0; i < list.count; ++i) {
        const mdExeReference& r = items[i];
        for (uint32_t k = 0; k < mdExeRefWidth(r.kind) && r.location + k < file.size(); ++k) {
            inField[r.location + k] = true;
        }
    }
    *fields = list.count;
    return inField;
}

enum Item { COMMANDS, ZERO_RUNS, DIFF_ZERO, DIFF_CHANGED, DIFF_ZERO_IN_REF, DIFF_CHANGED_IN_REF, LITERAL, LITERAL_IN_REF, ITEMS };
const char* const kItemNames[ITEMS] = {
    "command numbers",
    "runs of unchanged bytes in matches, by their counts (versions 2 and 3)",
    "bytes in matches, unchanged",
    "bytes in matches, changed (version 3: from the source with its references moved)",
    "bytes in matches, unchanged, in reference fields",
    "bytes in matches, changed, in reference fields",
    "literal bytes",
    "literal bytes in reference fields",
};

struct Tally {
    uint64_t streamBytes[ITEMS];
    uint64_t count[ITEMS];
};

// The new file's sections as the caller named them, and what each cost.
struct Section {
    std::string name;
    uint64_t offset;
    uint64_t size;
    uint64_t streamBytes;
    uint64_t changed;  // target bytes that are not the source's byte at their place (literals included)
};

std::vector<Section> readSections(const char* path)
{
    std::vector<Section> sections;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) {
        return sections;
    }
    char name[256];
    unsigned long long offset = 0, size = 0;
    while (std::fscanf(f, "%255s %llx %llx", name, &offset, &size) == 3) {
        sections.push_back({name, offset, size, 0, 0});
    }
    std::fclose(f);
    return sections;
}

// The section that holds the new file's byte at, or the last entry (everything else).
Section* sectionOf(std::vector<Section>* sections, uint64_t at)
{
    for (size_t i = 0; i + 1 < sections->size(); ++i) {
        Section& s = (*sections)[i];
        if (at >= s.offset && at - s.offset < s.size) {
            return &s;
        }
    }
    return &sections->back();
}

void print(const Tally& t, uint64_t patchBytes, uint64_t fields, uint32_t version)
{
    std::printf("| part | target bytes or commands | patch bytes | share of the patch |\n|---|---|---|---|\n");
    std::printf("| header (version %u) | | %u | %.1f %% |\n", version, static_cast<unsigned>(MD_DELTA_HEADER_SIZE),
                100.0 * MD_DELTA_HEADER_SIZE / static_cast<double>(patchBytes));
    for (int i = 0; i < ITEMS; ++i) {
        std::printf("| %s | %llu | %llu | %.1f %% |\n", kItemNames[i], static_cast<unsigned long long>(t.count[i]),
                    static_cast<unsigned long long>(t.streamBytes[i]),
                    100.0 * static_cast<double>(t.streamBytes[i]) / static_cast<double>(patchBytes));
    }
    std::printf("\nreference fields in the new file: %llu\n", static_cast<unsigned long long>(fields));
}

void printSections(const std::vector<Section>& sections, uint64_t patchBytes)
{
    std::printf("\n| section of the new file | bytes | changed bytes | patch bytes | share of the patch |\n"
                "|---|---|---|---|---|\n");
    for (const Section& s : sections) {
        if (s.streamBytes == 0 && s.changed == 0) {
            continue;
        }
        std::printf("| %s | %llu | %llu | %llu | %.1f %% |\n", s.name.c_str(), static_cast<unsigned long long>(s.size),
                    static_cast<unsigned long long>(s.changed), static_cast<unsigned long long>(s.streamBytes),
                    100.0 * static_cast<double>(s.streamBytes) / static_cast<double>(patchBytes));
    }
}

// The decoder's place in the patch and the files.
struct Decoding {
    mdRangeDecoder decoder;
    mdCoderState state;
    StreamInput in;
    uint64_t out;  // target bytes decoded
    Tally* t;
    std::vector<Section>* sections;
    const std::vector<bool>* inField;
};

bool readCommand(Decoding* d, const std::vector<uint8_t>& oldBytes, uint64_t targetLeft, uint64_t* oldAt,
                 mdCommand* c)
{
    uint64_t before = usedOf(d->decoder, d->in);
    *c = mdDecodeCommand(&d->decoder, &d->state);
    d->t->streamBytes[COMMANDS] += usedOf(d->decoder, d->in) - before;
    ++d->t->count[COMMANDS];
    *oldAt = c->backwards ? *oldAt - c->distance : *oldAt + c->distance;
    if (c->diffLength + c->literalLength == 0 || c->diffLength + c->literalLength > targetLeft ||
        *oldAt + c->diffLength > oldBytes.size()) {
        std::fprintf(stderr, "damaged stream\n");
        return false;
    }
    return true;
}

// A command's bytes: its differences over source (the bytes it reads, diffLength of them), then
// its literals.
bool decodeBytes(Decoding* d, const uint8_t* source, const mdCommand& c)
{
    Tally* t = d->t;
    bool changedNext = false;  // a run ended before the command did
    for (uint64_t i = 0; i < c.diffLength;) {
        const uint8_t* old = source + i;
        uint64_t left = c.diffLength - i;
        uint64_t before = usedOf(d->decoder, d->in);
        if (!changedNext && mdInZeroRun(&d->state)) {
            uint64_t zeros = mdDecodeZeroRun(&d->decoder, &d->state);
            if (zeros > left) {
                std::fprintf(stderr, "damaged stream\n");
                return false;
            }
            t->streamBytes[ZERO_RUNS] += usedOf(d->decoder, d->in) - before;
            t->count[ZERO_RUNS] += zeros;
            sectionOf(d->sections, d->out)->streamBytes += usedOf(d->decoder, d->in) - before;
            if (zeros > 0) {
                mdStepAfterZeros(&d->state, zeros, old[zeros - 1]);
            }
            i += zeros;
            d->out += zeros;
            changedNext = zeros < left;
            continue;
        }
        uint8_t bytes[4];
        uint32_t delta = 0;
        unsigned n = changedNext ? mdDecodeChangedAt(&d->decoder, &d->state, old[0], left, &bytes[0], &delta)
                                 : mdDecodeDiffAt(&d->decoder, &d->state, old[0], left, &bytes[0], &delta);
        changedNext = false;
        if (n == 4) {
            mdStepAfterWord(&d->state, old, delta, bytes);
        }
        uint64_t cost = usedOf(d->decoder, d->in) - before;
        for (unsigned k = 0; k < n; ++k, ++d->out) {
            bool changed = bytes[k] != old[k];
            Item item = (*d->inField)[d->out] ? (changed ? DIFF_CHANGED_IN_REF : DIFF_ZERO_IN_REF)
                                              : (changed ? DIFF_CHANGED : DIFF_ZERO);
            uint64_t share = k == 0 ? cost : 0;  // a field's cost goes to its first byte
            t->streamBytes[item] += share;
            ++t->count[item];
            Section* section = sectionOf(d->sections, d->out);
            section->streamBytes += share;
            section->changed += changed ? 1 : 0;
        }
        i += n;
    }
    for (uint64_t i = 0; i < c.literalLength; ++i, ++d->out) {
        uint64_t before = usedOf(d->decoder, d->in);
        mdDecodeLiteral(&d->decoder, &d->state);
        Item item = (*d->inField)[d->out] ? LITERAL_IN_REF : LITERAL;
        t->streamBytes[item] += usedOf(d->decoder, d->in) - before;
        ++t->count[item];
        Section* section = sectionOf(d->sections, d->out);
        section->streamBytes += usedOf(d->decoder, d->in) - before;
        ++section->changed;
    }
    return true;
}

// Version 3: every command first, then each one's bytes over the source with its references
// moved as the applier reads it. The commands' numbers are put down to the first section.
int decodePredicted(Decoding* d, const std::vector<uint8_t>& oldBytes, const std::vector<uint8_t>& newBytes)
{
    std::vector<mdCommand> commands;
    std::vector<uint64_t> starts;
    std::vector<mdMatchSpan> spans;
    uint64_t oldAt = 0;
    uint64_t targetLength = newBytes.size();
    for (uint64_t covered = 0; covered < targetLength;) {
        mdCommand c;
        if (!readCommand(d, oldBytes, targetLength - covered, &oldAt, &c)) {
            return 2;
        }
        if (c.diffLength > 0) {
            spans.push_back({static_cast<uint32_t>(oldAt), static_cast<uint32_t>(c.diffLength),
                             static_cast<uint32_t>(covered)});
        }
        commands.push_back(c);
        starts.push_back(oldAt);
        oldAt += c.diffLength;
        covered += c.diffLength + c.literalLength;
    }
    sectionOf(d->sections, 0)->streamBytes += d->t->streamBytes[COMMANDS];
    static mdPredictor predictor;
    bool noMemory = false;
    mdPredictorStart(&predictor, oldBytes.data(), oldBytes.size(), &noMemory);
    mdPredictorMap(&predictor, spans.data(), spans.size());
    std::vector<uint8_t> source;
    for (size_t k = 0; k < commands.size(); ++k) {
        const mdCommand& c = commands[k];
        source.assign(oldBytes.begin() + static_cast<int64_t>(starts[k]),
                      oldBytes.begin() + static_cast<int64_t>(starts[k] + c.diffLength));
        uint64_t newStart = d->out;
        if (predictor.referenceCount > 0) {
            mdPredictBytes(predictor, starts[k], c.diffLength, newStart, starts[k], source.data(), source.size());
        }
        if (!decodeBytes(d, source.data(), c)) {
            return 2;
        }
        if (predictor.referenceCount > 0) {
            // What the match teaches is learnt before the next one, as the applier learns it.
            static mdLessonList lessons;
            lessons.count = 0;
            const mdTargetPiece piece = {newBytes.data() + newStart, newStart, c.diffLength, {}, 0};
            mdPredictorLessons(predictor, starts[k], c.diffLength, newStart, piece, &lessons);
            mdPredictorLearn(&predictor, lessons);
        }
    }
    return 0;
}

int decodeAll(const std::vector<uint8_t>& oldBytes, const std::vector<uint8_t>& newBytes,
              const std::vector<uint8_t>& patch, const std::vector<bool>& inField, Tally* t, uint32_t* version,
              std::vector<Section>* sections)
{
    mdDeltaHeader header;
    if (mdDeltaParseHeader(patch.data(), patch.size(), &header) != MD_HEADER_VALID ||
        header.sourceLength != oldBytes.size() || header.targetLength != newBytes.size()) {
        std::fprintf(stderr, "not a compact patch of these files\n");
        return 2;
    }
    *version = header.version;
    static Decoding d;
    d.in = {&patch, MD_DELTA_HEADER_SIZE};
    d.t = t;
    d.sections = sections;
    d.inField = &inField;
    mdDecoderStart(&d.decoder, {&d.in, readStream});
    mdCoderBegin(&d.state, header.version);
    if (header.version >= MD_DELTA_VERSION_3) {
        return decodePredicted(&d, oldBytes, newBytes);
    }
    uint64_t oldAt = 0;
    while (d.out < newBytes.size()) {
        uint64_t before = t->streamBytes[COMMANDS];
        mdCommand c;
        if (!readCommand(&d, oldBytes, newBytes.size() - d.out, &oldAt, &c)) {
            return 2;
        }
        sectionOf(sections, d.out)->streamBytes += t->streamBytes[COMMANDS] - before;
        if (!decodeBytes(&d, oldBytes.data() + oldAt, c)) {
            return 2;
        }
        oldAt += c.diffLength;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: mdiff_patch_anatomy OLD NEW PATCH [SECTIONS]\n");
        return 2;
    }
    std::vector<uint8_t> oldBytes, newBytes, patch;
    if (!readWhole(argv[1], &oldBytes) || !readWhole(argv[2], &newBytes) || !readWhole(argv[3], &patch)) {
        std::fprintf(stderr, "cannot read the files\n");
        return 2;
    }
    uint64_t fields = 0;
    std::vector<bool> inField = referenceBytes(newBytes, &fields);
    Tally tally = {};
    uint32_t version = 0;
    std::vector<Section> sections = argc == 5 ? readSections(argv[4]) : std::vector<Section>();
    sections.push_back({"(elsewhere)", 0, 0, 0, 0});
    int status = decodeAll(oldBytes, newBytes, patch, inField, &tally, &version, &sections);
    if (status == 0) {
        print(tally, patch.size(), fields, version);
        if (sections.size() > 1) {
            printSections(sections, patch.size());
        }
    }
    return status;
}
