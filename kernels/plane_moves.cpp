// The plane moves: the portable loops over the scale's tables, the AVX2 form
// over its integer arithmetic, and the choice between them.
#include "kernels/plane_moves.h"

#include <algorithm>

#include "kernels/pixel_shuffles.h"

#if SKARVEL_VECTOR_PLANE_MOVES
#include <immintrin.h>
#endif

namespace skarvel {

namespace portable {

namespace {

// The host value of sample i. Eight-bit samples all have an entry; a word
// above the stream's depth reads as its largest sample.
template <int kBytes>
int16_t HostValue(const uint8_t* plane, size_t i, const int16_t* toHost, uint32_t largest) {
    if (kBytes == 1) return toHost[plane[i]];
    const uint32_t word = uint32_t(plane[2 * i]) | uint32_t(plane[2 * i + 1]) << 8;
    return toHost[std::min(word, largest)];
}

template <int kBytes>
void PutSample(uint8_t* plane, size_t i, uint32_t sample) {
    if (kBytes == 1) {
        plane[i] = static_cast<uint8_t>(sample);
    } else {
        plane[2 * i] = static_cast<uint8_t>(sample);
        plane[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

// One loop per sample size, so that each is a plain run of table lookups
// (the tables held in locals, not reloaded after every store).
template <int kBytes>
void ToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, int16_t* pixels) {
    const int16_t* const toHost = move.toHost;
    const uint32_t largest = move.largest;
    const int field = move.fieldWord;
    for (size_t i = 0; i < count; ++i) {
        const int16_t v = HostValue<kBytes>(plane, i, toHost, largest);
        int16_t* const words = pixels + 3 * i;
        words[0] = field == 0 ? v : 0;
        words[1] = field == 1 ? v : 0;
        words[2] = field == 2 ? v : 0;
    }
}

// The value handed over is looked up again rather than kept: a table lookup
// costs less than a plane-sized array more to write and read back.
template <int kBytes>
void ToPlane(const PlaneMove& move, const int16_t* pixels, size_t count, uint8_t* plane) {
    const int16_t* const toHost = move.toHost;
    const uint32_t largest = move.largest;
    const uint16_t* const fromHost = move.fromHost;
    const int16_t* const words = pixels + move.fieldWord;
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = words[3 * i];
        if (value != HostValue<kBytes>(plane, i, toHost, largest)) {
            PutSample<kBytes>(plane, i, fromHost[uint16_t(value)]);
        }
    }
}

}  // namespace

void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, int16_t* pixels) {
    if (move.bytesPerSample == 1) {
        ToPixels<1>(move, plane, count, pixels);
    } else {
        ToPixels<2>(move, plane, count, pixels);
    }
}

void PixelsToPlane(const PlaneMove& move, const int16_t* pixels, size_t count, uint8_t* plane) {
    if (move.bytesPerSample == 1) {
        ToPlane<1>(move, pixels, count, plane);
    } else {
        ToPlane<2>(move, pixels, count, plane);
    }
}

}  // namespace portable

#if SKARVEL_VECTOR_PLANE_MOVES

#define SKARVEL_PLANE_AVX2 __attribute__((target("avx2")))
#define SKARVEL_PLANE_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace avx2 {

namespace {

// For each word the field can take.
constexpr PixelShuffles kShuffles[3] = {MakePixelShuffles(0), MakePixelShuffles(1),
                                        MakePixelShuffles(2)};

SKARVEL_PLANE_AVX2_INLINE __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
SKARVEL_PLANE_AVX2_INLINE void Store128(void* p, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
SKARVEL_PLANE_AVX2_INLINE __m256i BothLanes(const int8_t* shuffle) {
    return _mm256_broadcastsi128_si256(Load128(shuffle));
}
// Two 128-bit pieces, one a lane.
SKARVEL_PLANE_AVX2_INLINE __m256i Pieces(const int16_t* low, const int16_t* high) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load128(low)), Load128(high), 1);
}

