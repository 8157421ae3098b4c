// 8-bit RGBA to the engine's scale and back: luma 0 to 4096, chroma -2048
// to 2048, in fixed point with 16 fraction bits, each value rounded once, to
// nearest. Only the change the filter made goes back, so a pixel whose
// samples came back as they went keeps its exact RGBA; alpha is never
// touched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame_records.h"
#include "host/auf2/aviutl2_interface.h"

namespace skarvel::auf2 {

enum : int { kMatrixBt709 = 0, kMatrixBt601 = 1, kMatrixCount = 2 };

// Fixed-point coefficients of one matrix (value x 65536).
struct ColourMatrix {
    int32_t toY[3];   // from r, g, b
    int32_t toCb[3];  // sum 0: grey has no chroma
    int32_t toCr[3];
    int32_t rFromY, rFromCr;  // the change of r for a change of y and cr
    int32_t gFromY, gFromCb, gFromCr;
    int32_t bFromY, bFromCb;
};

const ColourMatrix& MatrixOf(int matrix);

// The engine's samples of count pixels.
void RgbaToSamples(const ColourMatrix& m, const PixelRgba* rgba, YcPixel* samples, size_t count);

// Adds to each pixel the change from its own samples to the filtered ones,
// rounded once and clamped to 0..255; pixels whose samples are unchanged are
// not written. Returns the number of pixels whose RGBA changed.
size_t PutBackChange(const ColourMatrix& m, const YcPixel* filtered, PixelRgba* rgba, size_t count);

}  // namespace skarvel::auf2
