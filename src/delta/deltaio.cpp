// The byte streams of compact patches on C streams.
#include "delta/deltaio.h"

#include "delta/deltaos.h"

#include <atomic>

namespace {

// The first failed read's error code: threads read at once, and the report is the caller's.
std::atomic<unsigned> g_readError{0};

FILE* streamOf(void* context)
{
    return static_cast<FILE*>(context);
}

mdStreamAccess fileAccess(void* context, uint64_t* size)
{
    return mdDeltaStreamAccess(streamOf(context), size);
}

// Seeks first and then reads where the stream now stands, so each call moves the stream's position
// and goes through its buffer. One stream can serve only one reader at a time this way. A refused
// seek reads nothing and counts as a failure.
size_t fileReadAt(void* context, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    if (!mdDeltaSeek(streamOf(context), offset)) {
        *failed = true;
        return 0;
    }
    size_t got = std::fread(out, 1, size, streamOf(context));
    // A short count alone means the end; only the stream's error flag turns it into a failure. For
    // example, asking 100 bytes and getting 40 at the end of the file returns 40 and leaves
    // *failed untouched.
    if (got < size && std::ferror(streamOf(context)) != 0) {
        *failed = true;
    }
    return got;
}

size_t fileReadShared(void* context, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    // mdDeltaReadAt leaves the stream's position and buffer alone, which is what lets threads
    // share this form.
    return mdDeltaReadAt(streamOf(context), offset, out, size, failed);
}

size_t fileRead(void* context, uint8_t* out, size_t size, bool* failed)
{
    size_t got = std::fread(out, 1, size, streamOf(context));
    if (got < size && std::ferror(streamOf(context)) != 0) {
        *failed = true;
    }
    return got;
}

bool fileWrite(void* context, const uint8_t* bytes, size_t size)
{
    return std::fwrite(bytes, 1, size, streamOf(context)) == size;
}

}  // namespace

mdDeltaSource mdDeltaFileSource(FILE* stream)
{
    return {stream, fileAccess, fileReadAt};
}

mdDeltaSource mdDeltaFileSourceAt(FILE* stream)
{
    return {stream, fileAccess, fileReadShared};
}

mdDeltaInput mdDeltaFileInput(FILE* stream)
{
    return {stream, fileRead};
}

mdDeltaOutput mdDeltaFileOutput(FILE* stream)
{
    return {stream, fileWrite};
}

unsigned mdDeltaReadError()
{
    return g_readError.load();
}

void mdDeltaKeepReadError(unsigned code)
{
    unsigned none = 0;
    // The exchange succeeds only while the stored code is still 0, so the first failure kept on
    // any thread stays and every later one is dropped.
    g_readError.compare_exchange_strong(none, code);
}
