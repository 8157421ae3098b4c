// Eight-lane AVX2 forms of the SSE set: the four-lane set's results, bit for bit.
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

#include "kernels/kernels.h"
#include "kernels/pixel_shuffles.h"
#include "kernels/registry.h"
#include "kernels/samples.h"

#if defined(__i386__)
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define SKARVEL_AVX2_ENTRY __attribute__((target("avx2")))
#endif
#define SKARVEL_AVX2 __attribute__((target("avx2"), always_inline)) inline
#define SKARVEL_WIDE SKARVEL_AVX2
#include "kernels/wide_forms.h"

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

// All ones in the lanes where NOT(a <= b), a NaN counting as outside.
SKARVEL_AVX2 __m256 NotLessEqual(__m256 a, __m256 b) {
    return _mm256_cmp_ps(a, b, _CMP_NLE_US);
}
SKARVEL_AVX2 __m128 NotLessEqual(__m128 a, __m128 b) {
    return _mm_cmp_ps(a, b, _CMP_NLE_US);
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

// The eight lanes of the shared drivers (kernels/wide_forms.h).
struct Lanes {
    using Vector = __m256;
    static constexpr int kWidth = 8;
    static constexpr KernelSet kNarrower = {sse::AnalyzeD4,   sse::SynthesizeD4, sse::ShrinkBand1,
                                            sse::ShrinkBand4, sse::ShrinkBand2,  sse::MarkEdges};

    static SKARVEL_AVX2 Vector Load(const float* p) { return _mm256_loadu_ps(p); }
    static SKARVEL_AVX2 void Store(float* p, Vector v) { _mm256_storeu_ps(p, v); }
    static SKARVEL_AVX2 Vector Add(Vector a, Vector b) { return avx2::Add(a, b); }
    static SKARVEL_AVX2 Vector Sub(Vector a, Vector b) { return avx2::Sub(a, b); }
    static SKARVEL_AVX2 Vector Mul(Vector a, Vector b) { return avx2::Mul(a, b); }
    static SKARVEL_AVX2 Vector Taps(float tap) { return _mm256_set1_ps(tap); }
    static SKARVEL_AVX2 Vector Zero() { return _mm256_setzero_ps(); }

    // The in-lane shuffles leave a block in the order 0 1 4 5 2 3 6 7; one
    // permute per result puts it back in order.
    static SKARVEL_AVX2 void Split(Vector lo, Vector hi, Vector& even, Vector& odd) {
        even = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
        odd = _mm256_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    }
    // Pairs 0 2 1 3 of lanes to 0 1 2 3.
    static SKARVEL_AVX2 Vector InOrder(Vector v) {
        return _mm256_castpd_ps(
            _mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
    }

    static SKARVEL_AVX2 void Interleave(float* y, Vector even, Vector odd) {
        const __m256 lo = _mm256_unpacklo_ps(even, odd);  // samples of k, k+1 | k+4, k+5
        const __m256 hi = _mm256_unpackhi_ps(even, odd);  // samples of k+2, k+3 | k+6, k+7
        _mm256_storeu_ps(y, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(y + kWidth, _mm256_permute2f128_ps(lo, hi, 0x31));
    }

    static SKARVEL_AVX2 Vector Previous(Vector v, const float* last) {
        const __m256 moved = _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
        return _mm256_blend_ps(moved, _mm256_broadcast_ss(last), 0x01);
    }

    static SKARVEL_AVX2 Vector Wrapped(Vector hi, const float* line) {
        const __m256 moved =
            _mm256_permutevar8x32_ps(hi, _mm256_setr_epi32(2, 3, 4, 5, 6, 7, 0, 1));
        const __m256 wrap =
            _mm256_castpd_ps(_mm256_broadcast_sd(reinterpret_cast<const double*>(line)));
        return _mm256_blend_ps(moved, wrap, 0xC0);
    }

    template <int kLines>
    static SKARVEL_AVX2 void ShrinkLines(float* const (&lines)[kLines], int32_t start, int32_t end,
                                         float threshold, const float* mask) {
        avx2::ShrinkLines(lines, start, end, threshold, mask);
    }

    using Doubles = __m256d;
    static constexpr SampleKernelSet kNarrowerSamples = kPortableSamples;

    static SKARVEL_AVX2 Doubles Widen(const float* p) { return _mm256_cvtps_pd(_mm_loadu_ps(p)); }
    static SKARVEL_AVX2 Doubles AddDoubles(Doubles a, Doubles b) { return _mm256_add_pd(a, b); }
    static SKARVEL_AVX2 Doubles MulDoubles(Doubles a, Doubles b) { return _mm256_mul_pd(a, b); }
    static SKARVEL_AVX2 Doubles DoublesOf(double v) { return _mm256_set1_pd(v); }

    // Eight values to eight samples: clamped to the 16-bit range (no value is
    // a NaN), so the truncation and the narrowing are exact.
    static SKARVEL_AVX2 void StoreSamples(Doubles low, Doubles high, int16_t* out) {
        const __m256d lowest = _mm256_set1_pd(-32768.0), highest = _mm256_set1_pd(32767.0);
        low = _mm256_min_pd(_mm256_max_pd(low, lowest), highest);
        high = _mm256_min_pd(_mm256_max_pd(high, lowest), highest);
        const __m128i packed = _mm_packs_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
    }

    static SKARVEL_AVX2 void WordsToFloats(const int16_t* in, float* out) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm256_storeu_ps(out, _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(words)));
    }

    // A whole block, or the rest through a lane mask.
    static SKARVEL_AVX2 void MarkBlock(float* w, const float* a, Vector t, Vector negT,
                                       int32_t count) {
        if (count == kWidth) {
            const __m256 factor = EdgeFactors(_mm256_loadu_ps(a), _mm256_loadu_ps(a + 1),
                                              _mm256_loadu_ps(a + 2), t, negT);
            _mm256_storeu_ps(w, avx2::Mul(factor, _mm256_loadu_ps(w)));
            return;
        }
        const __m256i lanes =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256 factor =
            EdgeFactors(_mm256_maskload_ps(a, lanes), _mm256_maskload_ps(a + 1, lanes),
                        _mm256_maskload_ps(a + 2, lanes), t, negT);
        _mm256_maskstore_ps(w, lanes, avx2::Mul(factor, _mm256_maskload_ps(w, lanes)));
    }
};

}  // namespace

