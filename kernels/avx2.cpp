// Eight-lane AVX2 forms of column 2: the four-lane set's results, bit for bit.
// Lanes run along the line, one coefficient per lane, each computed with the
// four-lane set's formula in its order: every product and partial sum is one
// single-precision step, never fused, and the threshold tests are the same
// unordered not-less-or-equal compares with the same selection. Only the data
// movement differs (deinterleaving for analysis, interleaving for synthesis).
//
// Every function carries its own target, so a 32-bit module keeps its Pentium
// baseline elsewhere; the entry points realign the stack on 32-bit x86, where
// the editor calls with 4-byte alignment and a spill of a ymm register would
// otherwise fault. Buffers are only assumed 16-byte aligned: all accesses are
// unaligned loads and stores. Calls outside the four-lane set's contract go to
// it, so they give exactly its result.
//
// Also here: rebuilt lines back to samples four doubles at a time, the
// portable conversion's double operations in its order, the saturation as a
// clamp before the truncation; and the moves of a pixel field's rows and
// column blocks, by byte shuffles and a transpose.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/column2_contract.h"
#include "kernels/kernels.h"
#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2")))
#endif
#define SKARVEL_AVX2 __attribute__((target("avx2"), always_inline)) inline

namespace skarvel::avx2 {

namespace {

constexpr int kWidth = 8;

SKARVEL_AVX2 __m256 Mul(__m256 a, __m256 b) {
    return _mm256_mul_ps(a, b);
}
SKARVEL_AVX2 __m256 Add(__m256 a, __m256 b) {
    return _mm256_add_ps(a, b);
}
SKARVEL_AVX2 __m256 Sub(__m256 a, __m256 b) {
    return _mm256_sub_ps(a, b);
}
SKARVEL_AVX2 __m256 Taps(float tap) {
    return _mm256_set1_ps(tap);
}

// All ones in the lanes where NOT(a <= b), a NaN counting as outside.
SKARVEL_AVX2 __m256 NotLessEqual(__m256 a, __m256 b) {
    return _mm256_cmp_ps(a, b, _CMP_NLE_US);
}
SKARVEL_AVX2 __m128 NotLessEqual(__m128 a, __m128 b) {
    return _mm_cmp_ps(a, b, _CMP_NLE_US);
}

// ---- analysis ----------------------------------------------------------------

// Pairs 0 2 1 3 of lanes to 0 1 2 3.
SKARVEL_AVX2 __m256 InOrder(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// One block of eight approximation and eight detail coefficients from the
// sixteen samples x[2k..2k+15] (lo, hi) and the same shifted by two (lo2,
// hi2). The in-lane shuffles leave the block in the order 0 1 4 5 2 3 6 7;
// one permute per result puts it back in order.
SKARVEL_AVX2 void AnalyzeBlock(__m256 lo, __m256 hi, __m256 lo2, __m256 hi2, float* a, float* d) {
    const __m256 x0 = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));    // x[2k]
    const __m256 x1 = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));    // x[2k+1]
    const __m256 x2 = _mm256_shuffle_ps(lo2, hi2, _MM_SHUFFLE(2, 0, 2, 0));  // x[2k+2]
    const __m256 x3 = _mm256_shuffle_ps(lo2, hi2, _MM_SHUFFLE(3, 1, 3, 1));  // x[2k+3]
    __m256 approx = Add(Mul(x0, Taps(kH0)), Mul(x1, Taps(kH1)));
    approx = Add(approx, Mul(x2, Taps(kH2)));
    approx = Add(approx, Mul(x3, Taps(kH3)));
    __m256 detail = Add(Mul(x1, Taps(kG1)), Mul(x0, Taps(kG0)));
    detail = Add(detail, Mul(x3, Taps(kG3)));
    detail = Add(detail, Mul(x2, Taps(kG2)));
    _mm256_storeu_ps(a, InOrder(approx));
    _mm256_storeu_ps(d, InOrder(detail));
}

// ---- synthesis ---------------------------------------------------------------

