#include "tools/video/motion/time_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kernels/float_vectors.h"
#include "tools/video/io/frame.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace skarvel::video {

namespace {

// The share of white noise's variance the taps of a phase keep.
double TapsPower(int eighths) {
    double sum = 0;
    for (int t : kEighthTaps[eighths & 7]) sum += double(t) * t;
    return sum / (64.0 * 64.0);
}

// Where the weight starts to fall, and how fast, in differences measured
// against twice the noise variance (1: as much as noise alone leaves). The
// fall is gentle: through an encoder the blocks' differences spread far
// more than noise's (blocks copied from a reference differ by little, the
// rest by all their noise), and a steep fall kept matched blocks apart.
constexpr double kMatchedUpTo = 1.0;
constexpr double kFallPerExcess = 0.5;
// Blocks of rows run in pieces of this many, each with buffers of its own.
constexpr int kRowsAPiece = 8;

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// How far a block's window reaches into its neighbours', each side: a
// quarter of the step between blocks where that leaves whole vectors of
// four, else half (the windows then overlap by half).
int Margin(int step) {
    return step >= 8 ? step / 4 : step / 2;
}

struct Geometry {
    int across, down;  // blocks
    int step, margin;  // chroma samples between blocks, and a window's reach beyond
    int width, height;
    int Size() const { return step + 2 * margin; }
    int Start(int b) const { return b * step - margin; }
};

// A block's window over its span: flat in the middle, a squared sine up and
// down over the margins, so that neighbouring windows add up to one and no
// block edge shows.
std::vector<float> Window(int step, int margin) {
    const int size = step + 2 * margin;
    std::vector<float> w(size_t(size), 1.0f);
    const double pi = std::acos(-1.0);
    for (int k = 0; k < 2 * margin; ++k) {
        const double s = std::sin(pi * (k + 0.5) / (4 * margin));
        w[k] = w[size - 1 - k] = static_cast<float>(s * s);
    }
    return w;
}

// count bytes from src to dst, as a few fixed-size copies the compiler makes
// loads and stores of: a block's rows are a few dozen bytes, which a call to
// the library's copy costs more than it moves. The last piece overlaps the
// one before rather than read beyond src's end.
inline void CopyShort(uint8_t* dst, const uint8_t* src, size_t count) {
    if (count >= 16) {
        size_t k = 0;
        for (; k + 16 < count; k += 16) std::memcpy(dst + k, src + k, 16);
        std::memcpy(dst + count - 16, src + count - 16, 16);
        return;
    }
    if (count >= 4) {
        size_t k = 0;
        for (; k + 4 < count; k += 4) std::memcpy(dst + k, src + k, 4);
        std::memcpy(dst + count - 4, src + count - 4, 4);
        return;
    }
    for (size_t k = 0; k < count; ++k) dst[k] = src[k];
}

// The w x h block (w a multiple of 4) at (x0, y0) of a plane, as it lies
// moved by (ex, ey) eighths of a sample, through the chosen form. Where the
// taps reach beyond the picture, they read a copy of the region with the
// picture's edge repeated. scratch: ChromaMoveScratch(w, h) floats; region:
// (h + 3) * (w + 4) samples.
void MoveBlock(const ChromaMoveSet& moves, int bytes, const ChromaView& v, int x0, int y0, int w,
               int h, int ex, int ey, float* out, float* scratch, std::vector<uint8_t>* region) {
    const int left = x0 + (ex >> 3) - 1, top = y0 + (ey >> 3) - 1;
    const int columns = w + 4, rows = h + 3;
    const uint8_t* src;
    ptrdiff_t pitch = v.pitch;
    if (left >= 0 && top >= 0 && left + columns <= v.width && top + rows <= v.height) {
        src = v.data + top * v.pitch + ptrdiff_t(left) * bytes;
    } else {
        region->resize(size_t(rows) * columns * bytes);
        for (int r = 0; r < rows; ++r) {
            const uint8_t* line = v.data + Clamp(top + r, 0, v.height - 1) * v.pitch;
            uint8_t* o = region->data() + size_t(r) * columns * bytes;
            // The part inside as it is, the edge sample repeated either side.
            const int inFirst = Clamp(-left, 0, columns), inEnd = Clamp(v.width - left, 0, columns);
            if (inEnd > inFirst) {
                CopyShort(o + size_t(inFirst) * bytes, line + ptrdiff_t(left + inFirst) * bytes,
                          size_t(inEnd - inFirst) * bytes);
            }
            auto repeat = [&](int k) {
                const size_t from = size_t(Clamp(left + k, 0, v.width - 1)) * bytes;
                o[size_t(k) * bytes] = line[from];
                if (bytes == 2) o[size_t(k) * 2 + 1] = line[from + 1];
            };
            for (int k = 0; k < inFirst; ++k) repeat(k);
            for (int k = std::max(inEnd, inFirst); k < columns; ++k) repeat(k);
        }
        src = region->data();
        pitch = ptrdiff_t(columns) * bytes;
    }
    (bytes == 1 ? moves.bytes : moves.words)(src, pitch, w, h, ex & 7, ey & 7, out, scratch);
}

using Bytes4 = uint8_t __attribute__((vector_size(4)));
using Words4 = uint16_t __attribute__((vector_size(8)));

// The low byte and the low word of each lane (values already within them):
// on x86 by SSE2's saturating packs, which the compilers do not make of a
// conversion between vectors; elsewhere lane by lane.
inline Bytes4 LowBytes(Ints4 v) {
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(__m128i(v), __m128i(v));
    const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    Bytes4 out;
    std::memcpy(&out, &bytes, sizeof out);
    return out;
#else
    return __builtin_convertvector(v, Bytes4);
#endif
}

inline Words4 LowWords(Ints4 v) {
#if defined(__SSE2__)
    // packs saturates to signed words: the values shifted down by 2^15 fit.
    const __m128i half = _mm_set1_epi32(32768);
    const __m128i shifted = _mm_sub_epi32(__m128i(v), half);
    const __m128i words =
        _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(int16_t(-32768)));
    Words4 out;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(&out), words);
    return out;
