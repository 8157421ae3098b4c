// The kernel table: one row per operation, one column per CpuKind. Column 2
// starts as the four-lane set; start-up may put a wider form in its place.
#include "kernels/kernels.h"

namespace skarvel {

KernelTableRows KernelTable = {
    {reference::AnalyzeD4, amd3dnow::AnalyzeD4, sse::AnalyzeD4},
    {reference::SynthesizeD4, amd3dnow::SynthesizeD4, sse::SynthesizeD4},
    {reference::ShrinkBand1, amd3dnow::ShrinkBand1, sse::ShrinkBand1},
    {reference::ShrinkBand4, amd3dnow::ShrinkBand4, sse::ShrinkBand4},
    {reference::ShrinkBand2, amd3dnow::ShrinkBand2, sse::ShrinkBand2},
    {reference::MarkEdges, amd3dnow::MarkEdges, sse::MarkEdges},
};

// The four-lane set first, then each wider form over it in ascending width,
// stopping at the first width not wanted.
void UseColumn2Width(int32_t width) {
    KernelTableRows& t = KernelTable;
    t.analyzeD4[kCpuSse] = sse::AnalyzeD4;
    t.synthesizeD4[kCpuSse] = sse::SynthesizeD4;
    t.shrinkBand1[kCpuSse] = sse::ShrinkBand1;
    t.shrinkBand4[kCpuSse] = sse::ShrinkBand4;
    t.shrinkBand2[kCpuSse] = sse::ShrinkBand2;
    t.markEdges[kCpuSse] = sse::MarkEdges;
    if (width != 8 && width != 16) return;

    t.analyzeD4[kCpuSse] = avx2::AnalyzeD4;
    t.synthesizeD4[kCpuSse] = avx2::SynthesizeD4;
    t.shrinkBand1[kCpuSse] = avx2::ShrinkBand1;
    t.shrinkBand4[kCpuSse] = avx2::ShrinkBand4;
    t.shrinkBand2[kCpuSse] = avx2::ShrinkBand2;
    t.markEdges[kCpuSse] = avx2::MarkEdges;
    if (width != 16) return;

    t.analyzeD4[kCpuSse] = avx512::AnalyzeD4;
    t.synthesizeD4[kCpuSse] = avx512::SynthesizeD4;
    t.shrinkBand1[kCpuSse] = avx512::ShrinkBand1;
    t.shrinkBand4[kCpuSse] = avx512::ShrinkBand4;
    t.shrinkBand2[kCpuSse] = avx512::ShrinkBand2;
    t.markEdges[kCpuSse] = avx512::MarkEdges;
}

const char* Column2Name(int32_t width) {
    switch (width) {
        case 16:
            return "avx512";
        case 8:
            return "avx2";
        default:
            return "sse";
    }
}

}  // namespace skarvel
