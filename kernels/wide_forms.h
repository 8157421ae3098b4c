// The drivers of the SSE set's wider forms, written once over the lanes of
// one instruction set: the four-lane set's formulas in its order, one
// coefficient per lane, every product and partial sum one single-precision
// step. A form's file defines its lanes (a struct W, below) and SKARVEL_WIDE,
// the attribute that compiles a function for its instruction set and inlines
// it, then includes this header once and defines its six entry points with
// SKARVEL_WIDE_LINE_KERNELS. Each form is compiled in its own translation
// unit, so nothing here is shared between instruction sets but the source.
//
// W provides:
//   Vector, kWidth                  the register type and its lanes
//   Load, Store, Add, Sub, Mul,     unaligned moves, one operation a lane
//   Taps, Zero                      a value in every lane
//   Split(lo, hi, even, odd)        lanes 0, 2, 4 .. and 1, 3, 5 .. of lo:hi,
//                                   in the order InOrder puts right
//   InOrder(v)
//   Interleave(y, even, odd)        stores even[0], odd[0], even[1], .. to y
//   Previous(v, last)               (*last, v[0], .., v[kWidth - 2])
//   Wrapped(hi, line)               hi moved down two lanes, line[0] and
//                                   line[1] in the top two
//   ShrinkLines<kLines>(...)        the joint shrink of a band in contract
//   MarkBlock(w, a, t, negT, count) the first count (1 .. kWidth) edge entries
//   kNarrower                       the kernels a step narrower, for the
//                                   calls this width does not take
// and for the conversions back to samples:
//   Doubles, Widen(p)               kWidth / 2 floats from p as doubles
//   AddDoubles, MulDoubles, DoublesOf
//   StoreSamples(low, high, out)    clamped to 16 bits, truncated, stored
//   WordsToFloats(in, out)          kWidth samples to floats
//   kNarrowerSamples                the conversions a step narrower, for the
//                                   samples left after the last whole step
#pragma once

#include <cstdint>

#include "kernels/kernels.h"
#include "kernels/samples.h"
#include "kernels/sse_contract.h"

#ifndef SKARVEL_WIDE
#error "a wide form defines SKARVEL_WIDE before including its drivers"
#endif

