// The compact patch steps: the files opened, read and reported on as the byte-wise transforms do;
// the format itself is delta/.
#include "engine/compact.h"

#include "delta/delta.h"
#include "delta/deltaos.h"
#include "delta/workers.h"
#include "diag/report.h"
#include "engine/engine.h"
#include "engine/fileopen.h"
#include "engine/fileservice.h"
#include "engine/progressline.h"
#include "engine/transform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>


namespace {

// A whole input in memory, for the suffix-array maker.
struct WholeFile {
    mdHeapArray<uint8_t> bytes;
    size_t size = 0;
};

// The reading of both inputs as one phase of the meter.
struct ReadTally {
    mdMeter* meter;
    uint64_t done;
    uint64_t total;  // both files' sizes, as far as they could be asked
};

// Reads up to size bytes into bytes in steps the meter hears of; the line is erased at the end.
size_t readTold(FILE* stream, uint8_t* bytes, size_t size, ReadTally* tally)
{
    size_t got = 0;
    while (got < size) {
        size_t step = static_cast<size_t>(std::min<uint64_t>(size - got, MD_PROGRESS_STEP));
        size_t read = std::fread(bytes + got, 1, step, stream);
        got += read;
        tally->done += read;
        mdMeterReport(tally->meter, MD_PHASE_READING, tally->done, tally->total);
        if (read < step) {
            break;
        }
    }
    mdMeterClear(tally->meter);
    return got;
}

// Reads an opened input of size bytes whole. MD_OK, failure (reported), or MD_ERR_DELTA_TOO_LARGE
// (logged only) when the memory cannot be had, for the caller to choose the bounded maker.
mdResult readWhole(FILE* stream, const char* path, uint64_t size, mdResult failure, WholeFile* file, ReadTally* tally)
{
    // One byte more than the size asked for: a file that grew meanwhile is noticed.
    file->bytes = mdAllocArray<uint8_t>(static_cast<size_t>(size) + 1);
    if (!file->bytes) {
        MD_LOG(LOG_V, "no memory to hold whole: %s", path);
        return MD_ERR_DELTA_TOO_LARGE;
    }
    file->size = readTold(stream, file->bytes.get(), static_cast<size_t>(size) + 1, tally);
    if (mdReadFailed(stream, path)) {
        return failure;
    }
    if (file->size != size) {
        MD_REPORT(LOG_E, "read error: %s", path);
        return failure;
    }
    return MD_OK;
}

// The old file is read and indexed before the new one is read, so that the index's work space and
// the new file are never in memory together. The meter hears the reading and the sorting; its line
// is erased before anything is reported. MD_ERR_DELTA_TOO_LARGE (logged only) when the memory
// lacks.
mdResult readAndIndex(FILE* oldStream, FILE* newStream, const char* oldPath, const char* newPath, uint64_t oldSize,
                      uint64_t newSize, WholeFile* oldFile, mdHeapArray<int32_t>* index, WholeFile* newFile,
                      mdMeter* meter)
{
    ReadTally tally = {meter, 0, oldSize + newSize};
    const mdDeltaProgress listener = mdMeterListener(meter);
    mdResult result = readWhole(oldStream, oldPath, oldSize, MD_ERR_OLD_OPEN, oldFile, &tally);
    if (result == MD_OK) {
        *index = mdDeltaBuildIndex(oldFile->bytes.get(), oldFile->size, &listener);
        mdMeterClear(meter);
        if (!*index) {
            MD_LOG(LOG_V, "no memory for the suffix array of: %s", oldPath);
            result = MD_ERR_DELTA_TOO_LARGE;
        }
    }
    if (result == MD_OK) {
        result = readWhole(newStream, newPath, newSize, MD_ERR_NEW_OPEN, newFile, &tally);
    }
    return result;
}

// Keeps the system's error of the stream call behind a failed status, at once: the calls that
// follow (closing the output) must not take its place.
void keepStreamError(mdDeltaStatus status)
{
    if (status == MD_DELTA_SOURCE_READ || status == MD_DELTA_PATCH_READ) {
        mdFsKeepStreamError(MD_STREAM_READ);
    } else if (status == MD_DELTA_WRITE_FAILED) {
        mdFsKeepStreamError(MD_STREAM_WRITE);
    }
}

// The applier's result as the workflow's code, reported; a failed system call's reason follows.
mdResult reportApply(mdDeltaStatus status, const char* sourcePath, const char* patchPath)
{
    switch (status) {
    case MD_DELTA_OK:
        return MD_OK;
    case MD_DELTA_SOURCE_READ:
        MD_REPORT(LOG_E, "read error: %s", sourcePath);
        mdLogSystemReason(LOG_E);
        return MD_ERR_SOURCE_OPEN;
    case MD_DELTA_PATCH_READ:
        MD_REPORT(LOG_E, "read error: %s", patchPath);
        mdLogSystemReason(LOG_E);
        return MD_ERR_PATCH_OPEN;
    case MD_DELTA_NO_MEMORY:
        MD_REPORT(LOG_E, "not enough memory to hold the source of this patch: %s", sourcePath);
        return MD_ERR_SOURCE_OPEN;
    case MD_DELTA_SOURCE_NOT_SEEKABLE:
        MD_REPORT(LOG_E, "a compact patch needs a source that can be read again, not a pipe: %s", sourcePath);
        return MD_ERR_SOURCE_OPEN;
    case MD_DELTA_SOURCE_MISMATCH:
        MD_REPORT(LOG_E, "the source is not the file this patch was made from: %s", sourcePath);
        return MD_ERR_SOURCE_MISMATCH;
    case MD_DELTA_WRITE_FAILED:
        MD_REPORT(LOG_E, "write error");
        mdLogSystemReason(LOG_E);
        return MD_ERR_OUTPUT_WRITE;
    default:
        MD_REPORT(LOG_E, "corrupt patch: %s", patchPath);
        return MD_ERR_PATCH_OPEN;
    }
}

// The proof's progress: the source read for its check, then the target written, as one count.
struct ProofTally {
    mdDeltaSource source;
    mdDeltaOutput output;
    mdMeter* meter;
    uint64_t done;
    uint64_t total;
};

size_t readAtTold(void* context, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    auto* tally = static_cast<ProofTally*>(context);
    size_t got = tally->source.readAt(tally->source.context, offset, out, size, failed);
    tally->done += got;
    mdMeterReport(tally->meter, MD_PHASE_PROVING, tally->done, tally->total);
    return got;
}

mdStreamAccess accessOf(void* context, uint64_t* size)
{
    auto* tally = static_cast<ProofTally*>(context);
    return tally->source.access(tally->source.context, size);
}

bool writeTold(void* context, const uint8_t* bytes, size_t size)
{
    auto* tally = static_cast<ProofTally*>(context);
    bool written = tally->output.write(tally->output.context, bytes, size);
    tally->done += size;
    mdMeterReport(tally->meter, MD_PHASE_PROVING, tally->done, tally->total);
    return written;
}

// Source and patch open, header read: checks the source, then writes the temporary file. With a
// meter, the check's reading and the writing are told to it, and its line is erased before
// anything is reported.
mdResult applyOpened(FILE* source, FILE* patch, const mdDeltaHeader& header, const char* sourcePath,
                     const char* patchPath, const char* tempPath, mdMeter* meter)
{
    // The applier's work area (about 1.2 MiB) in static storage: no stack holds it (Windows gives
    // a thread 1 MiB), and no lack of memory can stop an application.
    static mdDeltaApplier work;
    const mdDeltaSource sourceStream = mdDeltaFileSource(source);
    ProofTally tally = {sourceStream, {}, meter, 0, header.sourceLength + header.targetLength};
    const mdDeltaSource toldSource = {&tally, accessOf, readAtTold};
    mdDeltaStatus status = mdDeltaCheckSource(&work, meter != nullptr ? toldSource : sourceStream, header);
    mdMeterClear(meter);
    if (status != MD_DELTA_OK) {
        keepStreamError(status);
        return reportApply(status, sourcePath, patchPath);
    }
    FILE* output = mdOpenFreshForWrite(tempPath, sourcePath, patchPath);
    if (output == nullptr) {
        return MD_ERR_OUTPUT_CREATE;
    }
    tally.output = mdDeltaFileOutput(output);
    tally.done = header.sourceLength;
    const mdDeltaOutput toldOutput = {&tally, writeTold};
    status = mdDeltaApply(&work, sourceStream, mdDeltaFileInput(patch), meter != nullptr ? toldOutput : tally.output,
                          header);
    mdMeterEndPhase(meter);
    keepStreamError(status);
    bool complete = mdFinishWrite(output);
    if (status == MD_DELTA_OK && !complete) {
        status = MD_DELTA_WRITE_FAILED;
    }
    return reportApply(status, sourcePath, patchPath);
}

// A difference file that begins with (nearly) the compact magic: applied when its header is sound,
// refused as corrupt or of a newer format before anything is written.
mdResult rebuildCompact(FILE* source, FILE* patch, mdHeaderVerdict verdict, const mdDeltaHeader& header,
                        const char* sourcePath, const char* patchPath, const char* tempPath, mdMeter* meter)
{
    MD_LOG(LOG_V, "mdApplyCompact('%s', '%s', '%s')", sourcePath, patchPath, tempPath);
    if (verdict == MD_HEADER_NEWER) {
        MD_REPORT(LOG_E, "patch of a newer format (version %lu): %s", static_cast<unsigned long>(header.version),
                  patchPath);
        return MD_ERR_PATCH_OPEN;
    }
    if (verdict != MD_HEADER_VALID) {
        return reportApply(MD_DELTA_CORRUPT, sourcePath, patchPath);
    }
    return applyOpened(source, patch, header, sourcePath, patchPath, tempPath, meter);
}

// The byte-wise step's trace: a rebuild whose difference file could not be opened or read is
// traced as the byte-wise rebuild, as every rebuild was before its kind could be told.
void traceByteWise(const char* sourcePath, const char* diffPath, const char* tempPath)
{
    MD_LOG(LOG_V, "mdMakeUpdate('%s', '%s', '%s')", sourcePath, diffPath, tempPath);
}

// Opens the source, then the difference file, each once; a failure is traced and reported.
mdResult openRebuildInputs(const char* sourcePath, const char* diffPath, const char* tempPath, FILE** source,
                           FILE** diff)
{
    *source = mdOpenQuietlyForRead(sourcePath);
    *diff = *source != nullptr ? mdOpenQuietlyForRead(diffPath) : nullptr;
    if (*diff != nullptr) {
        return MD_OK;
    }
    traceByteWise(sourcePath, diffPath, tempPath);
    if (*source == nullptr) {
        mdReportReadOpenFailed(sourcePath, MD_TRACE_PRESENCE);
        return MD_ERR_SOURCE_OPEN;
    }
    mdReportReadOpenFailed(diffPath, MD_TRACE_PRESENCE);
    std::fclose(*source);
    *source = nullptr;
    return MD_ERR_PATCH_OPEN;
}

// Both inputs open: reads the difference file's first bytes, tells its kind from them, and goes on
// reading the same stream in the step of that kind. A compact application is told to meter.
mdResult rebuildOpened(FILE* source, FILE* diff, const char* sourcePath, const char* diffPath, const char* tempPath,
                       mdPatchExpectation expected, mdMeter* meter)
{
    uint8_t start[MD_DELTA_HEADER_SIZE];
    size_t got = std::fread(start, 1, sizeof start, diff);
    if (got < sizeof start && std::ferror(diff) != 0) {
        traceByteWise(sourcePath, diffPath, tempPath);
        mdReadFailed(diff, diffPath);
        return MD_ERR_PATCH_OPEN;
    }
    mdDeltaHeader header;
    mdHeaderVerdict verdict = mdDeltaParseHeader(start, got, &header);
    if (verdict == MD_HEADER_NONE) {
        traceByteWise(sourcePath, diffPath, tempPath);
        return mdMakeUpdateOpened(source, diff, {start, got}, sourcePath, diffPath, tempPath);
    }
    if (expected == MD_EXPECT_BYTEWISE) {
        // What -update would do with this file is what its proof must show.
        MD_REPORT(LOG_W, "the difference file begins as a compact patch does, and is read as one: %s", diffPath);
    }
    return rebuildCompact(source, diff, verdict, header, sourcePath, diffPath, tempPath, meter);
}

}  // namespace

