#include "tools/video/noise.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "host/parameters.h"
#include "tools/video/y4m.h"

namespace skarvel::video {

namespace {

// The filter's analysis filters (kernels/kernels.h), in double.
constexpr double kH[4] = {0.4829629131445341, 0.8365163037378079, 0.2241438680420134,
                          -0.1294095225512604};
constexpr double kG[4] = {kH[3], -kH[2], kH[1], -kH[0]};

constexpr int kStretch = 8;  // detail coefficients per stretch
// A stretch's figure is its fifth smallest magnitude (an upper median: a
// coefficient or two beside an edge do not move it much). Stretches whose
// figure is below kFlattened times the median are left out: an encoder
// flattened them (or the picture clips there), and they would stand for
// noise that is still everywhere else; unless they are more than a quarter,
// when the picture itself must be clean there. The level's deviation is read
// from a low quantile of the other figures, the flat stretches'; for
// Gaussian noise of deviation 1 that quantile is kFigureOfUnitNoise
// (numerically, over two million stretches, with the cut).
constexpr int kFigureRank = 4;
constexpr double kQuantile = 0.30;
constexpr double kFlattened = 0.35;
constexpr double kMostFlattened = 0.25;
constexpr double kFigureOfUnitNoise = 0.6354;
// Only the two finest levels are measured: the coarser ones hold so much of
// the picture that no quantile of their stretches tells the noise reliably.
// They are taken to grow as the second grew from the first, by no more than
// the noise that cameras, 4:2:0 and encoders leave does from one level to
// the next (the quality benchmark's camera noise, before and after x264:
// about 1.25 along rows and 1.4 down columns, which the demosaic and 4:2:0
// smooth more, then 1.1 and 1.03); a rise under kSpreadOfRise is the
// measurement's own spread (white noise's levels are all the same).
constexpr int kMeasuredLevels = 2;
constexpr double kLargestRise[kNoiseLevels] = {0.0, 1.3, 1.1, 1.05};
constexpr double kLargestRiseDown = 1.45;  // the second level's, down columns
constexpr double kSpreadOfRise = 0.1;
// Below this a level is taken as clean (the filters' taps sum to zero only
// to the last digits of a double).
constexpr double kCleanDeviation = 1e-6;
// Rows and columns are sampled evenly: about this many samples each way pin
// a frame's figures down to a few percent (the window's median more), and
// the estimate costs little beside the filter at any frame size.
constexpr size_t kSamplesPerWay = 12288;

// The host scale: 2048 host steps are 112 8-bit chroma steps.
constexpr double kHostPerStep = 2048.0 / 112.0;
// Thresholds are 2 x 0.8192 x band strength x strength% / 100 host steps.
constexpr double kThresholdPerTrack = 2.0 * 0.8192;

using Figures = std::array<std::vector<float>, kMeasuredLevels>;

// The fifth smallest of eight values: Batcher's sorting network, without
// branches, which nth_element takes several times as long for.
float FifthOfEight(std::array<float, kStretch> v) {
    static_assert(kStretch == 8 && kFigureRank == 4, "the network sorts eight");
    constexpr int kPairs[19][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6},
                                   {5, 7}, {1, 2}, {5, 6}, {0, 4}, {1, 5}, {2, 6}, {3, 7},
                                   {2, 4}, {3, 5}, {1, 2}, {3, 4}, {5, 6}};
    for (const auto& p : kPairs) {
        const float a = v[size_t(p[0])], b = v[size_t(p[1])];
        v[size_t(p[0])] = std::min(a, b);
        v[size_t(p[1])] = std::max(a, b);
    }
    return v[kFigureRank];
}

// Decomposes one line of n samples in place, level after level, and adds the
// figure of each stretch of detail to its level's list. Only the
// coefficients whose four samples lie inside the line count: no padding, no
// wrap, whose steps are no noise.
void MeasureLine(double* x, int n, Figures* figures) {
    std::array<float, kStretch> stretch;
    for (int k = 0; k < kMeasuredLevels; ++k) {
        const int m = (n - 2) / 2;
        if (m < kStretch) return;
        int inStretch = 0;
        for (int j = 0; j < m; ++j) {
            const double* s = x + 2 * j;
            const double a = kH[0] * s[0] + kH[1] * s[1] + kH[2] * s[2] + kH[3] * s[3];
            const double d = kG[0] * s[0] + kG[1] * s[1] + kG[2] * s[2] + kG[3] * s[3];
            x[j] = a;  // read again only at the next level: 2(j + 1) > j
            stretch[size_t(inStretch)] = float(std::fabs(d));
            if (++inStretch == kStretch) {
                (*figures)[k].push_back(FifthOfEight(stretch));
                inStretch = 0;
            }
        }
        n = m;
    }
}

// Each level's deviation from its stretches, in sample steps; a level
// without stretches takes the finer level's. The second level grows from the
// first by no more than firstRise.
std::array<double, kNoiseLevels> Deviations(Figures* figures, double firstRise) {
    std::array<double, kNoiseLevels> deviation{};
    for (int k = 0; k < kMeasuredLevels; ++k) {
        std::vector<float>& f = (*figures)[k];
        if (f.empty()) {
            deviation[k] = k > 0 ? deviation[k - 1] : 0.0;
            continue;
        }
        // Stretches an encoder flattened (far below the median) are left out.
        std::nth_element(f.begin(), f.begin() + ptrdiff_t(f.size() / 2), f.end());
        const float cut = float(kFlattened) * f[f.size() / 2];
        auto kept = std::partition(f.begin(), f.end(), [cut](float v) { return v >= cut; });
        // So many that the picture itself must be clean there: all count.
        if (f.end() - kept > ptrdiff_t(f.size() * kMostFlattened)) kept = f.end();
        const ptrdiff_t count = kept - f.begin();
        const auto at = f.begin() + ptrdiff_t(kQuantile * double(count - 1));
        std::nth_element(f.begin(), at, kept);
        deviation[k] = double(*at) / kFigureOfUnitNoise;
        if (deviation[k] < kCleanDeviation) deviation[k] = 0.0;
        if (k > 0) deviation[k] = std::min(deviation[k], firstRise * deviation[k - 1]);
    }
    const double rise = deviation[0] > 0 ? deviation[1] / deviation[0] - kSpreadOfRise : 1.0;
    for (int k = kMeasuredLevels; k < kNoiseLevels; ++k) {
        deviation[k] = deviation[k - 1] * std::clamp(rise, 1.0, kLargestRise[k]);
    }
    return deviation;
}

// The variance per sample from the levels of one way: each level holds a
// share of 2^-k of the samples' energy, the approximation left after the last
// the same as that level's.
double VarianceOf(const std::array<double, kNoiseLevels>& deviation) {
    double variance = 0.0;
    for (int k = 0; k < kNoiseLevels; ++k)
        variance += std::ldexp(deviation[k] * deviation[k], -(k + 1));
    return variance +
           std::ldexp(deviation[kNoiseLevels - 1] * deviation[kNoiseLevels - 1], -kNoiseLevels);
}

constexpr int kSmallestLine = 2 * kStretch + 2;

}  // namespace

