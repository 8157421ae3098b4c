// The motion search's pyramid, the search on planes moved by known amounts,
// and averaging over time across a cut, a flash and the ends of a clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kernels/block_match.h"
#include "tools/video/motion/motion_search.h"
#include "tools/video/motion/row_threads.h"
#include "tools/video/pipeline/stages/temporal.h"

namespace skarvel::video {
namespace {

constexpr int kWidth = 160, kHeight = 128;

// Smooth random texture: soft blobs everywhere, 8-bit.
std::vector<uint8_t> Texture(int width, int height, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<double> v(size_t(width) * height, 128.0);
    for (int b = 0; b < 1500; ++b) {
        const double cx = u(random) * width, cy = u(random) * height, r = 1.5 + 4 * u(random);
        const double a = (u(random) - 0.5) * 120;
        for (int y = std::max(0, int(cy - 3 * r)); y < std::min(height, int(cy + 3 * r)); ++y) {
            for (int x = std::max(0, int(cx - 3 * r)); x < std::min(width, int(cx + 3 * r)); ++x) {
                v[size_t(y) * width + x] +=
                    a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (2 * r * r));
            }
        }
    }
    std::vector<uint8_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = uint8_t(std::clamp(std::lround(v[i]), 0L, 255L));
    return out;
}

// The plane seen from (qx, qy) quarter samples on: each sample the search's
// own bilinear mix, so that the vector (qx, qy) matches exactly.
std::vector<uint8_t> Moved(const std::vector<uint8_t>& from, int width, int height, int qx,
                           int qy) {
    std::vector<uint8_t> out(from.size());
    const int fx = qx & 3, fy = qy & 3, ix = qx >> 2, iy = qy >> 2;
    auto at = [&](int x, int y) {
        return int(
            from[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)]);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = x + ix, sy = y + iy;
            out[size_t(y) * width + x] =
                uint8_t(((4 - fx) * (4 - fy) * at(sx, sy) + fx * (4 - fy) * at(sx + 1, sy) +
                         (4 - fx) * fy * at(sx, sy + 1) + fx * fy * at(sx + 1, sy + 1) + 8) >>
                        4);
        }
    }
    return out;
}

void AddNoise(std::vector<uint8_t>* plane, double sigma, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (uint8_t& s : *plane) s = uint8_t(std::clamp(std::lround(s + n(random)), 0L, 255L));
}

MotionField Search(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, int threads,
                   const BlockMatchSet& match = kBlockMatchImplementations[0].match,
                   int step = kBlockStep) {
    LumaPyramid a, b;
    BuildPyramid({from.data(), kWidth, kWidth, kHeight}, &a);
    BuildPyramid({to.data(), kWidth, kWidth, kHeight}, &b);
    RowThreads rows(threads);
    MotionField field;
    SearchMotion(match, a, b, SearchHints(), 0, rows.Runner(), &field, step);
    return field;
}

// Blocks whose block and vector stay clear of the edges, where the match is exact.
template <typename Check>
void ForInnerBlocks(const MotionField& field, int margin, Check check) {
    for (int by = 0; by < field.down; ++by) {
        for (int bx = 0; bx < field.across; ++bx) {
            const int x = BlockStart(bx, field.step), y = BlockStart(by, field.step);
            if (x < margin || y < margin || x + kMatchBlock + margin > kWidth ||
                y + kMatchBlock + margin > kHeight)
                continue;
            check(field.At(bx, by));
        }
    }
}

