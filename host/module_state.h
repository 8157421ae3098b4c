// Module-wide state of the plug-in: zero at load, owned by the callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/denoise_pass.h"

namespace skarvel {

// Written by UpdateParameters, read by ProcessFrame and the line engine.
extern float HorizontalThresholds[6];
extern float VerticalThresholds[6];
extern float EdgeThresholds[6];
extern int32_t ShiftMode;
extern bool HalveWidth;
extern bool AveragePairs;

// Written by start-up only (SettleKernelSet).
extern int32_t CpuKind;

// The processor features (kernels/detect.h) the next start-up may use
// (UsableFeatures, kernels/registry.h): all it has, no emulation, unless a
// host named an implementation (SetFilterCpu).
extern uint32_t CpuFeatureMask;

// What a host may ask of the next start-up through the modules' optional
// exports (SetFilterThreads, SetFilterCpu), the same in every module.
// Threads, the host's own included: 1 keeps every frame on the host's
// thread, 0 or less asks for one per logical processor; returns the count
// start-up will ask for.
int32_t RequestThreads(int32_t threads);
// The implementation start-up may go up to, by its name in
// kernels/registry.h: 1, or 0 for any other name, changing nothing.
int32_t RequestImplementation(const char* name);

struct KernelImplementation;

// Start-up's choice of kernel set: the last implementation (kernels/registry.h)
// this processor and its OS run within `mask`, its column in CpuKind and its
// kernels in the kernel table. Start-up passes CpuFeatureMask; tests and
// benchmarks name a set as a host does, with the mask up to it (FeaturesUpTo),
// and pass CpuFeatureMask again for start-up's own choice. Never during a frame.
const KernelImplementation& SettleKernelSet(uint32_t mask);

// Line and column blocks start on 64 bytes, a cache line and a 16-lane
// vector (the SSE set needs 16); the broadcast block on 16. Each has the
// slack its rounding needs.
constexpr size_t kLineAlignment = 64;
constexpr size_t kLineBlockBytes = kMaxLineLength * sizeof(float) + kLineAlignment - 1;
constexpr size_t kColumnBlockBytes =
    kColumnBlock * kMaxLineLength * sizeof(int16_t) + kLineAlignment - 1;
constexpr size_t kBroadcastBlockBytes = 31;

enum : int {
    kBlockScratch,
    kBlockShift0,
    kBlockShift1,
    kBlockShift2,
    kBlockShift3,
    kBlockEdgeMask,
    kBlockPartner1,
    kBlockPartner2,
    kBlockPartner3,
    kBlockColumns,
    kBlockBroadcast,
    kBlockCount
};

// Each block keeps the address the heap returned (for freeing) and its
// working address rounded up to 16 bytes.
struct LinePoolBuffers {
    void* allocation[kBlockCount];
    float* scratchLine;
    float* shift0Line;
    float* shift1Line;
    float* shift2Line;
    float* shift3Line;
    float* edgeMask;
    // The lines that shift lines 1 to 3 alternate with level by level (the
    // scratch line is shift line 0's), so no level copies its input first.
    float* partner1Line;
    float* partner2Line;
    float* partner3Line;
    int16_t* columnBlock;  // columns the vertical pass moves at once
    float* broadcast;      // four floats, only with the SSE set
    bool ready;            // all blocks obtained; the engine runs only then
};
extern LinePoolBuffers LinePool;

// Bytes the heap is asked for, block by block: the nine lines, the column
// block, then the broadcast block with the SSE set.
inline size_t PoolBlockBytes(int block) {
    if (block == kBlockBroadcast) return kBroadcastBlockBytes;
    return block == kBlockColumns ? kColumnBlockBytes : kLineBlockBytes;
}

// Obtains the blocks 0 .. blocks - 1 of a pool from the heap and sets their
// working addresses; on failure frees what it got and leaves the pool empty.
bool ObtainPool(LinePoolBuffers* pool, int blocks);
// Frees the blocks in the order they were obtained and empties the pool.
void ReleasePool(LinePoolBuffers* pool);

// The general-purpose heap, behind a layer that tests can replace.
using HeapAllocateFunction = void* (*)(size_t bytes);
using HeapFreeFunction = void (*)(void* block);
struct HeapLayer {
    HeapAllocateFunction allocate;
    HeapFreeFunction release;
};
extern HeapLayer Heap;
HeapLayer SystemHeap();

}  // namespace skarvel
