// Sample conversion eight doubles at a time (AVX-512F): the portable form's
// double operations in its order, the saturation as a clamp before the
// truncation.
#include <immintrin.h>

// GCC 12 warns about the deliberately undefined pass-through operand inside
// its own AVX-512 conversion intrinsics.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f"), force_align_arg_pointer))
#else
#define SKARVEL_AVX512_ENTRY __attribute__((target("avx512f")))
#endif
#define SKARVEL_AVX512 __attribute__((target("avx512f"), always_inline)) inline

namespace skarvel::avx512 {

namespace {

SKARVEL_AVX512 __m512d Wide(const float* p) {
    return _mm512_cvtps_pd(_mm256_loadu_ps(p));
}

// Sixteen values to sixteen samples: clamped to the 16-bit range (no value is
// a NaN), so the truncation and the narrowing are exact.
SKARVEL_AVX512 void Store(__m512d low, __m512d high, int16_t* out) {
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
    for (; k + 16 <= count; k += 16) Store(Wide(a + k), Wide(a + k + 8), out + k);
    avx2::Samples1(a + k, count - k, out + k);
}

SKARVEL_AVX512_ENTRY void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    const __m512d half = _mm512_set1_pd(0.5);
    int32_t k = 0;
    for (; k + 16 <= count; k += 16) {
        const __m512d low = _mm512_mul_pd(_mm512_add_pd(Wide(a + k), Wide(b + k)), half);
        const __m512d high = _mm512_mul_pd(_mm512_add_pd(Wide(a + k + 8), Wide(b + k + 8)), half);
        Store(low, high, out + k);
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
            __m512d sum = _mm512_add_pd(Wide(a + i), Wide(b + i));
            sum = _mm512_add_pd(sum, Wide(c + i));
            v[h] = _mm512_mul_pd(_mm512_add_pd(sum, Wide(d + i)), quarter);
        }
        Store(v[0], v[1], out + k);
    }
    avx2::Samples4(a + k, b + k, c + k, d + k, count - k, out + k);
}

}  // namespace skarvel::avx512