// Each level of the pyramid the rounded mean of 2x2 samples of the one
// above, an odd sample at the right or bottom left out, at widths either
// side of the eight samples made at once and pitches beyond the width;
// run on threads or not, the same.
TEST(MotionSearch, PyramidLevelsAreRoundedMeansOfTheLevelAbove) {
    std::mt19937 random(12);
    RowThreads rows(3);
    for (int trial = 0; trial < 40; ++trial) {
        const int width = 17 + int(random() % 150), height = 17 + int(random() % 40);
        const int pitch = width + int(random() % 5);
        std::vector<uint8_t> plane(size_t(pitch) * height);
        for (uint8_t& s : plane)
            s = trial % 4 == 0 ? uint8_t(random() & 1 ? 255 : 0) : uint8_t(random());
        LumaPyramid pyramid, threaded;
        BuildPyramid({plane.data(), pitch, width, height}, &pyramid);
        BuildPyramid({plane.data(), pitch, width, height}, &threaded, rows.Runner());
        for (int l = 1; l < kPyramidLevels; ++l) {
            const LumaView& above = pyramid.levels[l - 1];
            const LumaView& v = pyramid.levels[l];
            ASSERT_EQ(v.width, above.width / 2);
            ASSERT_EQ(v.height, above.height / 2);
            for (int y = 0; y < v.height; ++y) {
                const uint8_t* a = above.data + 2 * y * above.pitch;
                const uint8_t* b = a + above.pitch;
                for (int x = 0; x < v.width; ++x) {
                    const int mean = (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) / 4;
                    ASSERT_EQ(v.data[y * v.pitch + x], mean)
                        << "trial " << trial << ", level " << l << " at " << x << ", " << y;
                    ASSERT_EQ(threaded.levels[l].data[y * threaded.levels[l].pitch + x], mean);
                }
            }
        }
    }
}

// Both grids: blocks 8 samples apart, and 16 on large pictures.
constexpr int kGridSteps[] = {kBlockStep, kWideBlockStep};

TEST(MotionSearch, FindsWholeAndQuarterShiftsExactlyWithoutNoise) {
    const std::vector<uint8_t> to = Texture(kWidth, kHeight, 7);
    const struct {
        int qx, qy;
    } shifts[] = {{0, 0}, {12, -8}, {-20, 36}, {5, 3}, {-7, 10}, {2, -2}, {41, -26}};
    for (const int step : kGridSteps) {
        SCOPED_TRACE(step);
        for (const auto& s : shifts) {
            const std::vector<uint8_t> from = Moved(to, kWidth, kHeight, s.qx, s.qy);
            const MotionField field =
                Search(from, to, 1, kBlockMatchImplementations[0].match, step);
            EXPECT_EQ(field.step, step);
            EXPECT_EQ(field.across, (kWidth + step - 1) / step);
            // Every block matches exactly; in a few smooth ones a quarter
            // sample away matches as well once rounded to 8 bits.
            int blocks = 0, exact = 0;
            ForInnerBlocks(field, 16, [&](const MotionVector& v) {
                ++blocks;
                exact += v.x == s.qx && v.y == s.qy;
                EXPECT_LE(std::abs(v.x - s.qx), 1) << "shift " << s.qx << "," << s.qy;
                EXPECT_LE(std::abs(v.y - s.qy), 1) << "shift " << s.qx << "," << s.qy;
                EXPECT_EQ(v.sad, 0u) << "shift " << s.qx << "," << s.qy;
            });
            EXPECT_GE(exact, blocks * 97 / 100) << "shift " << s.qx << "," << s.qy;
            EXPECT_GT(blocks, step == kBlockStep ? 40 : 20);
        }
    }
}

TEST(MotionSearch, FindsShiftsWithinAQuarterSampleOnNoisyPlanes) {
    const std::vector<uint8_t> clean = Texture(kWidth, kHeight, 11);
    for (const int step : kGridSteps) {
        SCOPED_TRACE(step);
        for (const std::pair<int, int>& shift :
             {std::pair{9, -6}, std::pair{-14, 22}, std::pair{1, 1}}) {
            const int qx = shift.first, qy = shift.second;
            std::vector<uint8_t> to = clean, from = Moved(clean, kWidth, kHeight, qx, qy);
            AddNoise(&to, 3.0, 1);
            AddNoise(&from, 3.0, 2);
            const MotionField field =
                Search(from, to, 1, kBlockMatchImplementations[0].match, step);
            int blocks = 0, close = 0;
            ForInnerBlocks(field, 16, [&](const MotionVector& v) {
                ++blocks;
                close += std::abs(v.x - qx) <= 1 && std::abs(v.y - qy) <= 1;
            });
            EXPECT_GE(close, blocks * 95 / 100) << "shift " << qx << "," << qy;
        }
    }
}

