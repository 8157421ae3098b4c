// Odd-phase mode: at every level the even-phase transform of the level's input
// stays in shift line 2 while its low-pass part, rebuilt one sample out of
// phase, is transformed into shift line 0 and carried to the next level.
#include "kernels/odd_phase.h"

#include "engine/engine_internal.h"

namespace skarvel {

void DecomposeOddPhase(const PassDescription& pass, int32_t levels, int32_t smallFrame) {
    const AnalyzeD4Function analyze = pass.kernels.analyzeD4;
    float* even = pass.buffers.shiftLines[2];
    float* odd = pass.buffers.shiftLines[0];
    float* scratch = pass.buffers.partnerLines[0];
    for (int32_t k = 1; k <= levels; ++k) {
        const int32_t n = pass.paddedLength >> (k - 1);
        const int32_t m = n / 2;
        const float edge = EdgeThresholdOfLevel(pass, k, smallFrame);
        analyze(odd, static_cast<uint32_t>(n), even);     // a_k, d_k from x_{k-1}
        SynthesizeD4LowOdd(even, m, scratch);             // y_k from a_k alone
        analyze(scratch, static_cast<uint32_t>(n), odd);  // a'_k = x_k, d'_k
        MarkEdgesPair(pass.buffers.edgeMask, m, odd, even, edge);
    }
}

void ReconstructOddPhase(const PassDescription& pass, int32_t levels) {
    const SynthesizeD4Function synthesize = pass.kernels.synthesizeD4;
    float* even = pass.buffers.shiftLines[2];
    float* odd = pass.buffers.shiftLines[0];
    float* scratch = pass.buffers.partnerLines[0];
    for (int32_t m = pass.paddedLength >> levels; 2 * m <= pass.paddedLength; m *= 2) {
        synthesize(odd, odd + m, m, scratch);  // y_k from x_k and the shrunk d'_k
        // a_k again from y_k; the shrunk d_k after it stays in place.
        AnalyzeD4LowOdd(scratch, static_cast<uint32_t>(2 * m), even);
        synthesize(even, even + m, m, odd);  // x_{k-1} from a_k and the shrunk d_k
    }
}

}  // namespace skarvel