// Samples 2k..2k+15 from a[k..k+7], d[k..k+7] and the pairs before them.
SKARVEL_AVX2 void SynthesisBlock(__m256 a, __m256 aPrev, __m256 d, __m256 dPrev, float* y) {
    __m256 even = Add(Mul(a, Taps(kH0)), Mul(aPrev, Taps(kH2)));
    even = Add(even, Mul(d, Taps(kG0)));
    even = Add(even, Mul(dPrev, Taps(kG2)));
    __m256 odd = Add(Mul(a, Taps(kH1)), Mul(aPrev, Taps(kH3)));
    odd = Add(odd, Mul(d, Taps(kG1)));
    odd = Add(odd, Mul(dPrev, Taps(kG3)));
    const __m256 lo = _mm256_unpacklo_ps(even, odd);  // samples of k, k+1 | k+4, k+5
    const __m256 hi = _mm256_unpackhi_ps(even, odd);  // samples of k+2, k+3 | k+6, k+7
    _mm256_storeu_ps(y, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(y + kWidth, _mm256_permute2f128_ps(lo, hi, 0x31));
}

// (last, v[0], ..., v[6]): the block's values moved up one lane behind the
// value that precedes them.
SKARVEL_AVX2 __m256 Previous(__m256 v, const float* last) {
    const __m256 moved = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    return _mm256_blend_ps(moved, _mm256_broadcast_ss(last), 0x01);
}

// ---- shrinking ---------------------------------------------------------------

// Joint shrink of eight positions (or four, in the 128-bit form): a lane
// survives when its mask entry is not <= 0 or any line lies outside [-t, t];
// the others become +0.0 in every line.
template <int kLines>
SKARVEL_AVX2 void ShrinkBlock(float* const (&v)[kLines], const float* w, __m256 t, __m256 negT) {
    __m256 keep = NotLessEqual(_mm256_loadu_ps(w), _mm256_setzero_ps());
    __m256 c[kLines];
    for (int l = 0; l < kLines; ++l) {
        c[l] = _mm256_loadu_ps(v[l]);
        keep = _mm256_or_ps(keep, _mm256_or_ps(NotLessEqual(c[l], t), NotLessEqual(negT, c[l])));
    }
    for (int l = 0; l < kLines; ++l) _mm256_storeu_ps(v[l], _mm256_and_ps(keep, c[l]));
}

template <int kLines>
SKARVEL_AVX2 void ShrinkQuarter(float* const (&v)[kLines], const float* w, __m128 t, __m128 negT) {
    __m128 keep = NotLessEqual(_mm_loadu_ps(w), _mm_setzero_ps());
    __m128 c[kLines];
    for (int l = 0; l < kLines; ++l) {
        c[l] = _mm_loadu_ps(v[l]);
        keep = _mm_or_ps(keep, _mm_or_ps(NotLessEqual(c[l], t), NotLessEqual(negT, c[l])));
    }
    for (int l = 0; l < kLines; ++l) _mm_storeu_ps(v[l], _mm_and_ps(keep, c[l]));
}

// Whole blocks of eight, then at most one group of four (the band is a
// multiple of four).
template <int kLines>
SKARVEL_AVX2 void ShrinkLines(float* const (&lines)[kLines], int32_t start, int32_t end,
                              float threshold, const float* mask) {
    const __m256 t = _mm256_set1_ps(threshold);
    const __m256 negT = Sub(_mm256_setzero_ps(), t);
    int32_t i = start;
    for (; i + kWidth <= end; i += kWidth) {
        float* v[kLines];
        for (int l = 0; l < kLines; ++l) v[l] = lines[l] + i;
        ShrinkBlock(v, mask + i, t, negT);
    }
    if (i < end) {
        float* v[kLines];
        for (int l = 0; l < kLines; ++l) v[l] = lines[l] + i;
        ShrinkQuarter(v, mask + i, _mm256_castps256_ps128(t), _mm256_castps256_ps128(negT));
    }
}

// ---- edges -------------------------------------------------------------------

// Factors for mask entries m+1+i .. m+8+i from a[i..i+9]: 1.0 where the
// second difference lies outside [-t, t], else 0.0.
SKARVEL_AVX2 __m256 EdgeFactors(__m256 a0, __m256 a1, __m256 a2, __m256 t, __m256 negT) {
    const __m256 e = Sub(Sub(Add(a1, a1), a0), a2);
    const __m256 outside = _mm256_or_ps(NotLessEqual(e, t), NotLessEqual(negT, e));
    return _mm256_and_ps(outside, _mm256_set1_ps(1.0f));
}

}  // namespace

