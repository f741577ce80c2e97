// 64-bit seek on POSIX: off_t is 64 bits wide (_FILE_OFFSET_BITS=64 on 32-bit systems).
#include "delta/deltaos.h"

#include <sys/types.h>

bool mdDeltaSeek(FILE* stream, uint64_t offset)
{
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        return false;
    }
    return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}
