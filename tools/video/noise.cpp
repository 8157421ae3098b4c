#include "tools/video/noise.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tools/video/y4m.h"

namespace skarvel::video {

namespace {

// The median of a histogram of non-negative integers, read as a continuous
// quantity: each integer v stands for the stretch [v - 1/2, v + 1/2) (0 for
// [0, 1/2)) over which its samples spread evenly. Without this an 8-bit
// plane's estimate would move in steps of a quarter of a sample step.
double SmoothMedian(const std::vector<uint32_t>& histogram, size_t count) {
    if (count == 0 || histogram[0] == count) return 0.0;  // no detail at all
    const double target = double(count) / 2.0;
    double below = 0.0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        const double here = histogram[v];
        if (below + here >= target && here > 0) {
            const double share = (target - below) / here;
            return v == 0 ? 0.5 * share : double(v) - 0.5 + share;
        }
        below += here;
    }
    return double(histogram.size());
}

constexpr double kMadToDeviation = 0.674489750196;  // median of |N(0, 1)|
constexpr double kLaplacianGain = 6.0;              // sqrt of the sum of the squared taps
constexpr double kEdgeGradient = 8.0;               // |gx| + |gy| left out above 8 s
constexpr int kRefinements = 2;
constexpr size_t kPositions = 32768;

// The host scale: 2048 host steps are 112 8-bit chroma steps.
constexpr double kHostPerStep = 2048.0 / 112.0;
// Thresholds are 2 x 0.8192 x band strength x strength% / 100 host steps.
constexpr double kThresholdPerTrack = 2.0 * 0.8192;

}  // namespace