SKARVEL_AVX2_ENTRY void AnalyzeD4(const float* input, uint32_t n, float* output) {
    if (!column2::AnalyzeInContract(input, n) || n < 2 * kWidth) {
        sse::AnalyzeD4(input, n, output);
        return;
    }
    const uint32_t half = n / 2;
    float* a = output;
    float* d = output + half;
    // Blocks whose shifted window stays inside the line.
    uint32_t k = 0;
    for (; k + kWidth < half; k += kWidth) {
        const float* x = input + 2 * k;
        AnalyzeBlock(_mm256_loadu_ps(x), _mm256_loadu_ps(x + kWidth), _mm256_loadu_ps(x + 2),
                     _mm256_loadu_ps(x + kWidth + 2), a + k, d + k);
    }
    // The last block ends at the line's end (overlapping the one before when
    // the half is not a multiple of eight, which rewrites the same values):
    // its shifted window ends with x[0], x[1] in place of x[n], x[n + 1].
    k = half - kWidth;
    const float* x = input + 2 * k;
    const __m256 hi = _mm256_loadu_ps(x + kWidth);
    const __m256 hiMoved = _mm256_permutevar8x32_ps(hi, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 0, 1));
    const __m256 wrap =
        _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(input)));
    AnalyzeBlock(_mm256_loadu_ps(x), hi, _mm256_loadu_ps(x + 2),
                 _mm256_blend_ps(hiMoved, wrap, 0xC0), a + k, d + k);
}

SKARVEL_AVX2_ENTRY void SynthesizeD4(const float* approx, const float* detail, int32_t m,
                                     float* output) {
    if (!column2::SynthesizeInContract(m, output) || m < kWidth) {
        sse::SynthesizeD4(approx, detail, m, output);
        return;
    }
    // Block 0 wraps: the pair before a[0] is a[m - 1].
    const __m256 a0 = _mm256_loadu_ps(approx);
    const __m256 d0 = _mm256_loadu_ps(detail);
    SynthesisBlock(a0, Previous(a0, approx + m - 1), d0, Previous(d0, detail + m - 1), output);
    int32_t k = kWidth;
    for (; k + kWidth <= m; k += kWidth) {
        SynthesisBlock(_mm256_loadu_ps(approx + k), _mm256_loadu_ps(approx + k - 1),
                       _mm256_loadu_ps(detail + k), _mm256_loadu_ps(detail + k - 1),
                       output + 2 * k);
    }
    // A ragged end: one more block ending at the last pair, rewriting the
    // samples it shares with the block before.
    if (k < m) {
        k = m - kWidth;
        SynthesisBlock(_mm256_loadu_ps(approx + k), _mm256_loadu_ps(approx + k - 1),
                       _mm256_loadu_ps(detail + k), _mm256_loadu_ps(detail + k - 1),
                       output + 2 * k);
    }
}

