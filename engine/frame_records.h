// The pixel records of a frame, as the editor hands them over: the line
// engine works on them and the host binding passes them through.
#pragma once

#include <cstdint>

namespace skarvel {

struct YcPixel {
    int16_t y;
    int16_t cb;
    int16_t cr;
};
static_assert(sizeof(YcPixel) == 6, "YcPixel is three packed int16 fields");

struct FrameInfo {
    int32_t hostFlags;  // 0
    YcPixel* pixels;    // 4: first pixel of the frame, changed in place
    void* hostTemp;     // 8
    int32_t width;      // 12: pixels per line
    int32_t height;     // 16: lines
    int32_t pitch;      // 20: YcPixel records from one line's start to the next
};

}  // namespace skarvel
