#include "tools/video/plane_pixels.h"

#include <algorithm>

#include "tools/video/y4m.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#endif

namespace skarvel::video {

namespace portable {

namespace {

// The host value of sample i. Eight-bit samples all have an entry; a word
// above the stream's depth reads as its largest sample.
template <int kBytes>
int16_t HostValue(const uint8_t* plane, size_t i, const int16_t* toHost, uint32_t largest) {
    const uint32_t sample = LoadSample(plane, i, kBytes);
    return toHost[kBytes == 1 ? sample : std::min(sample, largest)];
}

// One loop per sample size, so that each is a plain run of table lookups
// (the tables held in locals, not reloaded after every store).
template <int kBytes>
void ToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, YcPixel* pixels) {
    const int16_t* const toHost = move.scale->ToHostTable();
    const uint32_t largest = move.scale->LargestSample();
    for (size_t i = 0; i < count; ++i) {
        int16_t words[3] = {0, 0, 0};
        words[move.fieldWord] = HostValue<kBytes>(plane, i, toHost, largest);
        pixels[i] = {words[0], words[1], words[2]};
    }
}

// The value handed over is looked up again rather than kept: a table lookup
// costs less than a plane-sized array more to write and read back.
template <int kBytes>
void ToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count, uint8_t* plane) {
    const int16_t* const toHost = move.scale->ToHostTable();
    const uint32_t largest = move.scale->LargestSample();
    const uint16_t* const fromHost = move.scale->FromHostTable();
    const int16_t* const words = &pixels->y + move.fieldWord;
    for (size_t i = 0; i < count; ++i) {
        const int16_t value = words[3 * i];
        if (value != HostValue<kBytes>(plane, i, toHost, largest)) {
            StoreSample(plane, i, kBytes, fromHost[uint16_t(value)]);
        }
    }
}

}  // namespace

void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, YcPixel* pixels) {
    if (move.bytesPerSample == 1) {
        ToPixels<1>(move, plane, count, pixels);
    } else {
        ToPixels<2>(move, plane, count, pixels);
    }
}

void PixelsToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count, uint8_t* plane) {
    if (move.bytesPerSample == 1) {
        ToPlane<1>(move, pixels, count, plane);
    } else {
        ToPlane<2>(move, pixels, count, plane);
    }
}

}  // namespace portable

#if defined(__i386__) || defined(__x86_64__)

#define SKARVEL_TOOL_AVX2 __attribute__((target("avx2")))
#define SKARVEL_TOOL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace avx2 {

namespace {

// Byte shuffles between eight samples and the 24 words of eight pixels, as
// three pieces of eight words, for each word the field can take: spread puts
// the samples into a piece (zero elsewhere), pick takes them out of one.
struct FieldShuffles {
    int8_t spread[3][3][16];
    int8_t pick[3][3][16];
};

constexpr FieldShuffles MakeFieldShuffles() {
    FieldShuffles s{};
    for (int field = 0; field < 3; ++field) {
        for (int piece = 0; piece < 3; ++piece) {
            for (int b = 0; b < 16; ++b) {
                s.spread[field][piece][b] = -1;
                s.pick[field][piece][b] = -1;
            }
            for (int k = 0; k < 8; ++k) {
                const int word = 3 * k + field;
                if (word / 8 != piece) continue;
                const int at = word % 8;
                s.spread[field][piece][2 * at] = static_cast<int8_t>(2 * k);
                s.spread[field][piece][2 * at + 1] = static_cast<int8_t>(2 * k + 1);
                s.pick[field][piece][2 * k] = static_cast<int8_t>(2 * at);
                s.pick[field][piece][2 * k + 1] = static_cast<int8_t>(2 * at + 1);
            }
        }
    }
    return s;
}

constexpr FieldShuffles kShuffles = MakeFieldShuffles();

SKARVEL_TOOL_AVX2_INLINE __m128i Load128(const void* p) {
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// The scale's arithmetic for eight lanes of 32 bits. Host value of a sample:
// n = (sample - 2^(bits-1)) * 2^(19-bits), |n| <= 2^18, divided by 112 with
// halves away from zero: (|n| + 56) / 16 / 7, the last division a multiply
// by 18725 = (2^17 + 3) / 7 and a shift by 17, exact below 43690. Sample of
// a host value v: 2^(bits-1) + (|v| * 112 + 2^(18-bits)) / 2^(19-bits) with
// v's sign, clamped to the depth.
struct Arithmetic {
    __m256i middle, largest, zero;
    __m128i shift;
    __m256i roundingHalf;

    SKARVEL_TOOL_AVX2_INLINE explicit Arithmetic(int bits)
        : middle(_mm256_set1_epi32(1 << (bits - 1))),
          largest(_mm256_set1_epi32((1 << bits) - 1)),
          zero(_mm256_setzero_si256()),
          shift(_mm_cvtsi32_si128(19 - bits)),
          roundingHalf(_mm256_set1_epi32(1 << (18 - bits))) {}

    // Eight samples to eight host values, as 16-bit words.
    SKARVEL_TOOL_AVX2_INLINE __m128i ToHost(__m256i samples) const {
        const __m256i n =
            _mm256_sll_epi32(_mm256_sub_epi32(_mm256_min_epu32(samples, largest), middle), shift);
        const __m256i a = _mm256_add_epi32(_mm256_abs_epi32(n), _mm256_set1_epi32(56));
        const __m256i q = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_srli_epi32(a, 4), _mm256_set1_epi32(18725)), 17);
        const __m256i host = _mm256_sign_epi32(q, n);
        return _mm_packs_epi32(_mm256_castsi256_si128(host), _mm256_extracti128_si256(host, 1));
    }

