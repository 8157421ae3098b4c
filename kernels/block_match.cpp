// Block matching: the portable sums, the AVX2 ones and the choice between the
// forms.
#include "kernels/block_match.h"

#include <cstdlib>

#if SKARVEL_VECTOR_BLOCK_MATCH
#include <immintrin.h>
#endif

namespace skarvel {

namespace portable {

uint32_t BlockSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch) {
    uint32_t sum = 0;
    for (int y = 0; y < kMatchBlock; ++y, a += aPitch, b += bPitch) {
        for (int x = 0; x < kMatchBlock; ++x) sum += uint32_t(std::abs(int(a[x]) - int(b[x])));
    }
    return sum;
}

uint32_t SubpelSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch, int fx,
                   int fy) {
    const int w00 = (4 - fx) * (4 - fy), w01 = fx * (4 - fy), w10 = (4 - fx) * fy, w11 = fx * fy;
    uint32_t sum = 0;
    for (int y = 0; y < kMatchBlock; ++y, a += aPitch, b += bPitch) {
        const uint8_t* below = b + bPitch;
        for (int x = 0; x < kMatchBlock; ++x) {
            const int mixed =
                (w00 * b[x] + w01 * b[x + 1] + w10 * below[x] + w11 * below[x + 1] + 8) >> 4;
            sum += uint32_t(std::abs(int(a[x]) - mixed));
        }
    }
    return sum;
}

}  // namespace portable

#if SKARVEL_VECTOR_BLOCK_MATCH

#define SKARVEL_MATCH_AVX2 __attribute__((target("avx2")))
#define SKARVEL_MATCH_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace avx2 {

namespace {

SKARVEL_MATCH_AVX2_INLINE __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Row y in the low lane, row y + 1 in the high one.
SKARVEL_MATCH_AVX2_INLINE __m256i TwoRows(const uint8_t* p, ptrdiff_t pitch) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(p)), Load128(p + pitch), 1);
}

// The four 64-bit partial sums of vpsadbw, each far below 2^32, added up.
SKARVEL_MATCH_AVX2_INLINE uint32_t Total(__m256i sums) {
    const __m128i half =
        _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(half, _mm_unpackhi_epi64(half, half))));
}

// The mix in two passes, exact in 16-bit lanes: across each row h = (4 - fx)
// p0 + fx p1, at most 1020, then down (4 - fy) h0 + fy h1 + 8, at most
// 16 * 255 + 8, shifted by 4. Without a step across, h is 4 p0; without one
// down, the sum is 4 h + 8, so the mix is (h + 2) >> 2 and the row below is
// not read.
struct Weights {
    __m256i left, right, top, bottom;
};

template <bool kAcross>
SKARVEL_MATCH_AVX2_INLINE __m256i Across(const uint8_t* row, const Weights& w) {
    const __m256i p0 = _mm256_cvtepu8_epi16(Load128(row));
    if (!kAcross) return _mm256_slli_epi16(p0, 2);
    return _mm256_add_epi16(_mm256_mullo_epi16(p0, w.left),
                            _mm256_mullo_epi16(_mm256_cvtepu8_epi16(Load128(row + 1)), w.right));
}

SKARVEL_MATCH_AVX2_INLINE __m256i Down(__m256i upper, __m256i lower, const Weights& w) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_mullo_epi16(upper, w.top), _mm256_mullo_epi16(lower, w.bottom));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
}

SKARVEL_MATCH_AVX2_INLINE __m256i Level(__m256i across) {
    return _mm256_srli_epi16(_mm256_add_epi16(across, _mm256_set1_epi16(2)), 2);
}

// packus interleaves two rows' halves by lane; the permute puts the first
// row in the low lane and the second in the high one, as TwoRows has them.
SKARVEL_MATCH_AVX2_INLINE __m256i Packed(__m256i first, __m256i second) {
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
}

// Both ways at once: each row's samples side by side with their right
// neighbours in pairs of bytes (0-7 in the low lane, 8-15 in the high one),
// which pmaddubsw weighs two at a time, a row's (4 - fx)(4 - fy) and
// fx(4 - fy) and the row below's (4 - fx)fy and fx fy (each pair's sum at
// most 16 * 255); the two added, rounded and shifted as the sum says.
SKARVEL_MATCH_AVX2_INLINE __m256i RowPairs(const uint8_t* row) {
    const __m128i p0 = Load128(row), p1 = Load128(row + 1);
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi8(p0, p1)),
                                   _mm_unpackhi_epi8(p0, p1), 1);
}