namespace skarvel::wide {

namespace {

// ---- analysis ----------------------------------------------------------------

// One block of kWidth approximation and kWidth detail coefficients from the
// samples x[2k..] (lo, hi) and the same shifted by two (lo2, hi2).
template <typename W>
SKARVEL_WIDE void AnalyzeBlock(typename W::Vector lo, typename W::Vector hi, typename W::Vector lo2,
                               typename W::Vector hi2, float* a, float* d) {
    typename W::Vector x0, x1, x2, x3;
    W::Split(lo, hi, x0, x1);    // x[2k], x[2k+1]
    W::Split(lo2, hi2, x2, x3);  // x[2k+2], x[2k+3]
    typename W::Vector approx = W::Add(W::Mul(x0, W::Taps(kH0)), W::Mul(x1, W::Taps(kH1)));
    approx = W::Add(approx, W::Mul(x2, W::Taps(kH2)));
    approx = W::Add(approx, W::Mul(x3, W::Taps(kH3)));
    typename W::Vector detail = W::Add(W::Mul(x1, W::Taps(kG1)), W::Mul(x0, W::Taps(kG0)));
    detail = W::Add(detail, W::Mul(x3, W::Taps(kG3)));
    detail = W::Add(detail, W::Mul(x2, W::Taps(kG2)));
    W::Store(a, W::InOrder(approx));
    W::Store(d, W::InOrder(detail));
}

template <typename W>
SKARVEL_WIDE void AnalyzeD4(const float* input, uint32_t n, float* output) {
    constexpr int kWidth = W::kWidth;
    if (!sse_contract::AnalyzeInContract(input, n) || n < 2 * kWidth) {
        W::kNarrower.analyzeD4(input, n, output);
        return;
    }
    const uint32_t half = n / 2;
    float* a = output;
    float* d = output + half;
    // Blocks whose shifted window stays inside the line.
    uint32_t k = 0;
    for (; k + kWidth < half; k += kWidth) {
        const float* x = input + 2 * k;
        AnalyzeBlock<W>(W::Load(x), W::Load(x + kWidth), W::Load(x + 2), W::Load(x + kWidth + 2),
                        a + k, d + k);
    }
    // The last block ends at the line's end (overlapping the one before when
    // the half is not a multiple of the width, which rewrites the same
    // values): its shifted window ends with x[0], x[1] in place of x[n], x[n + 1].
    k = half - kWidth;
    const float* x = input + 2 * k;
    const typename W::Vector hi = W::Load(x + kWidth);
    AnalyzeBlock<W>(W::Load(x), hi, W::Load(x + 2), W::Wrapped(hi, input), a + k, d + k);
}

// ---- synthesis ---------------------------------------------------------------

// Samples 2k..2k+2*kWidth-1 from a[k..], d[k..] and the pairs before them.
template <typename W>
SKARVEL_WIDE void SynthesisBlock(typename W::Vector a, typename W::Vector aPrev,
                                 typename W::Vector d, typename W::Vector dPrev, float* y) {
    typename W::Vector even = W::Add(W::Mul(a, W::Taps(kH0)), W::Mul(aPrev, W::Taps(kH2)));
    even = W::Add(even, W::Mul(d, W::Taps(kG0)));
    even = W::Add(even, W::Mul(dPrev, W::Taps(kG2)));
    typename W::Vector odd = W::Add(W::Mul(a, W::Taps(kH1)), W::Mul(aPrev, W::Taps(kH3)));
    odd = W::Add(odd, W::Mul(d, W::Taps(kG1)));
    odd = W::Add(odd, W::Mul(dPrev, W::Taps(kG3)));
    W::Interleave(y, even, odd);
}

template <typename W>
SKARVEL_WIDE void SynthesizeD4(const float* approx, const float* detail, int32_t m, float* output) {
    constexpr int kWidth = W::kWidth;
    if (!sse_contract::SynthesizeInContract(m, output) || m < kWidth) {
        W::kNarrower.synthesizeD4(approx, detail, m, output);
        return;
    }
    // Block 0 wraps: the pair before a[0] is a[m - 1].
    const typename W::Vector a0 = W::Load(approx);
    const typename W::Vector d0 = W::Load(detail);
    SynthesisBlock<W>(a0, W::Previous(a0, approx + m - 1), d0, W::Previous(d0, detail + m - 1),
                      output);
    int32_t k = kWidth;
    for (; k + kWidth <= m; k += kWidth) {
        SynthesisBlock<W>(W::Load(approx + k), W::Load(approx + k - 1), W::Load(detail + k),
                          W::Load(detail + k - 1), output + 2 * k);
    }
    // A ragged end: one more block ending at the last pair, rewriting the
    // samples it shares with the block before.
    if (k < m) {
        k = m - kWidth;
        SynthesisBlock<W>(W::Load(approx + k), W::Load(approx + k - 1), W::Load(detail + k),
                          W::Load(detail + k - 1), output + 2 * k);
    }
}

// ---- shrinking ---------------------------------------------------------------

template <typename W>
SKARVEL_WIDE void ShrinkBand1(float* line, int32_t start, int32_t end, float threshold,
                              const float* mask) {
    float* const lines[1] = {line};
    if (!sse_contract::ShrinkInContract(lines, start, end, mask)) {
        W::kNarrower.shrinkBand1(line, start, end, threshold, mask);
        return;
    }
    W::ShrinkLines(lines, start, end, threshold, mask);
}

template <typename W>
SKARVEL_WIDE void ShrinkBand4(float* line0, float* line1, float* line2, float* line3, int32_t start,
                              int32_t end, float threshold, const float* mask) {
    float* const lines[4] = {line0, line1, line2, line3};
    if (!sse_contract::ShrinkInContract(lines, start, end, mask)) {
        W::kNarrower.shrinkBand4(line0, line1, line2, line3, start, end, threshold, mask);
        return;
    }
    W::ShrinkLines(lines, start, end, threshold, mask);
}

template <typename W>
SKARVEL_WIDE void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end,
                              float threshold, const float* mask) {
    float* const lines[2] = {line0, line1};
    if (!sse_contract::ShrinkInContract(lines, start, end, mask)) {
        W::kNarrower.shrinkBand2(line0, line1, start, end, threshold, mask);
        return;
    }
    W::ShrinkLines(lines, start, end, threshold, mask);
}

// ---- edges -------------------------------------------------------------------

template <typename W>
SKARVEL_WIDE void MarkEdges(float* mask, int32_t m, const float* approx, float threshold) {
    if (!sse_contract::MarkEdgesInContract(m)) {
        W::kNarrower.markEdges(mask, m, approx, threshold);
        return;
    }
    const typename W::Vector t = W::Taps(threshold);
    const typename W::Vector negT = W::Sub(W::Zero(), t);
    // Entries m + 1 .. 2m - 2: m - 2 of them, i = 0 .. m - 3. The last block
    // takes only the entries left, so nothing past a[m - 1] or mask[2m - 2]
    // is read or written.
    const int32_t count = m - 2;
    float* w = mask + m + 1;
    int32_t i = 0;
    for (; i + W::kWidth <= count; i += W::kWidth)
        W::MarkBlock(w + i, approx + i, t, negT, W::kWidth);
    if (i < count) W::MarkBlock(w + i, approx + i, t, negT, count - i);
}

// ---- rebuilt lines back to samples -------------------------------------------
//
// The portable conversion's double operations in its order, kWidth samples a
// step; the narrower form takes the rest.

template <typename W>
SKARVEL_WIDE void Samples1(const float* a, int32_t count, int16_t* out) {
    constexpr int kHalf = W::kWidth / 2;
    int32_t k = 0;
    for (; k + W::kWidth <= count; k += W::kWidth)
        W::StoreSamples(W::Widen(a + k), W::Widen(a + k + kHalf), out + k);
    W::kNarrowerSamples.samples1(a + k, count - k, out + k);
}

template <typename W>
SKARVEL_WIDE void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    const typename W::Doubles half = W::DoublesOf(0.5);
    int32_t k = 0;
    for (; k + W::kWidth <= count; k += W::kWidth) {
        typename W::Doubles v[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t i = k + W::kWidth / 2 * h;
            v[h] = W::MulDoubles(W::AddDoubles(W::Widen(a + i), W::Widen(b + i)), half);
        }
        W::StoreSamples(v[0], v[1], out + k);
    }
    W::kNarrowerSamples.samples2(a + k, b + k, count - k, out + k);
}