    // Eight host values (16-bit words) to eight samples, as 16-bit words.
    SKARVEL_TOOL_AVX2_INLINE __m128i FromHost(__m128i values) const {
        const __m256i v = _mm256_cvtepi16_epi32(values);
        const __m256i m = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_abs_epi32(v), _mm256_set1_epi32(112)), roundingHalf);
        const __m256i offset = _mm256_sign_epi32(_mm256_srl_epi32(m, shift), v);
        const __m256i sample =
            _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(offset, middle), zero), largest);
        return _mm_packus_epi32(_mm256_castsi256_si128(sample),
                                _mm256_extracti128_si256(sample, 1));
    }
};

// Eight samples from the plane as 32-bit lanes, and eight 16-bit samples back.
template <int kBytes>
SKARVEL_TOOL_AVX2_INLINE __m256i LoadSamples(const uint8_t* p) {
    if (kBytes == 1)
        return _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p))));
    return _mm256_cvtepu16_epi32(Load128(p));
}
template <int kBytes>
SKARVEL_TOOL_AVX2_INLINE void StoreSamples(__m128i words, uint8_t* p) {
    if (kBytes == 1) {
        _mm_storel_epi64(static_cast<__m128i*>(static_cast<void*>(p)),
                         _mm_packus_epi16(words, words));
    } else {
        _mm_storeu_si128(static_cast<__m128i*>(static_cast<void*>(p)), words);
    }
}
// The same samples as 16-bit words, as they were.
template <int kBytes>
SKARVEL_TOOL_AVX2_INLINE __m128i LoadSampleWords(const uint8_t* p) {
    if (kBytes == 1)
        return _mm_cvtepu8_epi16(
            _mm_loadl_epi64(static_cast<const __m128i*>(static_cast<const void*>(p))));
    return Load128(p);
}

template <int kBytes>
SKARVEL_TOOL_AVX2 void ToPixels(const PlaneMove& move, const uint8_t* plane, size_t count,
                                YcPixel* pixels) {
    const Arithmetic scale(move.scale->bits());
    const int8_t(&spread)[3][16] = kShuffles.spread[move.fieldWord];
    const __m128i spread0 = Load128(spread[0]), spread1 = Load128(spread[1]),
                  spread2 = Load128(spread[2]);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i host = scale.ToHost(LoadSamples<kBytes>(plane + kBytes * i));
        __m128i* words = static_cast<__m128i*>(static_cast<void*>(pixels + i));
        _mm_storeu_si128(words, _mm_shuffle_epi8(host, spread0));
        _mm_storeu_si128(words + 1, _mm_shuffle_epi8(host, spread1));
        _mm_storeu_si128(words + 2, _mm_shuffle_epi8(host, spread2));
    }
    portable::PlaneToPixels(move, plane + kBytes * i, count - i, pixels + i);
}

template <int kBytes>
SKARVEL_TOOL_AVX2 void ToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count,
                               uint8_t* plane) {
    const Arithmetic scale(move.scale->bits());
    const int8_t(&pick)[3][16] = kShuffles.pick[move.fieldWord];
    const __m128i pick0 = Load128(pick[0]), pick1 = Load128(pick[1]), pick2 = Load128(pick[2]);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i* words = static_cast<const __m128i*>(static_cast<const void*>(pixels + i));
        const __m128i values =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(Load128(words), pick0),
                                      _mm_shuffle_epi8(Load128(words + 1), pick1)),
                         _mm_shuffle_epi8(Load128(words + 2), pick2));
        uint8_t* p = plane + kBytes * i;
        const __m128i handed = scale.ToHost(LoadSamples<kBytes>(p));
        const __m128i kept = _mm_cmpeq_epi16(values, handed);
        StoreSamples<kBytes>(
            _mm_blendv_epi8(scale.FromHost(values), LoadSampleWords<kBytes>(p), kept), p);
    }
    portable::PixelsToPlane(move, pixels + i, count - i, plane + kBytes * i);
}

}  // namespace

bool Runs() {
    return __builtin_cpu_supports("avx2");
}

SKARVEL_TOOL_AVX2 void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count,
                                     YcPixel* pixels) {
    if (move.bytesPerSample == 1) {
        ToPixels<1>(move, plane, count, pixels);
    } else {
        ToPixels<2>(move, plane, count, pixels);
    }
}

SKARVEL_TOOL_AVX2 void PixelsToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count,
                                     uint8_t* plane) {
    if (move.bytesPerSample == 1) {
        ToPlane<1>(move, pixels, count, plane);
    } else {
        ToPlane<2>(move, pixels, count, plane);
    }
}

}  // namespace avx2

#endif

PlaneMoves ChoosePlaneMoves() {
#if defined(__i386__) || defined(__x86_64__)
    if (avx2::Runs()) return {avx2::PlaneToPixels, avx2::PixelsToPlane};
#endif
    return {portable::PlaneToPixels, portable::PixelsToPlane};
}

}  // namespace skarvel::video
