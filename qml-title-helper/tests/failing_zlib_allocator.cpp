#include "zlib_allocator.h"

// Test build of the plug-in: every zlib allocation fails, so every compression fails.
namespace cutbridge {

namespace {

voidpf refuse(voidpf, uInt, uInt) {
    return Z_NULL;
}

void release(voidpf, voidpf) {}

} // namespace

ZlibAllocator titleZlibAllocator() {
    return {refuse, release, Z_NULL};
}

} // namespace cutbridge
