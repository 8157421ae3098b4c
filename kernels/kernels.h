// The six numeric inner loops of the line engine, the table that selects one
// implementation per processor, and the odd-phase kernels that exist once.
#pragma once

#include <cstdint>

namespace skarvel {

// 0 = reference (scalar, double working precision), 1 = 3DNow!, 2 = SSE.
enum : int32_t { kCpuReference = 0, kCpu3DNow = 1, kCpuSse = 2, kCpuKindCount = 3 };

using AnalyzeD4Function = void (*)(const float* input, uint32_t n, float* output);
using SynthesizeD4Function = void (*)(const float* approx, const float* detail, int32_t m,
                                      float* output);
using ShrinkBand1Function = void (*)(float* line, int32_t start, int32_t end, float threshold,
                                     const float* mask);
using ShrinkBand4Function = void (*)(float* line0, float* line1, float* line2, float* line3,
                                     int32_t start, int32_t end, float threshold,
                                     const float* mask);
using ShrinkBand2Function = void (*)(float* line0, float* line1, int32_t start, int32_t end,
                                     float threshold, const float* mask);
using MarkEdgesFunction = void (*)(float* mask, int32_t m, const float* approx, float threshold);

// The six kernels a pass calls: one implementation's, or one column of the
// kernel table.
struct KernelSet {
    AnalyzeD4Function analyzeD4;
    SynthesizeD4Function synthesizeD4;
    ShrinkBand1Function shrinkBand1;
    ShrinkBand4Function shrinkBand4;
    ShrinkBand2Function shrinkBand2;
    MarkEdgesFunction markEdges;
};

// The kernel table keeps one column per CpuKind, the first implementation of
// that kind in kernels/registry.h; start-up may put a wider form of the SSE
// set in its column (UseImplementation) before any frame. A column's kernels:
KernelSet KernelsOfKind(int32_t cpuKind);

// Each implementation's six kernels, declared in its namespace.
#define SKARVEL_LINE_KERNELS                                                                       \
    void AnalyzeD4(const float* input, uint32_t n, float* output);                                 \
    void SynthesizeD4(const float* approx, const float* detail, int32_t m, float* output);         \
    void ShrinkBand1(float* line, int32_t start, int32_t end, float threshold, const float* mask); \
    void ShrinkBand4(float* line0, float* line1, float* line2, float* line3, int32_t start,        \
                     int32_t end, float threshold, const float* mask);                             \
    void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end, float threshold,      \
                     const float* mask);                                                           \
    void MarkEdges(float* mask, int32_t m, const float* approx, float threshold);

// The Daubechies D4 analysis low-pass taps, (1 + r, 3 + r, 3 - r, 1 - r) /
// (4 sqrt 2) with r = sqrt 3, in double: for work in double outside the
// kernels (the video tool's noise estimate).
constexpr double kD4Taps[4] = {0.4829629131445341, 0.8365163037378079, 0.2241438680420134,
                               -0.1294095225512604};

// The taps as the kernels store them, single precision, each the nearest
// float (bit patterns in the tests).
constexpr float kH0 = static_cast<float>(kD4Taps[0]);
constexpr float kH1 = static_cast<float>(kD4Taps[1]);
constexpr float kH2 = static_cast<float>(kD4Taps[2]);
constexpr float kH3 = static_cast<float>(kD4Taps[3]);
constexpr float kG0 = kH3;
constexpr float kG1 = -kH2;
constexpr float kG2 = kH1;
constexpr float kG3 = -kH0;

namespace reference {
SKARVEL_LINE_KERNELS
}  // namespace reference

// Two lanes per step, every step rounded to single (3DNow! on 32-bit x86,
// an exact emulation elsewhere). The kCpu3DNow column of the table.
namespace amd3dnow {
SKARVEL_LINE_KERNELS
}  // namespace amd3dnow

// Four lanes per step, every step rounded to single (SSE). The kCpuSse column
// of the table unless start-up chose a wider form. Compiled for SSE function by
// function, so the rest of the module keeps the build's baseline and runs
// where SSE does not.
namespace sse {
SKARVEL_LINE_KERNELS

// Four floats on a 16-byte boundary where the shrinks broadcast their
// threshold: the block of the line pool the calling thread works with, given
// by start-up and by each thread that runs a pass whenever CpuKind is 2 (null
// takes it away). One per thread, so that threads shrinking at once never
// read each other's threshold.
void UseBroadcastBlock(float* block);
float* CurrentBroadcastBlock();

// MXCSR (rounding, flush to zero) of the calling thread; only where the
// processor and its OS run SSE.
uint32_t ReadControl();
void WriteControl(uint32_t control);
}  // namespace sse

}  // namespace skarvel