SKARVEL_AVX2_ENTRY void ShrinkBand1(float* line, int32_t start, int32_t end, float threshold,
                                    const float* mask) {
    float* const lines[1] = {line};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand1(line, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX2_ENTRY void ShrinkBand4(float* line0, float* line1, float* line2, float* line3,
                                    int32_t start, int32_t end, float threshold,
                                    const float* mask) {
    float* const lines[4] = {line0, line1, line2, line3};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand4(line0, line1, line2, line3, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX2_ENTRY void ShrinkBand2(float* line0, float* line1, int32_t start, int32_t end,
                                    float threshold, const float* mask) {
    float* const lines[2] = {line0, line1};
    if (!column2::ShrinkInContract(lines, start, end, mask)) {
        sse::ShrinkBand2(line0, line1, start, end, threshold, mask);
        return;
    }
    ShrinkLines(lines, start, end, threshold, mask);
}

SKARVEL_AVX2_ENTRY void MarkEdges(float* mask, int32_t m, const float* approx, float threshold) {
    if (!column2::MarkEdgesInContract(m)) {
        sse::MarkEdges(mask, m, approx, threshold);
        return;
    }
    const __m256 t = _mm256_set1_ps(threshold);
    const __m256 negT = Sub(_mm256_setzero_ps(), t);
    // Entries m + 1 .. 2m - 2: m - 2 of them, i = 0 .. m - 3.
    const int32_t count = m - 2;
    float* w = mask + m + 1;
    int32_t i = 0;
    for (; i + kWidth <= count; i += kWidth) {
        const __m256 factor =
            EdgeFactors(_mm256_loadu_ps(approx + i), _mm256_loadu_ps(approx + i + 1),
                        _mm256_loadu_ps(approx + i + 2), t, negT);
        _mm256_storeu_ps(w + i, Mul(factor, _mm256_loadu_ps(w + i)));
    }
    // The rest through a lane mask: nothing past a[m - 1] or mask[2m - 2] is
    // read or written.
    if (i < count) {
        const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - i),
                                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 factor = EdgeFactors(_mm256_maskload_ps(approx + i, lanes),
                                          _mm256_maskload_ps(approx + i + 1, lanes),
                                          _mm256_maskload_ps(approx + i + 2, lanes), t, negT);
        _mm256_maskstore_ps(w + i, lanes, Mul(factor, _mm256_maskload_ps(w + i, lanes)));
    }
}

// ---- rebuilt lines back to samples -------------------------------------------

namespace {

SKARVEL_AVX2 __m256d WideSamples(const float* p) {
    return _mm256_cvtps_pd(_mm_loadu_ps(p));
}

// Eight values to eight samples: clamped to the 16-bit range (no value is a
// NaN), so the truncation and the narrowing are exact.
SKARVEL_AVX2 void StoreSamples(__m256d low, __m256d high, int16_t* out) {
    const __m256d lowest = _mm256_set1_pd(-32768.0), highest = _mm256_set1_pd(32767.0);
    low = _mm256_min_pd(_mm256_max_pd(low, lowest), highest);
    high = _mm256_min_pd(_mm256_max_pd(high, lowest), highest);
    const __m128i packed = _mm_packs_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

}  // namespace

SKARVEL_AVX2_ENTRY void Samples1(const float* a, int32_t count, int16_t* out) {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8)
        StoreSamples(WideSamples(a + k), WideSamples(a + k + 4), out + k);
    portable::Samples1(a + k, count - k, out + k);
}

SKARVEL_AVX2_ENTRY void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    const __m256d half = _mm256_set1_pd(0.5);
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256d low =
            _mm256_mul_pd(_mm256_add_pd(WideSamples(a + k), WideSamples(b + k)), half);
        const __m256d high =
            _mm256_mul_pd(_mm256_add_pd(WideSamples(a + k + 4), WideSamples(b + k + 4)), half);
        StoreSamples(low, high, out + k);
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
            __m256d sum = _mm256_add_pd(WideSamples(a + i), WideSamples(b + i));
            sum = _mm256_add_pd(sum, WideSamples(c + i));
            v[h] = _mm256_mul_pd(_mm256_add_pd(sum, WideSamples(d + i)), quarter);
        }
        StoreSamples(v[0], v[1], out + k);
    }
    portable::Samples4(a + k, b + k, c + k, d + k, count - k, out + k);
}

SKARVEL_AVX2_ENTRY void ToFloats(const int16_t* in, int32_t count, float* out) {
    int32_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
        _mm256_storeu_ps(out + k, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words)));
    }
    portable::ToFloats(in + k, count - k, out + k);
}

// Eight samples of a field span 24 words, in three 8-word pieces: the field
// holds words 0, 3, 6 of the first, 1, 4, 7 of the second and 2, 5 of the
// third. A step reads the three pieces whole, so it runs while a ninth sample
// follows: the last piece then ends inside that sample's pixel.
namespace {

SKARVEL_AVX2 __m128i LoadPiece(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

SKARVEL_AVX2 void StorePiece(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

SKARVEL_AVX2_ENTRY void FieldToFloats(const int16_t* field, int32_t count, float* out) {
    const __m128i pick0 = _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i pick1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1);
    const __m128i pick2 =
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 10, 11);
    int32_t k = 0;
    for (; k + 9 <= count; k += 8) {
        const int16_t* p = field + 3 * k;
        const __m128i words = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(LoadPiece(p), pick0),
                                                        _mm_shuffle_epi8(LoadPiece(p + 8), pick1)),
                                           _mm_shuffle_epi8(LoadPiece(p + 16), pick2));
        _mm256_storeu_ps(out + k, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words)));
    }
    portable::FieldToFloats(field + 3 * k, count - k, out + k);
}

