// Chroma moves: the portable form in the compiler's four-float vectors (SSE
// on x86, scalar where there are none), the AVX2 one in eight, and the
// choice between them.
#include "kernels/chroma_moves.h"

#include <cstring>
#include <type_traits>

#include "kernels/float_vectors.h"

#if SKARVEL_VECTOR_CHROMA_MOVES
#include <immintrin.h>
#endif

namespace skarvel {

namespace portable {

namespace {

using Bytes16 = uint8_t __attribute__((vector_size(16)));
using Words8 = uint16_t __attribute__((vector_size(16)));
using Longs2 = int64_t __attribute__((vector_size(16)));

// kGroup (4 or 8) samples from p widened to floats. The shuffles with zero
// are the unpacking SSE2 has, where a plain conversion of narrow lanes is
// done one sample at a time; the load is one scalar into a vector's low lane
// (a vector written part by part in memory and read whole would wait on the
// stores).
template <int kBytes, int kGroup>
inline void GroupToFloats(const uint8_t* p, float* out) {
    using Loads = std::conditional_t<kGroup * kBytes == 4, Ints4, Longs2>;
    std::remove_reference_t<decltype(Loads{}[0])> scalar;
    std::memcpy(&scalar, p, sizeof scalar);
    const Loads loaded{scalar};
    Words8 words;  // above 8 bits little-endian, as the machine's
    if constexpr (kBytes == 1) {
        Bytes16 bytes;
        std::memcpy(&bytes, &loaded, sizeof bytes);
        const Bytes16 wide = __builtin_shufflevector(bytes, Bytes16{}, 0, 16, 1, 17, 2, 18, 3, 19,
                                                     4, 20, 5, 21, 6, 22, 7, 23);
        std::memcpy(&words, &wide, sizeof words);
    } else if constexpr (kGroup == 8) {
        std::memcpy(&words, p, sizeof words);
    } else {
        std::memcpy(&words, &loaded, sizeof words);
    }
    const Words8 zero{};
    Ints4 ints;
    const Words8 low = __builtin_shufflevector(words, zero, 0, 8, 1, 9, 2, 10, 3, 11);
    std::memcpy(&ints, &low, sizeof ints);
    Store4(out, __builtin_convertvector(ints, Float4));
    if constexpr (kGroup == 8) {
        const Words8 high = __builtin_shufflevector(words, zero, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(&ints, &high, sizeof ints);
        Store4(out + 4, __builtin_convertvector(ints, Float4));
    }
}

// count (a multiple of 4) samples of a row as floats.
template <int kBytes>
void RowAsFloats(const uint8_t* row, int count, float* out) {
    int k = 0;
    for (; k + 8 <= count; k += 8) GroupToFloats<kBytes, 8>(row + size_t(k) * kBytes, out + k);
    if (k < count) GroupToFloats<kBytes, 4>(row + size_t(k) * kBytes, out + k);
}

Float4 Tap(int phase, int t) {
    return Float4{} + float(kEighthTaps[phase][t]) * (1.0f / 64);
}

template <int kBytes>
void Move(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy, float* out,
          float* scratch) {
    const Float4 tx[4] = {Tap(fx, 0), Tap(fx, 1), Tap(fx, 2), Tap(fx, 3)};
    const Float4 ty[4] = {Tap(fy, 0), Tap(fy, 1), Tap(fy, 2), Tap(fy, 3)};
    // The rows as floats first, all of them, so that the vector loads below
    // do not wait on the stores just made. A whole-sample phase is its one
    // tap of 64: the samples as they are, and down, the rows across as the
    // output.
    const int span = w + 4;
    const bool wholeY = fy == 0;
    float* source = scratch + size_t(h + 3) * w;
    const int first = wholeY ? 1 : 0, end = wholeY ? h + 1 : h + 3;
    for (int r = first; r < end; ++r) {
        RowAsFloats<kBytes>(src + r * pitch, span, source + size_t(r) * span);
    }
    for (int r = first; r < end; ++r) {
        const float* in = source + size_t(r) * span;
        float* o = wholeY ? out + size_t(r - 1) * w : scratch + size_t(r) * w;
        for (int k = 0; k < w; k += 4) {
            Store4(o + k, fx == 0 ? Load4(in + k + 1)
                                  : tx[0] * Load4(in + k) + tx[1] * Load4(in + k + 1) +
                                        tx[2] * Load4(in + k + 2) + tx[3] * Load4(in + k + 3));
        }
    }
    if (wholeY) return;
    for (int r = 0; r < h; ++r) {
        const float* a = scratch + size_t(r) * w;
        float* o = out + size_t(r) * w;
        for (int k = 0; k < w; k += 4) {
            Store4(o + k, ty[0] * Load4(a + k) + ty[1] * Load4(a + w + k) +
                              ty[2] * Load4(a + 2 * w + k) + ty[3] * Load4(a + 3 * w + k));
        }
    }
}

}  // namespace

void MoveBytes(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy, float* out,
               float* scratch) {
    Move<1>(src, pitch, w, h, fx, fy, out, scratch);
}

void MoveWords(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy, float* out,
               float* scratch) {
    Move<2>(src, pitch, w, h, fx, fy, out, scratch);
}

double SquaredDifference(const float* a, const float* b, int count) {
    Float4 even{}, odd{};
    int s = 0;
    for (; s + 8 <= count; s += 8) {
        const Float4 d0 = Load4(a + s) - Load4(b + s);
        const Float4 d1 = Load4(a + s + 4) - Load4(b + s + 4);
        even += d0 * d0;
        odd += d1 * d1;
    }
    if (s < count) {
        const Float4 d = Load4(a + s) - Load4(b + s);
        even += d * d;
    }
    const Float4 lanes = even + odd;
    return double(lanes[0]) + double(lanes[1]) + double(lanes[2]) + double(lanes[3]);
}

void PartDifferences(const BlockParts& parts, const float* moved, const float* own, int w,
                     double* sums) {
    for (int q = 0; q < parts.count; ++q) {
        const int top = (q / parts.across) * parts.height, left = (q % parts.across) * parts.width;
        Float4 acc{};
        for (int r = top; r < top + parts.height; ++r) {
            for (int k = left; k < left + parts.width; k += 4) {
                const Float4 d = Load4(moved + size_t(r) * w + k) - Load4(own + size_t(r) * w + k);
                acc += d * d;
            }
        }
        sums[q] += (double(acc[0]) + acc[1]) + (double(acc[2]) + acc[3]);
    }
}

void AddWeighted(const BlockParts& parts, float* sum, const float* moved, ptrdiff_t apart,
                 const float* weights, int blocks, int w, int h) {
    for (int r = 0; r < h; ++r) {
        const int row = r >= parts.height ? parts.across : 0;
        for (int k = 0; k < w; k += 4) {
            const int q = row + (k < parts.width ? 0 : parts.across - 1);
            const size_t at = size_t(r) * w + k;
            Float4 acc = Load4(sum + at);
            for (int b = 0; b < blocks; ++b) {
                acc +=
                    (Float4{} + weights[b * kMostBlockParts + q]) * Load4(moved + b * apart + at);
            }
            Store4(sum + at, acc);
        }
    }
}

}  // namespace portable

#if SKARVEL_VECTOR_CHROMA_MOVES

#define SKARVEL_MOVES_AVX2 __attribute__((target("avx2")))
#define SKARVEL_MOVES_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace avx2 {

namespace {

// Eight and four samples from p as floats, widened as they load.
template <int kBytes>
SKARVEL_MOVES_AVX2_INLINE __m256 Eight(const uint8_t* p) {
    if constexpr (kBytes == 1) {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    } else {
        return _mm256_cvtepi32_ps(
            _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
    }
}

template <int kBytes>
SKARVEL_MOVES_AVX2_INLINE __m128 Four(const uint8_t* p) {
    if constexpr (kBytes == 1) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    } else {
        return _mm_cvtepi32_ps(
            _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
    }
}

struct Taps {
    __m256 t[4];
};

SKARVEL_MOVES_AVX2_INLINE Taps TapsOf(int phase) {
    Taps taps;
    for (int t = 0; t < 4; ++t)
        taps.t[t] = _mm256_set1_ps(float(kEighthTaps[phase][t]) * (1.0f / 64));
    return taps;
}

SKARVEL_MOVES_AVX2_INLINE __m256 Sum8(const Taps& t, __m256 a, __m256 b, __m256 c, __m256 d) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(t.t[0], a), _mm256_mul_ps(t.t[1], b)),
                      _mm256_mul_ps(t.t[2], c)),
        _mm256_mul_ps(t.t[3], d));
}