SKARVEL_MATCH_AVX2_INLINE __m256i PairsMix(__m256i upper, __m256i lower, __m256i top,
                                           __m256i bottom) {
    const __m256i sum =
        _mm256_add_epi16(_mm256_maddubs_epi16(upper, top), _mm256_maddubs_epi16(lower, bottom));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(8)), 4);
}

SKARVEL_MATCH_AVX2_INLINE uint32_t MixedBothWays(const uint8_t* a, ptrdiff_t aPitch,
                                                 const uint8_t* b, ptrdiff_t bPitch, int fx,
                                                 int fy) {
    const __m256i top =
        _mm256_set1_epi16(static_cast<int16_t>((4 - fx) * (4 - fy) | fx * (4 - fy) << 8));
    const __m256i bottom = _mm256_set1_epi16(static_cast<int16_t>((4 - fx) * fy | fx * fy << 8));
    __m256i sums = _mm256_setzero_si256();
    __m256i upper = RowPairs(b);
    for (int y = 0; y < kMatchBlock; y += 2, a += 2 * aPitch, b += 2 * bPitch) {
        const __m256i middle = RowPairs(b + bPitch);
        const __m256i lower = RowPairs(b + 2 * bPitch);
        const __m256i mixed =
            Packed(PairsMix(upper, middle, top, bottom), PairsMix(middle, lower, top, bottom));
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(TwoRows(a, aPitch), mixed));
        upper = lower;
    }
    return Total(sums);
}

template <bool kAcross, bool kDown>
SKARVEL_MATCH_AVX2_INLINE uint32_t Mixed(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                         ptrdiff_t bPitch, const Weights& w) {
    __m256i sums = _mm256_setzero_si256();
    // Each row across is the lower row of one mix and the upper of the next.
    __m256i upper = kDown ? Across<kAcross>(b, w) : _mm256_setzero_si256();
    for (int y = 0; y < kMatchBlock; y += 2, a += 2 * aPitch, b += 2 * bPitch) {
        __m256i mixed;
        if (kDown) {
            const __m256i middle = Across<kAcross>(b + bPitch, w);
            const __m256i lower = Across<kAcross>(b + 2 * bPitch, w);
            mixed = Packed(Down(upper, middle, w), Down(middle, lower, w));
            upper = lower;
        } else {
            mixed = Packed(Level(Across<kAcross>(b, w)), Level(Across<kAcross>(b + bPitch, w)));
        }
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(TwoRows(a, aPitch), mixed));
    }
    return Total(sums);
}

}  // namespace

SKARVEL_MATCH_AVX2 uint32_t BlockSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                     ptrdiff_t bPitch) {
    __m256i sums = _mm256_setzero_si256();
    for (int y = 0; y < kMatchBlock; y += 2, a += 2 * aPitch, b += 2 * bPitch) {
        sums = _mm256_add_epi32(sums, _mm256_sad_epu8(TwoRows(a, aPitch), TwoRows(b, bPitch)));
    }
    return Total(sums);
}

SKARVEL_MATCH_AVX2 uint32_t SubpelSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                      ptrdiff_t bPitch, int fx, int fy) {
    const Weights w = {_mm256_set1_epi16(static_cast<int16_t>(4 - fx)),
                       _mm256_set1_epi16(static_cast<int16_t>(fx)),
                       _mm256_set1_epi16(static_cast<int16_t>(4 - fy)),
                       _mm256_set1_epi16(static_cast<int16_t>(fy))};
    if (fy == 0) {
        return fx == 0 ? BlockSad(a, aPitch, b, bPitch)
                       : Mixed<true, false>(a, aPitch, b, bPitch, w);
    }
    return fx == 0 ? Mixed<false, true>(a, aPitch, b, bPitch, w)
                   : MixedBothWays(a, aPitch, b, bPitch, fx, fy);
}

}  // namespace avx2

#endif

const BlockMatchImplementation& ChooseBlockMatch(uint32_t features) {
    return LastFormWithin(kBlockMatchImplementations, features);
}

}  // namespace skarvel
