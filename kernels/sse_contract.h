// The calls the SSE set computes with its vector loops. Everything else
// (short or ragged lengths, misaligned buffers) goes to the reference kernel.
// Its wider forms (AVX2, AVX-512) use the same tests and hand those calls to
// the SSE set, so every form gives the same result for every call.
#pragma once

#include <cstdint>

namespace skarvel::sse_contract {

inline bool Aligned16(const float* p) {
    return (reinterpret_cast<uintptr_t>(p) & 15) == 0;
}

inline bool AnalyzeInContract(const float* input, uint32_t n) {
    return n >= 8 && n % 4 == 0 && Aligned16(input);
}

inline bool SynthesizeInContract(int32_t m, const float* output) {
    return m >= 4 && m % 2 == 0 && Aligned16(output);
}

// Whole groups of four from an aligned start in every line and the mask.
template <int kLines>
bool ShrinkInContract(float* const (&lines)[kLines], int32_t start, int32_t end,
                      const float* mask) {
    bool aligned = Aligned16(mask + start);
    for (float* line : lines) aligned = aligned && Aligned16(line + start);
    return aligned && end - start >= 4 && (end - start) % 4 == 0;
}

inline bool MarkEdgesInContract(int32_t m) {
    return m >= 4 && m % 2 == 0;
}

}  // namespace skarvel::sse_contract
