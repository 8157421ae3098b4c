// The line engine: one separable pass of the denoiser over a frame, or over
// a range of its lines.
// Everything a pass needs arrives in one plain description; the engine keeps
// no state of its own and reads no module-wide variable.
#pragma once

#include <cstdint>

#include "engine/frame_records.h"
#include "kernels/kernels.h"
#include "kernels/samples.h"

namespace skarvel {

// Float buffers of at least paddedLength entries each, on 16-byte boundaries.
// shiftLines[k] holds the line advanced by k samples; partnerLines[k] is the
// buffer it alternates with level by level, so that no level copies its
// input first. partnerLines[0] doubles as the odd-phase mode's scratch line.
struct LineBuffers {
    float* shiftLines[4];
    float* partnerLines[4];
    float* edgeMask;
    // kColumnBlock x paddedLength samples, or null: the vertical pass then
    // reads and writes the frame one column at a time.
    int16_t* columnBlock;
};

// Columns the vertical pass moves between the frame and its column block at
// once: a row's pixels of a block share cache lines, a column's do not.
constexpr int32_t kColumnBlock = 16;

struct PassDescription {
    bool horizontal;           // rows are the lines, else columns
    int32_t shiftMode;         // 0 one transform, 1 two shifts, 2 four, 3 odd phase
    int32_t displayValue;      // nonzero: show coefficients instead of rebuilding
    bool halveWidth;           // frame->width is already halved
    bool averagePairs;         // gather each row pair as its floor average
    int16_t YcPixel::*chroma;  // the field the pass reads and writes
    int32_t levelCount;        // 5 with 512 samples, else 6
    int32_t paddedLength;      // 512, 1024, 2048 or 4096, at least the line length
    float thresholds[6];       // band thresholds, coarsest first
    float edgeThresholds[6];   // entry n from the track "Lv n"
    LineBuffers buffers;
    KernelSet kernels;
    SampleKernelSet samples;  // samples to floats and back, rows to and from the frame
};

// The longest line the filter takes, and the longest padded line a pass
// handles: frames and planes of up to 4096 x 4096, every line buffer that long.
constexpr int32_t kMaxLineLength = 4096;

void DenoisePass(const PassDescription& pass, FrameInfo* frame);

// Lines first .. end - 1 of the pass (rows, or the columns of the vertical
// pass), with the buffers of the description: threads with buffers of their
// own can run disjoint ranges of a pass at once when LinesIndependent says so.
void DenoiseLines(const PassDescription& pass, FrameInfo* frame, int32_t first, int32_t end);
int32_t LinesOfPass(const PassDescription& pass, const FrameInfo* frame);
// Ranges that start on a multiple of this keep the vertical pass's column
// blocks whole.
int32_t LineGrain(const PassDescription& pass);
// False where a line writes pixels that another line of the pass reads.
bool LinesIndependent(const PassDescription& pass);

// Number of levels actually decomposed: leading zero thresholds (at most
// levelCount - 1 of them) are coarse levels not worth transforming.
int32_t LevelsToDecompose(const float* thresholds, int32_t levelCount);

}  // namespace skarvel
