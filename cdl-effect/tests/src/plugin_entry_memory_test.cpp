// Running out of memory inside an action: the effect answers kOfxStatErrMemory and no exception reaches
// the host. The executable replaces the global allocation functions (and exports them, so that the
// effect's allocations come here too) to make allocations fail on demand.
#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Shared by every replaced operator new below and by the guard that sets it. It is atomic because
// allocations can come from threads other than the test's own, and it is constant-initialised, so
// allocations made during static initialisation already read false.
std::atomic<bool> g_failAllocations{false};
} // namespace

#define REPLACED __attribute__((visibility("default")))

REPLACED void* operator new(std::size_t size) {
    if (g_failAllocations.load()) {
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, so a request for 0 bytes
    // asks for 1 and yields a real pointer.
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
REPLACED void* operator new[](std::size_t size) {
    return ::operator new(size);
}
REPLACED void operator delete(void* p) noexcept {
    std::free(p);
}
REPLACED void operator delete[](void* p) noexcept {
    std::free(p);
}
REPLACED void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
REPLACED void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Every other form too, so that nothing pairs a replaced form with a library one.
REPLACED void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The nothrow form reports failure by returning null, so starvation must show up as null here
    // and not as an exception. The function is noexcept, and a throw would end the process.
    return g_failAllocations.load() ? nullptr : std::malloc(size ? size : 1);
}
REPLACED void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return ::operator new(size, tag);
}
REPLACED void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
REPLACED void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
REPLACED void* operator new(std::size_t size, std::align_val_t align) {
    const auto a = static_cast<std::size_t>(align);
    if (g_failAllocations.load()) {
        throw std::bad_alloc();
    }
    // aligned_alloc expects a size that is a multiple of the alignment, so the size is rounded up:
    // 20 bytes at alignment 16 give (20 + 15) / 16 * 16 = 32.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) {
        return p;
    }
    throw std::bad_alloc();
}
REPLACED void* operator new[](std::size_t size, std::align_val_t align) {
    return ::operator new(size, align);
}
// Memory from aligned_alloc is released with plain free, so the aligned deletes need nothing
// beyond what the others do.
REPLACED void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
REPLACED void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
REPLACED void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
REPLACED void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}

using namespace velmora::ofxhost;
using velmora::cdltest::LoadedEffect;
using velmora::cdltest::PixelBuffer;
using velmora::cdltest::PixelImage;

namespace {

// Allocations fail from construction to destruction.
struct OutOfMemory {
    // The flag is a plain switch, not a counter: if two guards were nested, the end of the inner
    // one would already let allocations succeed again.
    OutOfMemory() { g_failAllocations = true; }
    ~OutOfMemory() { g_failAllocations = false; }
};

// The instance is built by hand and sent the bare action, so its own allocations are done before
// memory runs out and it can still be examined after the action has failed.
TEST(OutOfMemory, CreateInstanceReportsErrMemoryAndAttachesNothing) {
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    fx.host.recordCalls = false; // the host itself must not allocate while the effect is starved
    auto instance = Effect::instantiate(fx.host, fx.runner->descriptor(), "starved");
    // Declared outside the block so that the result is checked once allocations work again; a
    // failing expectation builds its message on the heap.
    OfxStatus status;
    {
        OutOfMemory starve;
        status = fx.runner->action(kOfxActionCreateInstance, instance->handle());
    }
    EXPECT_EQ(status, kOfxStatErrMemory);
    EXPECT_EQ(instance->props.pointer(kOfxPropInstanceData), nullptr);
    // Destroying must also succeed for an instance whose creation failed and which therefore
    // carries no record.
    EXPECT_EQ(fx.runner->action(kOfxActionDestroyInstance, instance->handle()), kOfxStatOK);
}

// Renders twice with the same arguments, first starved and then with memory available. The second
// run shows that the first failure was not remembered.
TEST(OutOfMemory, RenderReportsErrMemoryFetchesNothingAndBuildsNextTime) {
    const ClDeviceInfo* device = velmora::cdltest::openClDevice();
    if (!device) {
        GTEST_SKIP() << "no OpenCL device";
    }
    LoadedEffect fx;
    ASSERT_TRUE(fx.describe());
    Effect* instance = fx.runner->createInstance();
    ASSERT_NE(instance, nullptr);
    ClContext context(*device);
    PixelBuffer pixels(PixelDepth::Float, 8, 8);
    PixelImage source(context, pixels);
    PixelImage output(context, pixels);
    instance->clip("Source")->image = {source.mem(), {0, 0, 8, 8}, kOfxBitDepthFloat};
    instance->clip("Output")->image = {output.mem(), {0, 0, 8, 8}, kOfxBitDepthFloat};
    PropertySet inArgs(fx.host, "render inArgs");
    inArgs.setDouble(kOfxPropTime, 0.0);
    inArgs.set(kOfxImageEffectPropRenderWindow, {0, 0, 8, 8});
    inArgs.setInt(kOfxImageEffectPropOpenCLEnabled, 1);
    inArgs.setPointer(kOfxImageEffectPropOpenCLCommandQueue, context.queue());
    fx.host.setRenderQueue(context.queue());
    fx.host.recordCalls = false;
    OfxStatus status;
    {
        // Context, images and arguments all exist by now, so the render action is the only work
        // done while allocations fail.
        OutOfMemory starve;
        status = fx.runner->action(kOfxImageEffectActionRender, instance->handle(), &inArgs);
    }
    EXPECT_EQ(status, kOfxStatErrMemory);
    // Nothing was compiled and no image is still held, so the failure left the host nothing to
    // clean up.
    EXPECT_EQ(fx.host.compileCount, 0);
    EXPECT_EQ(fx.host.outstandingImages(), 0u);

    EXPECT_EQ(fx.runner->action(kOfxImageEffectActionRender, instance->handle(), &inArgs), kOfxStatOK);
    // The count goes from 0 to 1: the program is built by the first render that has the memory for
    // it.
    EXPECT_EQ(fx.host.compileCount, 1);
    // Waits for the queued work to finish before the instance is destroyed and the buffers it uses
    // go out of scope.
    clFinish(context.queue());
    EXPECT_EQ(fx.runner->destroyInstance(*instance), kOfxStatOK);
}

} // namespace
