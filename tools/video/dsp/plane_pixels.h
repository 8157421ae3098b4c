// Moves of a chroma plane into the editor's pixel layout and back, on the
// host's scale: the per-sample work of the video tool around each module.
// A portable form and, where the processor has it, an AVX2 form eight samples
// a step with the scale's integer arithmetic instead of its tables; both give
// exactly the tables' values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"
#include "tools/video/dsp/scale.h"

namespace skarvel::video {

// Where the channel's value sits in a pixel: word 1 (cb) or 2 (cr).
struct PlaneMove {
    const ChromaScale* scale;
    int bytesPerSample;  // 1 or 2, little-endian
    int fieldWord;       // 0, 1 or 2
};

// pixels[i] gets the host value of sample i in its field and zero in the
// other two.
using PlaneToPixelsFunction = void (*)(const PlaneMove& move, const uint8_t* plane, size_t count,
                                       YcPixel* pixels);
// Sample i becomes the sample of pixels[i]'s field where that differs from
// the host value of sample i, and stays as it is where not: several samples
// can share one host value, and an unchanged one must come back exact.
using PixelsToPlaneFunction = void (*)(const PlaneMove& move, const YcPixel* pixels, size_t count,
                                       uint8_t* plane);

struct PlaneMoves {
    PlaneToPixelsFunction toPixels;
    PixelsToPlaneFunction toPlane;
};

// The widest form this processor runs.
PlaneMoves ChoosePlaneMoves();

namespace portable {
void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, YcPixel* pixels);
void PixelsToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count, uint8_t* plane);
}  // namespace portable

#if defined(__i386__) || defined(__x86_64__)
namespace avx2 {
bool Runs();
void PlaneToPixels(const PlaneMove& move, const uint8_t* plane, size_t count, YcPixel* pixels);
void PixelsToPlane(const PlaneMove& move, const YcPixel* pixels, size_t count, uint8_t* plane);
}  // namespace avx2
#endif

}  // namespace skarvel::video
