// How much memory the two makers need, the budget that chooses between them, and its written form.
#include "delta/delta.h"

#include <cctype>

namespace {

// The suffix-array maker's own work beside its arrays: the prefix table and the coder.
constexpr uint64_t kFullWork = uint64_t{2} << 20;

}  // namespace

uint64_t mdDeltaFullNeed(uint64_t oldSize, uint64_t newSize)
{
    return 5 * oldSize + newSize + kFullWork;
}

bool mdDeltaParseMemory(const char* text, uint64_t* bytes)
{
    uint64_t value = 0;
    const char* at = text;
    if (!std::isdigit(static_cast<unsigned char>(*at))) {
        return false;
    }
    for (; std::isdigit(static_cast<unsigned char>(*at)); ++at) {
        unsigned digit = static_cast<unsigned>(*at - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            return false;
        }
        value = value * 10 + digit;
    }
    unsigned shift = 0;
    switch (std::toupper(static_cast<unsigned char>(*at))) {
    case 'K': shift = 10; break;
    case 'M': shift = 20; break;
    case 'G': shift = 30; break;
    case '\0': break;
    default: return false;
    }
    if (shift != 0 && *++at != '\0') {
        return false;
    }
    if (value == 0 || value > (UINT64_MAX >> shift)) {
        return false;
    }
    *bytes = value << shift;
    return true;
}