TEST(MotionSearch, EveryThreadCountAndFormGiveTheSameVectors) {
    std::vector<uint8_t> to = Texture(kWidth, kHeight, 3),
                         from = Moved(to, kWidth, kHeight, 13, -9);
    AddNoise(&to, 4.0, 5);
    AddNoise(&from, 4.0, 6);
    for (const int step : kGridSteps) {
        const MotionField one = Search(from, to, 1, kBlockMatchImplementations[0].match, step);
        for (const BlockMatchImplementation& form : kBlockMatchImplementations) {
            if ((form.features & ~DetectFeatures()) != 0) continue;  // not on this processor
            for (int threads = 1; threads <= 7; ++threads) {
                const MotionField other = Search(from, to, threads, form.match, step);
                ASSERT_EQ(other.vectors.size(), one.vectors.size());
                for (size_t i = 0; i < one.vectors.size(); ++i) {
                    ASSERT_EQ(other.vectors[i].x, one.vectors[i].x) << form.name << " " << threads;
                    ASSERT_EQ(other.vectors[i].y, one.vectors[i].y) << form.name << " " << threads;
                    ASSERT_EQ(other.vectors[i].sad, one.vectors[i].sad)
                        << form.name << " " << threads;
                }
            }
        }
    }
}

// Averaging over time through the stage: 4:2:0 frames of a still textured
// picture with fresh chroma noise each; some frames replaced by a picture of
// another colour (a cut) or a brightened one (a flash).
struct Clip {
    Format format;
    std::vector<Frame> frames;
};

Frame MakeFrame(const Format& f, const std::vector<uint8_t>& luma, int cb, int cr, uint32_t seed,
                double sigma) {
    Frame frame;
    frame.data.resize(f.FrameBytes());
    std::copy(luma.begin(), luma.end(), frame.Plane(f, 0));
    std::mt19937 random(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (int p = 1; p < 3; ++p) {
        uint8_t* plane = frame.Plane(f, p);
        for (size_t i = 0; i < f.PlaneBytes(p); ++i) {
            plane[i] = uint8_t(std::clamp(std::lround((p == 1 ? cb : cr) + n(random)), 0L, 255L));
        }
    }
    return frame;
}

double ChromaMean(const Format& f, const Frame& frame, int plane) {
    double sum = 0;
    for (size_t i = 0; i < f.PlaneBytes(plane); ++i) sum += frame.Plane(f, plane)[i];
    return sum / double(f.PlaneBytes(plane));
}

double ChromaDeviation(const Format& f, const Frame& frame, int plane, int level) {
    double sum = 0;
    for (size_t i = 0; i < f.PlaneBytes(plane); ++i) {
        const double d = frame.Plane(f, plane)[i] - level;
        sum += d * d;
    }
    return std::sqrt(sum / double(f.PlaneBytes(plane)));
}

// Runs the frames through the time stage alone (radius, threads) in stream order.
std::vector<Frame> ThroughTime(const Format& format, const std::vector<Frame>& frames, int radius,
                               int threads, TimeReport* report) {
    Settings settings;
    settings.temporal = radius;
    settings.threads = threads;
    TemporalStage stage(nullptr, format, settings, report);
    std::deque<Frame> ring;
    std::vector<Frame> out;
    int64_t first = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        stage.Arrive(frames[i], int64_t(i));
        ring.push_back(frames[i]);
    }
    for (int64_t i = 0; i < int64_t(frames.size()); ++i) {
        Frame current = ring[size_t(i - first)];
        Window window(i, &current, &ring, first, int64_t(frames.size()));
        std::string error;
        EXPECT_TRUE(stage.Process(window, &error));
        out.push_back(current);
    }
    return out;
}

Format SmallFormat() {
    Format f;
    f.width = kWidth;
    f.height = kHeight;
    f.layout = ChromaLayout::k420;
    return f;
}