#else
    return __builtin_convertvector(v, Words4);
#endif
}

// Four samples of two bytes, little-endian whatever the machine's order.
inline void StoreWords(uint8_t* p, Words4 samples) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(p, &samples, sizeof samples);
    return;
#endif
    for (int k = 0; k < 4; ++k) {
        p[2 * k] = static_cast<uint8_t>(samples[k]);
        p[2 * k + 1] = static_cast<uint8_t>(samples[k] >> 8);
    }
}

// row[at + k] += from[k] for k in [begin, end), four at a time where it can
// (at + begin >= 0: a block may start before the row, its part inside added).
inline void AddRow(float* row, int at, const float* from, int begin, int end) {
    float* to = row + (at + begin);
    from += begin;
    const int count = end - begin;
    int k = 0;
    for (; k + 4 <= count; k += 4) Store4(to + k, Load4(to + k) + Load4(from + k));
    for (; k < count; ++k) to[k] += from[k];
}

// A block of the wide grid is weighed in parts, halves each way where a
// half keeps whole vectors of four (else whole that way), each part as a
// block of the narrow grid would be: where a small moving object covers part
// of the block, the rest still averages. Parts are weighed apart only where
// the whole block's weight starts to fall: below it a part covered by
// something else would lose little weight anyway. From 1.5 on it took a
// twentieth less time, but through a camera without an optical low-pass,
// whose false colour changes from frame to frame, a frame then ended 0.31 dB
// below its input.
constexpr double kPartsAbove = kMatchedUpTo;

BlockParts PartsOf(bool wide, int w, int h) {
    const int across = wide && (w / 2) % 4 == 0 ? 2 : 1, down = wide && h % 2 == 0 ? 2 : 1;
    return {across * down, across, w / across, h / down};
}

}  // namespace

