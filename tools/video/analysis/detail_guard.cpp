#include "tools/video/analysis/detail_guard.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/video/io/frame.h"

namespace skarvel::video {

RemovedDetail MeasureRemoved(const PlaneView& before, const PlaneView& after,
                             const PlaneView& luma) {
    RemovedDetail out;
    const int width = before.width, height = before.height;
    if (width < 2 || height < 2) return out;
    const int across = luma.width > width ? 2 : 1;
    const int down = luma.height > height ? 2 : 1;
    auto at = [](const PlaneView& p, int x, int y) {
        return double(LoadSample(p.data, size_t(y) * p.rowPitch + size_t(x), p.bytesPerSample));
    };
    auto removed = [&](int x, int y) { return at(before, x, y) - at(after, x, y); };
    // The luma at a chroma sample: the mean of the luma samples it covers
    // (those inside the plane), less noisy than any one of them.
    auto lumaAt = [&](int x, int y) {
        double sum = 0.0;
        int count = 0;
        for (int dy = 0; dy < down; ++dy) {
            for (int dx = 0; dx < across; ++dx) {
                const int lx = across * x + dx, ly = down * y + dy;
                if (lx >= luma.width || ly >= luma.height) continue;
                sum += at(luma, lx, ly);
                ++count;
            }
        }
        return count ? sum / count : 0.0;
    };
    // The size of each sample's step to its right and lower neighbours, in
    // what was taken out and in the luma; their correlation over the plane.
    // Two rows of each are kept, the current and the next.
    thread_local std::vector<double> r0, r1, l0, l1;  // kept, as the guard's scratch
    for (std::vector<double>* v : {&r0, &r1, &l0, &l1}) v->resize(static_cast<size_t>(width));
    auto fill = [&](int y, std::vector<double>& r, std::vector<double>& l) {
        for (int x = 0; x < width; ++x) {
            r[size_t(x)] = removed(x, y);
            l[size_t(x)] = lumaAt(x, y);
        }
    };
    fill(0, r0, l0);
    double sr = 0, sl = 0, srr = 0, sll = 0, srl = 0, energy = 0;
    long n = 0;
    for (int y = 0; y + 1 < height; ++y) {
        fill(y + 1, r1, l1);
        for (size_t x = 0; x + 1 < size_t(width); ++x) {
            const double stepR = std::fabs(r0[x + 1] - r0[x]) + std::fabs(r1[x] - r0[x]);
            const double stepL = std::fabs(l0[x + 1] - l0[x]) + std::fabs(l1[x] - l0[x]);
            sr += stepR;
            sl += stepL;
            srr += stepR * stepR;
            sll += stepL * stepL;
            srl += stepR * stepL;
            energy += r0[x] * r0[x];
            ++n;
        }
        std::swap(r0, r1);
        std::swap(l0, l1);
    }
    const double unit = std::ldexp(1.0, before.bits - 8);
    out.samples = n;
    out.rms = std::sqrt(energy / double(n)) / unit;
    const double varR = srr - sr * sr / double(n), varL = sll - sl * sl / double(n);
    if (varR > 0 && varL > 0) out.followsLuma = (srl - sr * sl / double(n)) / std::sqrt(varR * varL);
    return out;
}

RemovedDetail PoolRemoved(const RemovedDetail& a, const RemovedDetail& b) {
    RemovedDetail out;
    out.samples = a.samples + b.samples;
    if (out.samples == 0) return out;
    const double wa = double(a.samples) / double(out.samples), wb = 1.0 - wa;
    out.rms = std::sqrt(wa * a.rms * a.rms + wb * b.rms * b.rms);
    out.followsLuma = wa * a.followsLuma + wb * b.followsLuma;
    return out;
}

bool TookColourDetail(const RemovedDetail& removed, double level) {
    if (removed.samples == 0 || removed.rms <= 0.0) return false;
    return removed.followsLuma > kFollowsLumaLimit || removed.rms > kStrongerThanNoise * level;
}

}  // namespace skarvel::video