// A cut between two scenes: nothing of one reaches the other, and the noise
// falls everywhere. A frame whose one side is cut short (by the cut, or the
// clip's end) takes one frame more from the other side: with a radius of 1,
// the frames beside the cut and at the ends average three frames, as those
// between do, not two; with a radius of 2, four of the five.
TEST(TimeStage, AveragesAStillPictureAndKeepsACutApart) {
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 21), b = Texture(kWidth, kHeight, 22);
    std::vector<Frame> frames;
    for (int i = 0; i < 10; ++i) {
        frames.push_back(i < 5 ? MakeFrame(f, a, 100, 150, 100 + i, 4.0)
                               : MakeFrame(f, b, 160, 90, 100 + i, 4.0));
    }
    // The noise left: 1/sqrt(3) of it (0.58) for three frames, 1/2 for four.
    const struct {
        int radius;
        double left;
    } cases[] = {{1, 0.63}, {2, 0.55}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        TimeReport report;
        const std::vector<Frame> out = ThroughTime(f, frames, c.radius, 2, &report);
        EXPECT_EQ(report.cuts, 1);
        for (int i = 0; i < 10; ++i) {
            const int cb = i < 5 ? 100 : 160;
            // Nothing of the other scene: the mean stays where its own frames put it.
            EXPECT_NEAR(ChromaMean(f, out[i], 1), cb, 0.3) << "frame " << i;
            EXPECT_LT(ChromaDeviation(f, out[i], 1, cb), 4.0 * c.left) << "frame " << i;
        }
        EXPECT_NEAR(report.noise, 4.0, 0.6);
    }
}

// The averaged chroma also goes on unrounded, for the filter: it lies within
// half a sample of the plane's rounded one and closer to the picture's own
// level, and it is there only where frames were averaged.
TEST(TimeStage, AveragedChromaGoesOnUnrounded) {
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 23);
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "fields" : "frames");
        std::vector<Frame> frames;
        for (int i = 0; i < 7; ++i) {
            frames.push_back(MakeFrame(f, a, 100, 150, 300 + i, 0.8));
            frames.back().interlaced = interlaced;
        }
        TimeReport report;
        const std::vector<Frame> out = ThroughTime(f, frames, 2, 2, &report);
        for (int i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            for (int p = 1; p < 3; ++p) {
                const std::vector<uint8_t>& fine = out[i].fineChroma[p - 1];
                ASSERT_EQ(fine.size(), f.PlaneBytes(p) * 2);
                const int level = p == 1 ? 100 : 150;
                double rounded = 0, finer = 0;
                for (size_t k = 0; k < f.PlaneBytes(p); ++k) {
                    const double value = LoadSample(fine.data(), k, 2) / 256.0;
                    const double sample = out[i].Plane(f, p)[k];
                    ASSERT_LE(std::fabs(value - sample), 0.5 + 1.0 / 256) << "sample " << k;
                    rounded += (sample - level) * (sample - level);
                    finer += (value - level) * (value - level);
                }
                // What rounding adds (a twelfth of a step squared) is not there.
                EXPECT_LT(finer, 0.9 * rounded) << finer / rounded;
            }
        }
        // Reading alone averages nothing, and hands on nothing finer.
        for (const Frame& frame : ThroughTime(f, frames, 0, 1, nullptr)) {
            EXPECT_TRUE(frame.fineChroma[0].empty() && frame.fineChroma[1].empty());
        }
    }
}

TEST(TimeStage, AFlashBlendsWithNothing) {
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 31);
    std::vector<uint8_t> bright = a;
    for (uint8_t& s : bright) s = uint8_t(std::min(255, s + 90));
    std::vector<Frame> frames;
    for (int i = 0; i < 9; ++i) {
        frames.push_back(i == 4 ? MakeFrame(f, bright, 120, 140, 200 + i, 3.0)
                                : MakeFrame(f, a, 100, 150, 200 + i, 3.0));
    }
    TimeReport report;
    const std::vector<Frame> out = ThroughTime(f, frames, 2, 2, &report);
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(ChromaMean(f, out[i], 1), i == 4 ? 120 : 100, 0.3) << "frame " << i;
    }
    // The flash stands alone: unchanged.
    EXPECT_EQ(out[4].data, frames[4].data);
}

