/*
 * Holds the module-wide settings the callbacks share, the heap layer every block is taken from,
 * and the line pool's set-up and tear-down. ObtainPool takes the blocks from Heap one by one, then
 * rounds each to its working boundary and only then marks the pool ready. A failure at any block
 * hands the pool to ReleasePool, which frees through the same Heap and zeroes everything, so ready
 * stays false and frames pass through.
 */
#include "host/module_state.h"

#include <cstdlib>
#include <cstring>

#include "kernels/registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace skarvel {

float HorizontalThresholds[6];
float VerticalThresholds[6];
float EdgeThresholds[6];
int32_t ShiftMode;
bool HalveWidth;
bool AveragePairs;
int32_t CpuKind;
// The only field set at load: with no SetFilterCpu call, start-up may use every feature; all other
// state starts at zero.
uint32_t CpuFeatureMask = kFeatureAll;
LinePoolBuffers LinePool;

namespace {
#ifdef _WIN32
void* SystemAllocate(size_t bytes) {
    return HeapAlloc(GetProcessHeap(), 0, bytes);
}
void SystemRelease(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}
#else
void* SystemAllocate(size_t bytes) {
    return std::malloc(bytes);
}
void SystemRelease(void* block) {
    std::free(block);
}
#endif
}  // namespace

HeapLayer SystemHeap() {
    return {SystemAllocate, SystemRelease};
}
// Set statically rather than by calling SystemHeap, so it is usable before any code runs; tests
// swap it and restore it with SystemHeap().
HeapLayer Heap = {SystemAllocate, SystemRelease};

namespace {

// The first address on the boundary at or after the block's start.
template <typename T = float>
T* WorkingAddress(void* allocation, uintptr_t boundary = kLineAlignment) {
    // Boundary must be a power of two: allocation 0x1005 with boundary 64 gives 0x1005 + 63 =
    // 0x1044, masked to 0x1040; the 63 bytes of slack in kLineBlockBytes keep a full line after
    // this rounding.
    const uintptr_t address =
        (reinterpret_cast<uintptr_t>(allocation) + boundary - 1) & ~(boundary - 1);
    return reinterpret_cast<T*>(address);
}

}  // namespace

// On failure at block b, ReleasePool also frees any non-null entries past b, so the pool should
// start empty, as LinePool does at load or after ReleasePool.
bool ObtainPool(LinePoolBuffers* pool, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        pool->allocation[b] = Heap.allocate(PoolBlockBytes(b));
        if (pool->allocation[b] == nullptr) {
            ReleasePool(pool);
            return false;
        }
    }
    pool->scratchLine = WorkingAddress(pool->allocation[kBlockScratch]);
    pool->shift0Line = WorkingAddress(pool->allocation[kBlockShift0]);
    pool->shift1Line = WorkingAddress(pool->allocation[kBlockShift1]);
    pool->shift2Line = WorkingAddress(pool->allocation[kBlockShift2]);
    pool->shift3Line = WorkingAddress(pool->allocation[kBlockShift3]);
    pool->edgeMask = WorkingAddress(pool->allocation[kBlockEdgeMask]);
    pool->partner1Line = WorkingAddress(pool->allocation[kBlockPartner1]);
    pool->partner2Line = WorkingAddress(pool->allocation[kBlockPartner2]);
    pool->partner3Line = WorkingAddress(pool->allocation[kBlockPartner3]);
    pool->columnBlock = WorkingAddress<int16_t>(pool->allocation[kBlockColumns]);
    // Callers that pass fewer blocks leave broadcast unset; its 31 bytes are four floats plus 15
    // bytes of slack for the 16-byte boundary.
    if (blocks > kBlockBroadcast)
        pool->broadcast = WorkingAddress(pool->allocation[kBlockBroadcast], 16);
    // Set only after every working pointer, since FilterChromaField treats ready as the sign that
    // all blocks are usable.
    pool->ready = true;
    return true;
}

void ReleasePool(LinePoolBuffers* pool) {
    for (void*& block : pool->allocation) {
        if (block != nullptr) Heap.release(block);
        block = nullptr;
    }
    // Zeroing clears the working pointers and ready together, so no frame runs on freed blocks.
    std::memset(pool, 0, sizeof *pool);
}

}  // namespace skarvel
