// Worker threads for the blocks of pixels of OpenEXR files: each block is compressed or decompressed
// on its own, so a band of many blocks keeps every core busy while the frame's stages overlap. One pool
// for the process: the reader and every writer hand it their blocks, and each also works on its own
// blocks while it waits, so no caller waits on threads busy with another's work alone.
#pragma once

#include <cstddef>
#include <functional>

namespace velmora::cdlgrade {

// Runs task(0) ... task(count - 1) on the pool and the calling thread; returns when all have ended.
// The tasks report their own failures; one that throws ends the process, as on any thread.
void runChunks(std::size_t count, const std::function<void(std::size_t)>& task);

} // namespace velmora::cdlgrade
