// The noise estimate on planes of known noise, the settings made for a level,
// and how the level follows a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/video/gaussian.h"
#include "tools/video/noise.h"
#include "tools/video/y4m.h"

namespace skarvel::video {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A clean picture in 8-bit steps (fractions allowed) at a position.
using Picture = std::function<double(int x, int y)>;

// The picture plus white Gaussian noise of sigma 8-bit steps, stored as
// samples of the depth, rounded and clamped like any camera or encoder does.
std::vector<uint8_t> NoisyPlane(const Picture& picture, int width, int height, double sigma,
                                int bits, uint64_t seed) {
    Gaussian noise(seed);
    const int bytes = bits > 8 ? 2 : 1;
    const double unit = std::ldexp(1.0, bits - 8);
    const double top = std::ldexp(1.0, bits) - 1;
    std::vector<uint8_t> plane(size_t(width) * height * bytes);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = (picture(x, y) + sigma * noise.Next()) * unit;
            StoreSample(plane.data(), size_t(y) * width + x, bytes,
                        uint32_t(std::clamp(std::round(v), 0.0, top)));
        }
    }
    return plane;
}

double Flat(int, int) {
    return 128.0;
}

// Patches of 24x24 in colours far apart, a disc and a diagonal band: edges in
// every direction over about a third of the positions.
double Edges(int x, int y) {
    static const double kLevels[] = {60, 190, 100, 150, 80, 210, 120, 40};
    double v = kLevels[(x / 24 + 3 * (y / 24)) % 8];
    const double dx = x - 150.0, dy = y - 110.0;
    if (dx * dx + dy * dy < 60.0 * 60.0) v = 230;
    if (std::abs(x - 1.3 * y - 20) < 9) v = 30;
    return v;
}

// Colour texture down to the finest detail: waves of 4 to 23 samples, 40
// steps from trough to crest all together, as in foliage or fabric.
double Texture(int x, int y) {
    return 128 + 6 * std::sin(2 * kPi * x / 7.0) * std::cos(2 * kPi * y / 9.0) +
           5 * std::sin(2 * kPi * (x + 2 * y) / 13.0) + 4 * std::cos(2 * kPi * (3 * x - y) / 23.0) +
           5 * std::sin(2 * kPi * x / 4.3) * std::sin(2 * kPi * y / 5.1);
}

struct Scene {
    const char* name;
    Picture picture;
    std::vector<double> sigmas;
    double tolerance;  // share of the true level
};

TEST(NoiseEstimate, KnownLevelsOnFlatEdgedAndTexturedPlanes) {
    // Edges are told apart from noise; texture as fine as the noise is not,
    // and adds its own finest detail: within 15 % from a level of 2 up, where
    // the noise is twice as strong as that detail.
    const Scene scenes[] = {{"flat", Flat, {1, 2, 4, 8}, 0.03},
                            {"edges", Edges, {1, 2, 4, 8}, 0.03},
                            {"texture", Texture, {2, 4, 8}, 0.15}};
    for (const Scene& scene : scenes) {
        for (double sigma : scene.sigmas) {
            for (int bits : {8, 10}) {
                SCOPED_TRACE(std::string(scene.name) + " sigma " + std::to_string(sigma) +
                             " bits " + std::to_string(bits));
                const std::vector<uint8_t> plane =
                    NoisyPlane(scene.picture, 320, 240, sigma, bits, 11 + bits);
                // Rounding to whole samples adds a twelfth of a sample step squared.
                const double truth = std::sqrt(sigma * sigma + (bits == 8 ? 1.0 / 12 : 1.0 / 192));
                const double estimate =
                    EstimateNoise(plane.data(), 320, 240, bits > 8 ? 2 : 1, bits);
                EXPECT_NEAR(estimate, truth, scene.tolerance * truth);
            }
        }
    }
}