BlendOutcome BlendInTime(const BlendPicture& input, const BlendPicture& output,
                         const std::vector<Neighbour>& neighbours, const std::vector<bool>& nearest,
                         const BlendSettings& settings, const RowRunner& run,
                         const BlendPicture* fine) {
    BlendOutcome outcome;
    int plane0 = input.planes[0].data ? 0 : 1;
    const ChromaView& any = input.planes[plane0];
    if (!any.data || neighbours.empty()) return outcome;
    const MotionField& grid = *neighbours.front().field;
    // The blocks of the grid the vectors were found on, in chroma samples.
    const int step = grid.step << grid.level;
    const bool wide = grid.step == kWideBlockStep;
    const int stepX = step >> settings.shiftX, stepY = step >> settings.shiftY;
    Geometry g{grid.across, grid.down, stepX, Margin(stepX), any.width, any.height};
    const Geometry down{grid.across, grid.down, stepY, Margin(stepY), any.width, any.height};
    const int sizeY = down.Size();
    auto startY = [&down](int b) { return down.Start(b); };
    const std::vector<float> windowX = Window(g.step, g.margin),
                             windowY = Window(down.step, down.margin);
    const int bytes = settings.bits > 8 ? 2 : 1;
    const double toEight = std::ldexp(1.0, 8 - settings.bits);
    const float toSixteen = static_cast<float>(std::ldexp(1.0, 16 - settings.bits));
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
    for (auto& plane : outcome.nearPlaneNoise) plane.assign(size_t(nearCount) * blocks, -1.0);
    std::vector<double> rowRemaining(g.down, 0.0);
    std::vector<int64_t> rowPairs(g.down, 0), rowMatched(g.down, 0);

    // The runner hands out whole pieces: each piece works the block row above
    // it once more, so pieces cut finer would cost more.
    const int pieces = (g.down + kRowsAPiece - 1) / kRowsAPiece;
    BlendBuffers ownBuffers;
    BlendBuffers& buffers = settings.buffers ? *settings.buffers : ownBuffers;
    run(pieces, [&](int firstPiece, int endPiece) {
        BlendBuffers::Lease lease(buffers);
        // References, not a structured binding: lambdas below use them, which
        // C++17 allows only of variables.
        BlendBuffers::Set& set = lease.Get();
        auto& acc = set.acc;
        auto& own = set.own;
        std::vector<float>& norm = set.norm;
        std::vector<float>& moved = set.moved;
        std::vector<float>& weights = set.weights;
        std::vector<float>& rowSum = set.rowSum;
        std::vector<float>& scratch = set.scratch;
        std::vector<uint8_t>& region = set.region;
        rowSum.resize(size_t(g.Size()) * 3);
        scratch.resize(ChromaMoveScratch(g.Size(), sizeY));
        for (int piece = firstPiece; piece < endPiece; ++piece) {
            const int pieceFirst = piece * kRowsAPiece;
            const int pieceEnd = std::min(g.down, pieceFirst + kRowsAPiece);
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
                              x1 = std::min(g.width, g.Start(bx) + g.Size());
                    if (x1 <= x0) continue;
                    // The whole block, its edge repeated beyond the picture, is
                    // moved and compared; only its part inside is added in.
                    const int bx0 = g.Start(bx), by0 = startY(by);
                    const int w = g.Size(), h = sizeY, area = w * h;
                    for (int p = 0; p < 2; ++p) {
                        if (!input.planes[p].data) continue;
                        own[p].resize(size_t(area));
                        MoveBlock(settings.moves, bytes, input.planes[p], bx0, by0, w, h, 0, 0,
                                  own[p].data(), scratch.data(), &region);
                    }
                    moved.resize(size_t(area) * 2 * n);
                    weights.assign(n * kMostBlockParts, 0.0f);
                    double sumW[kMostBlockParts], sumW2[kMostBlockParts];
                    std::fill_n(sumW, kMostBlockParts, 1.0);
                    std::fill_n(sumW2, kMostBlockParts, 1.0);
                    const BlockParts part = PartsOf(wide, w, h);
                    for (size_t i = 0; i < n; ++i) {
                        const MotionVector& v = neighbours[i].field->At(bx, by);
                        const int ex = (2 * v.x) >> settings.shiftX,
                                  ey = (2 * v.y) >> settings.shiftY;
                        double diff = 0, planeDiff[2] = {0, 0};
                        int samples = 0;
                        for (int p = 0; p < 2; ++p) {
                            if (!input.planes[p].data) continue;
                            float* m = moved.data() + (i * 2 + p) * area;
                            MoveBlock(settings.moves, bytes, neighbours[i].picture.planes[p], bx0,
                                      by0, w, h, ex, ey, m, scratch.data(), &region);
                            planeDiff[p] = settings.moves.squaredDifference(m, own[p].data(), area);
                            diff += planeDiff[p];
                            samples += area;
                        }
                        diff *= toEight * toEight / samples;
                        if (counted && nearIndex[i] >= 0) {
                            const size_t at =
                                size_t(nearIndex[i]) * blocks + size_t(by) * g.across + bx;
                            outcome.nearDifferences[at] = diff;
                            // The moved frame's noise is smoothed by the taps:
                            // what is left of its variance, each way.
                            const double kept = TapsPower(ex) * TapsPower(ey);
                            for (int p = 0; p < 2; ++p) {
                                if (!input.planes[p].data) continue;
                                outcome.nearPlaneNoise[p][at] =
                                    planeDiff[p] * toEight * toEight / area / (1.0 + kept);
                            }
                        }
                        if (!blending) continue;
                        // A block that matches about as noise alone would is
                        // weighed whole; else each part on its own.
                        const bool inParts =
                            part.count > 1 && diff / (2.0 * settings.noiseVariance) > kPartsAbove;
                        double partDiff[kMostBlockParts] = {diff};
                        if (inParts) {
                            std::fill_n(partDiff, kMostBlockParts, 0.0);
                            for (int p = 0; p < 2; ++p) {
                                if (!input.planes[p].data) continue;
                                settings.moves.partDifferences(part,
                                                               moved.data() + (i * 2 + p) * area,
                                                               own[p].data(), w, partDiff);
                            }
                            for (int q = 0; q < part.count; ++q) {
                                partDiff[q] *= toEight * toEight / (samples / part.count);
                            }
                        }
                        double weightSum = 0, weight = 0;
                        for (int q = 0; q < part.count; ++q) {
                            if (q == 0 || inParts) {
                                const double z = partDiff[q] / (2.0 * settings.noiseVariance);
                                weight =
                                    std::exp(-std::max(0.0, z - kMatchedUpTo) * kFallPerExcess);
                            }
                            float& wq = weights[i * kMostBlockParts + size_t(q)];
                            wq = static_cast<float>(weight);
                            sumW[q] += wq;
                            sumW2[q] += double(wq) * wq;
                            weightSum += weight;
                        }
                        if (counted) {
                            ++rowPairs[by];
                            if (weightSum >= 0.5 * part.count) ++rowMatched[by];
                        }
                    }
                    if (!blending) continue;
                    if (counted) {
                        double left = 0;
                        for (int q = 0; q < part.count; ++q) {
                            left += sumW2[q] / (sumW[q] * sumW[q]);
                        }
                        rowRemaining[by] += left / part.count;
                    }
                    Float4 totals[kMostBlockParts];
                    for (int q = 0; q < part.count; ++q) {
                        totals[q] = Float4{} + static_cast<float>(sumW[q]);
                    }
                    // The frames' weighted sum over the block, in place of
                    // the block's own samples (each sample adds them in the
                    // frames' order).
                    for (int p = 0; p < 2; ++p) {
                        if (!input.planes[p].data) continue;
                        settings.moves.addWeighted(part, own[p].data(), moved.data() + p * area,
                                                   2 * ptrdiff_t(area), weights.data(), int(n), w,
                                                   h);
                    }
                    auto totalAt = [&](int r, int k) {
                        return totals[(r >= part.height ? part.across : 0) +
                                      (k >= part.width ? 1 : 0)];
                    };
                    auto weighed = [&](int p, int r, int k) {
                        return Load4(own[p].data() + size_t(r) * w + k);
                    };
                    // Each row of it windowed and added in where it lies
                    // inside the picture.
                    const bool inside = x0 == bx0 && x1 == bx0 + w;
                    for (int r = y0 - by0; r < y1 - by0; ++r) {
                        const Float4 winY = Float4{} + windowY[r];
                        const size_t rowStart = size_t(by0 + r - bufferTop) * g.width;
                        if (inside) {
                            const size_t line = rowStart + size_t(bx0);  // bx0 >= 0 here
                            for (int k = 0; k < w; k += 4) {
                                const Float4 window = winY * Load4(windowX.data() + k);
                                Store4(norm.data() + line + k,
                                       Load4(norm.data() + line + k) + window * totalAt(r, k));
                                for (int p = 0; p < 2; ++p) {
                                    if (!input.planes[p].data) continue;
                                    float* to = acc[p].data() + line + k;
                                    Store4(to, Load4(to) + window * weighed(p, r, k));
                                }
                            }
                            continue;
                        }
                        for (int p = 0; p < 2; ++p) {
                            if (!input.planes[p].data) continue;
                            float* sum = rowSum.data() + p * w;
                            for (int k = 0; k < w; k += 4) {
                                Store4(sum + k,
                                       winY * Load4(windowX.data() + k) * weighed(p, r, k));
                            }
                        }
                        float* winRow = rowSum.data() + 2 * w;
                        for (int k = 0; k < w; k += 4) {
                            Store4(winRow + k, winY * Load4(windowX.data() + k) * totalAt(r, k));
                        }
                        AddRow(norm.data() + rowStart, bx0, winRow, x0 - bx0, x1 - bx0);
                        for (int p = 0; p < 2; ++p) {
                            if (input.planes[p].data)
                                AddRow(acc[p].data() + rowStart, bx0, rowSum.data() + p * w,
                                       x0 - bx0, x1 - bx0);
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
                    // Halves up; a value below zero is clamped to zero either way.
                    // The same means at 16 bits, where asked, for the filter.
                    uint8_t* words =
                        fine ? fine->planes[p].data + y * fine->planes[p].pitch : nullptr;
                    int x = 0;
                    const Ints4 zero{}, top = zero + largest, most = zero + 65535;
                    const Float4 scale = Float4{} + toSixteen;
                    for (; x + 4 <= g.width; x += 4) {
                        const Float4 mean = Load4(accRow + x) / Load4(normRow + x);
                        Ints4 values = __builtin_convertvector(mean + 0.5f, Ints4);
                        values = values < zero ? zero : values;
                        values = values > top ? top : values;
                        if (bytes == 1) {
                            const Bytes4 samples = LowBytes(values);
                            std::memcpy(out + x, &samples, sizeof samples);
                        } else {
                            StoreWords(out + size_t(x) * 2, LowWords(values));
                        }
                        if (!words) continue;
                        Ints4 finer = __builtin_convertvector(mean * scale + 0.5f, Ints4);
                        finer = finer < zero ? zero : finer;
                        finer = finer > most ? most : finer;
                        StoreWords(words + size_t(x) * 2, LowWords(finer));
                    }
                    for (; x < g.width; ++x) {
                        const float mean = accRow[x] / normRow[x];
                        const int value = static_cast<int>(mean + 0.5f);
                        StoreSample(out, size_t(x), bytes, uint32_t(Clamp(value, 0, largest)));
                        if (!words) continue;
                        const int finer = static_cast<int>(mean * toSixteen + 0.5f);
                        StoreSample(words, size_t(x), 2, uint32_t(Clamp(finer, 0, 65535)));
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
