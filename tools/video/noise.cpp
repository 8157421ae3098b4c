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
// coefficient or two beside an edge do not move it much).
constexpr int kFigureRank = 4;
// With the luma beside it: chroma detail a picture has mostly comes with
// luma structure at the same place and scale, noise does not. The stretches
// whose luma detail is in the calmer kLumaKeep share are read, and the level's
// deviation is a high quantile of their figures, kLumaQuantile: an encoder
// flattens some calm areas and leaves noise in others, and the thresholds
// must suit the noise where it is left (the flattened areas lose nothing to
// them). For Gaussian noise of deviation 1 that quantile is
// kFigureOfUnitNoiseInCalm (numerically, over four million stretches).
// A clean picture's calm stretches are mostly flat with a few of fine colour
// detail: where the high quantile lies more than kMostSpread times above
// what their median reads (for Gaussian noise both read the same; noise an
// encoder left in some places reads up to 1.5 times), that median's reading
// counts, times kMostSpread.
constexpr double kLumaKeep = 0.4;
constexpr double kLumaQuantile = 0.8;
constexpr double kFigureOfUnitNoiseInCalm = 1.0295;
constexpr double kFigureOfUnitNoiseMedian = 0.7717;
constexpr double kMostSpread = 1.6;
// Without a luma plane: stretches whose figure is below kFlattened times the
// median are left out: an encoder flattened them (or the picture clips
// there), and they would stand for noise that is still everywhere else;
// unless they are more than a quarter, when the picture itself must be clean
// there. The level's deviation is read from a low quantile of the other
// figures, the flat stretches'; for Gaussian noise of deviation 1 that
// quantile is kFigureOfUnitNoise (numerically, over two million stretches,
// with the cut).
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
// Where an encoder flattened the noise it also read the noise it left too
// low: what remains is weakened beside what the picture carries elsewhere.
// Two marks of it in the calm stretches of the finest level raise the
// estimate. An encoder's deblocking smooths the steps across its 4-sample
// chroma blocks where they are small, so the median magnitude of the
// coefficients straddling a block edge falls below that of the ones inside a
// block (noise with no encoder, or one it did not smooth, reads the same
// both ways): a shortfall beyond kSmoothedShortfall raises the level
// kSmoothedRaise times the excess. And flat stretches (figure under
// kFlatFigure times the high quantile's) the noise no longer reaches: from a
// share of kFlatShare to twice it, the level rises up to kFlatRaise. The
// larger of the two counts. Chosen on the quality benchmark's fitting
// photographs. A level read under kCleanLevel steps is not raised, above it
// by a share that reaches the whole a step higher: an encoder that leaves
// marks flattens noise that weak altogether, and what is read there is a
// clean picture's own fine detail (whose flat areas and block-aligned
// patterns would read as marks too).
constexpr double kSmoothedShortfall = 0.04;
constexpr double kSmoothedRaise = 5.0;
constexpr double kFlatFigure = 0.1;
constexpr double kFlatShare = 0.1;
constexpr double kFlatRaise = 1.5;
constexpr double kCleanLevel = 1.0;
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

// A stretch of detail: its figure, how much luma detail lies beside it (0
// without a luma plane), and where its magnitudes are kept (the finest
// level's only, in order along the line: the sorting moves the stretches,
// kept small, not them).
struct Stretch {
    float figure;
    float luma;
    uint32_t at;
};
using Magnitudes = std::array<float, kStretch>;
struct Figures {
    std::array<std::vector<Stretch>, kMeasuredLevels> levels;
    std::vector<Magnitudes> finest;
};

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

// One level of the decomposition of x[0..n) in place (the approximation in
// x[0..m)), with each stretch of its detail handed to take(stretch index,
// magnitudes); returns m. Only the coefficients whose four samples lie inside
// the line count: no padding, no wrap, whose steps are no noise.
template <typename Take>
int DecomposeLevel(double* x, int n, Take take) {
    const int m = (n - 2) / 2;
    std::array<float, kStretch> stretch;
    int inStretch = 0;
    for (int j = 0; j < m; ++j) {
        const double* s = x + 2 * j;
        const double a = kH[0] * s[0] + kH[1] * s[1] + kH[2] * s[2] + kH[3] * s[3];
        const double d = kG[0] * s[0] + kG[1] * s[1] + kG[2] * s[2] + kG[3] * s[3];
        x[j] = a;  // read again only at the next level: 2(j + 1) > j
        stretch[size_t(inStretch)] = float(std::fabs(d));
        if (++inStretch == kStretch) {
            take(j / kStretch, stretch);
            inStretch = 0;
        }
    }
    return m;
}