TEST(NoiseEstimate, CleanPlanesAndTinyOnes) {
    // Without noise: nothing on a flat plane or one of edges between flat
    // patches; the texture's finest waves read as noise of about a step.
    const std::vector<uint8_t> flat = NoisyPlane(Flat, 64, 48, 0, 8, 1);
    EXPECT_EQ(EstimateNoise(flat.data(), 64, 48, 1, 8), 0.0);
    const std::vector<uint8_t> flat16 = NoisyPlane(Flat, 64, 48, 0, 16, 1);
    EXPECT_EQ(EstimateNoise(flat16.data(), 64, 48, 2, 16), 0.0);
    const std::vector<uint8_t> edges = NoisyPlane(Edges, 320, 240, 0, 8, 1);
    EXPECT_LT(EstimateNoise(edges.data(), 320, 240, 1, 8), 0.1);
    const std::vector<uint8_t> texture = NoisyPlane(Texture, 320, 240, 0, 8, 1);
    EXPECT_LT(EstimateNoise(texture.data(), 320, 240, 1, 8), 1.25);
    // Too small for a 3x3 neighbourhood.
    const std::vector<uint8_t> tiny = NoisyPlane(Flat, 2, 40, 5, 8, 1);
    EXPECT_EQ(EstimateNoise(tiny.data(), 2, 40, 1, 8), 0.0);
    EXPECT_EQ(EstimateNoise(tiny.data(), 40, 2, 1, 8), 0.0);
}

TEST(NoiseEstimate, SameLevelAtEveryDepthAndForLargePlanes) {
    // The level is in 8-bit steps at any depth; large planes are sampled
    // every few rows and still give the level.
    for (int bits : {9, 12, 16}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> plane = NoisyPlane(Flat, 200, 150, 3.0, bits, 5);
        EXPECT_NEAR(EstimateNoise(plane.data(), 200, 150, 2, bits), 3.0, 0.12);
    }
    const std::vector<uint8_t> large = NoisyPlane(Edges, 1024, 1024, 3.0, 8, 9);
    EXPECT_NEAR(EstimateNoise(large.data(), 1024, 1024, 1, 8), 3.0, 0.12);
}

// The threshold a band gets from band strength and strength, in noise
// deviations of sigma 8-bit steps (2048 host steps are 112 8-bit steps).
double Deviations(const AutoSettings& s, int band, double sigma) {
    return 2 * 0.8192 * s.bands[band] * s.strength / 100.0 / (sigma * 2048.0 / 112.0);
}

