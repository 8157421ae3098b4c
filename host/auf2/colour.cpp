/*
 * Converts 8-bit RGBA pixels to one luma and two chroma samples on the engine's 4096 scale, using
 * 16.16 fixed-point BT.709 or BT.601 matrices, and carries a filter's changes back. PutBackChange
 * recomputes each pixel's samples and turns the difference from the filtered samples into an RGB
 * delta added to that pixel. A pixel whose samples did not change keeps its exact bytes instead of
 * going through a full round trip.
 */
#include "host/auf2/colour.h"

namespace skarvel::auf2 {

namespace {

constexpr double kOne = 65536.0;
constexpr double kToEngine = 4096.0 / 255.0;  // 8-bit full range to the engine's 4096
constexpr double kToPixel = 255.0 / 4096.0;

// Rounds half away from zero into 16.16 fixed point; kToPixel is 255/4096, which becomes exactly
// 4080.
constexpr int32_t Fixed(double value) {
    return static_cast<int32_t>(value < 0 ? value * kOne - 0.5 : value * kOne + 0.5);
}

constexpr ColourMatrix MakeMatrix(double kr, double kb) {
    const double kg = 1.0 - kr - kb;
    const double cbScale = kToEngine / (2.0 * (1.0 - kb));
    const double crScale = kToEngine / (2.0 * (1.0 - kr));
    ColourMatrix m{};
    m.toY[0] = Fixed(kr * kToEngine);
    m.toY[1] = Fixed(kg * kToEngine);
    m.toY[2] = Fixed(kb * kToEngine);
    m.toCb[0] = Fixed(-kr * cbScale);
    m.toCb[1] = Fixed(-kg * cbScale);
    // Each chroma row is made to sum to exactly zero, so any grey pixel (r = g = b) gives chroma 0
    // whatever the rounding of the other two coefficients.
    m.toCb[2] = -(m.toCb[0] + m.toCb[1]);
    m.toCr[1] = Fixed(-kg * crScale);
    m.toCr[2] = Fixed(-kb * crScale);
    m.toCr[0] = -(m.toCr[1] + m.toCr[2]);
    m.rFromY = Fixed(kToPixel);
    m.rFromCr = Fixed(2.0 * (1.0 - kr) * kToPixel);
    m.gFromY = Fixed(kToPixel);
    m.gFromCb = Fixed(-2.0 * kb * (1.0 - kb) / kg * kToPixel);
    m.gFromCr = Fixed(-2.0 * kr * (1.0 - kr) / kg * kToPixel);
    m.bFromY = Fixed(kToPixel);
    m.bFromCb = Fixed(2.0 * (1.0 - kb) * kToPixel);
    return m;
}

constexpr ColourMatrix kMatrices[kMatrixCount] = {
    MakeMatrix(0.2126, 0.0722),  // BT.709
    MakeMatrix(0.299, 0.114),    // BT.601
};

// Nearest whole number of a fixed-point value, halves upwards.
inline int32_t Round(int32_t fixed) {
    // Relies on an arithmetic right shift for negatives: -32768 (-0.5) gives 0, and 98304 (1.5)
    // gives 2.
    return (fixed + 32768) >> 16;
}

inline int32_t Dot(const int32_t* c, const PixelRgba& p) {
    return c[0] * p.r + c[1] * p.g + c[2] * p.b;
}

inline YcPixel Samples(const ColourMatrix& m, const PixelRgba& p) {
    return {static_cast<int16_t>(Round(Dot(m.toY, p))), static_cast<int16_t>(Round(Dot(m.toCb, p))),
            static_cast<int16_t>(Round(Dot(m.toCr, p)))};
}

inline uint8_t Clamp(int32_t v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

const ColourMatrix& MatrixOf(int matrix) {
    // Any value other than kMatrixBt601 selects BT.709.
    return kMatrices[matrix == kMatrixBt601 ? kMatrixBt601 : kMatrixBt709];
}

void RgbaToSamples(const ColourMatrix& m, const PixelRgba* rgba, YcPixel* samples, size_t count) {
    for (size_t i = 0; i < count; ++i) samples[i] = Samples(m, rgba[i]);
}

size_t PutBackChange(const ColourMatrix& m, const YcPixel* filtered, PixelRgba* rgba,
                     size_t count) {
    size_t changed = 0;
    for (size_t i = 0; i < count; ++i) {
        PixelRgba& p = rgba[i];
        const YcPixel before = Samples(m, p);
        // The samples are 16 bits and the coefficients below 2^15: no sum overflows.
        const int32_t dy = filtered[i].y - before.y;
        const int32_t dcb = filtered[i].cb - before.cb;
        const int32_t dcr = filtered[i].cr - before.cr;
        // A pixel with no change in any of its three samples is left untouched.
        if ((dy | dcb | dcr) == 0) continue;
        const PixelRgba after = {
            Clamp(p.r + Round(m.rFromY * dy + m.rFromCr * dcr)),
            Clamp(p.g + Round(m.gFromY * dy + m.gFromCb * dcb + m.gFromCr * dcr)),
            Clamp(p.b + Round(m.bFromY * dy + m.bFromCb * dcb)), p.a};
        // Counts only pixels whose colour bytes moved, since a small delta can round to nothing or
        // be absorbed by the clamp; alpha is always kept.
        changed += after.r != p.r || after.g != p.g || after.b != p.b;
        p = after;
    }
    return changed;
}

}  // namespace skarvel::auf2
