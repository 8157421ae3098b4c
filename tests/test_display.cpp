// Coefficient display: the shown window, grey levels, which coefficients each
// mode pairs, what stays untouched, and the frame callback's choice of pass.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/engine_internal.h"
#include "host/callbacks.h"
#include "host/module_state.h"
#include "host/pass_setup.h"
#include "pass_harness.h"

namespace skarvel {
namespace {

// Six zero thresholds, the one threshold array that every DescribePass call in these tests hands
// over.
constexpr float kNoThresholds[6] = {};

using testing::PassTest;
using testing::SameFrame;
using testing::SamePixel;
using testing::TestFrame;

// Grey level of a non-negative magnitude: 256 per unit up to 15, then 4095.
int16_t Grey(double magnitude) {
    // Truncation towards zero acts as a floor here, since the magnitude is never negative. So 15.9
    // gives 15 and 15 × 256 = 3840; 16.0 saturates to 4095; 0.999 gives 0.
    const int u = static_cast<int>(std::trunc(magnitude));
    return static_cast<int16_t>(u >= 16 ? 4095 : 256 * u);
}

void Fill(float* line, float value) {
    // Writes kMaxLineLength entries, so every line passed in must hold at least that many.
    for (int i = 0; i < kMaxLineLength; ++i) line[i] = value;
}

// Checks every pixel: the shown ones carry (grey, 0, 0), all others are as before.
template <typename Expected>
void ExpectShown(const TestFrame& frame, const std::vector<YcPixel>& before, bool horizontal,
                 int32_t line, int32_t count, Expected expectedLuma, const char* what) {
    // Walks the full pitch, not the width. Columns the pass does not see, as under half width, are
    // checked as well.
    const int32_t columns = frame.info.pitch, rows = frame.info.height;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < columns; ++x) {
            const YcPixel& now = frame.pixels[static_cast<size_t>(y) * columns + x];
            const YcPixel& was = before[static_cast<size_t>(y) * columns + x];
            // t is the position along the shown line: x for a row, y for a column.
            const int32_t t = horizontal ? x : y;
            // A pixel is shown only when it lies on the chosen row or column and within the first
            // count positions. Everything else must match its earlier copy.
            const bool shown = (horizontal ? y : x) == line && t < count;
            if (shown) {
                ASSERT_EQ(now.y, expectedLuma(t)) << what << " t " << t;
                ASSERT_EQ(now.cb, 0) << what;
                ASSERT_EQ(now.cr, 0) << what;
            } else {
                ASSERT_TRUE(SamePixel(now, was)) << what << " pixel " << x << "," << y;
            }
        }
    }
}

class Display : public PassTest {};

TEST_F(Display, WindowsOfTheTabledCases) {
    // start is the index into shift0Line that position 0 shows. count is how many pixels get a
    // grey level.
    struct Case {
        const char* what;
        bool horizontal;
        int32_t width;  // as the pass sees it (halved under half width)
        int32_t height, pitch;
        bool halve;
        int32_t display, padded, line;
        int32_t start, count;
    };
    // In the centred cases start is (padded − length) / 2 − 1. For 720 in 1024 that is 304 / 2 − 1
    // = 151, and for 3000 in 4096 it is 1096 / 2 − 1 = 547. A result of −1 is held at 0, as in the
    // 512, 1023 and 511 cases.
    const Case cases[] = {
        {"720 row, display 1", true, 720, 2, 720, false, 1, 1024, 1, 0, 720},
        {"720 row, display 2", true, 720, 2, 720, false, 2, 1024, 1, 151, 720},
        {"720 row, display 4 does not centre rows", true, 720, 2, 720, false, 4, 1024, 0, 0, 720},
        {"512 row, display 2", true, 512, 2, 512, false, 2, 512, 1, 0, 512},
        {"512 column, display 4", false, 3, 512, 3, false, 4, 512, 2, 0, 512},
        {"480 column, display 4", false, 3, 480, 3, false, 4, 512, 1, 15, 480},
        {"600 column, display 4", false, 3, 600, 3, false, 4, 1024, 1, 211, 600},
        {"600 column, display 3", false, 3, 600, 3, false, 3, 1024, 1, 0, 600},
        {"1920 row, display 2", true, 1920, 2, 1920, false, 2, 2048, 1, 63, 1920},
        {"1500 row, display 1", true, 1500, 2, 1500, false, 1, 2048, 0, 0, 1500},
        {"3000 column, display 4", false, 3, 3000, 3, false, 4, 4096, 2, 547, 3000},
        {"half width of 5000 shows all 4096", true, 2500, 2, 5000, true, 2, 4096, 1, 0, 4096},
        {"4096 row, display 2", true, 4096, 1, 4096, false, 2, 4096, 0, 0, 4096},
        {"600 column, display 2 does not centre columns", false, 3, 600, 3, false, 2, 1024, 0, 0,
         600},
        {"half width of 720, display 1", true, 360, 2, 720, true, 1, 512, 1, 0, 512},
        {"half width of 400, display 2", true, 200, 2, 400, true, 2, 512, 0, 155, 200},
        {"half width column i shows in column i", false, 360, 300, 720, true, 4, 512, 5, 105, 300},
        // One sample short of P would centre at -1: the window starts at 0.
        {"1023 row, display 2", true, 1023, 2, 1023, false, 2, 1024, 1, 0, 1023},
        {"511 column, display 4", false, 2, 511, 2, false, 4, 512, 1, 0, 511},
    };
    // Mode 0 shows shift0Line alone, so only that line needs filling.
    ShiftMode = 0;
    std::mt19937 rng(3);
    // The fixed seed makes the values repeatable. The range of ±18 covers negative values and
    // magnitudes past the saturation at 16.
    std::uniform_real_distribution<float> value(-18.0f, 18.0f);
    for (int i = 0; i < kMaxLineLength; ++i) LinePool.shift0Line[i] = value(rng);
    for (const Case& c : cases) {
        TestFrame frame(c.pitch, c.height, 17);
        // Only the width is set apart from the pitch, so the half-width cases keep a buffer of
        // full pitch while the pass sees the halved width.
        frame.info.width = c.width;
        const std::vector<YcPixel> before = frame.pixels;
        ShowCoefficients(
            DescribePass(c.horizontal, 0, kNoThresholds, 6, c.padded, c.display, c.halve),
            &frame.info, c.line);
        ExpectShown(
            frame, before, c.horizontal, c.line, c.count,
            [&](int32_t t) { return Grey(std::fabs(LinePool.shift0Line[c.start + t])); }, c.what);
    }
}