SKARVEL_MOVES_AVX2_INLINE __m128 Sum4(const Taps& t, __m128 a, __m128 b, __m128 c, __m128 d) {
    const __m128 t0 = _mm256_castps256_ps128(t.t[0]), t1 = _mm256_castps256_ps128(t.t[1]),
                 t2 = _mm256_castps256_ps128(t.t[2]), t3 = _mm256_castps256_ps128(t.t[3]);
    return _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(t0, a), _mm_mul_ps(t1, b)), _mm_mul_ps(t2, c)),
        _mm_mul_ps(t3, d));
}

// Bytes between samples, across: every product of a tap in 64ths and a
// sample below 2^16 is exact in a float, and so is every partial sum (a
// whole number of 64ths below 2^24 of them), so the float taps' sum is the
// integer sum over 64 exactly. For bytes that sum fits 16-bit lanes
// (between -10 * 255 and 74 * 255): pmaddubsw makes it, two taps at once,
// from pairs of samples side by side. Eight outputs need samples k to
// k + 10: eight bytes and four more, within the w + 4 the row has.
struct ByteTaps {
    __m128i first, second;  // (t0, t1) and (t2, t3) in each pair of bytes
};

SKARVEL_MOVES_AVX2_INLINE __m128i TapPair(int first, int second) {
    return _mm_set1_epi16(static_cast<int16_t>((first & 0xff) | (second & 0xff) << 8));
}