// Decomposes one line of n samples in place, level after level, and adds
// each stretch of detail to its level's list.
void MeasureLine(double* x, int n, Figures* figures) {
    for (int k = 0; k < kMeasuredLevels && (n - 2) / 2 >= kStretch; ++k) {
        n = DecomposeLevel(x, n, [&](int, const Magnitudes& stretch) {
            uint32_t at = 0;
            if (k == 0) {
                at = uint32_t(figures->finest.size());
                figures->finest.push_back(stretch);
            }
            figures->levels[size_t(k)].push_back({FifthOfEight(stretch), 0.0f, at});
        });
    }
}

// The luma line y of n samples, sited on the chroma line whose stretches
// start at first in each level's list: each stretch takes the mean magnitude
// of the luma detail at its own place and scale.
void MarkLuma(double* y, int n, const std::array<size_t, 2>& first, Figures* figures) {
    for (int k = 0; k < kMeasuredLevels && (n - 2) / 2 >= kStretch; ++k) {
        n = DecomposeLevel(y, n, [&](int s, const std::array<float, kStretch>& stretch) {
            Stretch& f = figures->levels[size_t(k)][first[size_t(k)] + size_t(s)];
            float sum = 0.0f;
            for (float v : stretch) sum += v;
            f.luma = sum / kStretch;
        });
    }
}

// What the calm stretches of the finest level tell of an encoder: the median
// magnitudes of the coefficients straddling its block edges and of those
// inside its blocks, and the share of flat stretches.
struct EncoderMarks {
    double straddling = 0.0;
    double inside = 0.0;
    double flat = 0.0;
};

EncoderMarks MarksOf(std::vector<Stretch>::const_iterator first,
                     std::vector<Stretch>::const_iterator last,
                     const std::vector<Magnitudes>& magnitudes, float flatBelow) {
    EncoderMarks marks;
    const size_t count = size_t(last - first);
    if (count == 0) return marks;
    // Coefficient j reads samples 2j to 2j + 3: odd j straddle a multiple of
    // four (stretches start at even j).
    thread_local std::vector<float> odd, even;  // kept, as the estimate's scratch
    odd.clear();
    even.clear();
    odd.reserve(count * kStretch / 2);
    even.reserve(count * kStretch / 2);
    size_t flat = 0;
    for (auto s = first; s != last; ++s) {
        const Magnitudes& m = magnitudes[s->at];
        for (int i = 0; i < kStretch; ++i) (i % 2 ? odd : even).push_back(m[size_t(i)]);
        flat += s->figure < flatBelow;
    }
    auto median = [](std::vector<float>& v) {
        const auto middle = v.begin() + ptrdiff_t(v.size() / 2);
        std::nth_element(v.begin(), middle, v.end());
        return double(*middle);
    };
    marks.straddling = median(odd);
    marks.inside = median(even);
    marks.flat = double(flat) / double(count);
    return marks;
}

