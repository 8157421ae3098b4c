// Block matching for the video tool's motion search: the sum of absolute
// differences of a 16x16 block of 8-bit samples against a block of another
// picture, at a whole-sample position or between samples in quarter steps.
// Not part of the modules, but chosen as their kernels are: by the feature
// word (kernels/detect.h) under the name a user gives (--cpu). Every form
// gives exactly the portable form's sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/detect.h"

namespace skarvel {

constexpr int kMatchBlock = 16;  // samples a side

// Sum of |a - b| over the block; rows pitch bytes apart.
using BlockSadFunction = uint32_t (*)(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                      ptrdiff_t bPitch);
// The same against b moved by (fx, fy) quarter samples, 0 to 3 each: each
// sample of b the bilinear mix of its four neighbours to the right and below,
// ((4-fx)(4-fy) p00 + fx(4-fy) p01 + (4-fx)fy p10 + fx fy p11 + 8) >> 4. Reads
// a 17x17 block of b.
using SubpelSadFunction = uint32_t (*)(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b,
                                       ptrdiff_t bPitch, int fx, int fy);

struct BlockMatchSet {
    BlockSadFunction sad;
    SubpelSadFunction subpelSad;
};

#define SKARVEL_BLOCK_MATCH                                                                    \
    uint32_t BlockSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch); \
    uint32_t SubpelSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch, \
                       int fx, int fy);

namespace portable {
SKARVEL_BLOCK_MATCH
}  // namespace portable

// Each form with the features it needs, in ascending order as the kernels'
// implementations are (kernels/registry.h).
struct BlockMatchImplementation {
    const char* name;
    uint32_t features;  // all of them needed
    BlockMatchSet match;
};

inline constexpr BlockMatchImplementation kBlockMatchImplementations[] = {
    {"portable", 0, {portable::BlockSad, portable::SubpelSad}},
};

// The last form whose features are all in `features`: for a program, the
// features of NamedFeatures (kernels/registry.h).
const BlockMatchImplementation& ChooseBlockMatch(uint32_t features);

}  // namespace skarvel
