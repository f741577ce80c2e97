// 64-bit seek on Windows: the C runtime's _fseeki64, also in the 32-bit build.
#include "delta/deltaos.h"

bool mdDeltaSeek(FILE* stream, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return _fseeki64(stream, static_cast<__int64>(offset), SEEK_SET) == 0;
}
