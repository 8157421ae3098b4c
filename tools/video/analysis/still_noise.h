// The noise of a chroma plane read over time: where the picture holds still
// between two frames, their difference is the two frames' noise alone, the
// picture's detail (colour texture included) cancelled. Blocks of 8x8 samples
// are compared. Where most of the picture holds still their energies spread
// as noise's do, and the median block gives the level. Where they spread
// wider (motion, a cut, a flash, a fade, or an encoder that copied still
// blocks from frame to frame and coded the others), the tenth highest block
// still bounds the noise that changes between the frames: motion and cuts
// only raise it, and noise an encoder froze into both frames looks, over
// time as in one picture, like the picture's own texture (when unsure, read
// lower). Two frames with no difference at all tell nothing by themselves:
// a repeated frame in a stream whose frames otherwise differ; but where no
// two frames have differed yet (a still picture held, or an encoder that
// left no trace of noise between frames), no noise changes from frame to
// frame, and what one picture shows is taken as its own.
#pragma once

#include "tools/video/analysis/noise_estimate.h"

namespace skarvel::video {

struct StillNoise {
    bool read = false;     // the frames held still enough to tell the level
    double level = 0.0;    // deviation per sample, in 8-bit steps
    bool bounded = false;  // the frames differ: the noise is at most bound
    double bound = 0.0;
    double spread = 0.0;    // the blocks' first quartile over their third (noise: about 0.7)
    bool repeated = false;  // the frames are the same, sample for sample
};

constexpr int kStillBlock = 8;
// Still blocks of noise alone spread their energies with a first quartile
// 0.63 to 0.79 of the third (white noise 0.79; a camera's noise, weighted by
// brightness and smoothed by its demosaic, down to 0.63); motion or an
// encoder's copied blocks take it under 0.3.
constexpr double kStillSpread = 0.5;
// The tenth highest block of still noise lies 1.10 to 1.30 times its
// deviation above it (white noise 1.08; a camera's, weighted by brightness,
// more); an encoder that coded the noise afresh in some blocks and copied
// the rest leaves it at about the deviation (x264 at crf 18 on a camera's
// noise of 4 and 7). The bound is that block as it is: an estimate held to
// it only where the picture's texture raised it well above.
constexpr double kBoundOfNoise = 1.0;
// A still reading counts where it lies this far below the estimates of both
// its frames: what a picture's colour texture adds to an estimate (1.5 to 6
// times the noise) stands well apart from the readings' own spread.
constexpr double kStillBelow = 0.92;
// Within that share (and this many steps) of the estimate, a still reading
// agrees with it.
constexpr double kStillAgrees = 0.1;

// The planes of two frames (or the same field of two frames) at the same
// size and depth.
StillNoise EstimateStillNoise(const PlaneView& previous, const PlaneView& current);

// The estimate of a frame's plane held to its still reading (its level, or
// else its bound) where that is lower, every figure by the same share: what
// the frames show of the noise over time outweighs what colour texture makes
// of it in one picture. A reading above the estimate changes nothing.
BandNoise HoldToStill(const BandNoise& estimate, const StillNoise& still);
// Readings of the two fields of a frame as one: each figure the root of the
// mean of the squares; a level or bound only where both fields give one.
StillNoise PoolStill(const StillNoise& a, const StillNoise& b);
// What a still reading says of the level: its level, else its bound; < 0: nothing.
double StillLevel(const StillNoise& still);

}  // namespace skarvel::video
