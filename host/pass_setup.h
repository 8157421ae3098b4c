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

}  // namespace skarvel
