// The chroma of a picture averaged with where its blocks went in the frames
// around it. Each block of the motion search's grid carries its own window
// (a squared sine each way, half overlapping its neighbours, so the windows
// add up to one and no block edge shows); within it, each neighbour's chroma
// is moved by the block's vector with a four-tap interpolator at the chroma's
// own resolution (an eighth of a sample), and weighed by how well it matches
// the block's own chroma against what the noise alone would leave: a block
// whose neighbour differs more than noise does keeps to its own frame. On
// the wide grid of larger pictures a block that differs so is weighed in
// quarters, so the part a small moving object leaves uncovered still averages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/chroma_moves.h"
#include "tools/video/motion/motion_search.h"

namespace skarvel::video {

// One chroma plane of a picture (a frame, or a field through a pitch of two
// rows); samples of bytes bytes each, little-endian.
struct ChromaView {
    uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;  // in bytes
    int width = 0, height = 0;
};

struct BlendPicture {
    ChromaView planes[2];  // Cb and Cr (either may be absent: data null)
};

struct BlendSettings {
    int shiftX = 1, shiftY = 1;  // chroma subsampling: 1 halved, 0 full
    int bits = 8;
    // The chroma noise's variance per sample in 8-bit steps, both planes
    // together; <= 0: no blending (only measuring).
    double noiseVariance = 0;
    // The form that moves blocks (kernels/chroma_moves.h).
    ChromaMoveSet moves = kChromaMoveImplementations[0].moves;
};

struct Neighbour {
    BlendPicture picture;
    const MotionField* field = nullptr;  // from the current picture to this one
};

// What one blend did and read.
struct BlendOutcome {
    // The noise variance left, as a share of the frame's own: the mean over
    // blocks of sum(w^2) / sum(w)^2 (1: nothing averaged).
    double remaining = 1.0;
    int64_t pairs = 0, matched = 0;  // block-neighbour pairs, and those weighed at least half
    // Per block of each nearest neighbour (one frame away), the mean squared
    // difference of the moved chroma from the block's own, 8-bit steps: twice
    // the noise variance where the picture matched.
    std::vector<double> nearDifferences;
    // The same for each plane on its own, as the noise variance it tells of:
    // the difference over one and what the moved frame's taps left of its
    // noise (< 0 where not read).
    std::vector<double> nearPlaneNoise[2];
};

// Blends `current`'s chroma (read from `input`, written to `output`, the two
// of the same layout) with its neighbours; `fine`, where given, gets the same
// unrounded to the clip's depth, as 16-bit samples (planes of the same size,
// pitches of their own). Rows of blocks run through `run`; the result is the
// same for any runner. With noiseVariance <= 0 nothing is written and only
// the differences are read.
BlendOutcome BlendInTime(const BlendPicture& input, const BlendPicture& output,
                         const std::vector<Neighbour>& neighbours, const std::vector<bool>& nearest,
                         const BlendSettings& settings, const RowRunner& run,
                         const BlendPicture* fine = nullptr);

}  // namespace skarvel::video