BandNoise BandNoise::White(double sigma) {
    BandNoise n;
    n.level = sigma;
    n.rows.fill(sigma);
    n.columns.fill(sigma);
    return n;
}

BandNoise EstimateBandNoise(const PlaneView& plane) {
    const int width = plane.width, height = plane.height;
    const bool byRows = width >= kSmallestLine, byColumns = height >= kSmallestLine;
    BandNoise noise;
    if (!byRows && !byColumns) return noise;
    const size_t samples = size_t(width) * size_t(height);
    const int rowStep = int(std::max<size_t>(1, samples / kSamplesPerWay));
    const int columnStep = rowStep;
    auto sample = [&](int x, int y) {
        return double(
            LoadSample(plane.data, size_t(y) * plane.rowPitch + size_t(x), plane.bytesPerSample));
    };
    Figures rows, columns;
    std::vector<double> line(size_t(std::max(width, height)));
    if (byRows) {
        for (int y = rowStep / 2; y < height; y += rowStep) {
            for (int x = 0; x < width; ++x) line[size_t(x)] = sample(x, y);
            MeasureLine(line.data(), width, &rows);
        }
    }
    if (byColumns) {
        // The sampled columns side by side, read row by row: each column a
        // line of its own.
        const int count = (width - 1 - columnStep / 2) / columnStep + 1;
        std::vector<double> block(size_t(count) * size_t(height));
        for (int y = 0; y < height; ++y) {
            for (int c = 0; c < count; ++c) {
                block[size_t(c) * height + size_t(y)] = sample(columnStep / 2 + c * columnStep, y);
            }
        }
        for (int c = 0; c < count; ++c)
            MeasureLine(block.data() + size_t(c) * height, height, &columns);
    }
    const double unit = std::ldexp(1.0, plane.bits - 8);  // one 8-bit step in samples
    noise.rows = Deviations(&rows, kLargestRise[1]);
    noise.columns = Deviations(&columns, kLargestRiseDown);
    if (!byRows) noise.rows = noise.columns;
    if (!byColumns) noise.columns = noise.rows;
    for (int k = 0; k < kNoiseLevels; ++k) {
        noise.rows[k] /= unit;
        noise.columns[k] /= unit;
    }
    noise.level = std::sqrt(0.5 * (VarianceOf(noise.rows) + VarianceOf(noise.columns)));
    return noise;
}

