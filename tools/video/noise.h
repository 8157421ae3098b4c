// Automatic settings: the noise level of each chroma plane, estimated from the
// footage, and the filter's track values for a level.
//
// The estimate assumes white Gaussian noise, the same over the plane. Its
// measure is the finest detail of the plane, where noise dominates and
// pictures have least: the 3x3 separable second difference
// L = [1 -2 1]' [1 -2 1], which ignores whatever varies along one axis only
// (horizontal and vertical edges, gradients, any f(x) + g(y)) and for white
// noise of deviation s is normal with deviation 6 s. Its median absolute value
// is 0.6745 times that deviation, whatever a minority of positions holds.
// Diagonal edges and texture still reach L, so the positions beside them are
// left out: those whose Sobel gradient |gx| + |gy| exceeds 8 s, about the 80th
// percentile of that gradient for white noise of deviation s. The gradient
// (odd) and L (even) are uncorrelated, so for noise alone leaving positions
// out by their gradient does not change the median of |L|. s is not known
// beforehand: the median of all positions gives a first value, two rounds
// with the edges left out refine it. On photographs the result is within a
// few percent of the true level from s = 3 up, within 10 % at s = 2; fine
// chroma detail that looks like noise raises it a little (see README).
//
// Over a clip, each plane of each frame gives one estimate (in 8-bit steps at
// any depth); the level is the median of the last kWindowFrames estimates,
// and the settings follow it only when it moves by more than kRetuneShare (or
// kRetuneSteps), so a flash or a scene cut in a few frames changes nothing and
// the settings do not flicker, while a change of lighting or camera gain is
// followed as soon as it holds half the window (13 frames, half a second at
// 25 frames a second).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace skarvel::video {

// The noise of one plane: the deviation in 8-bit sample steps (a sample step
// times 2^(8-bits) at other depths). 0 for a plane smaller than 3x3 and for a
// plane without any detail.
double EstimateNoise(const uint8_t* plane, int width, int height, int bytesPerSample, int bits);

// Track values the module runs best with at a noise level, for lines of the
// given lengths (the plane's width as the filter sees it, halved with --halve,
// and its height) in a mode (track 0): the band strengths (tracks 7-12) carry
// the shape over the bands, the strength (track 13) the level; the vertical
// factor (track 14) and the edge levels (tracks 1-6) too. The strength may lie
// beyond the track bar's range at high levels: the modules take it as it is.
struct AutoSettings {
    std::array<int, 6> bands{};  // tracks 7-12, coarsest band first
    int strength = 0;            // track 13
    int vertical = 0;            // track 14
    std::array<int, 6> edges{};  // tracks 1-6
};
AutoSettings SettingsForNoise(double sigma, int lineWidth, int lineHeight, int mode);

// The settings as (track, value) pairs, in the order the host applies them.
std::vector<std::pair<int, int>> AutoTracks(const AutoSettings& settings);
// "nr 100,100,74,52,47,47 strength 330% vertical 115% edge 76": the words of
// the summary.
std::string DescribeSettings(const AutoSettings& settings);

// Follows the noise level of one plane over a stream.
class NoiseTracker {
public:
    static constexpr int kWindowFrames = 25;
    static constexpr double kRetuneShare = 0.10;
    static constexpr double kRetuneSteps = 0.20;

    // Adds the estimate of the next frame's plane.
    void Add(double sigma);
    // The median of the window; 0 before the first estimate.
    double Level() const;
    // True when the level has moved far enough from the one the settings were
    // made for (or none was made yet) that they should be made again.
    bool WantsRetune(double levelInForce, bool haveLevel) const;

private:
    std::deque<double> window_;
};

}  // namespace skarvel::video
