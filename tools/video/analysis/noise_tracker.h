// The noise level of a plane over a clip. Each plane of each frame gives one
// estimate (in 8-bit steps at any depth); the level is the median of the last
// kWindowFrames estimates (the raise for an encoder by its own median: it
// marks some frames, its intra-coded ones, far more than others), and the
// settings follow it only when it moves by more than kRetuneShare (or
// kRetuneSteps), so a flash or a scene cut in a few frames changes nothing and
// the settings do not flicker, while a change of lighting or camera gain is
// followed as soon as it holds half the window (13 frames, half a second at
// 25 frames a second).
#pragma once

#include <deque>

#include "tools/video/analysis/noise_estimate.h"
#include "tools/video/analysis/still_noise.h"

namespace skarvel::video {

// Follows the noise level of one plane over a stream.
class NoiseTracker {
public:
    static constexpr int kWindowFrames = 25;

    // A tracker whose estimates come from every lookEvery-th frame: its
    // window holds as many as span kWindowFrames frames.
    explicit NoiseTracker(int lookEvery = 1)
        : windowSize_(size_t((kWindowFrames + lookEvery - 1) / lookEvery)) {}
    static constexpr double kRetuneShare = 0.10;
    static constexpr double kRetuneSteps = 0.20;

    // Adds the estimate of the next frame's plane.
    void Add(const BandNoise& noise);
    // Holds the latest estimate to a still reading that compared it with the
    // next frame (where that is lower).
    void HoldLatest(const StillNoise& still);
    // The median of the window, figure by figure; all zero before the first
    // estimate.
    BandNoise Median() const;
    double Level() const { return Median().level; }
    bool Empty() const { return window_.empty(); }
    // True when the level has moved far enough from the one the settings were
    // made for (or none was made yet) that they should be made again.
    bool WantsRetune(double levelInForce, bool haveLevel) const;
    // Whether a level lies far enough from the one in force to make settings again.
    static bool Moved(double level, double levelInForce);

private:
    size_t windowSize_;
    std::deque<BandNoise> window_;
};

}  // namespace skarvel::video
