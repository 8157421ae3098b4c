// Start-up and shutdown: settle the kernel set, obtain and release the line pool.
#include <cstring>

#include "host/callbacks.h"
#include "host/module_state.h"
#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/samples.h"

namespace skarvel {

namespace {

// The first address on the boundary at or after the block's start.
template <typename T = float>
T* WorkingAddress(void* allocation, uintptr_t boundary = kLineAlignment) {
    const uintptr_t address =
        (reinterpret_cast<uintptr_t>(allocation) + boundary - 1) & ~(boundary - 1);
    return reinterpret_cast<T*>(address);
}

void ReleasePool() {
    for (void*& block : LinePool.allocation) {
        if (block != nullptr) Heap.release(block);
        block = nullptr;
    }
    std::memset(&LinePool, 0, sizeof LinePool);
    sse::BroadcastBlock = nullptr;
}

}  // namespace

int32_t InitFilter(FilterInstance*) {
    CpuKind = DetectCpuKind();
    if (CpuKind == kCpuSse && !CheckOsSseSupport()) CpuKind = kCpuReference;
    // The SSE set in the widest form this processor and its OS run, the same
    // results 4, 8 or 16 at a time, and the conversion back to samples alike.
    const int32_t width = CpuKind == kCpuSse ? DetectColumn2Width() : 4;
    UseColumn2Width(width);
    UseSampleWidth(width);

    // A second start-up without a shutdown must not leak the first pool.
    if (LinePool.ready) ReleasePool();

    const int blocks = CpuKind == kCpuSse ? kBlockCount : kBlockBroadcast;
    for (int b = 0; b < blocks; ++b) {
        LinePool.allocation[b] = Heap.allocate(PoolBlockBytes(b));
        if (LinePool.allocation[b] == nullptr) {
            // Keep the failure: ProcessFrame leaves frames unchanged without a pool.
            ReleasePool();
            return 0;
        }
    }
    LinePool.scratchLine = WorkingAddress(LinePool.allocation[kBlockScratch]);
    LinePool.shift0Line = WorkingAddress(LinePool.allocation[kBlockShift0]);
    LinePool.shift1Line = WorkingAddress(LinePool.allocation[kBlockShift1]);
    LinePool.shift2Line = WorkingAddress(LinePool.allocation[kBlockShift2]);
    LinePool.shift3Line = WorkingAddress(LinePool.allocation[kBlockShift3]);
    LinePool.edgeMask = WorkingAddress(LinePool.allocation[kBlockEdgeMask]);
    LinePool.partner1Line = WorkingAddress(LinePool.allocation[kBlockPartner1]);
    LinePool.partner2Line = WorkingAddress(LinePool.allocation[kBlockPartner2]);
    LinePool.partner3Line = WorkingAddress(LinePool.allocation[kBlockPartner3]);
    LinePool.columnBlock = WorkingAddress<int16_t>(LinePool.allocation[kBlockColumns]);
    if (CpuKind == kCpuSse)
        LinePool.broadcast = WorkingAddress(LinePool.allocation[kBlockBroadcast], 16);
    sse::BroadcastBlock = LinePool.broadcast;
    LinePool.ready = true;
    return 1;
}

int32_t ExitFilter(FilterInstance*) {
    // Line buffers in the order of allocation, the broadcast block last.
    ReleasePool();
    return 1;
}

}  // namespace skarvel
