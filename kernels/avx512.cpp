// Sixteen-lane AVX-512 forms of column 2: the four-lane set's results, bit for
// bit. Lanes run along the line, one coefficient per lane, each computed with
// the four-lane set's formula in its order: every product and partial sum is
// one single-precision step, never fused, and the threshold tests are the same
// unordered compares (as their exact complements on mask registers) with the
// same selection. AVX-512F only: 512-bit registers, two-source permutes and
// mask registers, no DQ, BW or VL instruction.
//
// Every function carries its own target, so a 32-bit module keeps its Pentium
// baseline elsewhere; the entry points realign the stack on 32-bit x86, where
// the editor calls with 4-byte alignment. Buffers are only assumed 16-byte
// aligned: all accesses are unaligned or masked. Calls outside the four-lane
// set's contract go to it; lines too short for one block of sixteen go to the
// eight-lane form.
//
// Also here: rebuilt lines back to samples eight doubles at a time, the
// portable conversion's double operations in its order, the saturation as a
// clamp before the truncation.
#include <immintrin.h>

// GCC 12 warns about the deliberately undefined pass-through operand inside
// its own AVX-512 conversion intrinsics (the sample conversion's).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <cstdint>

#include "kernels/column2_contract.h"
#include "kernels/kernels.h"
#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f"), force_align_arg_pointer))
#else
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f")))
#endif
#define SKARVEL_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace skarvel::avx512 {

