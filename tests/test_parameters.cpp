// Threshold derivation and the frame callback's choices.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/plugin_fixture.h"

namespace skarvel {
namespace {

using testing::NoisyFrame;
using testing::PluginFixture;

// Rounds to single precision also on the x87, where GCC may keep a cast's
// result at extended precision inside an expression.
float Single(double value) {
    volatile float rounded = static_cast<float>(value);
    return rounded;
}

TEST(UpdateParameters, DefaultTracksGiveTheDocumentedThresholds) {
    PluginFixture f;
    f.Start();
    const float shrink = 163.84f;  // nearest float
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(HorizontalThresholds[i], shrink) << i;
        EXPECT_EQ(VerticalThresholds[i], shrink) << i;
        EXPECT_EQ(EdgeThresholds[i], 450.0f) << i;
    }
    EXPECT_EQ(ShiftMode, 2);
    EXPECT_FALSE(HalveWidth);
    EXPECT_FALSE(AveragePairs);
}

// Both products carried in double, rounded once; rounding the first product
// to float gives another answer for a good share of track pairs.
TEST(UpdateParameters, ProductIsRoundedOnceOverAllBandAndStrengthValues) {
    PluginFixture f;
    f.Start();
    // The float literals are widened to double so the test uses the same float-rounded scale and
    // percent as the code under test.
    const double scale = 0.8192f, percent = 0.01f;
    int differsWhenRoundedEarly = 0, combinations = 0;
    for (int32_t strength = 0; strength <= 200; ++strength) {
        f.tracks[13] = strength;
        // Bands step by 6, so 0 to 96 gives 17 values; with 201 strengths that is 3417 pairs.
        for (int32_t band = 0; band <= 100; band += 6) {
            f.tracks[7] = band;
            f.Update();
            // Only the strength percent is rounded to float first. The band × scale × strength
            // product stays in double until the final rounding.
            const float s = Single(strength * percent);
            const float once = Single(band * scale * s);
            const float early = Single(Single(band * scale) * double(s));
            // Track 7 feeds band 0. The stored threshold is twice the once-rounded product, and
            // doubling a float is exact.
            ASSERT_EQ(HorizontalThresholds[0], once * 2.0f) << band << " " << strength;
            differsWhenRoundedEarly += once != early;
            ++combinations;
        }
    }
    // Rounding early must change more than a tenth of the 3417 pairs, so the ASSERT above really
    // separates the two orders.
    EXPECT_GT(differsWhenRoundedEarly, combinations / 10);
}

TEST(UpdateParameters, VerticalEdgeAndCheckRules) {
    PluginFixture f;
    // Track 0 is the shift mode and tracks 1 to 6 feed the edge thresholds. Tracks 7 to 12 are the
    // bands, track 13 the strength and track 14 the vertical percent.
    f.tracks = {7, 1, 2, 3, 4, 5, 150, 10, 20, 30, 40, 50, 100, 0, 37, 0};
    f.checks = {2, 1};
    f.Start();
    for (int i = 0; i < 6; ++i) {
        // With strength track 13 at 0, every horizontal threshold is 0 whatever its band.
        EXPECT_EQ(HorizontalThresholds[i], 0.0f);  // strength 0
        // For example, band 0 gets 6 × 1 = 6 and band 5 gets 6 × 150 = 900.
        EXPECT_EQ(EdgeThresholds[i], 6.0f * f.tracks[1 + i]);
    }
    EXPECT_EQ(ShiftMode, 7);   // copied without a range check
    EXPECT_FALSE(HalveWidth);  // only exactly 1 ticks
    EXPECT_TRUE(AveragePairs);

    // A nonzero strength gives real horizontal values, so the vertical rule is checked on more
    // than zeros.
    f.tracks[13] = 150;
    f.Update();
    const float v = Single(37 * double(0.01f));
    for (int i = 0; i < 6; ++i) {
        const float h = HorizontalThresholds[i] / 2.0f;
        // The vertical threshold is v times half the horizontal, rounded once, then doubled. For
        // band 10 at strength 150, half is 12.288 and the result is about 2 × 4.54656.
        EXPECT_EQ(VerticalThresholds[i], Single(double(v) * h) * 2.0f);
    }
}

// With the first check at exactly 1 the width is halved for processing. An odd 1025 still comes
// back as 1025, and the callback returns 1.
TEST(ProcessFrame, HalvedWidthIsRestoredAndFramesReturnOne) {
    PluginFixture f;
    f.checks[0] = 1;
    f.Start();
    std::vector<YcPixel> frame = NoisyFrame(1025, 4, 1025, 1);
    EXPECT_EQ(f.Process(frame, 1025, 4), 1);
    EXPECT_EQ(f.lastWidthAfter, 1025);
}

// Clearing the finest band's threshold for a 512-long pass must not leak into
// later frames: a tall frame gives the same result whatever came before.
TEST(ProcessFrame, ShortFrameDoesNotChangeTheNextFramesThresholds) {
    const std::vector<YcPixel> tall = NoisyFrame(16, 800, 16, 2);
    std::vector<YcPixel> fresh = tall, afterShort = tall;
    {
        PluginFixture f;
        f.Start();
        f.Process(fresh, 16, 800);
    }
    {
        PluginFixture f;
        f.Start();
        std::vector<YcPixel> shortFrame = NoisyFrame(16, 400, 16, 3);
        f.Process(shortFrame, 16, 400);
        // After the short frame, the band-5 thresholds still read the default 163.84.
        EXPECT_EQ(VerticalThresholds[5], 163.84f);
        EXPECT_EQ(HorizontalThresholds[5], 163.84f);
        f.Process(afterShort, 16, 800);
    }
    // The frames are compared byte for byte, so one differing sample in any field fails.
    EXPECT_EQ(0, std::memcmp(fresh.data(), afterShort.data(), fresh.size() * sizeof(YcPixel)));
}

// Widths or heights past 4096 leave the frame untouched, while 4096 itself is processed. A halved
// 8193 still gets processed, but a halved 8194 does not. Width 1 halved, and a pitch below the
// width, are also left alone.
TEST(ProcessFrame, FramesTheBuffersCannotHoldAreLeftUnchanged) {
    struct Case {
        int32_t width, height, pitch;
        bool halve;
        bool changes;
    };
    const Case cases[] = {
        {4097, 2, 4097, false, false}, {2, 4097, 2, false, false},   {8194, 2, 8194, true, false},
        {8193, 2, 8193, true, true},   {4096, 2, 4096, false, true}, {2, 4096, 2, false, true},
        {1, 8, 1, true, false},        {16, 16, 8, false, false},  // pitch below the width
    };
    for (const Case& c : cases) {
        PluginFixture f;
        f.checks[0] = c.halve ? 1 : 0;
        f.Start();
        // The buffer is sized by the larger of pitch and width, so the pitch-below-width case
        // still covers every sample the width reaches.
        const size_t count = static_cast<size_t>(std::max(c.pitch, c.width)) * c.height;
        std::vector<YcPixel> frame =
            NoisyFrame(static_cast<int32_t>(count), 1, static_cast<int32_t>(count), 4);
        const std::vector<YcPixel> before = frame;
        EXPECT_EQ(f.Process(frame, c.width, c.height, c.pitch), 1);
        const bool changed = std::memcmp(before.data(), frame.data(), count * sizeof(YcPixel)) != 0;
        EXPECT_EQ(changed, c.changes) << c.width << "x" << c.height << " pitch " << c.pitch;
    }
    // A zero or negative width or height in either position must leave the frame as it was.
    for (int32_t bad : {0, -5}) {
        PluginFixture f;
        f.Start();
        std::vector<YcPixel> frame = NoisyFrame(64, 1, 64, 5);
        const std::vector<YcPixel> before = frame;
        f.Process(frame, bad, 1, 64);
        f.Process(frame, 64, bad, 64);
        EXPECT_EQ(0, std::memcmp(before.data(), frame.data(), 64 * sizeof(YcPixel)));
    }
}

// Update sets the parameters but, without Start, there is no line pool. The frame comes back
// unchanged and the callback still returns 1.
TEST(ProcessFrame, WithoutAStartUpFramesAreLeftUnchanged) {
    PluginFixture f;
    f.Update();  // parameters but no line pool
    std::vector<YcPixel> frame = NoisyFrame(64, 64, 64, 6);
    const std::vector<YcPixel> before = frame;
    EXPECT_EQ(f.Process(frame, 64, 64), 1);
    EXPECT_EQ(0, std::memcmp(before.data(), frame.data(), frame.size() * sizeof(YcPixel)));
}

TEST(ProcessFrame, TouchesOnlyTheCrField) {
    PluginFixture f;
    f.Start();
    std::vector<YcPixel> frame = NoisyFrame(96, 80, 100, 7);
    const std::vector<YcPixel> before = frame;
    f.Process(frame, 96, 80, 100);
    int changed = 0;
    for (size_t i = 0; i < frame.size(); ++i) {
        ASSERT_EQ(frame[i].y, before[i].y);
        ASSERT_EQ(frame[i].cb, before[i].cb);
        // With pitch 100 and width 96, indices 96 to 99 of each row are padding and keep their Cr.
        if (i % 100 >= 96) {
            ASSERT_EQ(frame[i].cr, before[i].cr) << "beyond the width";
        }
        changed += frame[i].cr != before[i].cr;
    }
    // More than 1000 of the 8000 Cr samples must change, so an untouched frame cannot pass.
    EXPECT_GT(changed, 1000);
}

}  // namespace
}  // namespace skarvel