TEST_F(Display, GreyLevelsOfMagnitudesInEveryMode) {
    const struct {
        float value;
        int16_t grey;
    } cases[] = {{15.9f, 3840}, {16.0f, 4095}, {300.0f, 4095},  {-0.7f, 0},
                 {1.0f, 256},   {0.999f, 0},   {-15.99f, 3840}, {-16.0f, 4095}};
    // Filling all four lines with one value makes each mode's average equal that value. The same
    // grey is then expected in every mode.
    for (int32_t mode = 0; mode <= 3; ++mode) {
        ShiftMode = mode;
        for (const auto& c : cases) {
            // Every average of equal entries is the entry itself (its magnitude in mode 3).
            for (float* line : {LinePool.shift0Line, LinePool.shift1Line, LinePool.shift2Line,
                                LinePool.shift3Line}) {
                Fill(line, c.value);
            }
            TestFrame frame(300, 1, 5);
            const std::vector<YcPixel> before = frame.pixels;
            // A 300-wide row padded to 512 with display 1 starts at 0, so every value shows from
            // position 0 on.
            ShowCoefficients(DescribePass(true, 0, kNoThresholds, 6, 512, 1, false), &frame.info,
                             0);
            ExpectShown(
                frame, before, true, 0, 300, [&](int32_t) { return c.grey; }, "grey");
        }
    }
}

TEST_F(Display, EachModeAveragesItsLinesAtEqualPositions) {
    // Patterns whose averages differ once a line is read shifted; unused lines
    // hold large values that would show as 4095.
    struct Case {
        int32_t mode;
        float (*s0)(int), (*s1)(int), (*s2)(int), (*s3)(int);
        int16_t (*grey)(int);
    };
    // Mode 0: |−5.5| truncates to 5, giving 1280, and 2.0 gives 512. Mode 1 halves s0 + s2: (8 +
    // 8) / 2 = 8 gives 2048, and (8 − 8) / 2 = 0. Mode 2 quarters all four lines: (4 + 4 + 4 − 12)
    // / 4 = 0, otherwise 4 gives 1024. Any unused line read in would show 4095.
    const Case cases[] = {
        {0, [](int p) { return p % 4 == 0 ? -5.5f : 2.0f; }, [](int) { return 1000.0f; },
         [](int) { return 1000.0f; }, [](int) { return 1000.0f; },
         [](int p) { return int16_t(p % 4 == 0 ? 1280 : 512); }},
        {1, [](int) { return 8.0f; }, [](int) { return 1000.0f; },
         [](int p) { return p % 3 == 0 ? 8.0f : -8.0f; }, [](int) { return 1000.0f; },
         [](int p) { return int16_t(p % 3 == 0 ? 2048 : 0); }},
        {2, [](int) { return 4.0f; }, [](int) { return 4.0f; }, [](int) { return 4.0f; },
         [](int p) { return p % 5 == 0 ? -12.0f : 4.0f; },
         [](int p) { return int16_t(p % 5 == 0 ? 0 : 1024); }},
        // Even phase at s with odd phase at s + 1, magnitudes before the sum.
        {3, [](int p) { return p % 3 == 1 ? 10.0f : 0.0f; }, [](int) { return 1000.0f; },
         [](int p) { return p % 3 == 0 ? -10.0f : 0.0f; }, [](int) { return 1000.0f; },
         [](int p) { return int16_t(p % 3 == 0 ? 2560 : 0); }},
    };
    for (const Case& c : cases) {
        ShiftMode = c.mode;
        for (int p = 0; p < kMaxLineLength; ++p) {
            LinePool.shift0Line[p] = c.s0(p);
            LinePool.shift1Line[p] = c.s1(p);
            LinePool.shift2Line[p] = c.s2(p);
            LinePool.shift3Line[p] = c.s3(p);
        }
        TestFrame frame(400, 2, 9);
        const std::vector<YcPixel> before = frame.pixels;
        // Row 1 of a 400-wide frame, padded to 512 with display 1, so position t reads index t.
        ShowCoefficients(DescribePass(true, 0, kNoThresholds, 6, 512, 1, false), &frame.info, 1);
        ExpectShown(frame, before, true, 1, 400, c.grey, "pairing");
    }
}

