// The coefficient display as a picture: the module's grey field becomes the
// frame's luma, and its chroma turns neutral.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/video/io/frame.h"

namespace skarvel::video {

// grey: one host value per chroma sample, as PlaneFilter::Display gives it;
// drawn nearest neighbour up to the frame size.
void PaintCoefficients(const Format& format, const std::vector<int16_t>& grey, Frame* frame);

}  // namespace skarvel::video