mdResult mdRebuildFresh(const char* sourcePath, const char* diffPath, const char* tempPath,
                        mdPatchExpectation expected)
{
    FILE* source = nullptr;
    FILE* diff = nullptr;
    mdResult result = openRebuildInputs(sourcePath, diffPath, tempPath, &source, &diff);
    if (result != MD_OK) {
        return result;
    }
    // Only -delta's proof shows how far it has come: -update's console stays as it always was.
    mdMeter meter;
    mdMeter* shown = nullptr;
    if (expected == MD_EXPECT_COMPACT_PROOF) {
        mdMeterStart(&meter);
        shown = &meter;
    }
    result = rebuildOpened(source, diff, sourcePath, diffPath, tempPath, expected, shown);
    mdMeterEndPhase(shown);
    std::fclose(source);
    std::fclose(diff);
    return result;
}

namespace {

// The patch's end: a write that failed, or fell short when it was closed, is reported.
mdResult finishPatch(FILE* patch, mdDeltaStatus status)
{
    bool complete = mdFinishWrite(patch);
    if (status != MD_DELTA_OK || !complete) {
        MD_REPORT(LOG_E, "write error");
        mdLogSystemReason(LOG_E);
        return MD_ERR_DIFF_WRITE;
    }
    return MD_OK;
}

// The format version asked for: MDIFF_DELTA_VERSION's (1, 2 or 3), else the maker's choice.
struct FormatVersion {
    uint32_t version;
    bool asked;
};

FormatVersion formatVersion()
{
    const char* given = std::getenv("MDIFF_DELTA_VERSION");
    if (given != nullptr && given[0] >= '1' && given[0] <= '3' && given[1] == '\0') {
        return {static_cast<uint32_t>(given[0] - '0'), true};
    }
    if (given != nullptr) {
        MD_LOG(LOG_W, "MDIFF_DELTA_VERSION is not 1, 2 or 3, the version is chosen: %s", given);
    }
    return {MD_DELTA_VERSION_CHOOSE, false};
}

// Why the maker wrote the version it did, as the run log says it.
const char* choiceReason(mdVersionChoice why)
{
    switch (why) {
    case MD_CHOSEN_ASKED:
        return "asked for by MDIFF_DELTA_VERSION";
    case MD_CHOSEN_SHORTER:
        return "the source's references predicted, shorter than version 2";
    case MD_CHOSEN_NOT_SHORTER:
        return "version 3 would be no shorter";
    case MD_CHOSEN_NO_REFERENCES:
        return "the source is no executable with references";
    case MD_CHOSEN_TOO_LARGE:
        return "a file is too large for version 3";
    case MD_CHOSEN_TOO_MANY_COMMANDS:
        return "too many commands for version 3";
    case MD_CHOSEN_NO_MEMORY:
        return "no memory for version 3";
    }
    return "";
}

// The format version the suffix array maker wrote, and why.
void logOutcome(const mdMakeOutcome& outcome)
{
    MD_LOG(LOG_V, "format version %lu (%s)", static_cast<unsigned long>(outcome.version), choiceReason(outcome.why));
    if (outcome.references > 0) {
        MD_LOG(LOG_V, "references of the source: %llu", static_cast<unsigned long long>(outcome.references));
    }
    if (outcome.why == MD_CHOSEN_SHORTER || outcome.why == MD_CHOSEN_NOT_SHORTER) {
        MD_LOG(LOG_V, "stream bytes: %llu in version 2, %llu in version 3",
               static_cast<unsigned long long>(outcome.lengths[0]), static_cast<unsigned long long>(outcome.lengths[1]));
    }
    MD_LOG(LOG_V, "commands: %llu", static_cast<unsigned long long>(outcome.commands));
}

// The bounded maker writes version 2 unless asked for version 1.
void logBoundedVersion(const FormatVersion& format, uint32_t version)
{
    MD_LOG(LOG_V, "format version %lu (%s)", static_cast<unsigned long>(version),
           format.asked && format.version == version ? "asked for by MDIFF_DELTA_VERSION"
                                                     : "the bounded maker's newest");
}

// The maker over a suffix array, both files in memory. The files and the index are had before the
// patch is opened: a lack of them leaves an existing patch as it was. A lack of them, or of the
// search's smaller work space (had once the patch is open, before anything is written), is
// MD_ERR_DELTA_TOO_LARGE (logged only), for the caller to turn to the bounded maker.
mdResult makeWhole(FILE* oldStream, FILE* newStream, const char* oldPath, const char* newPath, uint64_t oldSize,
                   uint64_t newSize, const char* patchPath, const FormatVersion& format, mdMeter* meter)
{
    WholeFile oldFile;
    WholeFile newFile;
    mdHeapArray<int32_t> index;
    mdResult result =
        readAndIndex(oldStream, newStream, oldPath, newPath, oldSize, newSize, &oldFile, &index, &newFile, meter);
    if (result != MD_OK) {
        return result;
    }
    FILE* patch = mdOpenForWrite(patchPath, oldPath, newPath);
    if (patch == nullptr) {
        return MD_ERR_DIFF_CREATE;
    }
    const mdDeltaProgress listener = mdMeterListener(meter);
    mdMakeOutcome outcome = {};
    mdDeltaStatus status = mdDeltaMake(oldFile.bytes.get(), oldFile.size, index.get(), newFile.bytes.get(),
                                       newFile.size, patch, &listener, 0, format.version, &outcome);
    mdMeterEndPhase(meter);
    if (status == MD_DELTA_TOO_LARGE) {
        // Its work space could not be had: nothing is written yet, and the bounded maker follows.
        std::fclose(patch);
        MD_LOG(LOG_V, "no memory for the search of: %s", newPath);
        return MD_ERR_DELTA_TOO_LARGE;
    }
    if (status == MD_DELTA_OK) {
        logOutcome(outcome);
    }
    keepStreamError(status);
    return finishPatch(patch, status);
}

// A file the bounded maker could not read, or that changed its length under it: reported as a
// failed read of that file.
mdResult reportBoundedRead(FILE* stream, const char* path, mdResult failure)
{
    MD_REPORT(LOG_E, "read error: %s", path);
    // The maker's threads read at an offset: a failure's reason is theirs, kept for this report.
    if (mdDeltaReadError() != 0) {
        mdFsKeepError(mdDeltaReadError());
        mdLogSystemReason(LOG_E);
    } else if (std::ferror(stream) != 0) {
        mdLogSystemReason(LOG_E);
    }
    return failure;
}

// The maker over a sampled block index, neither file held in memory, on the maker's threads (its
// searches at once within the budget). Its memory is had before the patch is opened; without it
// the run fails with MD_ERR_DELTA_TOO_LARGE.
mdResult makeBounded(FILE* oldStream, FILE* newStream, const char* oldPath, const char* newPath, uint64_t oldSize,
                     uint64_t newSize, const char* patchPath, const FormatVersion& format, uint64_t budget,
                     mdMeter* meter)
{
    mdBoundedMakerPtr maker = mdDeltaBoundedAlloc(oldSize, mdDeltaThreadCount(), budget);
    if (!maker) {
        MD_REPORT(LOG_E, "not enough memory for a compact patch of: %s", oldPath);
        return MD_ERR_DELTA_TOO_LARGE;
    }
    MD_LOG(LOG_V, "bounded maker: %u threads, %u segments searched at once", mdDeltaThreadCount(),
           mdDeltaBoundedSearchCount(*maker));
    FILE* patch = mdOpenForWrite(patchPath, oldPath, newPath);
    if (patch == nullptr) {
        return MD_ERR_DIFF_CREATE;
    }
    const mdDeltaProgress listener = mdMeterListener(meter);
    uint32_t version = format.version == MD_DELTA_VERSION_1 ? MD_DELTA_VERSION_1 : MD_DELTA_VERSION_2;
    mdDeltaStatus status = mdDeltaMakeBounded(maker.get(), mdDeltaFileSourceAt(oldStream), oldSize,
                                              mdDeltaFileSourceAt(newStream), newSize, mdDeltaFileOutput(patch),
                                              &listener, version);
    mdMeterEndPhase(meter);
    if (status == MD_DELTA_OK) {
        logBoundedVersion(format, version);
    }
    if (status == MD_DELTA_SOURCE_READ || status == MD_DELTA_TARGET_READ) {
        mdFsKeepStreamError(MD_STREAM_READ);
        mdFinishWrite(patch);
        return status == MD_DELTA_SOURCE_READ ? reportBoundedRead(oldStream, oldPath, MD_ERR_OLD_OPEN)
                                              : reportBoundedRead(newStream, newPath, MD_ERR_NEW_OPEN);
    }
    keepStreamError(status);
    return finishPatch(patch, status);
}

// The memory the maker may take: MDIFF_DELTA_MEMORY when it holds a size, else the default, the
// same on every machine. *source names which, for the run log.
uint64_t memoryBudget(const char** source)
{
    const char* given = std::getenv("MDIFF_DELTA_MEMORY");
    uint64_t budget = 0;
    if (given != nullptr && mdDeltaParseMemory(given, &budget)) {
        *source = "MDIFF_DELTA_MEMORY";
        return budget;
    }
    if (given != nullptr) {
        MD_LOG(LOG_W, "MDIFF_DELTA_MEMORY is not a size, the default budget is used: %s", given);
    }
    *source = "the default";
    return MD_DELTA_DEFAULT_BUDGET;
}

// Whether the suffix-array maker takes the pair: both files within its index's reach and its
// memory within the budget. The run log says which maker runs and why.
bool chooseWhole(uint64_t oldSize, uint64_t newSize, uint64_t budget, const char* budgetSource)
{
    uint64_t need = mdDeltaFullNeed(oldSize, newSize);
    // The bounded maker's need with the searches the budget has room for.
    uint64_t boundedNeed = mdDeltaBoundedNeed(oldSize, mdDeltaBoundedSearches(oldSize, mdDeltaThreadCount(), budget));
    auto ull = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (oldSize > MD_DELTA_MAX_SOURCE || newSize > MD_DELTA_MAX_SOURCE) {
        MD_LOG(LOG_V, "bounded maker (%u-byte blocks, about %llu bytes): a file is longer than the suffix array "
               "takes (%llu bytes)", mdDeltaBoundedBlock(oldSize), ull(boundedNeed),
               ull(MD_DELTA_MAX_SOURCE));
        return false;
    }
    if (need > budget) {
        MD_LOG(LOG_V, "bounded maker (%u-byte blocks, about %llu bytes): the suffix array maker needs about %llu "
               "bytes, more than the budget of %llu (%s)", mdDeltaBoundedBlock(oldSize),
               ull(boundedNeed), ull(need), ull(budget), budgetSource);
        return false;
    }
    MD_LOG(LOG_V, "suffix array maker: needs about %llu bytes of the budget of %llu (%s)", ull(need), ull(budget),
           budgetSource);
    return true;
}

// mdMakeCompact's steps, told to meter, whose line is erased before anything is reported. Both
// inputs are opened first (their failures in that order, as the byte-wise maker's).
mdResult makeCompact(const char* oldPath, const char* newPath, const char* patchPath, mdMeter* meter)
{
    FILE* oldStream = nullptr;
    FILE* newStream = nullptr;
    mdResult result =
        mdOpenPairForRead(oldPath, MD_ERR_OLD_OPEN, newPath, MD_ERR_NEW_OPEN, MD_TRACE_PRESENCE, &oldStream, &newStream);
    if (result != MD_OK) {
        return result;
    }
    const FormatVersion format = formatVersion();
    const char* budgetSource = "";
    const uint64_t budget = memoryBudget(&budgetSource);
    uint64_t oldSize = 0;
    uint64_t newSize = 0;
    if (!mdFsFileSize(oldPath, &oldSize)) {
        MD_REPORT(LOG_E, "read error: %s", oldPath);
        result = MD_ERR_OLD_OPEN;
    } else if (!mdFsFileSize(newPath, &newSize)) {
        MD_REPORT(LOG_E, "read error: %s", newPath);
        result = MD_ERR_NEW_OPEN;
    } else if (chooseWhole(oldSize, newSize, budget, budgetSource)) {
        result = makeWhole(oldStream, newStream, oldPath, newPath, oldSize, newSize, patchPath, format, meter);
        if (result == MD_ERR_DELTA_TOO_LARGE) {
            MD_LOG(LOG_V, "bounded maker (%u-byte blocks): the suffix array maker's memory could not be had",
                   mdDeltaBoundedBlock(oldSize));
        }
    } else {
        result = MD_ERR_DELTA_TOO_LARGE;
    }
    if (result == MD_ERR_DELTA_TOO_LARGE) {
        result =
            makeBounded(oldStream, newStream, oldPath, newPath, oldSize, newSize, patchPath, format, budget, meter);
    }
    std::fclose(oldStream);
    std::fclose(newStream);
    return result;
}

}  // namespace

mdResult mdMakeCompact(const char* oldPath, const char* newPath, const char* patchPath)
{
    MD_LOG(LOG_V, "mdMakeCompact('%s', '%s', '%s')", oldPath, newPath, patchPath);
    mdMeter meter;
    mdMeterStart(&meter);
    mdResult result = makeCompact(oldPath, newPath, patchPath, &meter);
    mdMeterEndPhase(&meter);
    return result;
}
