// Start-up and shutdown: settle the kernel set, obtain and release the line
// pools, start and stop the workers.
#include <algorithm>

#include "host/callbacks.h"
#include "host/module_state.h"
#include "host/workers.h"
#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"

namespace skarvel {

namespace {

void Shutdown() {
    StopWorkers();
    ReleasePool(&LinePool);
    sse::UseBroadcastBlock(nullptr);
}

}  // namespace

const KernelImplementation& SettleKernelSet(uint32_t mask) {
    const KernelImplementation& chosen =
        ChooseImplementation(UsableFeatures(DetectFeatures(), mask));
    CpuKind = chosen.cpuKind;
    UseImplementation(chosen);
    return chosen;
}

int32_t RequestThreads(int32_t threads) {
    RequestedThreads = threads > 0 ? std::min(threads, kMaxThreads) : 0;
    return RequestedThreads;
}

int32_t RequestImplementation(const char* name) {
    const KernelImplementation* last = FindImplementation(name);
    if (last == nullptr) return 0;
    CpuFeatureMask = FeaturesUpTo(*last);
    return 1;
}

int32_t InitFilter(FilterInstance*) {
    // The last implementation this processor and its OS run, within what a
    // host asked for: the SSE set in the widest form allowed, the same results
    // 4, 8 or 16 at a time, and the conversion back to samples alike.
    SettleKernelSet(CpuFeatureMask);

    // A second start-up without a shutdown must not leak the first pool.
    if (LinePool.ready) Shutdown();

    // The nine lines and the column block, then the broadcast block with the SSE set.
    const int blocks = CpuKind == kCpuSse ? kBlockCount : kBlockBroadcast;
    if (!ObtainPool(&LinePool, blocks)) {
        // Keep the failure: ProcessFrame leaves frames unchanged without a pool.
        sse::UseBroadcastBlock(nullptr);
        return 0;
    }
    sse::UseBroadcastBlock(LinePool.broadcast);

    // Workers with what can be had: the host's thread alone still runs every frame.
    const int32_t threads = RequestedThreads > 0 ? RequestedThreads : LogicalProcessors();
    StartWorkers(std::min(threads, kMaxThreads) - 1, blocks, CpuKind == kCpuSse);
    return 1;
}

int32_t ExitFilter(FilterInstance*) {
    // The workers first, then the line buffers in the order of allocation,
    // the broadcast block last.
    Shutdown();
    return 1;
}

}  // namespace skarvel
