// The line engine against an independent model of one pass, written straight
// from the rules with the reference kernels, so that every choice the frame
// callback and the pass make (padded length, levels, edge level per level,
// thresholds, shifts, gather and write-back) shows up in the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/denoise_pass.h"
#include "engine/engine_internal.h"
#include "host/module_state.h"
#include "host/pass_setup.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "tests/plugin_fixture.h"

namespace skarvel {
namespace {

using testing::NoisyFrame;
using testing::PluginFixture;

// Parameters of one modelled pass. The edge threshold for level k is edges[5 - smallFrame - (k -
// 1)]. With smallFrame 0, level 1 reads edges[5] and level 2 reads edges[4]. With smallFrame 1,
// each level reads one entry lower.
struct PassModel {
    bool horizontal;
    int32_t paddedLength, levelCount, smallFrame, mode;
    bool halve, average;
    float thresholds[6];
    float edges[6];
};

// Truncates toward zero first and clamps only after that. So -7.9 gives -7, and 40000 gives 32767
// instead of wrapping.
int16_t Saturate(double v) {
    const double t = std::trunc(v);
    return static_cast<int16_t>(std::min(32767.0, std::max(-32768.0, t)));
}

// Zero-pads the samples to P and makes one, two or four copies rotated left by their shift. It
// decomposes every copy against one shared mask, shrinks the bands jointly across the copies and
// rebuilds each copy. It then rotates each copy back and averages the copies sample by sample.
std::vector<float> ModelLine(const std::vector<float>& samples, const PassModel& p) {
    const int32_t P = p.paddedLength;
    std::vector<float> x(P, 0.0f);
    std::copy(samples.begin(), samples.end(), x.begin());
    // Mode 0 uses shift 0 only. Mode 1 uses shifts 0 and 2. Any other mode uses shifts 0 to 3.
    std::vector<int> shifts = p.mode == 0   ? std::vector<int>{0}
                              : p.mode == 1 ? std::vector<int>{0, 2}
                                            : std::vector<int>{0, 1, 2, 3};
    std::vector<std::vector<float>> lines;
    for (int s : shifts) {
        std::vector<float> l(P);
        // Rotation by s with wrap. With P = 512 and s = 2, copy entry 510 reads x[0] and entry 511
        // reads x[1].
        for (int k = 0; k < P; ++k) l[k] = x[(k + s) % P];
        lines.push_back(l);
    }
    // Leading zero thresholds belong to the coarsest bands, so each one removes a coarse level.
    // The bound levelCount - 1 keeps at least one level: all six zero with levelCount 5 stops at 4
    // zeros, giving levels = 1.
    int32_t zeros = 0;
    while (zeros < p.levelCount - 1 && p.thresholds[zeros] == 0.0f) ++zeros;
    const int32_t levels = p.levelCount - zeros;
    std::vector<float> mask(P, 1.0f), tmp(P);
    // Level k transforms only the first n = P >> (k - 1) entries, which hold the previous level's
    // approximation. The finer detail above n stays in place. The input is copied to tmp because
    // the kernel writes its output into l.
    for (int k = 1; k <= levels; ++k) {
        const int n = P >> (k - 1);
        for (auto& l : lines) {
            std::copy(l.begin(), l.begin() + n, tmp.begin());
            reference::AnalyzeD4(tmp.data(), n, l.data());
            // The mask is shared by all copies and all levels and starts at 1.0. Each copy adds
            // its own marks over the n / 2 approximation entries of this level.
            reference::MarkEdges(mask.data(), n / 2, l.data(), p.edges[5 - p.smallFrame - (k - 1)]);
        }
    }
    for (int band = 0; band < 6; ++band) {
        // Longer lines keep the six bands relative to their finest detail.
        const int base = P > 1024 ? P / 64 : 16;
        const int start = base << band, end = 2 * start;
        // A band that would reach past P ends the loop, as does band 5 without a positive
        // threshold. For P = 512, band 5 would be [512, 1024) and is never shrunk.
        if (end > P || (band == 5 && !(p.thresholds[5] > 0.0f))) break;
        const float t = p.thresholds[band];
        // The shift mode picks the shrink kernel, which sees all copies of a band at once together
        // with the mask.
        if (p.mode == 0) reference::ShrinkBand1(lines[0].data(), start, end, t, mask.data());
        if (p.mode == 1)
            reference::ShrinkBand2(lines[0].data(), lines[1].data(), start, end, t, mask.data());
        if (p.mode == 2)
            reference::ShrinkBand4(lines[0].data(), lines[1].data(), lines[2].data(),
                                   lines[3].data(), start, end, t, mask.data());
    }
    for (auto& l : lines) {
        // Rebuilds from the coarsest approximation upward. With P = 512 and 5 levels, m runs 16,
        // 32, 64, 128, 256, and the last step produces all 512 samples.
        for (int m = P >> levels; 2 * m <= P; m *= 2) {
            reference::SynthesizeD4(l.data(), l.data() + m, m, tmp.data());
            std::copy(tmp.begin(), tmp.begin() + 2 * m, l.begin());
        }
    }
    std::vector<float> out(samples.size());
    for (size_t k = 0; k < samples.size(); ++k) {
        double sum = 0.0;
        // Undoes the rotation. Copy s holds sample k at index k - s, taken modulo P. The unsigned
        // k plus P keeps the index non-negative.
        for (size_t s = 0; s < shifts.size(); ++s) sum += lines[s][(k - shifts[s] + P) % P];
        const double v = sum * (1.0 / shifts.size());
        // The float now holds a whole int16 value, so the later cast to int16_t in ModelPass is
        // exact.
        out[k] = static_cast<float>(Saturate(v));
    }
    return out;
}

// Applies the model pass to a frame of width w (already halved if so), pitch.
void ModelPass(std::vector<YcPixel>& px, int32_t w, int32_t h, int32_t pitch, const PassModel& p) {
    // A horizontal pass runs over h rows of length w. A vertical pass runs over w columns of
    // length h. With halving, the vertical pass visits only the even columns 2i.
    const int lines = p.horizontal ? h : w, length = p.horizontal ? w : h;
    for (int i = 0; i < lines; ++i) {
        std::vector<float> s(length);
        for (int j = 0; j < length; ++j) {
            if (p.horizontal) {
                const YcPixel* row = &px[static_cast<size_t>(i) * pitch];
                // A halved gather reads either the even column of each pair or the pair's sum
                // shifted right by one. The shift rounds down, so -3 and 0 give -2.
                s[j] = !p.halve    ? row[j].cr
                       : p.average ? float((int(row[2 * j].cr) + row[2 * j + 1].cr) >> 1)
                                   : row[2 * j].cr;
            } else {
                s[j] = px[static_cast<size_t>(j) * pitch + (p.halve ? 2 * i : i)].cr;
            }
        }
        const std::vector<float> out = ModelLine(s, p);
        for (int k = 0; k < length; ++k) {
            const int16_t v = static_cast<int16_t>(out[k]);
            if (p.horizontal) {
                YcPixel* row = &px[static_cast<size_t>(i) * pitch];
                if (p.halve) {
                    // Halved horizontal output is written to both pixels of the pair.
                    row[2 * k].cr = v;
                    row[2 * k + 1].cr = v;
                } else {
                    row[k].cr = v;
                }
            } else {
                px[static_cast<size_t>(k) * pitch + (p.halve ? 2 * i : i)].cr = v;
            }
        }
    }
}

// Distinct tracks per band and per edge level, so a wrong index is visible.
void DistinctTracks(PluginFixture& f, int mode) {
    // The first track is the shift mode. The remaining values all differ, so a band or edge level
    // read from the wrong slot changes the result.
    f.tracks = {mode, 10, 25, 40, 55, 70, 85, 30, 45, 60, 75, 90, 40, 200, 80, 0};
}

// The expected padded lengths follow each side's length after halving. Up to 512 pads to 512, up
// to 1024 to 1024, up to 2048 to 2048, and anything longer to 4096. smallFrame is 1 exactly when
// both padded lengths are 512.
struct FrameCase {
    int32_t width, height;
    int mode;
    bool halve, average;
    // The choices the frame callback is expected to make.
    int32_t verticalP, horizontalP, smallFrame;
};

class FrameAgainstModel : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameAgainstModel, MatchesTheModel) {
    const FrameCase c = GetParam();
    // Under qemu the 32-bit suite compares a 1080p frame with the host
    // build's instead: emulated, the model of an HD frame takes minutes.
    if (std::getenv("SKARVEL_QEMU_CPU") != nullptr && c.width * c.height > 500000) {
        GTEST_SKIP() << "HD frames against the model run in the host build";
    }
    PluginFixture f;
    DistinctTracks(f, c.mode);
    // The first check turns halving on and the second turns pair averaging on.
    f.checks = {c.halve ? 1 : 0, c.average ? 1 : 0};
    f.Start();
    // The model follows the reference set's arithmetic.
    SettleKernelSet(FeaturesUpTo(*FindImplementation("reference")));
    // The pitch is three pixels wider than the frame. The whole buffer is compared, so the columns
    // past the width must come out unchanged, as the model leaves them.
    const int32_t pitch = c.width + 3;
    std::vector<YcPixel> frame = NoisyFrame(c.width, c.height, pitch, 11 + c.width + c.mode);
    std::vector<YcPixel> expected = frame;
    f.Process(frame, c.width, c.height, pitch);