SKARVEL_WIDE_LINE_KERNELS(SKARVEL_AVX2_ENTRY, Lanes)

SKARVEL_WIDE_SAMPLES(SKARVEL_AVX2_ENTRY, Lanes)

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

// The engine's field is word 0 of each pixel; a tile's rows read their last
// piece at word 14, so as not to read past the eighth sample.
constexpr PixelShuffles kField = MakePixelShuffles(0);
constexpr PixelShuffles kTileRow = MakePixelShuffles(0, 14);

SKARVEL_AVX2 __m128i Shuffle(const int8_t (&table)[16]) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
}

}  // namespace

SKARVEL_AVX2_ENTRY void FieldToFloats(const int16_t* field, int32_t count, float* out) {
    const __m128i pick0 = Shuffle(kField.pick[0]), pick1 = Shuffle(kField.pick[1]),
                  pick2 = Shuffle(kField.pick[2]);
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
    const __m128i spread0 = Shuffle(kField.spread[0]), spread1 = Shuffle(kField.spread[1]),
                  spread2 = Shuffle(kField.spread[2]);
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
    const __m256i pick0 = _mm256_broadcastsi128_si256(Shuffle(kTileRow.pick[0]));
    const __m256i pick1 = _mm256_broadcastsi128_si256(Shuffle(kTileRow.pick[1]));
    const __m256i pick2 = _mm256_broadcastsi128_si256(Shuffle(kTileRow.pick[2]));
    return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(BothPieces(low, high, 0), pick0),
                                           _mm256_shuffle_epi8(BothPieces(low, high, 8), pick1)),
                           _mm256_shuffle_epi8(BothPieces(low, high, 14), pick2));
}

// Eight samples to p[0], p[3], ..., p[21], the words between as they were.
// Words 16 to 21 go as four and two words: no store overlaps another, which
// would hold up the next read of the words it shares until it is done.
SKARVEL_AVX2 void PutRow(__m128i s, int16_t* p) {
    const __m128i spread0 = Shuffle(kField.spread[0]), spread1 = Shuffle(kField.spread[1]),
                  spread2 = Shuffle(kField.spread[2]);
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