TEST(TimeStage, TheFramesOfALongerFlashStayApartFromEachOther) {
    // Two flash frames a few steps apart in brightness, the luma's blocks
    // alike enough to pass for one scene, their colours not quite alike:
    // averaged, each would take on the other's.
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 31);
    auto brightened = [&a](int by) {
        std::vector<uint8_t> b = a;
        for (uint8_t& s : b) s = uint8_t(std::min(255, s + by));
        return b;
    };
    std::vector<Frame> frames;
    for (int i = 0; i < 10; ++i) {
        if (i == 4) {
            frames.push_back(MakeFrame(f, brightened(80), 124, 146, 300 + i, 3.0));
        } else if (i == 5) {
            frames.push_back(MakeFrame(f, brightened(73), 119, 149, 300 + i, 3.0));
        } else {
            frames.push_back(MakeFrame(f, a, 100, 150, 300 + i, 3.0));
        }
    }
    TimeReport report;
    const std::vector<Frame> out = ThroughTime(f, frames, 2, 2, &report);
    EXPECT_EQ(out[4].data, frames[4].data);
    EXPECT_EQ(out[5].data, frames[5].data);
    EXPECT_EQ(report.cuts, 3);
    // Either side of it, the still frames are still averaged.
    EXPECT_LT(ChromaDeviation(f, out[1], 1, 100), 0.8 * ChromaDeviation(f, frames[1], 1, 100));
}

TEST(TimeStage, ReadingAloneChangesNoFrame) {
    // Radius 0: the stage reads the noise every few frames for the settings
    // and hands every frame on as it came, a cut and a flash among them.
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 51), b = Texture(kWidth, kHeight, 52);
    std::vector<uint8_t> bright = a;
    for (uint8_t& s : bright) s = uint8_t(std::min(255, s + 60));
    std::vector<Frame> frames;
    for (int i = 0; i < 20; ++i) {
        const std::vector<uint8_t>& luma = i == 7 ? bright : i < 12 ? a : b;
        frames.push_back(MakeFrame(f, luma, 100, 150, 400 + i, 3.0));
    }
    TimeReport report;
    const std::vector<Frame> out = ThroughTime(f, frames, 0, 2, &report);
    ASSERT_EQ(out.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(out[i].data, frames[i].data) << i;
    EXPECT_EQ(report.frames, 0);
    EXPECT_EQ(report.pairs, 0);
}

TEST(TimeStage, OneFrameAndClipEndsAndThreads) {
    const Format f = SmallFormat();
    const std::vector<uint8_t> a = Texture(kWidth, kHeight, 41);
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i) frames.push_back(MakeFrame(f, a, 90, 170, 300 + i, 5.0));
    TimeReport report;
    // One frame: nothing to average with.
    const std::vector<Frame> alone = ThroughTime(f, {frames[0]}, 3, 1, &report);
    EXPECT_EQ(alone[0].data, frames[0].data);
    // Every thread count gives the same frames.
    const std::vector<Frame> one = ThroughTime(f, frames, 3, 1, &report);
    for (int threads = 2; threads <= 7; ++threads) {
        TimeReport other;
        const std::vector<Frame> many = ThroughTime(f, frames, 3, threads, &other);
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(many[i].data, one[i].data) << threads;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_LT(ChromaDeviation(f, one[i], 1, 90), 5.0 * 0.65) << "frame " << i;
    }
}

// 4:2:0 `width` luma samples across (the wide grid from 640: its half-size
// luma 320 samples across, 20 blocks of 16).
Format WideFormat(int height, int width = 640) {
    Format f = SmallFormat();
    f.width = width;
    f.height = height;
    return f;
}

