// The stream services on Windows: the handle's type and size for a stream's kind, the C runtime's
// _fseeki64 for a 64-bit seek, also in the 32-bit build; the processor count, threads
// (_beginthreadex, which sets up the C runtime for the thread as CreateThread does not) and locks
// (critical sections, which every Windows version has).
#include "delta/deltaos.h"

#include <io.h>
#include <process.h>
#include <windows.h>

mdStreamAccess mdDeltaStreamAccess(FILE* stream, uint64_t* size)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    LARGE_INTEGER length;
    // Only a disk file can be read again at any offset; a pipe or the console cannot.
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return MD_ACCESS_ONCE;
    }
    if (!GetFileSizeEx(handle, &length)) {
        return MD_ACCESS_UNSIZED;
    }
    *size = static_cast<uint64_t>(length.QuadPart);
    return MD_ACCESS_SIZED;
}

bool mdDeltaSeek(FILE* stream, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}

unsigned mdDeltaProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

namespace {

unsigned __stdcall trampoline(void* argument)
{
    auto* self = static_cast<mdDeltaThread*>(argument);
    self->run(self->context);
    return 0;
}

}  // namespace

bool mdDeltaThreadStart(mdDeltaThread* thread, void (*run)(void* context), void* context)
{
    thread->run = run;
    thread->context = context;
    thread->handle = _beginthreadex(nullptr, 0, trampoline, thread, 0, nullptr);
    return thread->handle != 0;
}

void mdDeltaThreadJoin(mdDeltaThread* thread)
{
    HANDLE handle = reinterpret_cast<HANDLE>(thread->handle);
    WaitForSingleObject(handle, INFINITE);
    CloseHandle(handle);
}

static_assert(sizeof(CRITICAL_SECTION) <= sizeof(mdDeltaLock::storage), "a critical section fits a lock's storage");

namespace {

CRITICAL_SECTION* sectionOf(mdDeltaLock* lock)
{
    return reinterpret_cast<CRITICAL_SECTION*>(lock->storage);
}

}  // namespace

bool mdDeltaLockInit(mdDeltaLock* lock)
{
    InitializeCriticalSection(sectionOf(lock));
    return true;
}

void mdDeltaLockTake(mdDeltaLock* lock)
{
    EnterCriticalSection(sectionOf(lock));
}

void mdDeltaLockGive(mdDeltaLock* lock)
{
    LeaveCriticalSection(sectionOf(lock));
}

void mdDeltaLockFree(mdDeltaLock* lock)
{
    DeleteCriticalSection(sectionOf(lock));
}