template <typename W>
SKARVEL_WIDE void Samples4(const float* a, const float* b, const float* c, const float* d,
                           int32_t count, int16_t* out) {
    const typename W::Doubles quarter = W::DoublesOf(0.25);
    int32_t k = 0;
    for (; k + W::kWidth <= count; k += W::kWidth) {
        typename W::Doubles v[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t i = k + W::kWidth / 2 * h;
            typename W::Doubles sum = W::AddDoubles(W::Widen(a + i), W::Widen(b + i));
            sum = W::AddDoubles(sum, W::Widen(c + i));
            v[h] = W::MulDoubles(W::AddDoubles(sum, W::Widen(d + i)), quarter);
        }
        W::StoreSamples(v[0], v[1], out + k);
    }
    W::kNarrowerSamples.samples4(a + k, b + k, c + k, d + k, count - k, out + k);
}

template <typename W>
SKARVEL_WIDE void ToFloats(const int16_t* in, int32_t count, float* out) {
    int32_t k = 0;
    for (; k + W::kWidth <= count; k += W::kWidth) W::WordsToFloats(in + k, out + k);
    W::kNarrowerSamples.toFloats(in + k, count - k, out + k);
}

}  // namespace

}  // namespace skarvel::wide

// The six entry points of a form over its lanes W, each with the form's entry
// attribute (its instruction set, and the stack realigned where the editor
// calls with 4-byte alignment).
#define SKARVEL_WIDE_LINE_KERNELS(ENTRY, W)                                                       \
    ENTRY void AnalyzeD4(const float* input, uint32_t n, float* output) {                         \
        wide::AnalyzeD4<W>(input, n, output);                                                     \
    }                                                                                             \
    ENTRY void SynthesizeD4(const float* approx, const float* detail, int32_t m, float* output) { \
        wide::SynthesizeD4<W>(approx, detail, m, output);                                         \
    }                                                                                             \
    ENTRY void ShrinkBand1(float* line, int32_t start, int32_t end, float threshold,              \
                           const float* mask) {                                                   \
        wide::ShrinkBand1<W>(line, start, end, threshold, mask);                                  \
    }                                                                                             \
    ENTRY void ShrinkBand4(float* line0, float* line1, float* line2, float* line3, int32_t start, \
                           int32_t end, float threshold, const float* mask) {                     \
        wide::ShrinkBand4<W>(line0, line1, line2, line3, start, end, threshold, mask);            \
    }                                                                                             \
    ENTRY void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end,                \
                           float threshold, const float* mask) {                                  \
        wide::ShrinkBand2<W>(line0, line1, start, end, threshold, mask);                          \
    }                                                                                             \
    ENTRY void MarkEdges(float* mask, int32_t m, const float* approx, float threshold) {          \
        wide::MarkEdges<W>(mask, m, approx, threshold);                                           \
    }

// The four conversions back to samples and to floats, likewise.
#define SKARVEL_WIDE_SAMPLES(ENTRY, W)                                                  \
    ENTRY void Samples1(const float* a, int32_t count, int16_t* out) {                  \
        wide::Samples1<W>(a, count, out);                                               \
    }                                                                                   \
    ENTRY void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {  \
        wide::Samples2<W>(a, b, count, out);                                            \
    }                                                                                   \
    ENTRY void Samples4(const float* a, const float* b, const float* c, const float* d, \
                        int32_t count, int16_t* out) {                                  \
        wide::Samples4<W>(a, b, c, d, count, out);                                      \
    }                                                                                   \
    ENTRY void ToFloats(const int16_t* in, int32_t count, float* out) {                 \
        wide::ToFloats<W>(in, count, out);                                              \
    }
