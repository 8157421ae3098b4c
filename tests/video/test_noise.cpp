// The noise estimate on planes of known noise, the settings made for a level,
// and how the level follows a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/video/analysis/noise_estimate.h"
#include "tools/video/analysis/noise_tracker.h"
#include "tools/video/analysis/settings.h"
#include "tools/video/demo/gaussian.h"
#include "tools/video/io/frame.h"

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

// Patches of 64x64 in colours far apart, a disc and a diagonal band: edges in
// every direction, as a photograph has them.
double Edges(int x, int y) {
    static const double kLevels[] = {60, 190, 100, 150, 80, 210, 120, 40};
    double v = kLevels[(x / 64 + 3 * (y / 64)) % 8];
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

// That texture over the left half, a flat sky over the right.
double HalfTextured(int x, int y) {
    return x < 160 ? Texture(x, y) : 128.0;
}

// Noise of a known deviation that is not white: white noise smoothed by
// [a 1 a] along the rows and [b 1 b] down the columns, as a demosaic spreads
// it (a = b = 0.25 gives a correlation of about 0.4 between neighbours).
// The deviation is the field's own, measured.
struct Correlated {
    std::vector<double> field;
    double deviation;
};
Correlated CorrelatedNoise(int width, int height, double sigma, double a, double b, uint64_t seed) {
    Gaussian noise(seed);
    std::vector<double> white(size_t(width + 2) * (height + 2));
    for (double& v : white) v = noise.Next();
    auto at = [&](int x, int y) { return white[size_t(y + 1) * (width + 2) + size_t(x + 1)]; };
    std::vector<double> rows(size_t(width) * (height + 2));
    for (int y = -1; y <= height; ++y) {
        for (int x = 0; x < width; ++x) {
            rows[size_t(y + 1) * width + x] = a * at(x - 1, y) + at(x, y) + a * at(x + 1, y);
        }
    }
    Correlated c{std::vector<double>(size_t(width) * height), 0.0};
    double squares = 0.0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = b * rows[size_t(y) * width + x] + rows[size_t(y + 1) * width + x] +
                             b * rows[size_t(y + 2) * width + x];
            c.field[size_t(y) * width + x] = v;
            squares += v * v;
        }
    }
    const double scale = sigma / std::sqrt(squares / double(c.field.size()));
    for (double& v : c.field) v *= scale;
    c.deviation = sigma;
    return c;
}

std::vector<uint8_t> PlaneWith(const Picture& picture, const std::vector<double>& noise, int width,
                               int height) {
    std::vector<uint8_t> plane(size_t(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double v = picture(x, y) + noise[size_t(y) * width + x];
            plane[size_t(y) * width + x] = uint8_t(std::clamp(std::round(v), 0.0, 255.0));
        }
    }
    return plane;
}

BandNoise Estimate(const std::vector<uint8_t>& plane, int width, int height, int bits = 8) {
    return EstimateBandNoise({plane.data(), width, height, size_t(width), bits > 8 ? 2 : 1, bits});
}

struct Scene {
    const char* name;
    Picture picture;
    double share, steps;  // tolerance: this share of the true level plus these 8-bit steps
};