    const int32_t w = c.halve ? c.width >> 1 : c.width;
    // Six levels only when the padded length exceeds 512. The horizontal model copies everything
    // except its direction, length, levels and thresholds, so both passes share smallFrame and the
    // edge thresholds.
    PassModel v{false,        c.verticalP, c.verticalP > 512 ? 6 : 5,
                c.smallFrame, c.mode,      c.halve,
                c.average,    {},          {}};
    std::memcpy(v.thresholds, VerticalThresholds, sizeof v.thresholds);
    std::memcpy(v.edges, EdgeThresholds, sizeof v.edges);
    // At P = 512 band 5 lies past the line, so its threshold is zeroed as the frame callback is
    // expected to do.
    if (c.verticalP == 512) v.thresholds[5] = 0.0f;
    PassModel hz = v;
    hz.horizontal = true;
    hz.paddedLength = c.horizontalP;
    hz.levelCount = c.horizontalP > 512 ? 6 : 5;
    std::memcpy(hz.thresholds, HorizontalThresholds, sizeof hz.thresholds);
    if (c.horizontalP == 512) hz.thresholds[5] = 0.0f;
    // Vertical pass first, then horizontal; the horizontal pass gathers from the vertical pass's
    // output.
    ModelPass(expected, w, c.height, pitch, v);
    ModelPass(expected, w, c.height, pitch, hz);

