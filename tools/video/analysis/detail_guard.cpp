#include "tools/video/analysis/detail_guard.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "tools/video/io/frame.h"

namespace skarvel::video {

namespace {

template <int Bytes>
int32_t Sample(const uint8_t* row, int x) {
    const uint8_t* at = row + size_t(x) * Bytes;
    return Bytes == 1 ? at[0] : int32_t(at[0]) | int32_t(at[1]) << 8;
}
const uint8_t* RowOf(const PlaneView& p, int y) {
    return p.data + size_t(y) * p.rowPitch * size_t(p.bytesPerSample);
}

// Row y as integers: what was taken out, and the luma beside each sample (the
// sum of the Across x Down luma samples it covers, those past the luma's edge
// repeating its last: a sum rather than a mean changes no correlation).
template <int Bytes, int Across, int Down>
void LoadRow(const PlaneView& before, const PlaneView& after, const PlaneView& luma, int y,
             int32_t* removed, int32_t* lumaSums) {
    const uint8_t* b = RowOf(before, y);
    const uint8_t* a = RowOf(after, y);
    const uint8_t* l0 = RowOf(luma, std::min(Down * y, luma.height - 1));
    const uint8_t* l1 = RowOf(luma, std::min(Down * y + Down - 1, luma.height - 1));
    const int last = luma.width - 1;
    for (int x = 0; x < before.width; ++x) {
        removed[x] = Sample<Bytes>(b, x) - Sample<Bytes>(a, x);
        const int x0 = std::min(Across * x, last), x1 = std::min(Across * x + Across - 1, last);
        int32_t sum = Sample<Bytes>(l0, x0);
        if (Across == 2) sum += Sample<Bytes>(l0, x1);
        if (Down == 2) {
            sum += Sample<Bytes>(l1, x0);
            if (Across == 2) sum += Sample<Bytes>(l1, x1);
        }
        lumaSums[x] = sum;
    }
}

// The size of each sample's step to its right and lower neighbours, in what
// was taken out and in the luma, and their correlation, over every eighth
// row (the figure settles long before); integers throughout, which even
// 16-bit samples at 4096x4096 keep within 64 bits.
template <int Bytes, int Across, int Down>
RemovedDetail Measure(const PlaneView& before, const PlaneView& after, const PlaneView& luma) {
    RemovedDetail out;
    const int width = before.width, height = before.height;
    thread_local std::vector<int32_t> r0, r1, l0, l1;  // kept, as the guard's scratch
    for (std::vector<int32_t>* v : {&r0, &r1, &l0, &l1}) v->resize(size_t(width));
    int64_t sr = 0, sl = 0, srr = 0, sll = 0, srl = 0, energy = 0, n = 0;
    for (int y = 0; y + 1 < height; y += 8) {
        LoadRow<Bytes, Across, Down>(before, after, luma, y, r0.data(), l0.data());
        LoadRow<Bytes, Across, Down>(before, after, luma, y + 1, r1.data(), l1.data());
        for (size_t x = 0; x + 1 < size_t(width); ++x) {
            const int64_t stepR = std::abs(r0[x + 1] - r0[x]) + std::abs(r1[x] - r0[x]);
            const int64_t stepL = std::abs(l0[x + 1] - l0[x]) + std::abs(l1[x] - l0[x]);
            sr += stepR;
            sl += stepL;
            srr += stepR * stepR;
            sll += stepL * stepL;
            srl += stepR * stepL;
            energy += int64_t(r0[x]) * r0[x] + int64_t(r1[x]) * r1[x];
        }
        n += width - 1;
    }
    if (n == 0) return out;
    const double count = double(n);
    const double unit = std::ldexp(1.0, before.bits - 8);
    out.samples = long(n);
    out.rms = std::sqrt(double(energy) / (2.0 * count)) / unit;
    const double varR = double(srr) - double(sr) * double(sr) / count;
    const double varL = double(sll) - double(sl) * double(sl) / count;
    if (varR > 0 && varL > 0) {
        out.followsLuma = (double(srl) - double(sr) * double(sl) / count) / std::sqrt(varR * varL);
    }
    return out;
}

template <int Bytes>
RemovedDetail MeasureAt(const PlaneView& before, const PlaneView& after, const PlaneView& luma) {
    const bool across = luma.width > before.width, down = luma.height > before.height;
    if (across && down) return Measure<Bytes, 2, 2>(before, after, luma);
    if (across) return Measure<Bytes, 2, 1>(before, after, luma);
    if (down) return Measure<Bytes, 1, 2>(before, after, luma);
    return Measure<Bytes, 1, 1>(before, after, luma);
}

}  // namespace

RemovedDetail MeasureRemoved(const PlaneView& before, const PlaneView& after,
                             const PlaneView& luma) {
    if (before.width < 2 || before.height < 2) return RemovedDetail();
    return before.bytesPerSample == 1 ? MeasureAt<1>(before, after, luma)
                                      : MeasureAt<2>(before, after, luma);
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
