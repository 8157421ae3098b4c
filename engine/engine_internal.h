// Pieces of the line engine shared by its files; not part of its interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/denoise_pass.h"
#include "kernels/samples.h"

namespace skarvel {

// Where one line's samples live in the frame.
struct LineAccess {
    YcPixel* first;  // pixel of sample 0
    ptrdiff_t step;  // pixels from one sample to the next
    bool pairs;      // horizontal half width: each sample stands for two pixels
};

// Detail band i covers coefficient positions [base << i, 2 * base << i): the
// six finest bands of a 1024-sample line (base 16), and of a shorter one,
// whose finest band lies past its end; longer lines keep the same six bands
// relative to their finest detail.
constexpr int32_t kBandCount = 6;
inline int32_t BandBase(int32_t paddedLength) {
    return paddedLength > 1024 ? paddedLength >> 6 : 16;
}

// Edge threshold of decomposition level k (1 the finest): frames that fit
// 512 x 512 start one track lower.
inline float EdgeThresholdOfLevel(const PassDescription& pass, int32_t k, int32_t smallFrame) {
    return pass.edgeThresholds[5 - smallFrame - (k - 1)];
}

// Odd-phase decomposition and reconstruction of shift line 0 (mode 3).
void DecomposeOddPhase(const PassDescription& pass, int32_t levels, int32_t smallFrame);
void ReconstructOddPhase(const PassDescription& pass, int32_t levels);

// Coefficient display of one decomposed and shrunk line into the frame.
void ShowCoefficients(const PassDescription& pass, const FrameInfo* frame, int32_t lineIndex);

}  // namespace skarvel
