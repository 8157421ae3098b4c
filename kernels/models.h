// Scalar float models of the vector kernel sets, beside the code they
// describe: the same formulas in the same lane order, each product, sum and
// difference rounded to float on its own (no contraction, no wider
// intermediate). A vector kernel must match its model bit for bit, so whoever
// changes the order of a set's arithmetic changes its model here too. The
// models take the kernels' signatures; the kernel checker runs both on the
// same inputs and compares whole buffers. Only the tests include this.
#pragma once

#include <cfloat>
#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/registry.h"

namespace skarvel::model {

// One rounding to float per operation, also where the compiler would keep
// wider intermediates (x87).
inline float Round(float value) {
#if FLT_EVAL_METHOD == 0
    return value;
#else
    volatile float stored = value;
    return stored;
#endif
}
inline float Add(float a, float b) {
    return Round(a + b);
}
inline float Sub(float a, float b) {
    return Round(a - b);
}
inline float Mul(float a, float b) {
    return Round(a * b);
}

// NOT(value <= threshold) OR NOT(-threshold <= value), with -threshold formed
// as 0 - threshold: a NaN counts as outside.
inline bool Outside(float value, float threshold) {
    const float negative = Sub(0.0f, threshold);
    return !(value <= threshold) || !(negative <= value);
}

// ---- four-lane SSE set ------------------------------------------------------
namespace sse {

inline void AnalyzeD4(const float* x, uint32_t n, float* output) {
    const uint32_t half = n / 2;
    for (uint32_t k = 0; k < half; ++k) {
        const float x0 = x[2 * k], x1 = x[2 * k + 1];
        const float x2 = x[(2 * k + 2) % n], x3 = x[(2 * k + 3) % n];
        output[k] = Add(Add(Add(Mul(kH0, x0), Mul(kH1, x1)), Mul(kH2, x2)), Mul(kH3, x3));
        output[half + k] = Add(Add(Add(Mul(kG1, x1), Mul(kG0, x0)), Mul(kG3, x3)), Mul(kG2, x2));
    }
}

inline void SynthesizeD4(const float* a, const float* d, int32_t m, float* output) {
    for (int32_t k = 0; k < m; ++k) {
        const int32_t p = k == 0 ? m - 1 : k - 1;
        output[2 * k] =
            Add(Add(Add(Mul(kH0, a[k]), Mul(kH2, a[p])), Mul(kG0, d[k])), Mul(kG2, d[p]));
        output[2 * k + 1] =
            Add(Add(Add(Mul(kH1, a[k]), Mul(kH3, a[p])), Mul(kG1, d[k])), Mul(kG3, d[p]));
    }
}

// Joint rule at one position: all lines become +0.0 when the mask entry is
// <= 0.0 and every coefficient lies in [-t, t]; otherwise all stay.
inline void ShrinkPosition(float* const* lines, int count, int32_t i, float t, const float* w) {
    bool keep = !(w[i] <= 0.0f);
    for (int l = 0; l < count; ++l) keep = keep || Outside(lines[l][i], t);
    if (!keep) {
        for (int l = 0; l < count; ++l) lines[l][i] = 0.0f;
    }
}

inline void ShrinkBand1(float* line, int32_t start, int32_t end, float t, const float* w) {
    float* lines[1] = {line};
    for (int32_t i = start; i < end; ++i) ShrinkPosition(lines, 1, i, t, w);
}

inline void ShrinkBand4(float* line0, float* line1, float* line2, float* line3, int32_t start,
                        int32_t end, float t, const float* w) {
    float* lines[4] = {line0, line1, line2, line3};
    for (int32_t i = start; i < end; ++i) ShrinkPosition(lines, 4, i, t, w);
}

inline void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end, float t,
                        const float* w) {
    float* lines[2] = {line0, line1};
    for (int32_t i = start; i < end; ++i) ShrinkPosition(lines, 2, i, t, w);
}

// Second difference as the set forms it: (a[i+1] + a[i+1] - a[i]) - a[i+2].
inline float SecondDifference(const float* a, int32_t i) {
    return Sub(Sub(Add(a[i + 1], a[i + 1]), a[i]), a[i + 2]);
}

inline void MarkEdges(float* mask, int32_t m, const float* a, float t) {
    for (int32_t i = 0; i + 2 < m; ++i) {
        const float factor = Outside(SecondDifference(a, i), t) ? 1.0f : 0.0f;
        mask[m + 1 + i] = Mul(factor, mask[m + 1 + i]);
    }
}

}  // namespace sse

