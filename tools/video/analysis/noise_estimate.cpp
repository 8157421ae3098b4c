// The estimate as its header describes it; the comments here give each
// constant's reason.
#include "tools/video/analysis/noise_estimate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tools/video/io/frame.h"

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

BandNoise ScaleNoise(const BandNoise& noise, double share) {
    BandNoise scaled = noise;
    scaled.level *= share;
    for (int k = 0; k < kNoiseLevels; ++k) {
        scaled.rows[k] *= share;
        scaled.columns[k] *= share;
    }
    return scaled;
}

void HoldPlanesTogether(std::vector<BandNoise>* planes) {
    double lowest = 0.0;
    for (const BandNoise& p : *planes) {
        if (p.level > 0.0 && (lowest == 0.0 || p.level < lowest)) lowest = p.level;
    }
    for (BandNoise& p : *planes) {
        if (p.level > kPlanesApart * lowest) p = ScaleNoise(p, kPlanesApart * lowest / p.level);
    }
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

}  // namespace skarvel::video
