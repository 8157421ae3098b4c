// Parameter derivation and the frame callback.
#include <cstring>

#include "engine/denoise_pass.h"
#include "host/callbacks.h"
#include "host/channel.h"
#include "host/module_state.h"
#include "host/parameters.h"
#include "host/pass_setup.h"
#include "host/workers.h"
#include "kernels/kernels.h"

namespace skarvel {

namespace {

constexpr float kPercent = 0.01f;          // nearest float to 0.01 (0x3C23D70A)
constexpr float kStrengthScale = 0.8192f;  // nearest float to 0.8192 (0x3F51B717)

struct PassShape {
    int32_t levelCount;
    int32_t paddedLength;
};

// Lines longer than 512 get six levels over the next power of two from 1024
// to 4096 samples. A 512-long line has no finest band, so its threshold is
// cleared in the caller's copy.
PassShape ShapeFor(int32_t lineLength, float* thresholds) {
    if (lineLength > 2048) return {6, kMaxLineLength};
    if (lineLength > 1024) return {6, 2048};
    if (lineLength > 512) return {6, 1024};
    thresholds[5] = 0.0f;
    return {5, 512};
}

}  // namespace

PassDescription DescribePass(bool horizontal, int32_t cpuKind, const float* thresholds,
                             int32_t levelCount, int32_t paddedLength, int32_t displayValue,
                             bool halveWidth) {
    PassDescription pass{};
    pass.horizontal = horizontal;
    pass.shiftMode = ShiftMode;
    pass.displayValue = displayValue;
    pass.halveWidth = halveWidth;
    pass.averagePairs = AveragePairs;
    pass.chroma = kChromaField;
    pass.levelCount = levelCount;
    pass.paddedLength = paddedLength;
    std::memcpy(pass.thresholds, thresholds, sizeof pass.thresholds);
    std::memcpy(pass.edgeThresholds, EdgeThresholds, sizeof pass.edgeThresholds);
    pass.buffers = BuffersOf(LinePool);
    pass.kernels = KernelsOfKind(cpuKind);
    pass.samples = ChosenSampleKernels();
    return pass;
}

void RunDenoisePass(bool horizontal, int32_t cpuKind, FrameInfo* frame, const float* thresholds,
                    int32_t levelCount, int32_t paddedLength, int32_t displayValue,
                    bool halveWidth) {
    RunPassOnThreads(DescribePass(horizontal, cpuKind, thresholds, levelCount, paddedLength,
                                  displayValue, halveWidth),
                     frame);
}

int32_t UpdateParameters(FilterInstance* instance, int32_t) {
    const int32_t* t = instance->record.trackValues;
    const int32_t* c = instance->record.checkValues;

    // Both products of a threshold are carried in double; only the result is rounded.
    const float strength = static_cast<float>(double(t[kTrackStrength]) * kPercent);
    for (int i = 0; i < 6; ++i) {
        HorizontalThresholds[i] =
            static_cast<float>(double(t[kTrackBand0 + i]) * double(kStrengthScale) * strength);
    }
    const float vertical = static_cast<float>(double(t[kTrackVertical]) * kPercent);
    for (int i = 0; i < 6; ++i) {
        VerticalThresholds[i] = static_cast<float>(double(vertical) * HorizontalThresholds[i]);
    }
    for (int i = 0; i < 6; ++i) {
        EdgeThresholds[i] = static_cast<float>(double(t[kTrackEdge0 + i]) * 3.0);
    }
    ShiftMode = t[kTrackMode];
    for (int i = 0; i < 6; ++i) {
        HorizontalThresholds[i] *= 2.0f;
        VerticalThresholds[i] *= 2.0f;
        EdgeThresholds[i] *= 2.0f;
    }
    HalveWidth = c[kCheckHalve] == 1;
    AveragePairs = c[kCheckAveragePairs] == 1;
    return 1;
}

bool FilterChromaField(FrameInfo* frame, int32_t displayMode, int32_t verticalFactor,
                       int16_t YcPixel::*chroma) {
    const int32_t hostWidth = frame->width;
    if (HalveWidth) frame->width = hostWidth >> 1;

    // Frames the line buffers cannot hold, empty frames, overlapping rows and a
    // missing line pool all leave the frame as it is.
    const bool fits = frame->width > 0 && frame->height > 0 && frame->width <= kMaxLineLength &&
                      frame->height <= kMaxLineLength && frame->pitch >= hostWidth &&
                      frame->pixels != nullptr && LinePool.ready;
    if (fits) {
        // The editor's thread, or whichever thread the host calls from, shrinks
        // through this pool's broadcast block.
        sse::UseBroadcastBlock(LinePool.broadcast);
        auto run = [&](bool horizontal, const float* moduleThresholds, int32_t lineLength,
                       int32_t displayValue) {
            float thresholds[6];
            std::memcpy(thresholds, moduleThresholds, sizeof thresholds);
            const PassShape shape = ShapeFor(lineLength, thresholds);
            PassDescription pass = DescribePass(horizontal, CpuKind, thresholds, shape.levelCount,
                                                shape.paddedLength, displayValue, HalveWidth);
            pass.chroma = chroma;
            RunPassOnThreads(pass, frame);
        };
        if (verticalFactor > 0)
            run(false, VerticalThresholds, frame->height, displayMode < 3 ? 0 : displayMode);
        if (displayMode < 3) run(true, HorizontalThresholds, frame->width, displayMode);
    }
    frame->width = hostWidth;
    return fits;
}

int32_t ProcessFrame(FilterInstance* instance, FrameInfo* frame) {
    FilterChromaField(frame, instance->record.trackValues[kTrackDisplay],
                      instance->record.trackValues[kTrackVertical], kChromaField);
    return 1;
}

}  // namespace skarvel