// ---- two-lane 3DNow! set -----------------------------------------------------
// One entry at a time, every product, sum and difference rounded to single in
// the set's order. Written from the formulas per coefficient, not from the
// pair loops, so that the kernels' lane layout is checked and not restated.
namespace amd3dnow {

// ((x0*t0 + x2*t2) + x1*t1) + x3*t3
inline float AnalysisSum(const float* x, uint32_t n, uint32_t k, float t0, float t1, float t2,
                         float t3) {
    const float x0 = x[2 * k], x1 = x[2 * k + 1], x2 = x[(2 * k + 2) % n], x3 = x[(2 * k + 3) % n];
    return Add(Add(Add(Mul(x0, t0), Mul(x2, t2)), Mul(x1, t1)), Mul(x3, t3));
}

inline void AnalyzeD4(const float* x, uint32_t n, float* output) {
    const uint32_t half = n / 2;
    for (uint32_t k = 0; k < half; ++k) {
        output[k] = AnalysisSum(x, n, k, kH0, kH1, kH2, kH3);
        output[half + k] = AnalysisSum(x, n, k, kG0, kG1, kG2, kG3);
    }
}

inline void SynthesizeD4(const float* a, const float* d, int32_t m, float* output) {
    for (int32_t k = 0; k < m; ++k) {
        const int32_t p = k == 0 ? m - 1 : k - 1;
        output[2 * k] =
            Add(Add(Add(Mul(a[k], kH0), Mul(d[k], kG0)), Mul(a[p], kH2)), Mul(d[p], kG2));
        output[2 * k + 1] =
            Add(Add(Add(Mul(a[k], kH1), Mul(d[k], kG1)), Mul(a[p], kH3)), Mul(d[p], kG3));
    }
}

// Outside [-t, t] with -t formed as 0 - t.
inline bool Outside(float c, float t) {
    return c > t || Sub(0.0f, t) > c;
}

// Joint shrink of `count` lines over whole pairs from start; a remainder entry
// is left alone. Cleared entries become +0.0.
inline void ShrinkBands(float* const* lines, int count, int32_t start, int32_t end, float t,
                        const float* mask) {
    const int32_t stop = start + (end - start) / 2 * 2;
    for (int32_t i = start; i < stop; ++i) {
        bool keep = mask[i] > 0.0f;
        for (int l = 0; l < count; ++l) keep = keep || Outside(lines[l][i], t);
        if (!keep) {
            for (int l = 0; l < count; ++l) lines[l][i] = 0.0f;
        }
    }
}

inline void ShrinkBand1(float* line, int32_t start, int32_t end, float t, const float* mask) {
    float* lines[1] = {line};
    ShrinkBands(lines, 1, start, end, t, mask);
}
inline void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end, float t,
                        const float* mask) {
    float* lines[2] = {line0, line1};
    ShrinkBands(lines, 2, start, end, t, mask);
}
inline void ShrinkBand4(float* line0, float* line1, float* line2, float* line3, int32_t start,
                        int32_t end, float t, const float* mask) {
    float* lines[4] = {line0, line1, line2, line3};
    ShrinkBands(lines, 4, start, end, t, mask);
}

// e = (2a[i+1] - a[i]) - a[i+2] in single steps; mask[m+1+i] times 1.0 or 0.0.
inline void MarkEdges(float* mask, int32_t m, const float* a, float t) {
    const int32_t stop = (m / 2 - 1) * 2;
    for (int32_t i = 0; i < stop; ++i) {
        const float e = Sub(Sub(Add(a[i + 1], a[i + 1]), a[i]), a[i + 2]);
        const float factor = Outside(e, t) ? 1.0f : 0.0f;
        mask[m + 1 + i] = Mul(factor, mask[m + 1 + i]);
    }
}

}  // namespace amd3dnow

inline constexpr KernelSet kSseModels = {sse::AnalyzeD4,   sse::SynthesizeD4, sse::ShrinkBand1,
                                         sse::ShrinkBand4, sse::ShrinkBand2,  sse::MarkEdges};
inline constexpr KernelSet k3DNowModels = {amd3dnow::AnalyzeD4,   amd3dnow::SynthesizeD4,
                                           amd3dnow::ShrinkBand1, amd3dnow::ShrinkBand4,
                                           amd3dnow::ShrinkBand2, amd3dnow::MarkEdges};

// The model a vector implementation must match: every form of the SSE set
// the four-lane set's. Null for the reference set, which is its own.
inline const KernelSet* ModelOf(const KernelImplementation& implementation) {
    switch (implementation.cpuKind) {
        case kCpu3DNow:
            return &k3DNowModels;
        case kCpuSse:
            return &kSseModels;
        default:
            return nullptr;
    }
}

}  // namespace skarvel::model
