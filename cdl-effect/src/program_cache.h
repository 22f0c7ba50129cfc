// The per-instance program cache: the program and kernel "ASCCDL" built for one OpenCL context.
#pragma once

#include "instance.h"

namespace velmora::cdl {

inline constexpr const char* kKernelName = "ASCCDL";

// Makes sure the record holds a kernel built for `context`: reuses it when it is, otherwise releases
// the old one and has the host compile the program anew. A failure leaves the cache empty, so the next
// render tries again, and tells the host why through its message suite. True when a kernel is ready.
bool ensureProgram(const HostState& state, OfxImageEffectHandle instance, CdlInstance& record,
                   cl_context context, cl_command_queue queue);

} // namespace velmora::cdl
