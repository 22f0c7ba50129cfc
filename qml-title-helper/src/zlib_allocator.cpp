/*
 * Selects zlib's own allocator by returning a ZlibAllocator with nothing set.
 */
#include "zlib_allocator.h"

namespace cutbridge {

ZlibAllocator titleZlibAllocator() {
    return {};
}

} // namespace cutbridge
