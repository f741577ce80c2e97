// The stream services on POSIX: fstat for a stream's kind, fseeko for a 64-bit seek (off_t is 64
// bits wide, _FILE_OFFSET_BITS=64 on 32-bit systems), pread for a read at an offset; the processor
// count and threads (pthreads).
#include "delta/deltaos.h"

#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size)
{
    struct stat info;
    int fd = fileno(stream);
    if (fstat(fd, &info) != 0 || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
        return MD_ACCESS_ONCE;
    }
    if (S_ISREG(info.st_mode)) {
        *size = static_cast<uint64_t>(info.st_size);
        return MD_ACCESS_SIZED;
    }
    // A device: random access where the system can seek it (a disk, /dev/zero), not a terminal.
    return lseek(fd, 0, SEEK_CUR) >= 0 ? MD_ACCESS_UNSIZED : MD_ACCESS_ONCE;
}

bool mdDeltaSeek(FILE* stream, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

size_t mdDeltaReadAt(FILE* stream, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    int fd = fileno(stream);
    size_t got = 0;
    while (got < size) {
        if (offset + got > static_cast<uint64_t>(INT64_MAX)) {
            *failed = true;
            break;
        }
        ssize_t n = pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *failed = true;
            mdDeltaKeepReadError(static_cast<unsigned>(errno));
            break;
        }
        if (n == 0) {
            break;  // the end of the file
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

unsigned mdDeltaProcessorCount()
{
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// pthread_t is an integer or a pointer on the systems this builds for: it is kept in the handle.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread's id fits its handle");

bool mdDeltaThreadStart(mdDeltaThread* thread, void (*run)(void* context), void* context)
{
    thread->run = run;
    thread->context = context;
    auto trampoline = [](void* argument) -> void* {
        auto* self = static_cast<mdDeltaThread*>(argument);
        self->run(self->context);
        return nullptr;
    };
    pthread_t id;
    if (pthread_create(&id, nullptr, trampoline, thread) != 0) {
        return false;
    }
    thread->handle = 0;
    std::memcpy(&thread->handle, &id, sizeof id);
    return true;
}

void mdDeltaThreadJoin(mdDeltaThread* thread)
{
    pthread_t id;
    std::memcpy(&id, &thread->handle, sizeof id);
    pthread_join(id, nullptr);
}