TEST(NoiseEstimate, WhiteNoiseOnFlatEdgedAndPartlyTexturedPlanes) {
    // Every level reads the same for white noise. Edges and texture over half
    // the picture are mostly passed over; what is left of them in the
    // stretches read adds a little, more at the coarser levels, whose
    // stretches are longer. Here an edge crosses every row and column each
    // 30 samples or so (more than in most photographs), which reads up to 15 %
    // high; texture as fine as the noise over half the picture adds about
    // half a step, a frame of this size (sampled every sixth row and column)
    // up to a step.
    const Scene scenes[] = {{"flat", Flat, 0.04, 0.05},
                            {"edges", Edges, 0.15, 0.1},
                            {"half textured", HalfTextured, 0.1, 1.0}};
    for (const Scene& scene : scenes) {
        for (double sigma : {1.0, 2.0, 4.0, 8.0}) {
            for (int bits : {8, 10}) {
                SCOPED_TRACE(std::string(scene.name) + " sigma " + std::to_string(sigma) +
                             " bits " + std::to_string(bits));
                const std::vector<uint8_t> plane =
                    NoisyPlane(scene.picture, 320, 240, sigma, bits, 11 + bits);
                // Rounding to whole samples adds a twelfth of a sample step squared.
                const double truth = std::sqrt(sigma * sigma + (bits == 8 ? 1.0 / 12 : 1.0 / 192));
                const BandNoise n = Estimate(plane, 320, 240, bits);
                const double tolerance = scene.share * truth + scene.steps;
                EXPECT_NEAR(n.level, truth, tolerance);
                EXPECT_NEAR(n.rows[0], truth, tolerance);
                EXPECT_NEAR(n.columns[0], truth, tolerance);
                for (int k = 1; k < kNoiseLevels; ++k) {
                    EXPECT_NEAR(n.rows[k], truth, 2.5 * tolerance) << k;
                    EXPECT_NEAR(n.columns[k], truth, 2.5 * tolerance) << k;
                }
                EXPECT_NEAR(EstimateNoise(plane.data(), 320, 240, bits > 8 ? 2 : 1, bits), n.level,
                            1e-12);
            }
        }
    }
}

// A luma plane for a chroma plane of width x height: across x down luma
// samples per chroma sample (4:4:4, 4:2:2, 4:2:0), showing the picture's
// structure, without noise.
struct Luma {
    std::vector<uint8_t> samples;
    int width, height;
};
Luma LumaOf(const Picture& picture, int width, int height, int across, int down) {
    Luma l{std::vector<uint8_t>(size_t(width) * across * height * down), width * across,
           height * down};
    for (int y = 0; y < l.height; ++y) {
        for (int x = 0; x < l.width; ++x) {
            const double v = 16 + 0.8 * picture(x / across, y / down);
            l.samples[size_t(y) * l.width + x] = uint8_t(std::clamp(std::round(v), 0.0, 255.0));
        }
    }
    return l;
}

BandNoise EstimateWithLuma(const std::vector<uint8_t>& plane, int width, int height,
                           const Luma& luma) {
    const PlaneView view{luma.samples.data(), luma.width, luma.height, size_t(luma.width), 1, 8};
    return EstimateBandNoise({plane.data(), width, height, size_t(width), 1, 8}, &view);
}

TEST(NoiseEstimate, CorrelatedNoiseByLevelAndWay) {
    // Smoothed noise is weaker at the finest level than at the coarser ones,
    // and where it is smoothed one way only, weaker that way; its RMS is
    // still read, a little low: noise smoothed this much grows from one level
    // to the next by more than the estimate lets a level grow. Read with
    // the luma beside it (showing the picture) or without, alike.
    struct Case {
        const char* name;
        Picture picture;
        double a, b;  // smoothing along the rows and down the columns
    };
    for (const Case& c :
         {Case{"both ways", Flat, 0.25, 0.25}, Case{"edges", Edges, 0.25, 0.25},
          Case{"rows only", Flat, 0.35, 0.0}, Case{"columns only", Flat, 0.0, 0.35}}) {
        for (double sigma : {2.0, 5.0}) {
            for (bool withLuma : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + " sigma " + std::to_string(sigma) +
                             (withLuma ? " with luma" : ""));
                const Correlated noise = CorrelatedNoise(320, 240, sigma, c.a, c.b, 3);
                const std::vector<uint8_t> plane = PlaneWith(c.picture, noise.field, 320, 240);
                const BandNoise n =
                    withLuma ? EstimateWithLuma(plane, 320, 240, LumaOf(c.picture, 320, 240, 2, 2))
                             : Estimate(plane, 320, 240);
                const double truth = std::sqrt(sigma * sigma + 1.0 / 12);
                EXPECT_NEAR(n.level, truth, 0.2 * truth);
                // The smoothed way, and the other one.
                const auto& smoothed = c.a > 0 ? n.rows : n.columns;
                const auto& other = c.a > 0 ? n.columns : n.rows;
                EXPECT_LT(smoothed[0], 0.9 * smoothed[1]);
                EXPECT_LT(smoothed[0], 0.9 * truth);
                if (c.a == 0.0 || c.b == 0.0) {
                    EXPECT_LT(smoothed[0], 0.85 * other[0]);
                    EXPECT_NEAR(other[0], other[1], 0.1 * other[0]);
                } else {
                    EXPECT_LT(other[0], 0.9 * other[1]);
                }
            }
        }
    }
}