SKARVEL_MOVES_AVX2_INLINE ByteTaps ByteTapsOf(int phase) {
    const int* t = kEighthTaps[phase];
    return {TapPair(t[0], t[1]), TapPair(t[2], t[3])};
}

// Samples k..k+7 (the last group of four: k..k+3) across, as 64ths.
SKARVEL_MOVES_AVX2_INLINE __m128i AcrossBytes(__m128i samples, const ByteTaps& taps) {
    const __m128i firstPairs = _mm_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8);
    const __m128i secondPairs = _mm_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10);
    return _mm_add_epi16(_mm_maddubs_epi16(_mm_shuffle_epi8(samples, firstPairs), taps.first),
                         _mm_maddubs_epi16(_mm_shuffle_epi8(samples, secondPairs), taps.second));
}

SKARVEL_MOVES_AVX2_INLINE int32_t FourBytes(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

SKARVEL_MOVES_AVX2_INLINE void RowAcrossBytes(const uint8_t* in, int w, const ByteTaps& taps,
                                              float* o) {
    const __m256 sixtyFourth = _mm256_set1_ps(1.0f / 64);
    int k = 0;
    for (; w - k > 12 || w - k == 8; k += 8) {
        const __m128i samples = _mm_insert_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + k)), FourBytes(in + k + 8), 2);
        const __m256i sums = _mm256_cvtepi16_epi32(AcrossBytes(samples, taps));
        _mm256_storeu_ps(o + k, _mm256_mul_ps(_mm256_cvtepi32_ps(sums), sixtyFourth));
    }
    if (w - k == 12) {
        // Twelve at the end: samples k to k + 15 in both lanes, the low one
        // pairs them for the first eight, the high one for the last four
        // (its last four pairs, never stored, repeat the last sample).
        const __m256i samples =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
        const __m256i firstPairs =
            _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11,
                             11, 12, 12, 13, 13, 14, 14, 15, 15, 15);
        const __m256i secondPairs =
            _mm256_setr_epi8(2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12,
                             13, 13, 14, 14, 15, 15, 15, 15, 15, 15, 15);
        const __m256i first = _mm256_broadcastsi128_si256(taps.first);
        const __m256i second = _mm256_broadcastsi128_si256(taps.second);
        const __m256i sums = _mm256_add_epi16(
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(samples, firstPairs), first),
            _mm256_maddubs_epi16(_mm256_shuffle_epi8(samples, secondPairs), second));
        _mm256_storeu_ps(
            o + k,
            _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(sums))),
                          sixtyFourth));
        _mm_storeu_ps(
            o + k + 8,
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_cvtepi16_epi32(_mm256_extracti128_si256(sums, 1))),
                       _mm256_castps256_ps128(sixtyFourth)));
    } else if (k < w) {
        const __m128i samples = _mm_setr_epi32(FourBytes(in + k), FourBytes(in + k + 4), 0, 0);
        const __m128i sums = _mm_cvtepi16_epi32(AcrossBytes(samples, taps));
        _mm_storeu_ps(o + k,
                      _mm_mul_ps(_mm_cvtepi32_ps(sums), _mm256_castps256_ps128(sixtyFourth)));
    }
}

