// Sixteen-lane AVX-512 forms of the SSE set: the four-lane set's results, bit for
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

#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f"), force_align_arg_pointer))
#else
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f")))
#endif
#define SKARVEL_AVX512 __attribute__((target("avx512f"), always_inline)) inline
#define SKARVEL_WIDE SKARVEL_AVX512
#include "kernels/wide_forms.h"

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

// The sixteen lanes of the shared drivers (kernels/wide_forms.h). Lines too
// short for one block of sixteen go to the eight-lane form, which hands the
// calls outside the contract on to the four-lane set.
struct Lanes {
    using Vector = __m512;
    static constexpr int kWidth = 16;
    static constexpr KernelSet kNarrower = {avx2::AnalyzeD4,   avx2::SynthesizeD4,
                                            avx2::ShrinkBand1, avx2::ShrinkBand4,
                                            avx2::ShrinkBand2, avx2::MarkEdges};

    static SKARVEL_AVX512 Vector Load(const float* p) { return _mm512_loadu_ps(p); }
    static SKARVEL_AVX512 void Store(float* p, Vector v) { _mm512_storeu_ps(p, v); }
    static SKARVEL_AVX512 Vector Add(Vector a, Vector b) { return avx512::Add(a, b); }
    static SKARVEL_AVX512 Vector Sub(Vector a, Vector b) { return avx512::Sub(a, b); }
    static SKARVEL_AVX512 Vector Mul(Vector a, Vector b) { return avx512::Mul(a, b); }
    static SKARVEL_AVX512 Vector Taps(float tap) { return _mm512_set1_ps(tap); }
    static SKARVEL_AVX512 Vector Zero() { return _mm512_setzero_ps(); }

    // Two-source permutes: the lanes come out in order.
    static SKARVEL_AVX512 void Split(Vector lo, Vector hi, Vector& even, Vector& odd) {
        const __m512i evens =
            _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
        const __m512i odds =
            _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
        even = _mm512_permutex2var_ps(lo, evens, hi);
        odd = _mm512_permutex2var_ps(lo, odds, hi);
    }
    static SKARVEL_AVX512 Vector InOrder(Vector v) { return v; }

    static SKARVEL_AVX512 void Interleave(float* y, Vector even, Vector odd) {
        const __m512i first =
            _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
        const __m512i second =
            _mm512_setr_epi32(8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29, 14, 30, 15, 31);
        _mm512_storeu_ps(y, _mm512_permutex2var_ps(even, first, odd));
        _mm512_storeu_ps(y + kWidth, _mm512_permutex2var_ps(even, second, odd));
    }

    static SKARVEL_AVX512 Vector Previous(Vector v, const float* last) {
        const __m512i moved =
            _mm512_setr_epi32(16, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14);
        return _mm512_permutex2var_ps(v, moved, _mm512_maskz_loadu_ps(1, last));
    }

    static SKARVEL_AVX512 Vector Wrapped(Vector hi, const float* line) {
        const __m512i wrapped =
            _mm512_setr_epi32(2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17);
        return _mm512_permutex2var_ps(hi, wrapped, _mm512_maskz_loadu_ps(3, line));
    }

    template <int kLines>
    static SKARVEL_AVX512 void ShrinkLines(float* const (&lines)[kLines], int32_t start,
                                           int32_t end, float threshold, const float* mask) {
        avx512::ShrinkLines(lines, start, end, threshold, mask);
    }

    using Doubles = __m512d;
    static constexpr SampleKernelSet kNarrowerSamples = {avx2::Samples1,
                                                         avx2::Samples2,
                                                         avx2::Samples4,
                                                         avx2::ToFloats,
                                                         avx2::FieldToFloats,
                                                         avx2::SamplesToField,
                                                         avx2::FieldColumnsToBlock,
                                                         avx2::BlockToFieldColumns};

    static SKARVEL_AVX512 Doubles Widen(const float* p) {
        return _mm512_cvtps_pd(_mm256_loadu_ps(p));
    }
    static SKARVEL_AVX512 Doubles AddDoubles(Doubles a, Doubles b) { return _mm512_add_pd(a, b); }
    static SKARVEL_AVX512 Doubles MulDoubles(Doubles a, Doubles b) { return _mm512_mul_pd(a, b); }
    static SKARVEL_AVX512 Doubles DoublesOf(double v) { return _mm512_set1_pd(v); }

    // Sixteen values to sixteen samples: clamped to the 16-bit range (no value
    // is a NaN), so the truncation and the narrowing are exact.
    static SKARVEL_AVX512 void StoreSamples(Doubles low, Doubles high, int16_t* out) {
        const __m512d lowest = _mm512_set1_pd(-32768.0), highest = _mm512_set1_pd(32767.0);
        low = _mm512_min_pd(_mm512_max_pd(low, lowest), highest);
        high = _mm512_min_pd(_mm512_max_pd(high, lowest), highest);
        const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvttpd_epi32(low)),
                                                _mm512_cvttpd_epi32(high), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_cvtepi32_epi16(both));
    }

    static SKARVEL_AVX512 void WordsToFloats(const int16_t* in, float* out) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        _mm512_storeu_ps(out, _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(words)));
    }

    static SKARVEL_AVX512 void MarkBlock(float* w, const float* a, Vector t, Vector negT,
                                         int32_t count) {
        avx512::MarkBlock(w, a, t, negT, FirstLanes(count));
    }
};

}  // namespace

SKARVEL_WIDE_LINE_KERNELS(SKARVEL_AVX512_ENTRY, Lanes)

SKARVEL_WIDE_SAMPLES(SKARVEL_AVX512_ENTRY, Lanes)

}  // namespace skarvel::avx512