TEST(NoiseEstimate, LumaTellsPictureFromNoise) {
    // With the luma beside it the estimate reads the chroma where the luma
    // is calm: detail that comes with luma structure is passed over, at any
    // chroma layout; white noise reads its level.
    struct Layout {
        int across, down;
    };
    const Scene scenes[] = {{"flat", Flat, 0.06, 0.05},
                            {"edges", Edges, 0.1, 0.1},
                            {"half textured", HalfTextured, 0.1, 0.1}};
    for (const Scene& scene : scenes) {
        for (Layout layout : {Layout{1, 1}, Layout{2, 1}, Layout{2, 2}}) {
            const Luma luma = LumaOf(scene.picture, 320, 240, layout.across, layout.down);
            for (double sigma : {0.0, 1.0, 3.0, 8.0}) {
                SCOPED_TRACE(std::string(scene.name) + " sigma " + std::to_string(sigma) +
                             " layout " + std::to_string(layout.across) + "x" +
                             std::to_string(layout.down));
                const std::vector<uint8_t> plane = NoisyPlane(scene.picture, 320, 240, sigma, 8, 7);
                const BandNoise n = EstimateWithLuma(plane, 320, 240, luma);
                const double truth = sigma > 0 ? std::sqrt(sigma * sigma + 1.0 / 12) : 0.0;
                const double tolerance = scene.share * truth + scene.steps;
                EXPECT_NEAR(n.level, truth, tolerance);
                EXPECT_NEAR(n.rows[0], truth, tolerance);
                EXPECT_NEAR(n.columns[0], truth, tolerance);
            }
        }
    }
}

TEST(NoiseEstimate, NoiseAnEncoderLeftInPlaces) {
    // An encoder flattens the noise of some calm areas and leaves it in
    // others; the thresholds must suit it where it is left. Here the left
    // 60 % of the picture keeps noise of 4, the rest a quarter of it. Read by
    // the luma's calm stretches, the level is that of the part that kept it,
    // within a sixth; read by the chroma's own flattest stretches, it is a
    // fifth lower or more.
    const std::vector<uint8_t> strong = NoisyPlane(Flat, 320, 240, 4.0, 8, 31);
    std::vector<uint8_t> plane = NoisyPlane(Flat, 320, 240, 1.0, 8, 32);
    for (int y = 0; y < 240; ++y) {
        std::copy_n(strong.begin() + ptrdiff_t(y) * 320, 192, plane.begin() + ptrdiff_t(y) * 320);
    }
    const double left = std::sqrt(16 + 1.0 / 12);
    const BandNoise guided = EstimateWithLuma(plane, 320, 240, LumaOf(Flat, 320, 240, 2, 2));
    EXPECT_NEAR(guided.level, left, left / 6);
    EXPECT_NEAR(guided.rows[0], left, left / 6);
    EXPECT_NEAR(guided.columns[0], left, left / 6);
    EXPECT_LT(Estimate(plane, 320, 240).level, 0.8 * guided.level);
}