template <int kBytes>
SKARVEL_MOVES_AVX2_INLINE void Move(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx,
                                    int fy, float* out, float* scratch) {
    const Taps tx = TapsOf(fx), ty = TapsOf(fy);
    const bool wholeY = fy == 0;
    const int first = wholeY ? 1 : 0, end = wholeY ? h + 1 : h + 3;
    if (kBytes == 1 && fx != 0) {
        const ByteTaps taps = ByteTapsOf(fx);
        for (int r = first; r < end; ++r) {
            RowAcrossBytes(src + r * pitch, w, taps,
                           wholeY ? out + size_t(r - 1) * w : scratch + size_t(r) * w);
        }
    }
    for (int r = first; r < end && !(kBytes == 1 && fx != 0); ++r) {
        const uint8_t* in = src + r * pitch;
        float* o = wholeY ? out + size_t(r - 1) * w : scratch + size_t(r) * w;
        int k = 0;
        for (; k + 8 <= w; k += 8) {
            const uint8_t* p = in + size_t(k) * kBytes;
            _mm256_storeu_ps(o + k, fx == 0 ? Eight<kBytes>(p + kBytes)
                                            : Sum8(tx, Eight<kBytes>(p), Eight<kBytes>(p + kBytes),
                                                   Eight<kBytes>(p + 2 * kBytes),
                                                   Eight<kBytes>(p + 3 * kBytes)));
        }
        if (k < w) {
            const uint8_t* p = in + size_t(k) * kBytes;
            _mm_storeu_ps(
                o + k, fx == 0 ? Four<kBytes>(p + kBytes)
                               : Sum4(tx, Four<kBytes>(p), Four<kBytes>(p + kBytes),
                                      Four<kBytes>(p + 2 * kBytes), Four<kBytes>(p + 3 * kBytes)));
        }
    }
    if (wholeY) return;
    for (int r = 0; r < h; ++r) {
        const float* a = scratch + size_t(r) * w;
        float* o = out + size_t(r) * w;
        int k = 0;
        for (; k + 8 <= w; k += 8) {
            _mm256_storeu_ps(o + k,
                             Sum8(ty, _mm256_loadu_ps(a + k), _mm256_loadu_ps(a + w + k),
                                  _mm256_loadu_ps(a + 2 * w + k), _mm256_loadu_ps(a + 3 * w + k)));
        }
        if (k < w) {
            _mm_storeu_ps(o + k, Sum4(ty, _mm_loadu_ps(a + k), _mm_loadu_ps(a + w + k),
                                      _mm_loadu_ps(a + 2 * w + k), _mm_loadu_ps(a + 3 * w + k)));
        }
    }
}

}  // namespace

SKARVEL_MOVES_AVX2 void MoveBytes(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy,
                                  float* out, float* scratch) {
    Move<1>(src, pitch, w, h, fx, fy, out, scratch);
}

SKARVEL_MOVES_AVX2 void MoveWords(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy,
                                  float* out, float* scratch) {
    Move<2>(src, pitch, w, h, fx, fy, out, scratch);
}

SKARVEL_MOVES_AVX2 double SquaredDifference(const float* a, const float* b, int count) {
    // Lanes 0 to 3 take the first, third, ... groups of four, 4 to 7 the others.
    __m256 lanes = _mm256_setzero_ps();
    int s = 0;
    for (; s + 8 <= count; s += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(a + s), _mm256_loadu_ps(b + s));
        lanes = _mm256_add_ps(lanes, _mm256_mul_ps(d, d));
    }
    __m128 even = _mm256_castps256_ps128(lanes);
    if (s < count) {
        const __m128 d = _mm_sub_ps(_mm_loadu_ps(a + s), _mm_loadu_ps(b + s));
        even = _mm_add_ps(even, _mm_mul_ps(d, d));
    }
    float sums[4];
    _mm_storeu_ps(sums, _mm_add_ps(even, _mm256_extractf128_ps(lanes, 1)));
    return double(sums[0]) + double(sums[1]) + double(sums[2]) + double(sums[3]);
}