TEST_F(Display, OddPhaseLastPositionHasNoPartnerPastTheLine) {
    ShiftMode = 3;
    // Mode 3 averages |s2[s]| with |s0[s + 1]|. Equal 3s give 3, that is 768. At the last position
    // the partner counts as 0, so the value is 1.5 and the grey is 256.
    for (int32_t padded : {512, 1024, 2048, 4096}) {
        Fill(LinePool.shift2Line, 3.0f);
        Fill(LinePool.shift0Line, 3.0f);
        // Reading this entry would turn the last grey into 4095 instead of 256.
        if (padded == 512) LinePool.shift0Line[512] = 1000.0f;  // not this line's
        TestFrame frame(padded, 1, 13);
        const std::vector<YcPixel> before = frame.pixels;
        // The row equals its padded length, so display 2 starts at 0 and shows all padded
        // positions.
        ShowCoefficients(DescribePass(true, 0, kNoThresholds, 6, padded, 2, false), &frame.info, 0);
        ExpectShown(
            frame, before, true, 0, padded,
            [&](int32_t t) { return int16_t(t == padded - 1 ? 256 : 768); }, "last");
    }
}

TEST_F(Display, ModesOutsideTheRangeLeaveThePixelsAlone) {
    for (float* line :
         {LinePool.shift0Line, LinePool.shift1Line, LinePool.shift2Line, LinePool.shift3Line}) {
        // 7.0 would show as 1792 in any mode that wrote, so an untouched frame proves nothing was
        // written.
        Fill(line, 7.0f);
    }
    for (int32_t mode : {4, -1, 99}) {
        ShiftMode = mode;
        TestFrame frame(300, 2, 19);
        const std::vector<YcPixel> before = frame.pixels;
        ShowCoefficients(DescribePass(true, 0, kNoThresholds, 6, 512, 1, false), &frame.info, 0);
        // Both a row call and a column call are made, so neither direction may write for an
        // unknown mode.
        ShowCoefficients(DescribePass(false, 0, kNoThresholds, 6, 512, 4, false), &frame.info, 0);
        EXPECT_TRUE(SameFrame(frame.pixels, before)) << mode;
    }
}

// ---- through the frame callback ---------------------------------------------

class DisplayFrames : public PassTest {
protected:
    // The record holds raw pointers into tracks_ and checks_. Tests change the vectors in place
    // and Run reads them through UpdateParameters, so the vectors must not reallocate after this
    // point.
    void SetUp() override {
        PassTest::SetUp();
        FilterRegistration* registration = FilterTable();
        tracks_.assign(registration->trackDefaults, registration->trackDefaults + kTrackCount);
        checks_.assign(kCheckCount, 0);
        instance_.record = *registration;
        instance_.record.trackValues = tracks_.data();
        instance_.record.checkValues = checks_.data();
    }
    void Run(TestFrame* frame) {
        // Parameters are read again before each frame, so track changes made between runs take
        // effect.
        UpdateParameters(&instance_, 0);
        // ProcessFrame must report 1 for each frame run here.
        ASSERT_EQ(ProcessFrame(&instance_, &frame->info), 1);
    }
    // The grey level of position s from the coefficients the last line left.
    static int16_t GreyFromPool(int32_t s, int32_t padded) {
        const float *s0 = LinePool.shift0Line, *s1 = LinePool.shift1Line;
        const float *s2 = LinePool.shift2Line, *s3 = LinePool.shift3Line;
        switch (ShiftMode) {
            case 0:
                return Grey(std::fabs(s0[s]));
            case 1:
                return Grey(std::fabs((double(s0[s]) + s2[s]) * 0.5));
            case 2:
                return Grey(std::fabs((double(s0[s]) + s1[s] + s2[s] + s3[s]) * 0.25));
            default:
                // Any mode above 2 takes this branch. A partner at or past padded counts as 0.
                return Grey((std::fabs(s2[s]) + (s + 1 < padded ? std::fabs(s0[s + 1]) : 0.0)) *
                            0.5);
        }
    }