    int differing = 0;
    // Only cr is compared, across every pixel including the padding columns.
    for (size_t i = 0; i < frame.size(); ++i) differing += frame[i].cr != expected[i].cr;
    EXPECT_EQ(differing, 0);
}

// The cases cover both sides at 512, mixed 512 and 1024, sides just past 512, halving with and
// without averaging, and an odd width of 1025 that halves to 512.
INSTANTIATE_TEST_SUITE_P(Shapes, FrameAgainstModel,
                         ::testing::Values(FrameCase{400, 300, 0, false, false, 512, 512, 1},
                                           FrameCase{400, 300, 2, false, false, 512, 512, 1},
                                           FrameCase{720, 480, 0, false, false, 512, 1024, 0},
                                           FrameCase{720, 480, 1, false, false, 512, 1024, 0},
                                           FrameCase{720, 480, 2, false, false, 512, 1024, 0},
                                           FrameCase{512, 512, 1, false, false, 512, 512, 1},
                                           FrameCase{513, 64, 0, false, false, 512, 1024, 0},
                                           FrameCase{64, 513, 2, false, false, 1024, 512, 0},
                                           FrameCase{720, 480, 1, true, false, 512, 512, 1},
                                           FrameCase{720, 480, 2, true, true, 512, 512, 1},
                                           FrameCase{1025, 40, 0, true, true, 512, 512, 1},
                                           FrameCase{400, 800, 2, false, false, 1024, 512, 0}));

// Lines past 1024 samples: padded to 2048 or 4096 with the bands and edge
// levels kept relative to the finest detail.
INSTANTIATE_TEST_SUITE_P(LongLines, FrameAgainstModel,
                         ::testing::Values(FrameCase{1025, 6, 0, false, false, 512, 2048, 0},
                                           FrameCase{2048, 4, 2, false, false, 512, 2048, 0},
                                           FrameCase{2049, 3, 1, false, false, 512, 4096, 0},
                                           FrameCase{4096, 3, 2, false, false, 512, 4096, 0},
                                           FrameCase{3, 2049, 0, false, false, 4096, 512, 0},
                                           FrameCase{4097, 3, 1, true, false, 512, 2048, 0},
                                           FrameCase{8193, 2, 2, true, true, 512, 4096, 0},
                                           FrameCase{1920, 1080, 0, false, false, 2048, 2048, 0},
                                           FrameCase{1280, 720, 1, false, false, 1024, 2048, 0}));

// A bare pass with hand-set module state.
struct BarePass {
    PluginFixture f;
    // ShiftMode is assigned after Start, so it holds the requested mode when RunDenoisePass runs.
    BarePass(int mode) {
        f.Start();
        ShiftMode = mode;
    }
};

std::vector<YcPixel> Row(const std::vector<int16_t>& cr) {
    std::vector<YcPixel> px(cr.size());
    // The sample under test goes in the third field; the first two fields are zero.
    for (size_t i = 0; i < cr.size(); ++i) px[i] = {0, 0, cr[i]};
    return px;
}

// Wraps the row in a one-row frame whose pitch is the pixel count. When halved, the width is half
// the pixels. Runs a horizontal pass of kind 0.
void RunRow(std::vector<YcPixel>& px, const float* thresholds, int32_t levelCount, int32_t P,
            bool halve = false) {
    FrameInfo frame{};
    frame.pixels = px.data();
    frame.width = static_cast<int32_t>(halve ? px.size() / 2 : px.size());
    frame.height = 1;
    frame.pitch = static_cast<int32_t>(px.size());
    RunDenoisePass(true, 0, &frame, thresholds, levelCount, P, 0, halve);
}

TEST(LevelsToDecompose, LeadingZeroThresholdsSkipCoarseLevels) {
    struct Case {
        float t[6];
        int32_t levelCount, expected;
    };
    // Leading zeros are counted from index 0. {0,5,0,...} with 5 levels has one leading zero,
    // giving 4. Four leading zeros with 6 levels give 2. A trailing nonzero value alone, as in
    // {0,0,0,0,0,7}, still gives 1.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, 5, 1}, {{0, 0, 0, 0, 0, 0}, 6, 1}, {{0, 5, 0, 0, 0, 0}, 5, 4},
        {{3, 0, 0, 0, 0, 0}, 5, 5}, {{0, 0, 0, 0, 0, 7}, 6, 1}, {{0, 0, 0, 0, 2, 0}, 6, 2},
        {{1, 1, 1, 1, 1, 1}, 6, 6},
    };
    for (const Case& c : cases) EXPECT_EQ(LevelsToDecompose(c.t, c.levelCount), c.expected);
}