SKARVEL_MOVES_AVX2 void PartDifferences(const BlockParts& parts, const float* moved,
                                        const float* own, int w, double* sums) {
    if (parts.count == 1) {
        portable::PartDifferences(parts, moved, own, w, sums);
        return;
    }
    // Two parts at once, one in each half of the eight lanes: side by side,
    // or one above the other where a part is the block's whole width. Each
    // lane still sums its part's samples in the portable form's order.
    const ptrdiff_t apart = parts.across == 2 ? parts.width : ptrdiff_t(parts.height) * w;
    for (int q = 0; q < parts.count; q += 2) {
        const size_t top = size_t(parts.across == 2 ? q / 2 * parts.height : 0) * size_t(w);
        const float* m = moved + top;
        const float* o = own + top;
        __m256 acc = _mm256_setzero_ps();
        for (int r = 0; r < parts.height; ++r, m += w, o += w) {
            for (int k = 0; k < parts.width; k += 4) {
                const __m256 a = _mm256_set_m128(_mm_loadu_ps(m + k + apart), _mm_loadu_ps(m + k));
                const __m256 b = _mm256_set_m128(_mm_loadu_ps(o + k + apart), _mm_loadu_ps(o + k));
                const __m256 d = _mm256_sub_ps(a, b);
                acc = _mm256_add_ps(acc, _mm256_mul_ps(d, d));
            }
        }
        float lanes[8];
        _mm256_storeu_ps(lanes, acc);
        sums[q] += (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
        sums[q + 1] += (double(lanes[4]) + lanes[5]) + (double(lanes[6]) + lanes[7]);
    }
}

SKARVEL_MOVES_AVX2 void AddWeighted(const BlockParts& parts, float* sum, const float* moved,
                                    ptrdiff_t apart, const float* weights, int blocks, int w,
                                    int h) {
    // Each block's weights for each group of eight of a row (a part's edge
    // falls between groups of four: each half has one weight), made once for
    // the top parts' rows and once for the bottom's.
    constexpr int kMostBlocks = 8, kMostGroups = 8;
    if (blocks > kMostBlocks || w > 8 * kMostGroups) {
        portable::AddWeighted(parts, sum, moved, apart, weights, blocks, w, h);
        return;
    }
    __m256 groupWeights[kMostGroups][kMostBlocks];
    const int groups = w / 8, tail = w % 8;  // tail: 0 or 4
    int madeFor = -1;
    for (int r = 0; r < h; ++r) {
        const int row = r >= parts.height ? parts.across : 0;
        if (row != madeFor) {
            for (int g = 0; g < groups + (tail ? 1 : 0); ++g) {
                for (int b = 0; b < blocks; ++b) {
                    const float* wb = weights + b * kMostBlockParts + row;
                    const __m128 low = _mm_set1_ps(wb[8 * g < parts.width ? 0 : parts.across - 1]),
                                 high = _mm_set1_ps(
                                     wb[8 * g + 4 < parts.width ? 0 : parts.across - 1]);
                    groupWeights[g][b] = _mm256_set_m128(high, low);
                }
            }
            madeFor = row;
        }
        float* to = sum + size_t(r) * w;
        const float* from = moved + size_t(r) * w;
        for (int g = 0; g < groups; ++g) {
            __m256 acc = _mm256_loadu_ps(to + 8 * g);
            for (int b = 0; b < blocks; ++b) {
                acc = _mm256_add_ps(acc, _mm256_mul_ps(groupWeights[g][b],
                                                       _mm256_loadu_ps(from + b * apart + 8 * g)));
            }
            _mm256_storeu_ps(to + 8 * g, acc);
        }
        if (tail) {
            __m128 acc = _mm_loadu_ps(to + 8 * groups);
            for (int b = 0; b < blocks; ++b) {
                acc = _mm_add_ps(acc, _mm_mul_ps(_mm256_castps256_ps128(groupWeights[groups][b]),
                                                 _mm_loadu_ps(from + b * apart + 8 * groups)));
            }
            _mm_storeu_ps(to + 8 * groups, acc);
        }
    }
}

}  // namespace avx2

#endif

const ChromaMoveImplementation& ChooseChromaMoves(uint32_t features) {
    return LastFormWithin(kChromaMoveImplementations, features);
}

}  // namespace skarvel