// The plane as an encoder leaves it: in 4x4 blocks, from the frame's
// origin. Blocks listed in flat take their mean (all the noise quantised
// away); at every block edge the two samples beside it are drawn a quarter
// of the way towards each other, as deblocking smooths small steps.
std::vector<uint8_t> Encoded(std::vector<uint8_t> plane, int width, int height,
                             const std::function<bool(int bx, int by)>& flat) {
    for (int by = 0; by + 4 <= height; by += 4) {
        for (int bx = 0; bx + 4 <= width; bx += 4) {
            if (!flat(bx / 4, by / 4)) continue;
            int sum = 0;
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) sum += plane[size_t(y) * width + x];
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) plane[size_t(y) * width + x] = uint8_t(sum / 16);
        }
    }
    auto smooth = [](uint8_t* p, uint8_t* q) {
        const double a = *p, b = *q;
        *p = uint8_t(std::lround(0.75 * a + 0.25 * b));
        *q = uint8_t(std::lround(0.25 * a + 0.75 * b));
    };
    for (int y = 0; y < height; ++y)
        for (int x = 4; x < width; x += 4)
            smooth(&plane[size_t(y) * width + x - 1], &plane[size_t(y) * width + x]);
    for (int y = 4; y < height; y += 4)
        for (int x = 0; x < width; ++x)
            smooth(&plane[size_t(y - 1) * width + x], &plane[size_t(y) * width + x]);
    return plane;
}