TEST(DenoisePass, ShiftedCopiesComeBackInPlace) {
    // With nothing shrunk every mode rebuilds the same line, for a line
    // shorter than P (zeros follow) and one of exactly P (pure rotations).
    const float none[6] = {0, 0, 0, 0, 0, 0};
    // A 300-sample line is followed by zero padding; a 512-sample line is rotated without padding.
    // A tolerance of 1 allows for truncation.
    for (int32_t length : {300, 512}) {
        std::vector<int16_t> cr(length);
        // Values stay within [-200, 199].
        for (int32_t i = 0; i < length; ++i) cr[i] = static_cast<int16_t>((i * 37) % 400 - 200);
        std::vector<YcPixel> base = Row(cr);
        for (int mode : {0, 1, 2}) {
            BarePass pass(mode);
            std::vector<YcPixel> px = base;
            RunRow(px, none, 5, 512);
            for (int32_t i = 0; i < length; ++i)
                ASSERT_LE(std::abs(px[i].cr - cr[i]), 1) << "mode " << mode << " at " << i;
        }
    }
}

TEST(DenoisePass, HalfWidthGathersEvenColumnsOrPairAverages) {
    // Nothing shrunk; values far from zero keep truncation from hiding the gather.
    const float none[6] = {0, 0, 0, 0, 0, 0};
    std::vector<int16_t> cr(64);
    // Pairs alternate between (101, 200) and (-3, 0). Even columns give 101 and -3; rounded-down
    // pair averages give 150 and -2.
    for (int i = 0; i < 32; ++i) {
        cr[2 * i] = static_cast<int16_t>(i % 2 ? -3 : 101);
        cr[2 * i + 1] = static_cast<int16_t>(i % 2 ? 0 : 200);
    }
    for (bool average : {false, true}) {
        BarePass pass(0);
        AveragePairs = average;
        std::vector<YcPixel> px = Row(cr);
        RunRow(px, none, 5, 512, true);
        for (int i = 0; i < 32; ++i) {
            const int expected = average ? (i % 2 ? -2 : 150) : (i % 2 ? -3 : 101);
            EXPECT_LE(std::abs(px[2 * i].cr - expected), 1) << i;
            EXPECT_EQ(px[2 * i].cr, px[2 * i + 1].cr) << "both pixels of the pair";
        }
    }
    // The -2 expected above depends on right shift of a negative value rounding down.
    EXPECT_EQ((-3 + 0) >> 1, -2);
}