// A picture just wide enough for the wide grid gets a quarter as many
// blocks, and one just narrower keeps the narrow grid; on either the noise
// falls as far, the far pairs are composed on that grid, and any thread
// count gives the same frames.
TEST(TimeStage, PicturesFromTheThresholdUpAverageOnTheWideGrid) {
    struct Case {
        int width;
        int64_t blocks;  // on the half-size luma, 32 rows
    };
    // Wide: 20 x 2 blocks 32 luma samples apart; narrow: 39 x 4, 16 apart.
    for (const Case& c : {Case{640, 20 * 2}, Case{624, 39 * 4}}) {
        const Format f = WideFormat(64, c.width);
        const std::vector<uint8_t> base = Texture(f.width, f.height, 51);
        std::vector<Frame> frames;
        for (int i = 0; i < 6; ++i) {
            // A pan of 5 and 3 quarter samples a frame.
            frames.push_back(
                MakeFrame(f, Moved(base, f.width, f.height, 5 * i, 3 * i), 110, 140, 500 + i, 4.0));
        }
        TimeReport report;
        const std::vector<Frame> one = ThroughTime(f, frames, 2, 1, &report);
        // Each block weighed against every neighbour (3 + 4 + 4 + 4 + 4 + 3,
        // the frames lent at the ends).
        EXPECT_EQ(report.pairs, c.blocks * 22) << c.width;
        EXPECT_GE(report.matched, report.pairs * 9 / 10) << c.width;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_LT(ChromaDeviation(f, one[i], 1, 110), 4.0 * 0.6) << c.width << " frame " << i;
        }
        for (int threads : {2, 3, 7}) {
            TimeReport other;
            const std::vector<Frame> many = ThroughTime(f, frames, 2, threads, &other);
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(many[i].data, one[i].data) << c.width << " threads " << threads;
            }
        }
    }
}

// A small object crossing a still background on the wide grid: where it
// covers part of a block, that block's other parts still average, and the
// object takes nothing of the background. The object (8 x 6 chroma samples,
// 4 a frame to the right) shows in the chroma alone, so every vector stays
// on the still background and the parts it covers differ; it lies in the
// upper half of its blocks' row, and the rows just below it belong to that
// block row's lower half alone.
TEST(TimeStage, APartOfAWideBlockAveragesBesideASmallMovingObject) {
    const Format f = WideFormat(128);
    const std::vector<uint8_t> background = Texture(f.width, f.height, 61);
    constexpr int kTop = 17, kRows = 6, kColumns = 8, kCb = 100, kObjectCb = 160;
    auto left = [](int i) { return 200 + 4 * i; };  // the object's first chroma column
    std::vector<Frame> frames;
    for (int i = 0; i < 5; ++i) {
        Frame frame = MakeFrame(f, background, kCb, 140, 700 + i, 4.0);
        uint8_t* cb = frame.Plane(f, 1);
        for (int y = kTop; y < kTop + kRows; ++y) {
            for (int x = left(i); x < left(i) + kColumns; ++x) {
                uint8_t& sample = cb[size_t(y) * f.ChromaWidth() + x];
                sample = uint8_t(sample - kCb + kObjectCb);
            }
        }
        frames.push_back(std::move(frame));
    }
    TimeReport report;
    const std::vector<Frame> out = ThroughTime(f, frames, 2, 2, &report);
    // The middle frame, which has two frames each side.
    const uint8_t* cb = out[2].Plane(f, 1);
    const int width = f.ChromaWidth();
    double background2 = 0, objectSum = 0;
    int backgroundCount = 0, objectCount = 0;
    for (int y = 24; y < 28; ++y) {
        for (int x = left(0); x < left(4) + kColumns; ++x) {
            const double d = cb[size_t(y) * width + x] - kCb;
            background2 += d * d;
            ++backgroundCount;
        }
    }
    for (int y = kTop + 1; y < kTop + kRows - 1; ++y) {
        for (int x = left(2) + 1; x < left(2) + kColumns - 1; ++x) {
            objectSum += cb[size_t(y) * width + x];
            ++objectCount;
        }
    }
    // Averaged over five frames the noise falls to under half; kept to its
    // own frame it would stay near 4.
    EXPECT_LT(std::sqrt(background2 / backgroundCount), 4.0 * 0.65);
    EXPECT_NEAR(objectSum / objectCount, kObjectCb, 1.5);
}

}  // namespace
}  // namespace skarvel::video
