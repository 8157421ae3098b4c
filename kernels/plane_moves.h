// Moves of a chroma plane into the editor's pixel layout and back, on the
// host's scale: the per-sample work of the video tool around each module.
// Not part of the modules, but chosen as their kernels are: by the feature
// word (kernels/detect.h) under the name a user gives (--cpu). A portable form
// and an AVX2 form sixteen samples a step with the scale's integer arithmetic
// instead of its tables; both give exactly the tables' values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/detect.h"

namespace skarvel {

// A plane of one channel and the scale between its samples and the host's
// values, as tables: toHost by sample up to `largest` (a word above it, in a
// damaged stream, reads as `largest`), fromHost by the value's 16-bit pattern.
struct PlaneMove {
    const int16_t* toHost;
    const uint16_t* fromHost;
    uint32_t largest;        // the depth's largest sample, 2^bits - 1
    int32_t bits;            // 8 to 16
    int32_t bytesPerSample;  // 1 or 2, little-endian
    int32_t fieldWord;       // where the value sits in a pixel's three words: 0, 1 or 2
};

// Pixel i (words 3i to 3i + 2) gets the host value of sample i in its field
// and zero in the other two.
using PlaneToPixelsFunction = void (*)(const PlaneMove& move, const uint8_t* plane, size_t count,
                                       int16_t* pixels);
// Sample i becomes the sample of pixel i's field where that differs from the
// host value of sample i, and stays as it is where not: several samples can
// share one host value, and an unchanged one must come back exact.
using PixelsToPlaneFunction = void (*)(const PlaneMove& move, const int16_t* pixels, size_t count,
                                       uint8_t* plane);

struct PlaneMoveSet {
    PlaneToPixelsFunction toPixels;
    PixelsToPlaneFunction toPlane;
};

#define SKARVEL_PLANE_MOVES                                                       \
    void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, \
                       int16_t* pixels);                                          \
    void PixelsToPlane(const PlaneMove& move, const int16_t* pixels, size_t count, uint8_t* plane);

namespace portable {
SKARVEL_PLANE_MOVES
}  // namespace portable

#if defined(__i386__) || defined(__x86_64__)
#define SKARVEL_VECTOR_PLANE_MOVES 1
namespace avx2 {
SKARVEL_PLANE_MOVES
}  // namespace avx2
#else
#define SKARVEL_VECTOR_PLANE_MOVES 0
#endif

// Each form with the features it needs, in ascending order as the kernels'
// implementations are (kernels/registry.h).
struct PlaneMoveImplementation {
    const char* name;
    uint32_t features;  // all of them needed
    PlaneMoveSet moves;
};

inline constexpr PlaneMoveImplementation kPlaneMoveImplementations[] = {
    {"portable", 0, {portable::PlaneToPixels, portable::PixelsToPlane}},
#if SKARVEL_VECTOR_PLANE_MOVES
    {"avx2", kFeatureAvx2, {avx2::PlaneToPixels, avx2::PixelsToPlane}},
#endif
};

// The last form whose features are all in `features`: for a program, the
// features of NamedFeatures (kernels/registry.h).
const PlaneMoveImplementation& ChoosePlaneMoves(uint32_t features);

}  // namespace skarvel