TEST(DenoisePass, FirstAndLastCoefficientOfEveryBandSurvive) {
    // A huge threshold with a flat approximation would clear everything but
    // the band ends; the line then rebuilds from those ends.
    BarePass pass(0);
    // With every edge threshold at 1e9, no inner position of any band is protected by the mask.
    EdgeThresholds[0] = EdgeThresholds[1] = EdgeThresholds[2] = 1e9f;
    EdgeThresholds[3] = EdgeThresholds[4] = EdgeThresholds[5] = 1e9f;
    std::vector<float> line(512);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> d(-900, 900);
    std::vector<int16_t> cr(512);
    for (auto& v : cr) v = static_cast<int16_t>(d(rng));
    for (int i = 0; i < 512; ++i) line[i] = cr[i];
    // Expected coefficients: full analysis, then everything inside the bands cleared.
    std::vector<float> c = line, tmp(512);
    // Five levels on 512 samples (n = 512 down to 32), leaving a 16-entry approximation.
    for (int n = 512; n >= 32; n /= 2) {
        std::copy(c.begin(), c.begin() + n, tmp.begin());
        reference::AnalyzeD4(tmp.data(), n, c.data());
    }
    // Each band [m, 2m) keeps only entries m and 2m - 1.
    for (int m = 16; m < 512; m *= 2)
        for (int i = m + 1; i < 2 * m - 1; ++i) c[i] = 0.0f;
    for (int m = 16; m < 512; m *= 2) {
        reference::SynthesizeD4(c.data(), c.data() + m, m, tmp.data());
        std::copy(tmp.begin(), tmp.begin() + 2 * m, c.begin());
    }
    // Band 5 has zero threshold, since a 512-sample line has no band 5.
    const float huge[6] = {1e9f, 1e9f, 1e9f, 1e9f, 1e9f, 0.0f};
    std::vector<YcPixel> px = Row(cr);
    RunRow(px, huge, 5, 512);
    // The expected sample is the rebuilt float truncated toward zero by the cast.
    for (int i = 0; i < 512; ++i) ASSERT_EQ(px[i].cr, static_cast<int16_t>(c[i])) << i;
}

TEST(DenoisePass, SamplesTruncateTowardZeroAndSaturate) {
    // The -0.5 case shows truncation rather than flooring, and 119.99998 shows no rounding up.
    // Saturation applies on both sides.
    const struct {
        double value;
        int16_t sample;
    } cases[] = {{-7.9, -7},       {7.9, 7},           {119.99998, 119},
                 {-0.5, 0},        {32766.9, 32766},   {32767.0, 32767},
                 {40000.0, 32767}, {-32768.9, -32768}, {-1e9, -32768}};
    for (const auto& c : cases) EXPECT_EQ(SampleFromValue(c.value), c.sample) << c.value;
}

TEST(DenoisePass, ExtremeLinesDoNotWrap) {
    // One level over a line of exactly P samples: the rebuilt value is the
    // input up to a few float steps, so the sign of the error decides.
    const float none[6] = {0, 0, 0, 0, 0, 0};
    for (int16_t extreme : {int16_t{32767}, int16_t{-32768}}) {
        // The mode 2 pass rotates copies of a constant line, so every copy is the same line.
        BarePass pass(2);
        std::vector<YcPixel> px = Row(std::vector<int16_t>(512, extreme));
        RunRow(px, none, 5, 512);
        for (const YcPixel& p : px) ASSERT_LE(std::abs(p.cr - extreme), 1);
    }
    // Amplified overshoot: an impulse with a huge band threshold cannot wrap.
    BarePass pass(0);
    // Alternating -32768 and 32767 gives the largest swing a sample allows. Shrinking with
    // threshold 1 on five bands must still keep every sample's sign, so nothing overflows and
    // wraps.
    std::vector<int16_t> cr(512, 32767);
    for (int i = 0; i < 512; i += 2) cr[i] = -32768;
    std::vector<YcPixel> px = Row(cr);
    const float some[6] = {1, 1, 1, 1, 1, 0};
    RunRow(px, some, 5, 512);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(px[i].cr > 0, cr[i] > 0) << i;
}

TEST(DenoisePass, VeryShortLinesWriteOnlyWithinTheLine) {
    const float t[6] = {5, 5, 5, 5, 5, 0};
    for (int mode : {1, 2}) {
        for (int32_t length : {1, 2, 3}) {
            BarePass pass(mode);
            // Six pixels with the width set to 1, 2 or 3 and pitch 6. The pixels past the width
            // must keep their values 100 * (i + 1) under the rotating modes 1 and 2.
            std::vector<YcPixel> px = Row({100, 200, 300, 400, 500, 600});
            FrameInfo frame{};
            frame.pixels = px.data();
            frame.width = length;
            frame.height = 1;
            frame.pitch = 6;
            RunDenoisePass(true, 0, &frame, t, 5, 512, 0, false);
            for (int32_t i = length; i < 6; ++i)
                EXPECT_EQ(px[i].cr, 100 * (i + 1)) << mode << " " << length;
        }
    }
}

}  // namespace
}  // namespace skarvel
