// The noise read over time where the picture holds still, and the guard that
// tells colour detail the filter took out from noise.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/video/analysis/detail_guard.h"
#include "tools/video/analysis/noise_estimate.h"
#include "tools/video/analysis/still_noise.h"
#include "tools/video/demo/gaussian.h"
#include "tools/video/io/frame.h"

namespace skarvel::video {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = 256, kHeight = 192;

using Picture = std::function<double(int x, int y)>;

// Saturated colour texture down to the finest detail, as in fur or foliage:
// waves of 4 to 23 samples, about 40 steps from trough to crest. The luma
// carries the same texture (colour detail comes with luma structure).
double Texture(int x, int y) {
    return 2 * (6 * std::sin(2 * kPi * x / 7.0) * std::cos(2 * kPi * y / 9.0) +
                5 * std::sin(2 * kPi * (x + 2 * y) / 13.0) +
                4 * std::cos(2 * kPi * (3 * x - y) / 23.0) +
                5 * std::sin(2 * kPi * x / 4.3) * std::sin(2 * kPi * y / 5.1));
}
double Textured(int x, int y) {
    return 128 + Texture(x, y);
}
double Flat(int, int) {
    return 128;
}
// Patches far apart in colour: edges in every direction.
double Patches(int x, int y) {
    static const double kLevels[] = {60, 190, 100, 150, 80, 210, 120, 40};
    return kLevels[(x / 48 + 3 * (y / 40)) % 8];
}

// A plane of the picture plus white noise, rounded and clamped; a shift
// moves the picture right by that many samples.
std::vector<uint8_t> Plane(const Picture& picture, double sigma, uint64_t seed, int shift = 0) {
    Gaussian noise(seed);
    std::vector<uint8_t> plane(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const double v = picture(x - shift, y) + sigma * noise.Next();
            plane[size_t(y) * kWidth + x] = uint8_t(std::clamp(std::round(v), 0.0, 255.0));
        }
    }
    return plane;
}

PlaneView View(const std::vector<uint8_t>& plane) {
    return {plane.data(), kWidth, kHeight, size_t(kWidth), 1, 8};
}

double Truth(double sigma) {
    return std::sqrt(sigma * sigma + 1.0 / 12);  // rounding adds a twelfth of a step squared
}

TEST(StillNoise, ReadsTheNoiseWhateverThePictureHolds) {
    // Over time the picture cancels: colour texture that one picture's
    // estimate reads as noise several times over reads nothing.
    struct Case {
        const char* name;
        Picture picture;
    };
    for (const Case& c :
         {Case{"flat", Flat}, Case{"patches", Patches}, Case{"texture", Textured}}) {
        for (double sigma : {1.0, 3.0, 6.0}) {
            SCOPED_TRACE(std::string(c.name) + " sigma " + std::to_string(sigma));
            const auto first = Plane(c.picture, sigma, 11), second = Plane(c.picture, sigma, 12);
            const StillNoise still = EstimateStillNoise(View(first), View(second));
            ASSERT_TRUE(still.read);
            EXPECT_NEAR(still.level, Truth(sigma), 0.08 * Truth(sigma));
            EXPECT_GT(still.spread, kStillSpread);
        }
    }
    // What one picture of the texture reads, for contrast.
    const auto noisy = Plane(Textured, 1.0, 11), luma = Plane(Textured, 0.0, 13);
    const PlaneView lumaView = View(luma);
    EXPECT_GT(EstimateBandNoise(View(noisy), &lumaView).level, 2 * Truth(1.0));
}

TEST(StillNoise, MotionAndCopiedBlocksNeverReadBelowTheNoise) {
    const double sigma = 2.0;
    // The textured picture moved by a sample: the picture no longer cancels.
    // No level is read, or one above the noise; the bound lies above it too.
    {
        const auto first = Plane(Textured, sigma, 21), second = Plane(Textured, sigma, 22, 1);
        const StillNoise still = EstimateStillNoise(View(first), View(second));
        if (still.read) {
            EXPECT_GT(still.level, 0.95 * Truth(sigma));
        }
        ASSERT_TRUE(still.bounded);
        EXPECT_GT(still.bound, 0.9 * Truth(sigma));
    }
    // An encoder that copied half the blocks of the frame before (a checker
    // of 16x16) and coded the rest afresh: too spread for a level; the bound
    // is the noise of the fresh blocks.
    {
        const auto first = Plane(Flat, sigma, 31);
        auto second = Plane(Flat, sigma, 32);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if ((x / 16 + y / 16) % 2 == 0) {
                    second[size_t(y) * kWidth + x] = first[size_t(y) * kWidth + x];
                }
            }
        }
        const StillNoise still = EstimateStillNoise(View(first), View(second));
        EXPECT_FALSE(still.read);
        EXPECT_LT(still.spread, kStillSpread);
        ASSERT_TRUE(still.bounded);
        EXPECT_NEAR(still.bound, Truth(sigma), 0.25 * Truth(sigma));
    }
    // A frame repeated sample for sample tells nothing by itself.
    {
        const auto first = Plane(Textured, sigma, 41);
        const StillNoise still = EstimateStillNoise(View(first), View(first));
        EXPECT_TRUE(still.repeated);
        EXPECT_FALSE(still.read);
        EXPECT_FALSE(still.bounded);
        EXPECT_LT(StillLevel(still), 0.0);
    }
}