SKARVEL_AVX2_ENTRY void SamplesToField(const int16_t* samples, int32_t count, int16_t* field) {
    const __m128i spread0 = _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i spread1 =
        _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11);
    const __m128i spread2 =
        _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1);
    int32_t k = 0;
    for (; k + 9 <= count; k += 8) {
        int16_t* p = field + 3 * k;
        const __m128i s = LoadPiece(samples + k);
        StorePiece(p, _mm_blend_epi16(LoadPiece(p), _mm_shuffle_epi8(s, spread0), 0x49));
        StorePiece(p + 8, _mm_blend_epi16(LoadPiece(p + 8), _mm_shuffle_epi8(s, spread1), 0x92));
        StorePiece(p + 16, _mm_blend_epi16(LoadPiece(p + 16), _mm_shuffle_epi8(s, spread2), 0x24));
    }
    portable::SamplesToField(samples + k, count - k, field + 3 * k);
}

// ---- columns of a field to a block and back ----------------------------------
//
// Tiles of sixteen rows by eight columns (a row's eight samples span 22 words):
// lane 0 of vector i carries row i of the tile, lane 1 row 8 + i; a transpose
// within the lanes turns them into the eight columns, sixteen consecutive
// samples each, one store apiece. The transpose is its own inverse, so the way
// back transposes the block's columns into rows. Only whole pixels (three
// words a sample) go this way; rows and columns left over, and every other
// pixel under half width, take the portable loops.
namespace {

constexpr int32_t kTileRows = 16;
constexpr int32_t kTileColumns = 8;

// The pieces at word `at` of two rows, one a lane.
SKARVEL_AVX2 __m256i BothPieces(const int16_t* low, const int16_t* high, int32_t at) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(LoadPiece(low + at)),
                                   LoadPiece(high + at), 1);
}

// The eight samples p[0], p[3], ..., p[21] of two rows, one a lane, read as
// the pieces at words 0, 8 and 14: nothing past the last sample is read.
SKARVEL_AVX2 __m256i PickRows(const int16_t* low, const int16_t* high) {
    const __m256i pick0 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(0, 1, 6, 7, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i pick1 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 3, 8, 9, 14, 15, -1, -1, -1, -1));
    const __m256i pick2 = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8, 9, 14, 15));
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(BothPieces(low, high, 0), pick0),
                                           _mm256_shuffle_epi8(BothPieces(low, high, 8), pick1)),
                           _mm256_shuffle_epi8(BothPieces(low, high, 14), pick2));
}

// Eight samples to p[0], p[3], ..., p[21], the words between as they were.
// Words 16 to 21 go as four and two words: no store overlaps another, which
// would hold up the next read of the words it shares until it is done.
SKARVEL_AVX2 void PutRow(__m128i s, int16_t* p) {
    const __m128i spread0 = _mm_setr_epi8(0, 1, -1, -1, -1, -1, 2, 3, -1, -1, -1, -1, 4, 5, -1, -1);
    const __m128i spread1 =
        _mm_setr_epi8(-1, -1, 6, 7, -1, -1, -1, -1, 8, 9, -1, -1, -1, -1, 10, 11);
    const __m128i spread2 =
        _mm_setr_epi8(-1, -1, -1, -1, 12, 13, -1, -1, -1, -1, 14, 15, -1, -1, -1, -1);
    StorePiece(p, _mm_blend_epi16(LoadPiece(p), _mm_shuffle_epi8(s, spread0), 0x49));
    StorePiece(p + 8, _mm_blend_epi16(LoadPiece(p + 8), _mm_shuffle_epi8(s, spread1), 0x92));
    int32_t last;
    std::memcpy(&last, p + 20, sizeof last);
    const __m128i tail =
        _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)), last, 2);
    const __m128i merged = _mm_blend_epi16(tail, _mm_shuffle_epi8(s, spread2), 0x24);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), merged);
    last = _mm_extract_epi32(merged, 2);
    std::memcpy(p + 20, &last, sizeof last);
}