// The scale's arithmetic on sixteen 16-bit lanes, unsigned where it says so.
//
// Host value of a sample s: with d = s - 2^(bits-1) and m = |d| * 2^(16-bits)
// (at most 2^15), |d| * 2^(19-bits) = 8m, and the quotient by 112 with halves
// away from zero is (8m + 56) / 112 = ((m + 7) / 2) / 7 in integer steps; the
// last division is a multiply by 18725 = (2^17 + 3) / 7 and a shift by 17,
// exact below 43690. The quotient takes d's sign.
//
// Sample of a host value v: 2^(bits-1) + (|v| * 112 + 2^(18-bits)) /
// 2^(19-bits) with v's sign, clamped to the depth. Beyond |v| = 2342 the
// sample is clamped on either side, so |v| is held there; below 13 bits the
// quotient is one rounded high multiply, (|v| * 7 * 2^bits + 2^14) / 2^15,
// and the sign's side a saturating add or subtract of unsigned words. From 13
// bits on the multiplier leaves 16 bits: 32-bit lanes.
struct Arithmetic {
    int bits;
    __m128i toHostShift;
    __m256i middle, largest;
    // 32-bit lanes
    __m128i fromHostShift;
    __m256i middle32, largest32, roundingHalf32;
};

SKARVEL_PLANE_AVX2_INLINE Arithmetic ArithmeticOf(int depth) {
    return {depth,
            _mm_cvtsi32_si128(16 - depth),
            _mm256_set1_epi16(static_cast<int16_t>(1 << (depth - 1))),
            _mm256_set1_epi16(static_cast<int16_t>((1 << depth) - 1)),
            _mm_cvtsi32_si128(19 - depth),
            _mm256_set1_epi32(1 << (depth - 1)),
            _mm256_set1_epi32((1 << depth) - 1),
            _mm256_set1_epi32(1 << (18 - depth))};
}

SKARVEL_PLANE_AVX2_INLINE __m256i ToHost(const Arithmetic& a, __m256i samples) {
    const __m256i d = _mm256_sub_epi16(_mm256_min_epu16(samples, a.largest), a.middle);
    const __m256i m = _mm256_sll_epi16(_mm256_abs_epi16(d), a.toHostShift);
    const __m256i half = _mm256_srli_epi16(_mm256_add_epi16(m, _mm256_set1_epi16(7)), 1);
    const __m256i q = _mm256_srli_epi16(_mm256_mulhi_epu16(half, _mm256_set1_epi16(18725)), 1);
    return _mm256_sign_epi16(q, d);
}

SKARVEL_PLANE_AVX2_INLINE __m256i FromHost32(const Arithmetic& a, __m256i v) {
    const __m256i m = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(112)), a.roundingHalf32);
    const __m256i offset = _mm256_sign_epi32(_mm256_srl_epi32(m, a.fromHostShift), v);
    return _mm256_min_epi32(
        _mm256_max_epi32(_mm256_add_epi32(offset, a.middle32), _mm256_setzero_si256()),
        a.largest32);
}

SKARVEL_PLANE_AVX2_INLINE __m256i FromHostWide(const Arithmetic& a, __m256i values) {
    const __m256i low = FromHost32(a, _mm256_cvtepi16_epi32(_mm256_castsi256_si128(values)));
    const __m256i high = FromHost32(a, _mm256_cvtepi16_epi32(_mm256_extracti128_si256(values, 1)));
    return _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), _MM_SHUFFLE(3, 1, 2, 0));
}

SKARVEL_PLANE_AVX2_INLINE __m256i FromHost(const Arithmetic& a, __m256i values) {
    if (a.bits > 12) return FromHostWide(a, values);
    const __m256i magnitude = _mm256_min_epu16(_mm256_abs_epi16(values), _mm256_set1_epi16(2342));
    const __m256i offset =
        _mm256_mulhrs_epi16(magnitude, _mm256_set1_epi16(static_cast<int16_t>(7 << a.bits)));
    const __m256i negative = _mm256_cmpgt_epi16(_mm256_setzero_si256(), values);
    const __m256i sample = _mm256_blendv_epi8(_mm256_adds_epu16(a.middle, offset),
                                              _mm256_subs_epu16(a.middle, offset), negative);
    return _mm256_min_epu16(sample, a.largest);
}

// Sixteen samples of the plane as 16-bit lanes, and back.
template <int kBytes>
SKARVEL_PLANE_AVX2_INLINE __m256i LoadSamples(const uint8_t* p) {
    if (kBytes == 1) return _mm256_cvtepu8_epi16(Load128(p));
    return _mm256_loadu_si256(static_cast<const __m256i*>(static_cast<const void*>(p)));
}
template <int kBytes>
SKARVEL_PLANE_AVX2_INLINE void StoreSamples(__m256i samples, uint8_t* p) {
    if (kBytes == 1) {
        Store128(p, _mm_packus_epi16(_mm256_castsi256_si128(samples),
                                     _mm256_extracti128_si256(samples, 1)));
    } else {
        _mm256_storeu_si256(static_cast<__m256i*>(static_cast<void*>(p)), samples);
    }
}

