// The noise of a chroma plane read over time: where the picture holds still
// between two frames, their difference is the two frames' noise alone, the
// picture's detail (colour texture included) cancelled. Blocks of 8x8 samples
// are compared; where most of the picture holds still their energies spread
// as noise's do, and the median block gives the level. Motion, a cut, a
// flash or a fade spread them far wider, and an encoder that copies still
// blocks from frame to frame leaves many with nothing: then the frames say
// nothing of the noise and no reading is made.
#pragma once

#include "tools/video/analysis/noise_estimate.h"

namespace skarvel::video {

struct StillNoise {
    bool read = false;   // the frames held still enough to tell
    double level = 0.0;  // deviation per sample, in 8-bit steps
    double spread = 0.0; // the blocks' first quartile over their third (noise: about 0.7)
};

constexpr int kStillBlock = 8;
// Still blocks of noise alone spread their energies with a first quartile
// 0.63 to 0.79 of the third (white noise 0.79; a camera's noise, weighted by
// brightness and smoothed by its demosaic, down to 0.63); motion or an
// encoder's copied blocks take it under 0.3.
constexpr double kStillSpread = 0.5;
// A still reading counts where it lies this far below the estimates of both
// its frames: what a picture's colour texture adds to an estimate (1.5 to 6
// times the noise) stands well apart from the readings' own spread.
constexpr double kStillBelow = 0.85;

// The planes of two frames (or the same field of two frames) at the same
// size and depth.
StillNoise EstimateStillNoise(const PlaneView& previous, const PlaneView& current);

// The estimate of a frame's plane held to its still reading where that is
// lower (every figure by the same share): what the still parts show of the
// noise outweighs what colour texture makes of it in one picture. A still
// reading above the estimate changes nothing: when unsure, read lower.
BandNoise HoldToStill(const BandNoise& estimate, const StillNoise& still);

}  // namespace skarvel::video
