// From module state to the description of one pass that the line engine runs.
#pragma once

#include <cstdint>

#include "engine/denoise_pass.h"

namespace skarvel {

// A pass over the line pool with the current mode, flags and edge
// thresholds, the given band thresholds and shape, and the kernels of cpuKind.
PassDescription DescribePass(bool horizontal, int32_t cpuKind, const float* thresholds,
                             int32_t levelCount, int32_t paddedLength, int32_t displayValue,
                             bool halveWidth);

// DescribePass, then the pass over the frame on the host's thread and the workers.
void RunDenoisePass(bool horizontal, int32_t cpuKind, FrameInfo* frame, const float* thresholds,
                    int32_t levelCount, int32_t paddedLength, int32_t displayValue,
                    bool halveWidth);

// The frame's two passes over one chroma field with the module's settings:
// the columns where verticalFactor is above 0, then the rows unless
// displayMode shows the columns' coefficients. False, with the frame as it
// was, where the frame is empty, too large for the line buffers, has
// overlapping rows, or start-up got no line pool.
bool FilterChromaField(FrameInfo* frame, int32_t displayMode, int32_t verticalFactor,
                       int16_t YcPixel::*chroma);

}  // namespace skarvel