double EstimateNoise(const uint8_t* plane, int width, int height, int bytesPerSample, int bits) {
    if (width < 3 || height < 3) return 0.0;
    // Large planes are sampled every few rows: 30000 positions or more pin
    // the median of one frame down to about a percent (the window's median
    // halves that), and the estimate then costs little beside the filter at
    // any frame size.
    const int rowStep = std::max(1, int(size_t(width - 2) * size_t(height - 2) / kPositions));
    const size_t inner = size_t(width - 2) * size_t((height - 3) / rowStep + 1);
    // |L| up to a deviation of 64 8-bit steps is counted by value; larger
    // values only need counting above the median.
    const double unit = std::ldexp(1.0, bits - 8);  // one 8-bit step in samples
    const uint32_t top = uint32_t(64 * kLaplacianGain * unit);
    std::vector<uint32_t> laplacian(inner), gradient(inner), histogram(top + 2);
    std::vector<int32_t> rows(size_t(3) * width);
    size_t k = 0;
    for (int y = 1; y + 1 < height; y += rowStep) {
        for (int r = 0; r < 3; ++r) {
            for (int x = 0; x < width; ++x) {
                rows[size_t(r) * width + x] =
                    int32_t(LoadSample(plane, size_t(y - 1 + r) * width + x, bytesPerSample));
            }
        }
        const int32_t* up = rows.data();
        const int32_t* mid = up + width;
        const int32_t* down = mid + width;
        for (int x = 1; x + 1 < width; ++x, ++k) {
            const int32_t a = up[x - 1], b = up[x], c = up[x + 1];
            const int32_t d = mid[x - 1], e = mid[x], f = mid[x + 1];
            const int32_t g = down[x - 1], h = down[x], i = down[x + 1];
            const int32_t l = (a - 2 * b + c) - 2 * (d - 2 * e + f) + (g - 2 * h + i);
            const int32_t gx = (c + 2 * f + i) - (a + 2 * d + g);
            const int32_t gy = (g + 2 * h + i) - (a + 2 * b + c);
            laplacian[k] = std::min(uint32_t(std::abs(l)), top);
            gradient[k] = uint32_t(std::abs(gx)) + uint32_t(std::abs(gy));
        }
    }
    // Counts |L| of the positions whose gradient is at most limit; the others
    // go to a bin past the rest, without a branch (which ones they are is as
    // good as random). Noise piles up in a few bins: four interleaved
    // histograms keep the increments from waiting on each other.
    const size_t bins = top + 2;
    std::vector<uint32_t> partial(4 * bins);
    auto count = [&](uint32_t limit) {
        std::fill(partial.begin(), partial.end(), 0);
        size_t j = 0;
        for (; j + 4 <= inner; j += 4) {
            for (size_t q = 0; q < 4; ++q) {
                ++partial[q * bins + (gradient[j + q] <= limit ? laplacian[j + q] : top + 1)];
            }
        }
        for (; j < inner; ++j) ++partial[gradient[j] <= limit ? laplacian[j] : top + 1];
        for (size_t b = 0; b < bins; ++b) {
            histogram[b] =
                partial[b] + partial[bins + b] + partial[2 * bins + b] + partial[3 * bins + b];
        }
        const size_t kept = inner - histogram[top + 1];
        histogram[top + 1] = 0;
        return kept;
    };
    const size_t all = count(UINT32_MAX);
    double sigma = SmoothMedian(histogram, all) / (kLaplacianGain * kMadToDeviation);
    for (int round = 0; round < kRefinements; ++round) {
        const size_t kept = count(uint32_t(std::min(kEdgeGradient * sigma, 4.0e9)));
        // A picture of edges alone leaves too little to go by: keep the last value.
        if (kept < inner / 10) break;
        sigma = SmoothMedian(histogram, kept) / (kLaplacianGain * kMadToDeviation);
    }
    return sigma / unit;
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
    {1, {3.31, 1.81, 1.53, 1.53, 1.53, 1.53}, 2.3, 100},      // +2.64 dB
    {2, {3.31, 1.81, 1.53, 1.53, 1.53, 1.53}, 2.65, 100},     // +4.85 dB
    {4, {2.81, 1.81, 1.11, 1.11, 1.11, 1.11}, 3.04, 130},     // +7.26 dB
    {6, {2.81, 1.53, 1.3, 0.943, 0.802, 0.802}, 3.04, 145},   // +8.76 dB
    {10, {3.16, 1.81, 1.11, 0.802, 0.58, 0.58}, 3.5, 160},    // +10.80 dB
    {14, {3.72, 2.08, 1.11, 0.943, 0.493, 0.493}, 3.5, 160},  // +12.16 dB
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

AutoSettings SettingsForNoise(double sigma, int lineWidth, int lineHeight, int mode) {
    AutoSettings s;
    sigma = std::max(0.0, sigma);
    const Tuning tuning = TuningFor(sigma);
    const double level = sigma * (mode >= 0 && mode < 4 ? kModeFactor[mode] : 1.0);
    // A band index is a different level in a line padded to 512 (five
    // levels, index 4 the finest) than in one padded to 1024 (six, index 5).
    // Where the two passes differ, the band takes the larger threshold: one
    // too low on a finest band costs far more than one too high elsewhere.
    const int levelsAcross = lineWidth > 512 ? 6 : 5;
    const int levelsDown = lineHeight > 512 ? 6 : 5;
    std::array<double, 6> threshold{};
    double largest = 0.0;
    for (int i = 0; i < 6; ++i) {
        double t = 0.0;
        for (int levels : {levelsAcross, levelsDown}) {
            const int level = levels - i;  // 1 the finest
            if (level >= 1) t = std::max(t, tuning.threshold[level - 1]);
        }
        threshold[i] = t * level * kHostPerStep;
        largest = std::max(largest, threshold[i]);
    }
    // The finest band at strength 100, the level in the overall strength.
    s.strength = int(std::lround(largest / kThresholdPerTrack));
    for (int i = 0; i < 6; ++i) {
        s.bands[i] = largest > 0 ? int(std::lround(100.0 * threshold[i] / largest)) : 0;
    }
    s.vertical = int(std::lround(tuning.vertical));
    // Edge levels are a sixth of the edge threshold.
    s.edges.fill(int(std::lround(tuning.edge * level * kHostPerStep / 6.0)));
    return s;
}

std::vector<std::pair<int, int>> AutoTracks(const AutoSettings& settings) {
    std::vector<std::pair<int, int>> tracks;
    for (int i = 0; i < 6; ++i) tracks.push_back({1 + i, settings.edges[i]});
    for (int i = 0; i < 6; ++i) tracks.push_back({7 + i, settings.bands[i]});
    tracks.push_back({13, settings.strength});
    tracks.push_back({14, settings.vertical});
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

void NoiseTracker::Add(double sigma) {
    window_.push_back(sigma);
    if (window_.size() > size_t(kWindowFrames)) window_.pop_front();
}

double NoiseTracker::Level() const {
    if (window_.empty()) return 0.0;
    std::vector<double> sorted(window_.begin(), window_.end());
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

bool NoiseTracker::WantsRetune(double levelInForce, bool haveLevel) const {
    if (window_.empty()) return false;
    if (!haveLevel) return true;
    const double moved = std::fabs(Level() - levelInForce);
    return moved > std::max(kRetuneShare * levelInForce, kRetuneSteps);
}

}  // namespace skarvel::video