namespace {

constexpr int kWidth = 16;

SKARVEL_AVX512 __m512 Mul(__m512 a, __m512 b) {
    return _mm512_mul_ps(a, b);
}
SKARVEL_AVX512 __m512 Add(__m512 a, __m512 b) {
    return _mm512_add_ps(a, b);
}
SKARVEL_AVX512 __m512 Sub(__m512 a, __m512 b) {
    return _mm512_sub_ps(a, b);
}
SKARVEL_AVX512 __m512 Taps(float tap) {
    return _mm512_set1_ps(tap);
}

// Lanes where a <= b, ordered. Its complement is the four-lane set's
// NOT(a <= b) test, under which a NaN counts as outside.
SKARVEL_AVX512 __mmask16 LessEqual(__m512 a, __m512 b) {
    return _mm512_cmp_ps_mask(a, b, _CMP_LE_OS);
}
SKARVEL_AVX512 __mmask16 LessEqual(__mmask16 within, __m512 a, __m512 b) {
    return _mm512_mask_cmp_ps_mask(within, a, b, _CMP_LE_OS);
}

// The first `count` lanes (1 .. 16).
SKARVEL_AVX512 __mmask16 FirstLanes(int32_t count) {
    return static_cast<__mmask16>(0xFFFFu >> (kWidth - count));
}

// ---- analysis ----------------------------------------------------------------

// One block of sixteen approximation and sixteen detail coefficients from the
// thirty-two samples x[2k..2k+31] (lo, hi) and the same shifted by two (lo2,
// hi2).
SKARVEL_AVX512 void AnalyzeBlock(__m512 lo, __m512 hi, __m512 lo2, __m512 hi2, float* a, float* d) {
    const __m512i evens =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odds =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    const __m512 x0 = _mm512_permutex2var_ps(lo, evens, hi);    // x[2k]
    const __m512 x1 = _mm512_permutex2var_ps(lo, odds, hi);     // x[2k+1]
    const __m512 x2 = _mm512_permutex2var_ps(lo2, evens, hi2);  // x[2k+2]
    const __m512 x3 = _mm512_permutex2var_ps(lo2, odds, hi2);   // x[2k+3]
    __m512 approx = Add(Mul(x0, Taps(kH0)), Mul(x1, Taps(kH1)));
    approx = Add(approx, Mul(x2, Taps(kH2)));
    approx = Add(approx, Mul(x3, Taps(kH3)));
    __m512 detail = Add(Mul(x1, Taps(kG1)), Mul(x0, Taps(kG0)));
    detail = Add(detail, Mul(x3, Taps(kG3)));
    detail = Add(detail, Mul(x2, Taps(kG2)));
    _mm512_storeu_ps(a, approx);
    _mm512_storeu_ps(d, detail);
}

// ---- synthesis ---------------------------------------------------------------

// Samples 2k..2k+31 from a[k..k+15], d[k..k+15] and the pairs before them.
SKARVEL_AVX512 void SynthesisBlock(__m512 a, __m512 aPrev, __m512 d, __m512 dPrev, float* y) {
    __m512 even = Add(Mul(a, Taps(kH0)), Mul(aPrev, Taps(kH2)));
    even = Add(even, Mul(d, Taps(kG0)));
    even = Add(even, Mul(dPrev, Taps(kG2)));
    __m512 odd = Add(Mul(a, Taps(kH1)), Mul(aPrev, Taps(kH3)));
    odd = Add(odd, Mul(d, Taps(kG1)));
    odd = Add(odd, Mul(dPrev, Taps(kG3)));
    const __m512i first = _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
    const __m512i second =
        _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
    _mm512_storeu_ps(y, _mm512_permutex2var_ps(even, first, odd));
    _mm512_storeu_ps(y + kWidth, _mm512_permutex2var_ps(even, second, odd));
}

// (last, v[0], ..., v[14]): the block's values moved up one lane behind the
// value that precedes them.
SKARVEL_AVX512 __m512 Previous(__m512 v, const float* last) {
    const __m512i moved = _mm512_setr_epi32(16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
    return _mm512_permutex2var_ps(v, moved, _mm512_maskz_loadu_ps(1, last));
}

// ---- shrinking ---------------------------------------------------------------

// Joint shrink of the positions in `lanes`: a position becomes +0.0 in every
// line when its mask entry is <= 0 and every line lies in [-t, t] (the
// complement of the four-lane set's survival test); the others are unchanged.
template <int kLines>
SKARVEL_AVX512 void ShrinkBlock(float* const (&v)[kLines], const float* w, __m512 t, __m512 negT,
                                __mmask16 lanes) {
    const __m512 zero = _mm512_setzero_ps();
    __mmask16 clear = LessEqual(lanes, _mm512_maskz_loadu_ps(lanes, w), zero);
    __m512 c[kLines];
    for (int l = 0; l < kLines; ++l) {
        c[l] = _mm512_maskz_loadu_ps(lanes, v[l]);
        clear = LessEqual(LessEqual(clear, c[l], t), negT, c[l]);
    }
    for (int l = 0; l < kLines; ++l) {
        _mm512_mask_storeu_ps(v[l], lanes, _mm512_mask_mov_ps(c[l], clear, zero));
    }
}

// Whole blocks of sixteen, then the remaining four, eight or twelve through a
// lane mask.
template <int kLines>
SKARVEL_AVX512 void ShrinkLines(float* const (&lines)[kLines], int32_t start, int32_t end,
                                float threshold, const float* mask) {
    const __m512 t = _mm512_set1_ps(threshold);
    const __m512 negT = Sub(_mm512_setzero_ps(), t);
    int32_t i = start;
    for (; i + kWidth <= end; i += kWidth) {
        float* v[kLines];
        for (int l = 0; l < kLines; ++l) v[l] = lines[l] + i;
        ShrinkBlock(v, mask + i, t, negT, 0xFFFF);
    }
    if (i < end) {
        float* v[kLines];
        for (int l = 0; l < kLines; ++l) v[l] = lines[l] + i;
        ShrinkBlock(v, mask + i, t, negT, FirstLanes(end - i));
    }
}

// ---- edges -------------------------------------------------------------------

// Mask entries m+1+i .. m+16+i (those in `lanes`) times their factor from
// a[i..i+17]: 1.0 where the second difference lies outside [-t, t], else 0.0.
SKARVEL_AVX512 void MarkBlock(float* w, const float* a, __m512 t, __m512 negT, __mmask16 lanes) {
    const __m512 a0 = _mm512_maskz_loadu_ps(lanes, a);
    const __m512 a1 = _mm512_maskz_loadu_ps(lanes, a + 1);
    const __m512 a2 = _mm512_maskz_loadu_ps(lanes, a + 2);
    const __m512 e = Sub(Sub(Add(a1, a1), a0), a2);
    const __mmask16 inside = LessEqual(LessEqual(e, t), negT, e);
    const __m512 factor = _mm512_mask_mov_ps(_mm512_set1_ps(1.0f), inside, _mm512_setzero_ps());
    _mm512_mask_storeu_ps(w, lanes, Mul(factor, _mm512_maskz_loadu_ps(lanes, w)));
}

}  // namespace

SKARVEL_AVX512_ENTRY void AnalyzeD4(const float* input, uint32_t n, float* output) {
    if (!column2::AnalyzeInContract(input, n) || n < 2 * kWidth) {
        avx2::AnalyzeD4(input, n, output);
        return;
    }
    const uint32_t half = n / 2;
    float* a = output;
    float* d = output + half;
    // Blocks whose shifted window stays inside the line.
    uint32_t k = 0;
    for (; k + kWidth < half; k += kWidth) {
        const float* x = input + 2 * k;
        AnalyzeBlock(_mm512_loadu_ps(x), _mm512_loadu_ps(x + kWidth), _mm512_loadu_ps(x + 2),
                     _mm512_loadu_ps(x + kWidth + 2), a + k, d + k);
    }
    // The last block ends at the line's end (overlapping the one before when
    // the half is not a multiple of sixteen, which rewrites the same values):
    // its shifted window ends with x[0], x[1] in place of x[n], x[n + 1].
    k = half - kWidth;
    const float* x = input + 2 * k;
    const __m512 hi = _mm512_loadu_ps(x + kWidth);
    const __m512i wrapped =
        _mm512_setr_epi32(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
    const __m512 hi2 = _mm512_permutex2var_ps(hi, wrapped, _mm512_maskz_loadu_ps(3, input));
    AnalyzeBlock(_mm512_loadu_ps(x), hi, _mm512_loadu_ps(x + 2), hi2, a + k, d + k);
}

SKARVEL_AVX512_ENTRY void SynthesizeD4(const float* approx, const float* detail, int32_t m,
                                       float* output) {
    if (!column2::SynthesizeInContract(m, output) || m < kWidth) {
        avx2::SynthesizeD4(approx, detail, m, output);
        return;
    }
    // Block 0 wraps: the pair before a[0] is a[m - 1].
    const __m512 a0 = _mm512_loadu_ps(approx);
    const __m512 d0 = _mm512_loadu_ps(detail);
    SynthesisBlock(a0, Previous(a0, approx + m - 1), d0, Previous(d0, detail + m - 1), output);
    int32_t k = kWidth;
    for (; k + kWidth <= m; k += kWidth) {
        SynthesisBlock(_mm512_loadu_ps(approx + k), _mm512_loadu_ps(approx + k - 1),
                       _mm512_loadu_ps(detail + k), _mm512_loadu_ps(detail + k - 1),
                       output + 2 * k);
    }
    // A ragged end: one more block ending at the last pair, rewriting the
    // samples it shares with the block before.
    if (k < m) {
        k = m - kWidth;
        SynthesisBlock(_mm512_loadu_ps(approx + k), _mm512_loadu_ps(approx + k - 1),
                       _mm512_loadu_ps(detail + k), _mm512_loadu_ps(detail + k - 1),
                       output + 2 * k);
    }
}

SKARVEL_AVX512_ENTRY void ShrinkBand1(float* line, int32_t start, int32_t end, float threshold,
                                      const float* mask) {
    float* const lines[1] = {line};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand1(line, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX512_ENTRY void ShrinkBand4(float* line0, float* line1, float* line2, float* line3,
                                      int32_t start, int32_t end, float threshold,
                                      const float* mask) {
    float* const lines[4] = {line0, line1, line2, line3};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand4(line0, line1, line2, line3, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX512_ENTRY void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end,
                                      float threshold, const float* mask) {
    float* const lines[2] = {line0, line1};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand2(line0, line1, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX512_ENTRY void MarkEdges(float* mask, int32_t m, const float* approx, float threshold) {
    if (!column2::MarkEdgesInContract(m)) {
        sse::MarkEdges(mask, m, approx, threshold);
        return;
    }
    const __m512 t = _mm512_set1_ps(threshold);
    const __m512 negT = Sub(_mm512_setzero_ps(), t);
    // Entries m + 1 .. 2m - 2: m - 2 of them, i = 0 .. m - 3. The last block
    // goes through a lane mask, so nothing past a[m - 1] or mask[2m - 2] is
    // read or written.
    const int32_t count = m - 2;
    float* w = mask + m + 1;
    int32_t i = 0;
    for (; i + kWidth <= count; i += kWidth) MarkBlock(w + i, approx + i, t, negT, 0xFFFF);
    if (i < count) MarkBlock(w + i, approx + i, t, negT, FirstLanes(count - i));
}

// ---- rebuilt lines back to samples -------------------------------------------

namespace {

SKARVEL_AVX512 __m512d WideSamples(const float* p) {
    return _mm512_cvtps_pd(_mm256_loadu_ps(p));
}

// Sixteen values to sixteen samples: clamped to the 16-bit range (no value is
// a NaN), so the truncation and the narrowing are exact.
SKARVEL_AVX512 void StoreSamples(__m512d low, __m512d high, int16_t* out) {
    const __m512d lowest = _mm512_set1_pd(-32768.0), highest = _mm512_set1_pd(32767.0);
    low = _mm512_min_pd(_mm512_max_pd(low, lowest), highest);
    high = _mm512_min_pd(_mm512_max_pd(high, lowest), highest);
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(low)),
                                            _mm512_cvttpd_epi32(high), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(both));
}

}  // namespace

SKARVEL_AVX512_ENTRY void Samples1(const float* a, int32_t count, int16_t* out) {
    int32_t k = 0;
    for (; k + 16 <= count; k += 16)
        StoreSamples(WideSamples(a + k), WideSamples(a + k + 8), out + k);
    avx2::Samples1(a + k, count - k, out + k);
}

SKARVEL_AVX512_ENTRY void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    const __m512d half = _mm512_set1_pd(0.5);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m512d low =
            _mm512_mul_pd(_mm512_add_pd(WideSamples(a + k), WideSamples(b + k)), half);
        const __m512d high =
            _mm512_mul_pd(_mm512_add_pd(WideSamples(a + k + 8), WideSamples(b + k + 8)), half);
        StoreSamples(low, high, out + k);
    }
    avx2::Samples2(a + k, b + k, count - k, out + k);
}

SKARVEL_AVX512_ENTRY void Samples4(const float* a, const float* b, const float* c, const float* d,
                                   int32_t count, int16_t* out) {
    const __m512d quarter = _mm512_set1_pd(0.25);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        __m512d v[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t i = k + 8 * h;
            __m512d sum = _mm512_add_pd(WideSamples(a + i), WideSamples(b + i));
            sum = _mm512_add_pd(sum, WideSamples(c + i));
            v[h] = _mm512_mul_pd(_mm512_add_pd(sum, WideSamples(d + i)), quarter);
        }
        StoreSamples(v[0], v[1], out + k);
    }
    avx2::Samples4(a + k, b + k, c + k, d + k, count - k, out + k);
}

SKARVEL_AVX512_ENTRY void ToFloats(const int16_t* in, int32_t count, float* out) {
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
        _mm512_storeu_ps(out + k, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(words)));
    }
    avx2::ToFloats(in + k, count - k, out + k);
}

}  // namespace skarvel::avx512