    // The tests use tracks_[0] as the mode, tracks_[15] as the display value and checks_[0] as
    // half width.
    std::vector<int32_t> tracks_, checks_;
    FilterInstance instance_{};
};

TEST_F(DisplayFrames, VerticalDisplayWithoutVerticalPassLeavesTheFrame) {
    // With track 14 at zero, column displays 3 and 4 must leave every pixel alone in every mode.
    tracks_[14] = 0;
    for (int32_t display : {3, 4}) {
        for (int32_t mode = 0; mode <= 3; ++mode) {
            tracks_[15] = display;
            tracks_[0] = mode;
            TestFrame frame(64, 40, 23);
            const std::vector<YcPixel> before = frame.pixels;
            Run(&frame);
            EXPECT_TRUE(SameFrame(frame.pixels, before)) << display << " " << mode;
        }
    }
}

TEST_F(DisplayFrames, RowDisplayAtHalfWidthAfterTheVerticalPass) {
    // Mode 3, display 1 and half width. This matches the tabled case "half width of 720, display
    // 1": a window of 512 from index 0.
    tracks_[0] = 3;
    tracks_[14] = 100;
    tracks_[15] = 1;
    checks_[0] = 1;
    TestFrame frame(720, 6, 29);
    const std::vector<YcPixel> before = frame.pixels;
    Run(&frame);
    // The width the host passed in is the width it gets back after the halved pass.
    EXPECT_EQ(frame.info.width, 720);
    for (int32_t y = 0; y < 6; ++y) {
        for (int32_t x = 0; x < 720; ++x) {
            const YcPixel& now = frame.At(x, y);
            const YcPixel& was = before[static_cast<size_t>(y) * 720 + x];
            // All 512 window columns lose their chroma in every row. Only the last row, the one
            // that filled the pool, is checked against the pool.
            if (x < 512) {
                ASSERT_EQ(now.cb, 0);
                ASSERT_EQ(now.cr, 0);
                if (y == 5) {
                    ASSERT_EQ(now.y, GreyFromPool(x, 512)) << x;
                }
            } else {
                // Past the window: the luma as it was, the chroma as the
                // vertical pass left it (it visits the even columns only).
                ASSERT_EQ(now.y, was.y);
                ASSERT_EQ(testing::OtherChroma(now), testing::OtherChroma(was));
                // Odd columns past the window are untouched in all three samples.
                if (x % 2 == 1) {
                    ASSERT_TRUE(SamePixel(now, was)) << x;
                }
            }
        }
    }
}

TEST_F(DisplayFrames, CentredColumnDisplay) {
    // Mode 1, display 4. The height of 600 pads to 1024, so the window starts at (1024 − 600) / 2
    // − 1 = 211.
    tracks_[0] = 1;
    tracks_[14] = 100;
    tracks_[15] = 4;
    TestFrame frame(12, 600, 37);
    Run(&frame);
    // count = height, so every pixel of every column is shown.
    for (int32_t y = 0; y < 600; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            ASSERT_EQ(frame.At(x, y).cb, 0);
            ASSERT_EQ(frame.At(x, y).cr, 0);
        }
        // Only the last column is compared with the pool; the other columns are checked for zero
        // chroma only.
        ASSERT_EQ(frame.At(11, y).y, GreyFromPool(211 + y, 1024)) << y;
    }
}

TEST_F(DisplayFrames, ModesOutsideTheRangeLeaveTheFrameWithTheDisplayOn) {
    tracks_[14] = 100;
    // 1000 lies far outside the mode range, and each display from 1 to 4 must still leave every
    // pixel as it was.
    for (int32_t mode : {4, -1, 1000}) {
        for (int32_t display = 1; display <= 4; ++display) {
            tracks_[0] = mode;
            tracks_[15] = display;
            TestFrame frame(80, 50, 43);
            const std::vector<YcPixel> before = frame.pixels;
            Run(&frame);
            EXPECT_TRUE(SameFrame(frame.pixels, before)) << mode << " " << display;
        }
    }
}

}  // namespace
}  // namespace skarvel