TEST(AutoSettings, ThresholdsFollowTheLevelAndTheFinestBand) {
    struct Case {
        int width, height;
        int finest;  // the band index that is finest in both passes, -1 when they differ
    };
    for (const Case& c : {Case{360, 240, 4}, Case{960, 540, 5}, Case{640, 360, -1}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        AutoSettings previous = SettingsForNoise(0.0, c.width, c.height, 2);
        EXPECT_EQ(previous.strength, 0);
        EXPECT_EQ(previous.edges[0], 0);
        for (double sigma : {0.5, 1.0, 1.5, 2.0, 3.0, 5.0, 8.0, 12.0, 20.0}) {
            SCOPED_TRACE(sigma);
            const AutoSettings s = SettingsForNoise(sigma, c.width, c.height, 2);
            // The finest band carries the largest threshold, about three deviations.
            const int finest = c.finest >= 0 ? c.finest : 5;
            EXPECT_EQ(s.bands[finest], 100);
            EXPECT_EQ(*std::max_element(s.bands.begin(), s.bands.end()), 100);
            EXPECT_GT(Deviations(s, finest, sigma), 2.5);
            EXPECT_LT(Deviations(s, finest, sigma), 4.5);
            // Coarser bands less, but never nothing.
            for (int i = 0; i < (c.finest >= 0 ? finest : 4); ++i) {
                EXPECT_LT(s.bands[i], 100);
                EXPECT_GT(Deviations(s, i, sigma), 0.4);
            }
            // Lines of 512 have no band 5; where the passes differ, band 4 is
            // the finest of one of them.
            if (c.width <= 512 && c.height <= 512) {
                EXPECT_EQ(s.bands[5], 0);
            }
            if (c.finest < 0) {
                EXPECT_EQ(s.bands[4], 100);
            }
            // Stronger and with higher edge levels as the level rises; the
            // vertical pass at least as strong as the horizontal one.
            EXPECT_GT(s.strength, previous.strength);
            EXPECT_GE(s.edges[0], previous.edges[0]);
            EXPECT_GE(s.vertical, 100);
            EXPECT_LE(s.vertical, 200);
            EXPECT_EQ(*std::min_element(s.edges.begin(), s.edges.end()), s.edges[0]);
            // Modes that average fewer copies need more; an unknown mode (the
            // filter then idles) gets mode 2's.
            for (int mode : {0, 1, 3}) {
                const AutoSettings m = SettingsForNoise(sigma, c.width, c.height, mode);
                EXPECT_GE(m.strength, s.strength) << mode;
                EXPECT_GE(m.edges[0], s.edges[0]) << mode;
                EXPECT_EQ(m.bands, s.bands) << mode;
            }
            EXPECT_EQ(SettingsForNoise(sigma, c.width, c.height, 9).strength, s.strength);
            EXPECT_GT(SettingsForNoise(sigma, c.width, c.height, 0).strength, s.strength);
            previous = s;
        }
    }
}

TEST(AutoSettings, TracksAndWords) {
    AutoSettings s;
    s.bands = {40, 40, 45, 65, 100, 100};
    s.strength = 335;
    s.vertical = 115;
    s.edges.fill(76);
    const std::vector<std::pair<int, int>> tracks = AutoTracks(s);
    ASSERT_EQ(tracks.size(), 14u);
    EXPECT_EQ(tracks[0], std::make_pair(1, 76));
    EXPECT_EQ(tracks[6], std::make_pair(7, 40));
    EXPECT_EQ(tracks[11], std::make_pair(12, 100));
    EXPECT_EQ(tracks[12], std::make_pair(13, 335));
    EXPECT_EQ(tracks[13], std::make_pair(14, 115));
    EXPECT_EQ(DescribeSettings(s), "nr 40,40,45,65,100,100 strength 335% vertical 115% edge 76");
    s.edges[5] = 70;
    s.bands.fill(50);
    EXPECT_EQ(DescribeSettings(s), "nr 50 strength 335% vertical 115% edge 76,76,76,76,76,70");
}

TEST(NoiseTracker, FollowsLastingChangesOnly) {
    NoiseTracker t;
    EXPECT_FALSE(t.WantsRetune(0, false));  // nothing seen yet
    for (int i = 0; i < 5; ++i) t.Add(4.0 + 0.01 * i);
    EXPECT_TRUE(t.WantsRetune(0, false));
    const double level = t.Level();
    EXPECT_DOUBLE_EQ(level, 4.02);
    // A few odd frames (a flash, a cut) move the median hardly at all.
    for (int i = 0; i < 4; ++i) t.Add(20.0);
    EXPECT_FALSE(t.WantsRetune(level, true));
    // Small drift stays within the margin.
    for (int i = 0; i < 30; ++i) t.Add(4.3);
    EXPECT_FALSE(t.WantsRetune(level, true));
    // A lasting change is followed once it holds half the window.
    int frames = 0;
    while (!t.WantsRetune(level, true) && frames < 100) {
        t.Add(8.0);
        ++frames;
    }
    EXPECT_EQ(frames, NoiseTracker::kWindowFrames / 2 + 1);
    EXPECT_DOUBLE_EQ(t.Level(), 8.0);
    // Near zero the margin is a fixed share of a step.
    NoiseTracker low;
    low.Add(0.1);
    EXPECT_FALSE(low.WantsRetune(0.25, true));
    EXPECT_TRUE(low.WantsRetune(0.35, true));
}

}  // namespace
}  // namespace skarvel::video
