/*
 * Turns the grey coefficient field into the frame's picture: each luma sample takes the grey of
 * its scaled chroma position, clamped to 0..4096 and mapped through a shade table, and both chroma
 * planes turn mid-range.
 */
#include "tools/video/pipeline/coefficients.h"

#include "tools/video/dsp/plane_pixels.h"
#include "tools/video/dsp/scale.h"

namespace skarvel::video {

void PaintCoefficients(const Format& format, const std::vector<int16_t>& grey, Frame* frame) {
    const int bytes = format.BytesPerSample();
    const int cw = format.ChromaWidth(), ch = format.ChromaHeight();
    const int w = format.width, h = format.height;
    uint8_t* luma = frame->Plane(format, 0);
    std::vector<uint32_t> shades(4096 + 1);
    for (int v = 0; v <= 4096; ++v) shades[v] = HostToLuma(v, format.bits);
    for (int y = 0; y < h; ++y) {
        // Truncating scale: with h = 1080 and ch = 540, row 3 reads chroma row 1; int64_t keeps y
        // * ch from overflowing.
        const int sy = int(int64_t(y) * ch / h);
        for (int x = 0; x < w; ++x) {
            const int sx = int(int64_t(x) * cw / w);
            const int16_t g = grey[size_t(sy) * cw + sx];
            const uint32_t sample = g <= 0 ? shades[0] : g >= 4096 ? shades[4096] : shades[g];
            StoreSample(luma, size_t(y) * w + x, bytes, sample);
        }
    }
    // Neutral chroma is half the sample range, 128 at 8 bits.
    const uint32_t neutral = uint32_t(1) << (format.bits - 1);
    for (int plane : {1, 2}) {
        uint8_t* data = frame->Plane(format, plane);
        for (size_t i = 0; i < size_t(cw) * ch; ++i) StoreSample(data, i, bytes, neutral);
    }
}

}  // namespace skarvel::video
