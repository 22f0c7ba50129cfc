#pragma once

#include "title_data.h"

namespace cutbridge {

// The allocation functions PremiereHelper hands to zlib. The shipped plug-in links zlib_allocator.cpp
// (zlib's own allocator); a test build of the plug-in links one whose allocations fail.
ZlibAllocator titleZlibAllocator();

} // namespace cutbridge
