#include "tools/video/motion/time_blend.h"

#include <algorithm>
#include <cmath>

#include "tools/video/io/frame.h"

namespace skarvel::video {

namespace {

// Four taps a phase, in 64ths, for each eighth of a sample: a cubic that
// keeps more of the detail than a straight line between two samples would.
constexpr int kTaps[8][4] = {{0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2},
                             {-6, 46, 28, -4}, {-4, 36, 36, -4}, {-4, 28, 46, -6},
                             {-2, 16, 54, -4}, {-2, 10, 58, -2}};

// Where the weight starts to fall, and how fast, in differences measured
// against twice the noise variance (1: as much as noise alone leaves).
constexpr double kMatchedUpTo = 1.0;
constexpr double kFallPerExcess = 1.0;
// Blocks of rows run in pieces of this many, each with buffers of its own.
constexpr int kRowsAPiece = 8;

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

struct Geometry {
    int across, down;  // blocks
    int size, half;    // chroma samples a block spans, and between blocks
    int width, height;
    int Start(int b) const { return b * half - half / 2; }
};

// The squared-sine window over a block's span: two half-overlapping windows add up to one.
std::vector<float> Window(int size) {
    std::vector<float> w(size_t(size) * 1);
    const double pi = std::acos(-1.0);
    for (int k = 0; k < size; ++k) {
        const double s = std::sin(pi * (k + 0.5) / size);
        w[k] = static_cast<float>(s * s);
    }
    return w;
}

float Sample(const ChromaView& v, int bytes, int x, int y) {
    return static_cast<float>(LoadSample(v.data + y * v.pitch, size_t(x), bytes));
}

// The neighbour's chroma over the clipped span [x0, x1) x [y0, y1), moved by
// (ex, ey) eighths of a sample; samples beyond the picture repeat its edge.
template <int kBytes>
void MoveSpan(const ChromaView& v, int x0, int x1, int y0, int y1, int ex, int ey, float* out,
              std::vector<int>* scratch) {
    const int ix = ex >> 3, iy = ey >> 3;
    const int* tx = kTaps[ex & 7];
    const int* ty = kTaps[ey & 7];
    const int w = x1 - x0, h = y1 - y0;
    std::vector<int>& across = *scratch;
    across.resize(size_t(w) * (h + 3));
    // Inside the picture the four taps read straight from the row.
    const bool inside = x0 + ix - 1 >= 0 && x1 + ix + 2 <= v.width;
    for (int r = 0; r < h + 3; ++r) {
        const int y = Clamp(y0 + iy + r - 1, 0, v.height - 1);
        const uint8_t* row = v.data + y * v.pitch;
        int* o = across.data() + size_t(r) * w;
        if (inside) {
            for (int k = 0; k < w; ++k) {
                const int x = x0 + ix + k - 1;
                o[k] = tx[0] * int(LoadSample(row, size_t(x), kBytes)) +
                       tx[1] * int(LoadSample(row, size_t(x + 1), kBytes)) +
                       tx[2] * int(LoadSample(row, size_t(x + 2), kBytes)) +
                       tx[3] * int(LoadSample(row, size_t(x + 3), kBytes));
            }
            continue;
        }
        for (int k = 0; k < w; ++k) {
            const int x = x0 + ix + k;
            int sum = 0;
            for (int t = 0; t < 4; ++t) {
                sum +=
                    tx[t] * int(LoadSample(row, size_t(Clamp(x + t - 1, 0, v.width - 1)), kBytes));
            }
            o[k] = sum;
        }
    }
    for (int r = 0; r < h; ++r) {
        const int* a = across.data() + size_t(r) * w;
        float* o = out + size_t(r) * w;
        for (int k = 0; k < w; ++k) {
            const int sum =
                ty[0] * a[k] + ty[1] * a[k + w] + ty[2] * a[k + 2 * w] + ty[3] * a[k + 3 * w];
            o[k] = static_cast<float>(sum) * (1.0f / 4096.0f);
        }
    }
}

void Move(const ChromaView& v, int bytes, int x0, int x1, int y0, int y1, int ex, int ey,
          float* out, std::vector<int>* scratch) {
    if (bytes == 1) {
        MoveSpan<1>(v, x0, x1, y0, y1, ex, ey, out, scratch);
    } else {
        MoveSpan<2>(v, x0, x1, y0, y1, ex, ey, out, scratch);
    }
}

}  // namespace

BlendOutcome BlendInTime(const BlendPicture& input, const BlendPicture& output,
                         const std::vector<Neighbour>& neighbours, const std::vector<bool>& nearest,
                         const BlendSettings& settings, const RowRunner& run) {
    BlendOutcome outcome;
    int plane0 = input.planes[0].data ? 0 : 1;
    const ChromaView& any = input.planes[plane0];
    if (!any.data || neighbours.empty()) return outcome;
    const MotionField& grid = *neighbours.front().field;
    Geometry g{
        grid.across, grid.down, kMatchBlock >> settings.shiftX, kBlockStep >> settings.shiftX,
        any.width,   any.height};
    const int sizeY = kMatchBlock >> settings.shiftY, halfY = kBlockStep >> settings.shiftY;
    auto startY = [halfY](int b) { return b * halfY - halfY / 2; };
    const std::vector<float> windowX = Window(g.size), windowY = Window(sizeY);
    const int bytes = settings.bits > 8 ? 2 : 1;
    const double toEight = std::ldexp(1.0, 8 - settings.bits);
    const int largest = (1 << settings.bits) - 1;
    const bool blending = settings.noiseVariance > 0;
    const size_t n = neighbours.size();
    int nearCount = 0;
    std::vector<int> nearIndex(n, -1);
    for (size_t i = 0; i < n; ++i) {
        if (nearest[i]) nearIndex[i] = nearCount++;
    }
    const size_t blocks = size_t(g.across) * g.down;
    outcome.nearDifferences.assign(size_t(nearCount) * blocks, -1.0);
    std::vector<double> rowRemaining(g.down, 0.0);
    std::vector<int64_t> rowPairs(g.down, 0), rowMatched(g.down, 0);

    run(g.down, [&](int first, int end) {
        std::vector<float> acc[2], norm, own[2], moved, weights;
        std::vector<int> scratch;
        for (int pieceFirst = first; pieceFirst < end; pieceFirst += kRowsAPiece) {
            const int pieceEnd = std::min(end, pieceFirst + kRowsAPiece);
            // Rows this piece writes: those its block rows own (each row
            // belongs to the lower of the two block rows over it); the block
            // row above adds its share first, as it would in one piece.
            const int top = pieceFirst == 0 ? 0 : std::max(0, startY(pieceFirst));
            const int bottom = pieceEnd == g.down ? g.height : std::min(g.height, startY(pieceEnd));
            if (bottom <= top) continue;
            const int bufferTop = std::max(0, startY(pieceFirst - 1));
            const int bufferRows = g.height - bufferTop;
            const int rows = std::min(bufferRows, startY(pieceEnd - 1) + sizeY - bufferTop);
            if (blending) {
                for (auto& a : acc) a.assign(size_t(rows) * g.width, 0.0f);
                norm.assign(size_t(rows) * g.width, 0.0f);
            }
            for (int by = std::max(0, pieceFirst - 1); by < pieceEnd; ++by) {
                const bool counted = by >= pieceFirst;  // the row above only lends its share
                const int y0 = std::max(0, startY(by)), y1 = std::min(g.height, startY(by) + sizeY);
                if (y1 <= y0) continue;
                for (int bx = 0; bx < g.across; ++bx) {
                    const int x0 = std::max(0, g.Start(bx)),
                              x1 = std::min(g.width, g.Start(bx) + g.size);
                    if (x1 <= x0) continue;
                    const int w = x1 - x0, h = y1 - y0, area = w * h;
                    for (int p = 0; p < 2; ++p) {
                        if (!input.planes[p].data) continue;
                        own[p].resize(size_t(area));
                        for (int r = 0; r < h; ++r) {
                            for (int k = 0; k < w; ++k) {
                                own[p][size_t(r) * w + k] =
                                    Sample(input.planes[p], bytes, x0 + k, y0 + r);
                            }
                        }
                    }
                    moved.resize(size_t(area) * 2 * n);
                    weights.assign(n, 0.0f);
                    double sumW = 1.0, sumW2 = 1.0;
                    for (size_t i = 0; i < n; ++i) {
                        const MotionVector& v = neighbours[i].field->At(bx, by);
                        const int ex = (2 * v.x) >> settings.shiftX,
                                  ey = (2 * v.y) >> settings.shiftY;
                        double diff = 0;
                        int counted_samples = 0;
                        for (int p = 0; p < 2; ++p) {
                            if (!input.planes[p].data) continue;
                            float* m = moved.data() + (i * 2 + p) * area;
                            Move(neighbours[i].picture.planes[p], bytes, x0, x1, y0, y1, ex, ey, m,
                                 &scratch);
                            for (int s = 0; s < area; ++s) {
                                const double d = (m[s] - own[p][s]) * toEight;
                                diff += d * d;
                            }
                            counted_samples += area;
                        }
                        diff /= counted_samples;
                        if (counted && nearIndex[i] >= 0) {
                            outcome.nearDifferences[size_t(nearIndex[i]) * blocks +
                                                    size_t(by) * g.across + bx] = diff;
                        }
                        if (!blending) continue;
                        const double z = diff / (2.0 * settings.noiseVariance);
                        const double weight =
                            std::exp(-std::max(0.0, z - kMatchedUpTo) * kFallPerExcess);
                        weights[i] = static_cast<float>(weight);
                        sumW += weights[i];
                        sumW2 += double(weights[i]) * weights[i];
                        if (counted) {
                            ++rowPairs[by];
                            if (weight >= 0.5) ++rowMatched[by];
                        }
                    }
                    if (!blending) continue;
                    if (counted) rowRemaining[by] += sumW2 / (sumW * sumW);
                    const float total = static_cast<float>(sumW);
                    for (int r = 0; r < h; ++r) {
                        const int ky = y0 + r - startY(by);
                        float* normRow = norm.data() + size_t(y0 + r - bufferTop) * g.width;
                        for (int k = 0; k < w; ++k) {
                            const float win = windowY[ky] * windowX[x0 + k - g.Start(bx)];
                            normRow[x0 + k] += win * total;
                        }
                        for (int p = 0; p < 2; ++p) {
                            if (!input.planes[p].data) continue;
                            float* accRow = acc[p].data() + size_t(y0 + r - bufferTop) * g.width;
                            for (int k = 0; k < w; ++k) {
                                const size_t s = size_t(r) * w + k;
                                float sum = own[p][s];
                                for (size_t i = 0; i < n; ++i) {
                                    sum += weights[i] * moved[(i * 2 + p) * area + s];
                                }
                                const float win = windowY[ky] * windowX[x0 + k - g.Start(bx)];
                                accRow[x0 + k] += win * sum;
                            }
                        }
                    }
                }
            }
            if (!blending) continue;
            for (int y = top; y < bottom; ++y) {
                const float* normRow = norm.data() + size_t(y - bufferTop) * g.width;
                for (int p = 0; p < 2; ++p) {
                    if (!input.planes[p].data) continue;
                    const float* accRow = acc[p].data() + size_t(y - bufferTop) * g.width;
                    uint8_t* out = output.planes[p].data + y * output.planes[p].pitch;
                    for (int x = 0; x < g.width; ++x) {
                        const int value = static_cast<int>(std::lround(accRow[x] / normRow[x]));
                        StoreSample(out, size_t(x), bytes, uint32_t(Clamp(value, 0, largest)));
                    }
                }
            }
        }
    });
    if (blending) {
        double remaining = 0;
        for (int by = 0; by < g.down; ++by) {
            remaining += rowRemaining[by];
            outcome.pairs += rowPairs[by];
            outcome.matched += rowMatched[by];
        }
        outcome.remaining = remaining / double(blocks);
    }
    return outcome;
}

}  // namespace skarvel::video