TEST(NoiseEstimate, MarksOfAnEncoderRaiseTheLevel) {
    // Where an encoder smoothed its block edges, or flattened the noise of a
    // good share of the calm area, what it left is read too low and the
    // level is raised; noise no encoder touched, white or correlated, on
    // flat, edged or textured pictures keeps it as read, and so does a level
    // read under a step. Without the luma there are no calm stretches to
    // judge by, and no raise.
    const Luma flatLuma = LumaOf(Flat, 320, 240, 2, 2);
    const std::vector<uint8_t> white = NoisyPlane(Flat, 320, 240, 4.0, 8, 41);
    const auto none = [](int, int) { return false; };
    // A quarter of the blocks, in whole rows of blocks across a quarter of
    // the width, flattened.
    const auto quarter = [](int bx, int) { return bx >= 60; };
    struct Case {
        const char* name;
        std::vector<uint8_t> plane;
        Picture picture;
        double low, high;  // the raise expected
    };
    const Case cases[] = {
        {"white", white, Flat, 1.0, 1.0},
        {"correlated",
         PlaneWith(Flat, CorrelatedNoise(320, 240, 4.0, 0.25, 0.25, 5).field, 320, 240), Flat, 1.0,
         1.0},
        {"edges", NoisyPlane(Edges, 320, 240, 4.0, 8, 42), Edges, 1.0, 1.0},
        {"half textured", NoisyPlane(HalfTextured, 320, 240, 3.0, 8, 43), HalfTextured, 1.0, 1.0},
        {"deblocked", Encoded(white, 320, 240, none), Flat, 1.2, 2.5},
        {"quarter flattened", Encoded(white, 320, 240, quarter), Flat, 1.45, 2.5},
        // Under a step read: a clean picture's own detail, not raised.
        {"weak, quarter flattened",
         Encoded(NoisyPlane(Flat, 320, 240, 0.6, 8, 44), 320, 240, quarter), Flat, 1.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BandNoise read =
            EstimateWithLuma(c.plane, 320, 240, LumaOf(c.picture, 320, 240, 2, 2));
        EXPECT_GE(read.raise, c.low);
        EXPECT_LE(read.raise, c.high);
        EXPECT_EQ(Estimate(c.plane, 320, 240).raise, 1.0);
    }
    // The raise scales every figure alike: the plane deblocked reads its
    // noise at the finest level as the plain one does, once the raise is
    // taken out, within the smoothing's own loss.
    const BandNoise plain = EstimateWithLuma(white, 320, 240, flatLuma);
    const BandNoise deblocked =
        EstimateWithLuma(Encoded(white, 320, 240, none), 320, 240, flatLuma);
    EXPECT_GT(deblocked.level, plain.level);
    EXPECT_LT(deblocked.rows[0] / deblocked.raise, plain.rows[0]);
}

TEST(NoiseEstimate, CleanPlanesAndTinyOnes) {
    // Without noise: nothing on a flat plane or one of edges between flat
    // patches; texture over half the picture reads as noise of under a step.
    const std::vector<uint8_t> flat = NoisyPlane(Flat, 64, 48, 0, 8, 1);
    EXPECT_EQ(EstimateNoise(flat.data(), 64, 48, 1, 8), 0.0);
    const std::vector<uint8_t> flat16 = NoisyPlane(Flat, 64, 48, 0, 16, 1);
    EXPECT_EQ(EstimateNoise(flat16.data(), 64, 48, 2, 16), 0.0);
    const std::vector<uint8_t> edges = NoisyPlane(Edges, 320, 240, 0, 8, 1);
    EXPECT_LT(EstimateNoise(edges.data(), 320, 240, 1, 8), 0.1);
    const std::vector<uint8_t> texture = NoisyPlane(HalfTextured, 320, 240, 0, 8, 1);
    EXPECT_LT(EstimateNoise(texture.data(), 320, 240, 1, 8), 1.0);
    // With the luma: the edges and the texture come with luma structure.
    EXPECT_LT(EstimateWithLuma(edges, 320, 240, LumaOf(Edges, 320, 240, 2, 2)).level, 0.1);
    EXPECT_LT(EstimateWithLuma(texture, 320, 240, LumaOf(HalfTextured, 320, 240, 2, 2)).level, 0.1);
    // Too small to measure either way; one way only is enough.
    const std::vector<uint8_t> tiny = NoisyPlane(Flat, 17, 17, 5, 8, 1);
    EXPECT_EQ(EstimateNoise(tiny.data(), 17, 17, 1, 8), 0.0);
    const std::vector<uint8_t> strip = NoisyPlane(Flat, 8, 200, 5, 8, 1);
    const BandNoise n = Estimate(strip, 8, 200);
    EXPECT_NEAR(n.level, 5.0, 0.5);
    EXPECT_EQ(n.rows, n.columns);
}

TEST(NoiseEstimate, SameLevelAtEveryDepthForLargePlanesAndFields) {
    // The level is in 8-bit steps at any depth; large planes are sampled
    // every few rows and columns and still give the level.
    for (int bits : {9, 12, 16}) {
        SCOPED_TRACE(bits);
        const std::vector<uint8_t> plane = NoisyPlane(Flat, 200, 150, 3.0, bits, 5);
        EXPECT_NEAR(EstimateNoise(plane.data(), 200, 150, 2, bits), 3.0, 0.12);
    }
    const std::vector<uint8_t> large = NoisyPlane(Edges, 1024, 1024, 3.0, 8, 9);
    EXPECT_NEAR(EstimateNoise(large.data(), 1024, 1024, 1, 8), 3.0, 0.5);
    // One field of a woven frame: every second row, by the row pitch. Its
    // rows carry noise of 2, the other field's of 6.
    std::vector<uint8_t> woven = NoisyPlane(Flat, 320, 480, 2.0, 8, 21);
    const std::vector<uint8_t> other = NoisyPlane(Flat, 320, 480, 6.0, 8, 22);
    for (int y = 1; y < 480; y += 2) {
        std::copy_n(other.begin() + ptrdiff_t(y) * 320, 320, woven.begin() + ptrdiff_t(y) * 320);
    }
    const BandNoise first = EstimateBandNoise({woven.data(), 320, 240, 640, 1, 8});
    const BandNoise second = EstimateBandNoise({woven.data() + 320, 320, 240, 640, 1, 8});
    EXPECT_NEAR(first.level, 2.0, 0.15);
    EXPECT_NEAR(second.level, 6.0, 0.4);
    const BandNoise pooled = PoolNoise({first, second});
    EXPECT_NEAR(pooled.level,
                std::sqrt((first.level * first.level + second.level * second.level) / 2), 1e-12);
    EXPECT_NEAR(pooled.rows[2], std::hypot(first.rows[2], second.rows[2]) / std::sqrt(2.0), 1e-12);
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
            // The finest band carries the largest threshold, from a level of
            // 2 up two and a half to four and a half deviations; below, the
            // thresholds fade towards nothing (a picture's own colour
            // texture stands as high as such noise), never rising as the
            // level falls.
            const int finest = c.finest >= 0 ? c.finest : 5;
            EXPECT_EQ(s.bands[finest], 100);
            EXPECT_EQ(*std::max_element(s.bands.begin(), s.bands.end()), 100);
            const double fade = std::clamp((sigma - 0.5) / 3.5, 0.0, 1.0);
            EXPECT_GT(Deviations(s, finest, sigma), 0.3 + 2.0 * fade);
            EXPECT_LT(Deviations(s, finest, sigma), 4.5);
            if (sigma < 2.0) {
                EXPECT_LT(Deviations(s, finest, sigma),
                          Deviations(SettingsForNoise(2.0, c.width, c.height, 2), finest, 2.0));
            }
            // Coarser bands less, but never nothing.
            for (int i = 0; i < (c.finest >= 0 ? finest : 4); ++i) {
                EXPECT_LT(s.bands[i], 100);
                EXPECT_GT(Deviations(s, i, sigma), 0.2 + 0.15 * fade);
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
            if (s.strength >= 10) {  // not lost in rounding to whole percent
                EXPECT_GT(SettingsForNoise(sigma, c.width, c.height, 0).strength, s.strength);
            }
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

// The table is text (built in, and read by the quality benchmark): a table
// given in its place is the one the settings come from, and a malformed one
// is refused with its line named.
TEST(AutoSettings, TableFromText) {
    const SettingsTable& builtIn = BuiltInSettingsTable();
    ASSERT_GE(builtIn.rows.size(), 2u);
    EXPECT_EQ(builtIn.modeFactor[2], 1.0);  // the rows hold for mode 2

    SettingsTable table;
    std::string error;
    ASSERT_TRUE(
        ParseSettingsTable("# level, thresholds, edge, vertical\n"
                           "4  2 2 2 2 2 2  3  120  # one row\n"
                           "\n"
                           "mode-factor 1.5 1 1 1\n",
                           &table, &error))
        << error;
    // Thresholds of 2 deviations of noise 4 at every band: 2 x 4 x 2048 / 112
    // host steps, over 2 x 0.8192 per strength percent; edges 3 x 4 x 2048 /
    // 112 / 6.
    const AutoSettings s = SettingsForNoise(4.0, 1024, 1024, 2, table);
    EXPECT_EQ(s.bands, (std::array<int, 6>{100, 100, 100, 100, 100, 100}));
    EXPECT_EQ(s.strength, 89);
    EXPECT_EQ(s.vertical, 120);
    EXPECT_EQ(s.edges, (std::array<int, 6>{37, 37, 37, 37, 37, 37}));
    // The one row held at other levels: the same multipliers of the noise.
    EXPECT_EQ(SettingsForNoise(8.0, 1024, 1024, 2, table).strength, 179);
    EXPECT_EQ(SettingsForNoise(1.0, 1024, 1024, 2, table).vertical, 120);
    EXPECT_EQ(SettingsForNoise(4.0, 1024, 1024, 0, table).strength, 134);  // 1.5 times

    const struct {
        const char* text;
        const char* fault;
    } kBad[] = {
        {"", "no rows"},
        {"# nothing but a comment\nmode-factor 1 1 1 1\n", "no rows"},
        {"1 2 2 2 2 2 2 3 100\n", "no mode-factor"},
        {"1 2 2 2 2 2 2 3\nmode-factor 1 1 1 1\n", "line 1: a row is"},
        {"1 2 2 2 2 2 2 3 100 7\nmode-factor 1 1 1 1\n", "line 1: a row is"},
        {"1 2 2 2 2 2 2 3 1O0\nmode-factor 1 1 1 1\n", "line 1: '1O0' is not a number"},
        {"1 2 2 2 2 2 2 3 nan\nmode-factor 1 1 1 1\n", "line 1: 'nan' is not a number"},
        {"1 2 2 2 2 -2 2 3 100\nmode-factor 1 1 1 1\n", "line 1: '-2' is not a number"},
        {"2 2 2 2 2 2 2 3 100\n2 2 2 2 2 2 2 3 100\nmode-factor 1 1 1 1\n", "line 2: the levels"},
        {"1 2 2 2 2 2 2 3 100\n\nmode-factor 1 1 1\n", "line 3: mode-factor takes four"},
    };
    for (const auto& c : kBad) {
        SCOPED_TRACE(c.text);
        SettingsTable untouched = table;
        EXPECT_FALSE(ParseSettingsTable(c.text, &untouched, &error));
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_EQ(untouched.rows.size(), 1u);  // a refused table leaves the one given alone
    }
}

TEST(NoiseTracker, FollowsLastingChangesOnly) {
    NoiseTracker t;
    EXPECT_FALSE(t.WantsRetune(0, false));  // nothing seen yet
    for (int i = 0; i < 5; ++i) t.Add(BandNoise::White(4.0 + 0.01 * i));
    EXPECT_TRUE(t.WantsRetune(0, false));
    const double level = t.Level();
    EXPECT_DOUBLE_EQ(level, 4.02);
    // A few odd frames (a flash, a cut) move the median hardly at all.
    for (int i = 0; i < 4; ++i) t.Add(BandNoise::White(20.0));
    EXPECT_FALSE(t.WantsRetune(level, true));
    // Small drift stays within the margin.
    for (int i = 0; i < 30; ++i) t.Add(BandNoise::White(4.3));
    EXPECT_FALSE(t.WantsRetune(level, true));
    // A lasting change is followed once it holds half the window.
    int frames = 0;
    while (!t.WantsRetune(level, true) && frames < 100) {
        t.Add(BandNoise::White(8.0));
        ++frames;
    }
    EXPECT_EQ(frames, NoiseTracker::kWindowFrames / 2 + 1);
    EXPECT_DOUBLE_EQ(t.Level(), 8.0);
    // Near zero the margin is a fixed share of a step.
    NoiseTracker low;
    low.Add(BandNoise::White(0.1));
    EXPECT_FALSE(low.WantsRetune(0.25, true));
    EXPECT_TRUE(low.WantsRetune(0.35, true));
}

TEST(NoiseTracker, RaisesForAnEncoderOnlyWhenMostFramesBearItsMarks) {
    // Frames read 4 as measured; some of them raised by half for an
    // encoder's marks. Under half of the window raised: the level stays as
    // measured; most of it: raised.
    auto frame = [](bool raised) {
        BandNoise n = BandNoise::White(raised ? 6.0 : 4.0);
        n.raise = raised ? 1.5 : 1.0;
        return n;
    };
    NoiseTracker few, most;
    for (int i = 0; i < 10; ++i) {
        few.Add(frame(i % 3 == 0));
        most.Add(frame(i % 3 != 0));
    }
    EXPECT_DOUBLE_EQ(few.Level(), 4.0);
    EXPECT_DOUBLE_EQ(few.Median().raise, 1.0);
    EXPECT_DOUBLE_EQ(most.Level(), 6.0);
    EXPECT_DOUBLE_EQ(most.Median().rows[0], 6.0);
}

}  // namespace
}  // namespace skarvel::video