double EstimateNoise(const uint8_t* plane, int width, int height, int bytesPerSample, int bits) {
    return EstimateBandNoise({plane, width, height, size_t(width), bytesPerSample, bits}).level;
}

BandNoise PoolNoise(const std::vector<BandNoise>& parts) {
    BandNoise pooled;
    if (parts.empty()) return pooled;
    auto pool = [&](auto figure) {
        double squares = 0.0;
        for (const BandNoise& p : parts) squares += figure(p) * figure(p);
        return std::sqrt(squares / double(parts.size()));
    };
    pooled.level = pool([](const BandNoise& p) { return p.level; });
    for (int k = 0; k < kNoiseLevels; ++k) {
        pooled.rows[k] = pool([k](const BandNoise& p) { return p.rows[k]; });
        pooled.columns[k] = pool([k](const BandNoise& p) { return p.columns[k]; });
    }
    return pooled;
}

namespace {

// What the filter runs best with at a noise level, from the sweeps of
// bench/quality_bench.py --fit over photographs at 4:4:4 and 4:2:0 (README):
// thresholds in deviations of the noise by decomposition level, finest
// first; edge levels in deviations too (the second difference they test has
// a deviation of 2.45 noise deviations, so edges below that protect noise);
// the vertical factor. The rows are as --fit printed them, with the mean gain
// it measured. Between the rows the values are interpolated linearly in the
// level, beyond them held.
struct Tuning {
    double sigma;
    double threshold[6];
    double edge;
    double vertical;
};
constexpr Tuning kTunings[] = {
    {1, {3.31, 1.81, 1.53, 1.53, 1.53, 1.53}, 2.3, 100},
    {2, {2.5, 1.37, 1.16, 1.16, 1.16, 1.16}, 2.65, 100},       // 31 cases, +3.90 dB
    {4, {2.44, 1.57, 0.965, 0.965, 0.965, 0.965}, 2.64, 150},  // 38 cases, +3.91 dB
    {6, {2.81, 1.53, 1.3, 0.943, 0.802, 0.802}, 3.04, 145},    // 30 cases, +6.18 dB
    {10, {2.75, 1.57, 0.965, 0.697, 0.504, 0.504}, 3.5, 160},  // 28 cases, +7.71 dB
    {14, {3.23, 1.57, 0.839, 0.713, 0.373, 0.373}, 3.5, 160},  // 6 cases, +10.19 dB
};

// The table holds for mode 2 (four shifted copies averaged). With fewer
// copies less noise averages out and the thresholds must be higher: the level
// is taken this much higher by mode (measured by --fit as well).
constexpr double kModeFactor[4] = {1.3, 1.1, 1.0, 1.2};

Tuning TuningFor(double sigma) {
    constexpr size_t n = sizeof kTunings / sizeof kTunings[0];
    if (sigma <= kTunings[0].sigma) return kTunings[0];
    for (size_t i = 1; i < n; ++i) {
        if (sigma > kTunings[i].sigma) continue;
        const Tuning& a = kTunings[i - 1];
        const Tuning& b = kTunings[i];
        const double w = (sigma - a.sigma) / (b.sigma - a.sigma);
        Tuning t{};
        t.sigma = sigma;
        for (int k = 0; k < 6; ++k)
            t.threshold[k] = a.threshold[k] + w * (b.threshold[k] - a.threshold[k]);
        t.edge = a.edge + w * (b.edge - a.edge);
        t.vertical = a.vertical + w * (b.vertical - a.vertical);
        return t;
    }
    return kTunings[n - 1];
}

}  // namespace