// Sixteen pixels as two groups of eight, one a lane: the same shuffles serve
// both, as each group's 24 words lie alike.
template <int kBytes>
SKARVEL_PLANE_AVX2 void ToPixels(const PlaneMove& move, const uint8_t* plane, size_t count,
                                 int16_t* pixels) {
    const Arithmetic scale = ArithmeticOf(move.bits);
    const int8_t(&spread)[3][16] = kShuffles[move.fieldWord].spread;
    const __m256i spread0 = BothLanes(spread[0]), spread1 = BothLanes(spread[1]),
                  spread2 = BothLanes(spread[2]);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i host = ToHost(scale, LoadSamples<kBytes>(plane + kBytes * i));
        int16_t* words = pixels + 3 * i;
        const __m256i pieces[3] = {_mm256_shuffle_epi8(host, spread0),
                                   _mm256_shuffle_epi8(host, spread1),
                                   _mm256_shuffle_epi8(host, spread2)};
        for (int k = 0; k < 3; ++k) {
            Store128(words + 8 * k, _mm256_castsi256_si128(pieces[k]));
            Store128(words + 24 + 8 * k, _mm256_extracti128_si256(pieces[k], 1));
        }
    }
    portable::PlaneToPixels(move, plane + kBytes * i, count - i, pixels + 3 * i);
}

// Eight-bit samples come back from their host values exactly (a sample step
// is 18 host steps), so a value handed back unchanged needs no test of its own.
template <int kBytes>
bool RoundTripExact(const PlaneMove& move) {
    if (kBytes != 1) return false;
    for (uint32_t s = 0; s < 256; ++s) {
        if (move.fromHost[uint16_t(move.toHost[s])] != s) return false;
    }
    return true;
}

template <int kBytes>
SKARVEL_PLANE_AVX2 void ToPlane(const PlaneMove& move, const int16_t* pixels, size_t count,
                                uint8_t* plane) {
    const Arithmetic scale = ArithmeticOf(move.bits);
    const bool exact = RoundTripExact<kBytes>(move);
    const int8_t(&pick)[3][16] = kShuffles[move.fieldWord].pick;
    const __m256i pick0 = BothLanes(pick[0]), pick1 = BothLanes(pick[1]),
                  pick2 = BothLanes(pick[2]);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const int16_t* words = pixels + 3 * i;
        const __m256i values = _mm256_or_si256(
            _mm256_or_si256(_mm256_shuffle_epi8(Pieces(words, words + 24), pick0),
                            _mm256_shuffle_epi8(Pieces(words + 8, words + 32), pick1)),
            _mm256_shuffle_epi8(Pieces(words + 16, words + 40), pick2));
        uint8_t* p = plane + kBytes * i;
        __m256i samples = FromHost(scale, values);
        if (!exact) {
            const __m256i before = LoadSamples<kBytes>(p);
            const __m256i kept = _mm256_cmpeq_epi16(values, ToHost(scale, before));
            samples = _mm256_blendv_epi8(samples, before, kept);
        }
        StoreSamples<kBytes>(samples, p);
    }
    portable::PixelsToPlane(move, pixels + 3 * i, count - i, plane + kBytes * i);
}

}  // namespace

SKARVEL_PLANE_AVX2 void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count,
                                      int16_t* pixels) {
    if (move.bytesPerSample == 1) {
        ToPixels<1>(move, plane, count, pixels);
    } else {
        ToPixels<2>(move, plane, count, pixels);
    }
}

SKARVEL_PLANE_AVX2 void PixelsToPlane(const PlaneMove& move, const int16_t* pixels, size_t count,
                                      uint8_t* plane) {
    if (move.bytesPerSample == 1) {
        ToPlane<1>(move, pixels, count, plane);
    } else {
        ToPlane<2>(move, pixels, count, plane);
    }
}

}  // namespace avx2

#endif

const PlaneMoveImplementation& ChoosePlaneMoves(uint32_t features) {
    return LastFormWithin(kPlaneMoveImplementations, features);
}

}  // namespace skarvel
