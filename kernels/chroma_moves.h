// A block of chroma samples moved by eighths of a sample, for the video
// tool's averaging over time: four taps across, then four down, in floats.
// Not part of the modules, but chosen as their kernels are: by the feature
// word (kernels/detect.h) under the name a user gives (--cpu). Every form
// gives exactly the portable form's floats: each lane rounds every product
// and sum in the same order, ((t0 s0 + t1 s1) + t2 s2) + t3 s3, with no
// fused multiply-add; the portable one four lanes a step, the AVX2 one eight
// (across, for bytes, in integers where the float sums are exact anyway).
// The set also has the averaging's sums over moved blocks, in the same lanes
// (the AVX2 form takes two parts of a block at once, one in each half).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/detect.h"

namespace skarvel {

// Four taps a phase, in 64ths, for each eighth of a sample: a cubic that
// keeps more of the detail than a straight line between two samples would.
inline constexpr int kEighthTaps[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2},
                                          {-6, 46, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 46, -6},
                                          {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// The floats a move of a w x h block needs besides its output.
constexpr size_t ChromaMoveScratch(int w, int h) {
    return size_t(h + 3) * size_t(2 * w + 4);
}

// out[r * w + k], r < h, k < w (a multiple of 4): the block moved by (fx, fy)
// eighths (0 to 7 each), down sum_j ty_j * across(r + j, k) of across(r, k) =
// sum_i tx_i * s(r, k + i), the taps of kEighthTaps over 64. src is the sample
// one up and one left of the block's first (the first tap's), rows pitch bytes
// apart; samples of 1 byte, or 2 (little-endian words below 2^16). Reads h + 3
// rows of w + 4 samples (the last of each one more than the taps reach, for
// whole vectors).
using ChromaMoveFunction = void (*)(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx,
                                    int fy, float* out, float* scratch);

// The sums the averaging makes over moved blocks, in the same vectors.
// sum_k (a_k - b_k)^2 over count floats (a multiple of 4): the groups of four
// in turn into two sets of four lanes (the first, third, ... group into one,
// the others into the other; each product rounded, then the sum), the two
// sets added lane by lane, then the four lanes added in double, in order.
using SquaredDifferenceFunction = double (*)(const float* a, const float* b, int count);

// A w x h block weighed in parts: `across` (1 or 2) side by side and
// count / across (1 or 2) one above the other, each width x height, width a
// multiple of 4 (w = across * width, h = count / across * height). Part q
// lies in column q % across and row q / across of them.
struct BlockParts {
    int count, across;
    int width, height;
};
// sums[q] += part q's sum of (moved_k - own_k)^2 over a w x h block: each
// part into four lanes of its own, row by row, four at a time (each product
// rounded, then the sum), the lanes then added in double as (l0 + l1) +
// (l2 + l3).
using PartDifferencesFunction = void (*)(const BlockParts& parts, const float* moved,
                                         const float* own, int w, double* sums);
// Weights are given for this many parts a block, whatever the count.
constexpr int kMostBlockParts = 4;
// Over a w x h block, for each moved block b in turn (blocks of them, `apart`
// floats apart): sum_k += the weight of b's part of k * moved_k, the product
// rounded, then the sum; b's weights at weights[b * kMostBlockParts + q] for
// part q. Each sample is loaded and stored once, the blocks added to it in
// order.
using AddWeightedFunction = void (*)(const BlockParts& parts, float* sum, const float* moved,
                                     ptrdiff_t apart, const float* weights, int blocks, int w,
                                     int h);

struct ChromaMoveSet {
    ChromaMoveFunction bytes, words;
    SquaredDifferenceFunction squaredDifference;
    PartDifferencesFunction partDifferences;
    AddWeightedFunction addWeighted;
};

#define SKARVEL_CHROMA_MOVES                                                                      \
    void MoveBytes(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy, float* out, \
                   float* scratch);                                                               \
    void MoveWords(const uint8_t* src, ptrdiff_t pitch, int w, int h, int fx, int fy, float* out, \
                   float* scratch);                                                               \
    double SquaredDifference(const float* a, const float* b, int count);                          \
    void PartDifferences(const BlockParts& parts, const float* moved, const float* own, int w,    \
                         double* sums);                                                           \
    void AddWeighted(const BlockParts& parts, float* sum, const float* moved, ptrdiff_t apart,    \
                     const float* weights, int blocks, int w, int h);

namespace portable {
SKARVEL_CHROMA_MOVES
}  // namespace portable

#if defined(__i386__) || defined(__x86_64__)
#define SKARVEL_VECTOR_CHROMA_MOVES 1
namespace avx2 {
SKARVEL_CHROMA_MOVES
}  // namespace avx2
#else
#define SKARVEL_VECTOR_CHROMA_MOVES 0
#endif

// Each form with the features it needs, in ascending order as the kernels'
// implementations are (kernels/registry.h).
struct ChromaMoveImplementation {
    const char* name;
    uint32_t features;  // all of them needed
    ChromaMoveSet moves;
};

inline constexpr ChromaMoveImplementation kChromaMoveImplementations[] = {
    {"portable",
     0,
     {portable::MoveBytes, portable::MoveWords, portable::SquaredDifference,
      portable::PartDifferences, portable::AddWeighted}},
#if SKARVEL_VECTOR_CHROMA_MOVES
    {"avx2",
     kFeatureAvx2,
     {avx2::MoveBytes, avx2::MoveWords, avx2::SquaredDifference, avx2::PartDifferences,
      avx2::AddWeighted}},
#endif
};

// The last form whose features are all in `features`: for a program, the
// features of NamedFeatures (kernels/registry.h).
const ChromaMoveImplementation& ChooseChromaMoves(uint32_t features);

}  // namespace skarvel
