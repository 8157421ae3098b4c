// Sample conversion four doubles at a time (AVX2): the portable form's double
// operations in its order, the saturation as a clamp before the truncation.
#include <immintrin.h>

#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2")))
#endif
#define SKARVEL_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace skarvel::avx2 {

namespace {

SKARVEL_AVX2 __m256d Wide(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// Eight values to eight samples: clamped to the 16-bit range (no value is a
// NaN), so the truncation and the narrowing are exact.
SKARVEL_AVX2 void Store(__m256d low, __m256d high, int16_t* out) {
    const __m256d lowest = _mm256_set1_pd(-32768.0), highest = _mm256_set1_pd(32767.0);
    low = _mm256_min_pd(_mm256_max_pd(low, lowest), highest);
    high = _mm256_min_pd(_mm256_max_pd(high, lowest), highest);
    const __m128i packed = _mm_packs_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

}  // namespace

SKARVEL_AVX2_ENTRY void Samples1(const float* a, int32_t count, int16_t* out) {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) Store(Wide(a + k), Wide(a + k + 4), out + k);
    portable::Samples1(a + k, count - k, out + k);
}

SKARVEL_AVX2_ENTRY void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    const __m256d half = _mm256_set1_pd(0.5);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256d low = _mm256_mul_pd(_mm256_add_pd(Wide(a + k), Wide(b + k)), half);
        const __m256d high = _mm256_mul_pd(_mm256_add_pd(Wide(a + k + 4), Wide(b + k + 4)), half);
        Store(low, high, out + k);
    }
    portable::Samples2(a + k, b + k, count - k, out + k);
}

SKARVEL_AVX2_ENTRY void Samples4(const float* a, const float* b, const float* c, const float* d,
                                 int32_t count, int16_t* out) {
    const __m256d quarter = _mm256_set1_pd(0.25);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        __m256d v[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t i = k + 4 * h;
            __m256d sum = _mm256_add_pd(Wide(a + i), Wide(b + i));
            sum = _mm256_add_pd(sum, Wide(c + i));
            v[h] = _mm256_mul_pd(_mm256_add_pd(sum, Wide(d + i)), quarter);
        }
        Store(v[0], v[1], out + k);
    }
    portable::Samples4(a + k, b + k, c + k, d + k, count - k, out + k);
}

}  // namespace skarvel::avx2
