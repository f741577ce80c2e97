// The stream services on Windows: the handle's type and size for a stream's kind, the C runtime's
// _fseeki64 for a 64-bit seek, also in the 32-bit build; GlobalMemoryStatusEx for the memory.
#include "delta/deltaos.h"

#include <io.h>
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

uint64_t mdDeltaPhysicalMemory()
{
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}