// Each level's deviation from its stretches, in sample steps; a level
// without stretches takes the finer level's. The second level grows from the
// first by no more than firstRise. With the luma, the finest level's calm
// stretches also give the encoder's marks.
std::array<double, kNoiseLevels> Deviations(Figures* figures, bool withLuma, double firstRise,
                                            EncoderMarks* marks) {
    std::array<double, kNoiseLevels> deviation{};
    const auto byFigure = [](const Stretch& a, const Stretch& b) { return a.figure < b.figure; };
    for (int k = 0; k < kMeasuredLevels; ++k) {
        std::vector<Stretch>& f = figures->levels[size_t(k)];
        if (f.empty()) {
            deviation[k] = k > 0 ? deviation[k - 1] : 0.0;
            continue;
        }
        if (withLuma) {
            // The calmer share by the luma, then the high quantile of their figures.
            // Stretches as calm as the share's calmest all count: where the
            // luma is flat, all of them, not whichever the order gives.
            const auto share = f.begin() + ptrdiff_t(kLumaKeep * double(f.size() - 1));
            std::nth_element(f.begin(), share, f.end(),
                             [](const Stretch& a, const Stretch& b) { return a.luma < b.luma; });
            const float calm = share->luma;
            const ptrdiff_t count =
                std::partition(f.begin(), f.end(),
                               [calm](const Stretch& v) { return v.luma <= calm; }) -
                f.begin();
            const auto at = f.begin() + ptrdiff_t(kLumaQuantile * double(count - 1));
            std::nth_element(f.begin(), at, f.begin() + count, byFigure);
            const auto middle = f.begin() + (count - 1) / 2;
            std::nth_element(f.begin(), middle, at, byFigure);
            deviation[k] =
                std::min(double(at->figure) / kFigureOfUnitNoiseInCalm,
                         kMostSpread * double(middle->figure) / kFigureOfUnitNoiseMedian);
            if (k == 0) {
                *marks = MarksOf(f.begin(), f.begin() + count, figures->finest,
                                 float(kFlatFigure) * at->figure);
            }
        } else {
            // Stretches an encoder flattened (far below the median) are left out.
            const auto middle = f.begin() + ptrdiff_t(f.size() / 2);
            std::nth_element(f.begin(), middle, f.end(), byFigure);
            const float cut = float(kFlattened) * middle->figure;
            auto kept = std::partition(f.begin(), f.end(),
                                       [cut](const Stretch& v) { return v.figure >= cut; });
            // So many that the picture itself must be clean there: all count.
            if (f.end() - kept > ptrdiff_t(f.size() * kMostFlattened)) kept = f.end();
            const ptrdiff_t count = kept - f.begin();
            const auto at = f.begin() + ptrdiff_t(kQuantile * double(count - 1));
            std::nth_element(f.begin(), at, kept, byFigure);
            deviation[k] = double(at->figure) / kFigureOfUnitNoise;
        }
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

// How much higher the level is than read, from the encoder's marks of the
// ways measured (1 without marks: no luma, or nothing calm).
double EncoderRaise(const EncoderMarks* alongRows, const EncoderMarks* downColumns) {
    double shortfall = 0.0, flat = 0.0;
    int ways = 0;
    for (const EncoderMarks* m : {alongRows, downColumns}) {
        if (!m || m->inside <= 0.0) continue;
        shortfall += 1.0 - m->straddling / m->inside;
        flat += m->flat;
        ++ways;
    }
    if (ways == 0) return 1.0;
    shortfall /= ways;
    flat /= ways;
    const double smoothed = 1.0 + kSmoothedRaise * std::max(0.0, shortfall - kSmoothedShortfall);
    const double flattened =
        1.0 + (kFlatRaise - 1.0) * std::clamp((flat - kFlatShare) / kFlatShare, 0.0, 1.0);
    return std::max(smoothed, flattened);
}

}  // namespace

BandNoise BandNoise::White(double sigma) {
    BandNoise n;
    n.level = sigma;
    n.rows.fill(sigma);
    n.columns.fill(sigma);
    return n;
}

BandNoise EstimateBandNoise(const PlaneView& plane, const PlaneView* luma) {
    const int width = plane.width, height = plane.height;
    const bool byRows = width >= kSmallestLine, byColumns = height >= kSmallestLine;
    BandNoise noise;
    if (!byRows && !byColumns) return noise;
    const size_t samples = size_t(width) * size_t(height);
    const int rowStep = int(std::max<size_t>(1, samples / kSamplesPerWay));
    const int columnStep = rowStep;
    auto sample = [](const PlaneView& p, int x, int y) {
        return double(LoadSample(p.data, size_t(y) * p.rowPitch + size_t(x), p.bytesPerSample));
    };
    // Luma samples per chroma sample across and down (1 or 2); the luma is
    // read at the first of each chroma sample's luma samples.
    const int across = luma && luma->width > width ? 2 : 1;
    const int down = luma && luma->height > height ? 2 : 1;
    auto lumaAt = [&](int x, int y) { return sample(*luma, across * x, down * y); };
    // Scratch kept by each thread from frame to frame: a stream's estimates
    // allocate nothing once the first frame has been read.
    thread_local Figures rows, columns;
    thread_local std::vector<double> line, block, lumaBlock;
    for (Figures* f : {&rows, &columns}) {
        for (std::vector<Stretch>& level : f->levels) level.clear();
        f->finest.clear();
    }
    line.resize(size_t(std::max(width, height)));
    auto starts = [](const Figures& f) {
        return std::array<size_t, 2>{f.levels[0].size(), f.levels[1].size()};
    };
    if (byRows) {
        for (int y = rowStep / 2; y < height; y += rowStep) {
            const std::array<size_t, 2> first = starts(rows);
            for (int x = 0; x < width; ++x) line[size_t(x)] = sample(plane, x, y);
            MeasureLine(line.data(), width, &rows);
            if (!luma) continue;
            for (int x = 0; x < width; ++x) line[size_t(x)] = lumaAt(x, y);
            MarkLuma(line.data(), width, first, &rows);
        }
    }
    if (byColumns) {
        // The sampled columns side by side, read row by row: each column a
        // line of its own; the luma beside them likewise.
        const int count = (width - 1 - columnStep / 2) / columnStep + 1;
        block.resize(size_t(count) * size_t(height));
        lumaBlock.resize(luma ? block.size() : 0);
        for (int y = 0; y < height; ++y) {
            for (int c = 0; c < count; ++c) {
                const int x = columnStep / 2 + c * columnStep;
                block[size_t(c) * height + size_t(y)] = sample(plane, x, y);
                if (luma) lumaBlock[size_t(c) * height + size_t(y)] = lumaAt(x, y);
            }
        }
        for (int c = 0; c < count; ++c) {
            const std::array<size_t, 2> first = starts(columns);
            MeasureLine(block.data() + size_t(c) * height, height, &columns);
            if (luma) MarkLuma(lumaBlock.data() + size_t(c) * height, height, first, &columns);
        }
    }
    const double unit = std::ldexp(1.0, plane.bits - 8);  // one 8-bit step in samples
    EncoderMarks alongRows, downColumns;
    noise.rows = Deviations(&rows, luma != nullptr, kLargestRise[1], &alongRows);
    noise.columns = Deviations(&columns, luma != nullptr, kLargestRiseDown, &downColumns);
    if (!byRows) noise.rows = noise.columns;
    if (!byColumns) noise.columns = noise.rows;
    for (int k = 0; k < kNoiseLevels; ++k) {
        noise.rows[k] /= unit;
        noise.columns[k] /= unit;
    }
    const double read = std::sqrt(0.5 * (VarianceOf(noise.rows) + VarianceOf(noise.columns)));
    const double raise =
        1.0 +
        (EncoderRaise(byRows ? &alongRows : nullptr, byColumns ? &downColumns : nullptr) - 1.0) *
            std::clamp(read - kCleanLevel, 0.0, 1.0);
    for (int k = 0; k < kNoiseLevels; ++k) {
        noise.rows[k] *= raise;
        noise.columns[k] *= raise;
    }
    noise.level = read * raise;
    noise.raise = raise;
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
    pooled.raise = pool([](const BandNoise& p) { return p.raise; });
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
    {2, {2.88, 1.57, 1.33, 1.33, 1.33, 1.33}, 2.65, 100},      // 30 cases, +4.19 dB
    {4, {2.44, 1.57, 0.965, 0.965, 0.965, 0.965}, 2.64, 150},  // 39 cases, +4.24 dB
    {6, {3.23, 1.53, 1.3, 0.943, 0.802, 0.802}, 3.5, 152},     // 32 cases, +6.27 dB
    {10, {3.16, 1.8, 1.11, 0.802, 0.58, 0.58}, 3.5, 160},      // 28 cases, +7.52 dB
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
    // The figures as read and the raise for the encoder each by their own
    // median: an encoder marks some frames (its intra-coded ones) far more
    // than others, and the raise holds only when it marks most of them.
    median.raise = of([](const BandNoise& b) { return b.raise; });
    median.level = median.raise * of([](const BandNoise& b) { return b.level / b.raise; });
    for (int k = 0; k < kNoiseLevels; ++k) {
        median.rows[k] = median.raise * of([k](const BandNoise& b) { return b.rows[k] / b.raise; });
        median.columns[k] =
            median.raise * of([k](const BandNoise& b) { return b.columns[k] / b.raise; });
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