AutoSettings SettingsForNoise(const BandNoise& noise, int lineWidth, int lineHeight, int mode) {
    AutoSettings s;
    const Tuning tuning = TuningFor(std::max(0.0, noise.level));
    const double factor = (mode >= 0 && mode < 4 ? kModeFactor[mode] : 1.0) * kHostPerStep;
    // Level k (1 the finest) of a pass: its multiplier times its deviation;
    // the levels past the measured ones take the coarsest measured.
    auto threshold = [&](const std::array<double, kNoiseLevels>& deviation, int k) {
        return tuning.threshold[k - 1] * deviation[size_t(std::min(k, kNoiseLevels) - 1)] * factor;
    };
    // The module scales the vertical pass's thresholds by one factor: the
    // ratio of the finest level's deviations down the columns and along the
    // rows, which both passes cut hardest.
    const double across = std::max(noise.rows[0], 1e-9), down = std::max(noise.columns[0], 1e-9);
    const double ratio = noise.rows[0] > 0 && noise.columns[0] > 0 ? down / across : 1.0;
    // A band index is a different level in a line padded to 512 (five
    // levels, index 4 the finest) than in one padded to 1024 (six, index 5).
    // Each band takes the larger of what the two passes want of it: one too
    // low on a finest band costs far more than one too high elsewhere.
    const int levelsAcross = lineWidth > 512 ? 6 : 5;
    const int levelsDown = lineHeight > 512 ? 6 : 5;
    std::array<double, 6> bands{};
    double largest = 0.0;
    for (int i = 0; i < 6; ++i) {
        double t = 0.0;
        if (levelsAcross - i >= 1) t = threshold(noise.rows, levelsAcross - i);
        if (levelsDown - i >= 1) t = std::max(t, threshold(noise.columns, levelsDown - i) / ratio);
        bands[i] = t;
        largest = std::max(largest, t);
    }
    // The finest band at strength 100, the level in the overall strength.
    s.strength = int(std::lround(largest / kThresholdPerTrack));
    for (int i = 0; i < 6; ++i) {
        s.bands[i] = largest > 0 ? int(std::lround(100.0 * bands[i] / largest)) : 0;
    }
    s.vertical = int(std::lround(tuning.vertical * ratio));
    // Edge levels are a sixth of the edge threshold, one per decomposition
    // level, shared by both passes: from the larger deviation of the level.
    // Frames that fit 512x512 take them one track lower.
    const int small = lineWidth <= 512 && lineHeight <= 512 ? 1 : 0;
    for (int i = 0; i < 6; ++i) {
        const int k = std::clamp(6 - small - i, 1, kNoiseLevels);
        const double deviation = std::max(noise.rows[size_t(k - 1)], noise.columns[size_t(k - 1)]);
        s.edges[i] = int(std::lround(tuning.edge * deviation * factor / 6.0));
    }
    return s;
}

AutoSettings SettingsForNoise(double sigma, int lineWidth, int lineHeight, int mode) {
    return SettingsForNoise(BandNoise::White(std::max(0.0, sigma)), lineWidth, lineHeight, mode);
}

std::vector<std::pair<int, int>> AutoTracks(const AutoSettings& settings) {
    std::vector<std::pair<int, int>> tracks;
    for (int i = 0; i < 6; ++i) tracks.push_back({kTrackEdge0 + i, settings.edges[i]});
    for (int i = 0; i < 6; ++i) tracks.push_back({kTrackBand0 + i, settings.bands[i]});
    tracks.push_back({kTrackStrength, settings.strength});
    tracks.push_back({kTrackVertical, settings.vertical});
    return tracks;
}

std::string DescribeSettings(const AutoSettings& settings) {
    auto six = [](const std::array<int, 6>& v) {
        if (std::all_of(v.begin(), v.end(), [&](int x) { return x == v[0]; })) {
            return std::to_string(v[0]);
        }
        std::string text;
        for (int x : v) text += (text.empty() ? "" : ",") + std::to_string(x);
        return text;
    };
    return "nr " + six(settings.bands) + " strength " + std::to_string(settings.strength) +
           "% vertical " + std::to_string(settings.vertical) + "% edge " + six(settings.edges);
}

void NoiseTracker::Add(const BandNoise& noise) {
    window_.push_back(noise);
    if (window_.size() > size_t(kWindowFrames)) window_.pop_front();
}

BandNoise NoiseTracker::Median() const {
    BandNoise median;
    if (window_.empty()) return median;
    std::vector<double> sorted(window_.size());
    auto of = [&](auto figure) {
        std::transform(window_.begin(), window_.end(), sorted.begin(), figure);
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    };
    median.level = of([](const BandNoise& b) { return b.level; });
    for (int k = 0; k < kNoiseLevels; ++k) {
        median.rows[k] = of([k](const BandNoise& b) { return b.rows[k]; });
        median.columns[k] = of([k](const BandNoise& b) { return b.columns[k]; });
    }
    return median;
}

bool NoiseTracker::WantsRetune(double levelInForce, bool haveLevel) const {
    if (window_.empty()) return false;
    if (!haveLevel) return true;
    const double moved = std::fabs(Level() - levelInForce);
    return moved > std::max(kRetuneShare * levelInForce, kRetuneSteps);
}

}  // namespace skarvel::video
