/*
 * Reads a chroma plane's noise from the difference of two frames at the same size and depth. The
 * plane is split into whole 8x8 blocks, and each block's mean squared difference is collected. The
 * energy quantiles then give a bound (the 90th percentile), a spread (the first quartile over the
 * third) and, where the spread is noise-like, a level (the median). PoolStill merges the two
 * fields' readings into one. StillLevel reduces a reading to a single figure, and HoldToStill uses
 * that figure to lower an estimate.
 */
#include "tools/video/analysis/still_noise.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/video/io/frame.h"

namespace skarvel::video {

StillNoise EstimateStillNoise(const PlaneView& previous, const PlaneView& current) {
    StillNoise out;
    const int across = current.width / kStillBlock, down = current.height / kStillBlock;
    // On a mismatch, or a plane smaller than one block, the default reading comes back: nothing
    // read, not bounded, not repeated.
    if (across < 1 || down < 1 || previous.width != current.width ||
        previous.height != current.height || previous.bits != current.bits) {
        return out;
    }
    // Each block's mean squared difference, a row of blocks at a time.
    thread_local std::vector<double> energies, row;
    energies.clear();
    row.assign(size_t(across), 0.0);
    auto at = [](const PlaneView& p, int x, int y) {
        return double(LoadSample(p.data, size_t(y) * p.rowPitch + size_t(x), p.bytesPerSample));
    };
    for (int by = 0; by < down; ++by) {
        std::fill(row.begin(), row.end(), 0.0);
        for (int y = by * kStillBlock; y < (by + 1) * kStillBlock; ++y) {
            for (int x = 0; x < across * kStillBlock; ++x) {
                const double d = at(current, x, y) - at(previous, x, y);
                row[size_t(x / kStillBlock)] += d * d;
            }
        }
        // Dividing by 64 gives the mean squared difference per sample. Edge samples beyond the
        // last whole block are never read.
        for (double e : row) energies.push_back(e / (kStillBlock * kStillBlock));
    }
    auto quantile = [](std::vector<double>& v, double q) {
        // The index is q*(n-1), truncated: with 40 blocks, q 0.9 picks index 35. nth_element
        // reorders v, but each call selects afresh.
        const auto at = v.begin() + ptrdiff_t(q * double(v.size() - 1));
        std::nth_element(v.begin(), at, v.end());
        return *at;
    };
    const double highest = *std::max_element(energies.begin(), energies.end());
    // When every block is zero, the frames match sample for sample, and only repeated is set.
    if (highest == 0.0) {
        out.repeated = true;
        return out;
    }
    const double tenth = quantile(energies, 0.9);
    const double third = quantile(energies, 0.75);
    const double middle = quantile(energies, 0.5);
    const double first = quantile(energies, 0.25);
    // The difference of two frames carries both frames' noise: half its energy is one's.
    const double unit = std::ldexp(1.0, current.bits - 8);
    out.bounded = true;
    // A 90th-percentile energy of 32 at 8 bits gives sqrt(16) = 4 as the bound.
    out.bound = std::sqrt(tenth / 2.0) / unit / kBoundOfNoise;
    out.spread = third > 0 ? first / third : 0.0;
    // Below kStillSpread the reading stays bounded but carries no level.
    if (out.spread < kStillSpread) return out;
    out.level = std::sqrt(middle / 2.0) / unit;
    out.read = true;
    return out;
}

StillNoise PoolStill(const StillNoise& a, const StillNoise& b) {
    // Readings of 3 and 4 pool to sqrt(12.5), about 3.54.
    auto pool = [](double x, double y) { return std::sqrt(0.5 * (x * x + y * y)); };
    StillNoise out;
    out.read = a.read && b.read;
    out.level = out.read ? pool(a.level, b.level) : 0.0;
    out.bounded = a.bounded && b.bounded;
    out.bound = out.bounded ? pool(a.bound, b.bound) : 0.0;
    // The lower spread is kept, so one field with wide spread marks the pair.
    out.spread = std::min(a.spread, b.spread);
    out.repeated = a.repeated && b.repeated;
    return out;
}

double StillLevel(const StillNoise& still) {
    return still.read ? still.level : still.bounded ? still.bound : -1.0;
}

BandNoise HoldToStill(const BandNoise& estimate, const StillNoise& still) {
    const double level = StillLevel(still);
    // A still level equal to the estimate also leaves the estimate unchanged.
    if (level < 0.0 || !(level < estimate.level)) return estimate;
    // The estimate's shape over the bands came from the same texture that
    // raised its level: the held level is taken as the same at every band.
    BandNoise held = BandNoise::White(level);
    // An estimate of 6 held to a still level of 3 gets texture 2. SettingsForNoise then fades its
    // thresholds to 1 - 0.3 = 0.7 of themselves.
    held.texture = level > 0.0 ? estimate.level / level : 1.0;
    return held;
}

}  // namespace skarvel::video
