// Pixel memory for the OpenCL images: page-aligned so that an image can use it in place, and not
// touched until it is written, so that a large band costs only what is read into it.
#pragma once

#include <cstddef>
#include <memory>

namespace velmora::cdlgrade {

class PixelMemory {
public:
    PixelMemory() = default;
    explicit PixelMemory(std::size_t bytes); // throws std::bad_alloc
    void* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

    // Keeps at least `bytes`, taking new memory only when the present block is smaller.
    void reserve(std::size_t bytes);

private:
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> data_;
    std::size_t size_ = 0;
};

} // namespace velmora::cdlgrade