TEST(StillNoise, HoldsOnlyWhatReadsHigher) {
    BandNoise estimate = BandNoise::White(6.0);
    estimate.rows[0] = 4.0;  // a shape of its own, from the texture
    StillNoise still;
    still.read = true;
    still.level = 2.0;
    const BandNoise held = HoldToStill(estimate, still);
    EXPECT_DOUBLE_EQ(held.level, 2.0);
    for (int k = 0; k < kNoiseLevels; ++k) {
        EXPECT_DOUBLE_EQ(held.rows[k], 2.0);
        EXPECT_DOUBLE_EQ(held.columns[k], 2.0);
    }
    still.level = 7.0;
    EXPECT_DOUBLE_EQ(HoldToStill(estimate, still).rows[0], 4.0);
    // The bound where there is no level; neither: the estimate stands.
    StillNoise bound;
    bound.bounded = true;
    bound.bound = 3.0;
    EXPECT_DOUBLE_EQ(HoldToStill(estimate, bound).level, 3.0);
    EXPECT_DOUBLE_EQ(HoldToStill(estimate, StillNoise()).level, 6.0);
    // Fields pooled: a level only where both give one.
    StillNoise field = still;
    field.level = 1.0;
    const StillNoise pooled = PoolStill(field, still);
    EXPECT_TRUE(pooled.read);
    EXPECT_DOUBLE_EQ(pooled.level, 5.0);
    EXPECT_FALSE(PoolStill(field, bound).read);
}

TEST(StillNoise, PlanesHeldTogether) {
    struct Case {
        double cb, cr, heldCb, heldCr;
    };
    for (const Case& c : {Case{4.0, 1.5, 2.25, 1.5}, Case{2.0, 2.5, 2.0, 2.5},
                          Case{0.0, 3.0, 0.0, 3.0}, Case{1.0, 9.0, 1.0, 1.5}}) {
        std::vector<BandNoise> planes = {BandNoise::White(c.cb), BandNoise::White(c.cr)};
        HoldPlanesTogether(&planes);
        EXPECT_DOUBLE_EQ(planes[0].level, c.heldCb);
        EXPECT_DOUBLE_EQ(planes[1].level, c.heldCr);
        EXPECT_DOUBLE_EQ(planes[0].columns[3], c.heldCb);
        EXPECT_DOUBLE_EQ(planes[1].rows[0], c.heldCr);
    }
}

// A box blur of 3x3: what a filter that clears fine colour detail leaves.
std::vector<uint8_t> Blurred(const std::vector<uint8_t>& plane) {
    std::vector<uint8_t> out(plane.size());
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int sx = std::clamp(x + dx, 0, kWidth - 1);
                    const int sy = std::clamp(y + dy, 0, kHeight - 1);
                    sum += plane[size_t(sy) * kWidth + sx];
                }
            }
            out[size_t(y) * kWidth + x] = uint8_t((sum + 4) / 9);
        }
    }
    return out;
}

TEST(DetailGuard, TellsColourDetailTakenOutFromNoise) {
    // Colour texture everywhere, its luma beside it: what a blur takes out
    // follows the luma.
    {
        const auto chroma = Plane(Textured, 0.5, 51), luma = Plane(Textured, 0.5, 52);
        const auto after = Blurred(chroma);
        const RemovedDetail removed = MeasureRemoved(View(chroma), View(after), View(luma));
        EXPECT_GT(removed.followsLuma, kFollowsLumaLimit);
        EXPECT_TRUE(TookColourDetail(removed, removed.rms));
    }
    // Noise over patches taken out, the patches left: it follows nothing,
    // and is no stronger than the level.
    {
        const auto chroma = Plane(Patches, 3.0, 61), luma = Plane(Patches, 0.0, 62);
        const auto after = Plane(Patches, 0.0, 63);
        const RemovedDetail removed = MeasureRemoved(View(chroma), View(after), View(luma));
        EXPECT_LT(std::fabs(removed.followsLuma), 0.1);
        EXPECT_NEAR(removed.rms, Truth(3.0), 0.1 * Truth(3.0));
        EXPECT_FALSE(TookColourDetail(removed, 3.0));
        // Far more taken out than the noise the settings were made for.
        EXPECT_TRUE(TookColourDetail(removed, 3.0 / (kStrongerThanNoise + 0.1)));
    }
    // Nothing taken out: nothing to judge.
    const auto plane = Plane(Textured, 1.0, 71);
    const RemovedDetail none = MeasureRemoved(View(plane), View(plane), View(plane));
    EXPECT_EQ(none.rms, 0.0);
    EXPECT_FALSE(TookColourDetail(none, 1.0));
}

}  // namespace
}  // namespace skarvel::video