// An 8 x 8 transpose of 16-bit words in each lane.
SKARVEL_AVX2 void Transpose(__m256i (&v)[8]) {
    __m256i t[8], u[8];
    for (int i = 0; i < 4; ++i) {
        t[2 * i] = _mm256_unpacklo_epi16(v[2 * i], v[2 * i + 1]);
        t[2 * i + 1] = _mm256_unpackhi_epi16(v[2 * i], v[2 * i + 1]);
    }
    for (int h = 0; h < 2; ++h) {
        for (int i = 0; i < 2; ++i) {
            u[4 * h + 2 * i] = _mm256_unpacklo_epi32(t[4 * h + i], t[4 * h + i + 2]);
            u[4 * h + 2 * i + 1] = _mm256_unpackhi_epi32(t[4 * h + i], t[4 * h + i + 2]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        v[2 * i] = _mm256_unpacklo_epi64(u[i], u[i + 4]);
        v[2 * i + 1] = _mm256_unpackhi_epi64(u[i], u[i + 4]);
    }
}

}  // namespace

SKARVEL_AVX2_ENTRY void FieldColumnsToBlock(const int16_t* field, ptrdiff_t rowWords,
                                            int32_t sampleWords, int32_t rows, int32_t columns,
                                            int16_t* block) {
    if (sampleWords != 3) {
        portable::FieldColumnsToBlock(field, rowWords, sampleWords, rows, columns, block);
        return;
    }
    const int32_t tiledRows = rows - rows % kTileRows;
    const int32_t tiledColumns = columns - columns % kTileColumns;
    for (int32_t j = 0; j < tiledRows; j += kTileRows) {
        for (int32_t c = 0; c < tiledColumns; c += kTileColumns) {
            const int16_t* p = field + j * rowWords + 3 * c;
            __m256i v[8];
            for (int i = 0; i < 8; ++i) v[i] = PickRows(p + i * rowWords, p + (i + 8) * rowWords);
            Transpose(v);
            for (int i = 0; i < 8; ++i) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + (c + i) * rows + j), v[i]);
            }
        }
    }
    // The rows below the tiles, then the columns right of them.
    for (int32_t j = tiledRows; j < rows; ++j) {
        for (int32_t c = 0; c < tiledColumns; ++c)
            block[c * rows + j] = field[j * rowWords + 3 * c];
    }
    portable::FieldColumnsToBlock(field + 3 * tiledColumns, rowWords, 3, rows,
                                  columns - tiledColumns, block + tiledColumns * rows);
}

SKARVEL_AVX2_ENTRY void BlockToFieldColumns(const int16_t* block, int32_t rows, int32_t columns,
                                            int16_t* field, ptrdiff_t rowWords,
                                            int32_t sampleWords) {
    if (sampleWords != 3) {
        portable::BlockToFieldColumns(block, rows, columns, field, rowWords, sampleWords);
        return;
    }
    const int32_t tiledRows = rows - rows % kTileRows;
    const int32_t tiledColumns = columns - columns % kTileColumns;
    for (int32_t j = 0; j < tiledRows; j += kTileRows) {
        for (int32_t c = 0; c < tiledColumns; c += kTileColumns) {
            __m256i v[8];
            for (int i = 0; i < 8; ++i) {
                v[i] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i*>(block + (c + i) * rows + j));
            }
            Transpose(v);
            int16_t* p = field + j * rowWords + 3 * c;
            for (int i = 0; i < 8; ++i) {
                PutRow(_mm256_castsi256_si128(v[i]), p + i * rowWords);
                PutRow(_mm256_extracti128_si256(v[i], 1), p + (i + 8) * rowWords);
            }
        }
    }
    for (int32_t j = tiledRows; j < rows; ++j) {
        for (int32_t c = 0; c < tiledColumns; ++c)
            field[j * rowWords + 3 * c] = block[c * rows + j];
    }
    portable::BlockToFieldColumns(block + tiledColumns * rows, rows, columns - tiledColumns,
                                  field + 3 * tiledColumns, rowWords, 3);
}

}  // namespace skarvel::avx2
