#include "pixel_memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace velmora::cdlgrade {

PixelMemory::PixelMemory(std::size_t bytes) : size_(bytes) {
    void* p = nullptr;
    if (::posix_memalign(&p, 4096, std::max<std::size_t>(bytes, 1)) != 0) {
        throw std::bad_alloc();
    }
    data_.reset(p);
}

void PixelMemory::reserve(std::size_t bytes) {
    if (size_ < bytes) {
        *this = PixelMemory(); // the old block goes before the new one is taken
        *this = PixelMemory(bytes);
    }
}

void PixelMemory::Free::operator()(void* p) const {
    std::free(p);
}

} // namespace velmora::cdlgrade
