// The stream services on Windows: the handle's type and size for a stream's kind, the C runtime's
// _fseeki64 for a 64-bit seek, also in the 32-bit build; ReadFile at an offset (an OVERLAPPED's)
// for a read that threads may share; the processor count and threads (_beginthreadex, which sets
// up the C runtime for the thread as CreateThread does not).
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

size_t mdDeltaReadAt(FILE* stream, uint64_t offset, uint8_t* out, size_t size, bool* failed)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    size_t got = 0;
    while (got < size) {
        uint64_t at = offset + got;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD chunk = static_cast<DWORD>(size - got < (DWORD{1} << 30) ? size - got : DWORD{1} << 30);
        DWORD n = 0;
        if (!ReadFile(handle, out + got, chunk, &n, &where)) {
            // Reading at or past the end is the end, not a failure.
            DWORD error = GetLastError();
            if (error != ERROR_HANDLE_EOF) {
                *failed = true;
                mdDeltaKeepReadError(static_cast<unsigned>(error));
            }
            break;
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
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
