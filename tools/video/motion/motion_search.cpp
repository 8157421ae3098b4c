#include "tools/video/motion/motion_search.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace skarvel::video {

namespace {

// The pull towards the vector the block started from, per sample of the
// level searched: on flat or noisy ground, where many places match alike,
// the vectors stay together instead of following the noise.
constexpr uint32_t kPullPerSample = 8;
// The coarsest level also looks at every place this far around no motion.
constexpr int kCoarseRadius = 4;

// Unlike std::clamp, defined when hi < lo (a picture narrower than a block).
int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// v / d to the nearest, halves away from zero.
int RoundedDiv(int v, int d) {
    return v >= 0 ? (v + d / 2) / d : -((-v + d / 2) / d);
}

bool Fits(const LumaView& v) {
    return v.width >= kMatchBlock + 1 && v.height >= kMatchBlock + 1;
}

// One level's search: its picture pair and the unit of its whole samples in
// quarter samples of the full size.
struct Level {
    const LumaView& from;
    const LumaView& to;
    int scale;  // 4 << level
};

struct Search {
    const BlockMatchSet& match;
    const Level& level;
    const uint8_t* block;  // the block in `from`
    int x0, y0;            // its place, clipped into the picture
    int startX, startY;    // the vector it started from, in level samples (the pull's centre)
    uint32_t pullPerSample = kPullPerSample;
    uint32_t bestCost = UINT_MAX;
    int bestX = 0, bestY = 0;  // in quarter samples of the level (whole: multiples of 4)
    uint32_t bestSad = 0;

    // The places tried last: candidates often agree, and a place is summed once.
    int triedX[8] = {}, triedY[8] = {};
    int tried = 0;

    // Tries the vector (qx, qy) in quarter samples of the level.
    void Try(int qx, int qy) {
        for (int i = 0; i < tried && i < 8; ++i) {
            if (triedX[i] == qx && triedY[i] == qy) return;
        }
        triedX[tried % 8] = qx;
        triedY[tried % 8] = qy;
        ++tried;
        const int ix = qx >> 2, iy = qy >> 2;  // floor
        const int rx = x0 + ix, ry = y0 + iy;
        if (rx < 0 || ry < 0 || rx > level.to.width - kMatchBlock - 1 ||
            ry > level.to.height - kMatchBlock - 1)
            return;
        if (std::abs(qx) > 4 * kSearchRange * 4 / level.scale ||
            std::abs(qy) > 4 * kSearchRange * 4 / level.scale)
            return;
        const uint8_t* ref = level.to.data + ry * level.to.pitch + rx;
        const int fx = qx & 3, fy = qy & 3;
        const uint32_t sad =
            fx | fy ? match.subpelSad(block, level.from.pitch, ref, level.to.pitch, fx, fy)
                    : match.sad(block, level.from.pitch, ref, level.to.pitch);
        const uint32_t pull =
            pullPerSample * uint32_t(std::abs(qx - 4 * startX) + std::abs(qy - 4 * startY)) / 4;
        const uint32_t cost = sad + pull;
        if (cost < bestCost) {
            bestCost = cost;
            bestX = qx;
            bestY = qy;
            bestSad = sad;
        }
    }
    // Small steps of `step` quarter samples while they improve.
    void Descend(int step, int rounds) {
        for (int r = 0; r < rounds; ++r) {
            const int cx = bestX, cy = bestY;
            Try(cx - step, cy);
            Try(cx + step, cy);
            Try(cx, cy - step);
            Try(cx, cy + step);
            if (bestX == cx && bestY == cy) return;
        }
    }
    // The eight places around the best at `step` quarter samples.
    void Ring(int step) {
        const int cx = bestX, cy = bestY;
        for (int dy = -step; dy <= step; dy += step) {
            for (int dx = -step; dx <= step; dx += step) {
                if (dx || dy) Try(cx + dx, cy + dy);
            }
        }
    }
};

// The search of block (bx, by) of a grid of `step`: the block clipped into the picture.
Search StartSearch(const BlockMatchSet& match, const Level& level, int bx, int by, int step) {
    Search s{match, level, nullptr, 0, 0, 0, 0};
    s.x0 = Clamp(BlockStart(bx, step), 0, level.from.width - kMatchBlock);
    s.y0 = Clamp(BlockStart(by, step), 0, level.from.height - kMatchBlock);
    s.block = level.from.data + s.y0 * level.from.pitch + s.x0;
    return s;
}

// The block of a field on another grid whose middle holds this block's
// centre (this grid's blocks `step` apart); scale: the other grid's samples
// per this level's sample (as a power of two: shift > 0 coarser).
const MotionVector* Nearest(const MotionField* field, int bx, int by, int shift, int step) {
    if (!field || field->vectors.empty()) return nullptr;
    auto map = [shift, step, field](int b) {
        const int centre = BlockStart(b, step) + kMatchBlock / 2;  // this level's samples
        return (shift >= 0 ? centre >> shift : centre << -shift) / field->step;
    };
    const int ox = Clamp(map(bx), 0, field->across - 1), oy = Clamp(map(by), 0, field->down - 1);
    return &field->At(ox, oy);
}

void SearchLevel(const BlockMatchSet& match, const Level& level, int levelIndex, int finest,
                 bool coarsest, const MotionField* coarser, const SearchHints& hints, int step,
                 const RowRunner& run, MotionField* field) {
    field->step = step;
    field->across = BlocksAcross(level.from.width, step);
    field->down = BlocksAcross(level.from.height, step);
    field->vectors.assign(size_t(field->across) * field->down, MotionVector());
    const int toQuarter = level.scale / 4;  // full-size quarter samples per level quarter sample
    run(field->down, [&](int first, int end) {
        for (int by = first; by < end; ++by) {
            for (int bx = 0; bx < field->across; ++bx) {
                Search s = StartSearch(match, level, bx, by, step);
                // Candidates in full-size quarter samples, to whole level samples.
                MotionVector candidates[7];
                int n = 0;
                candidates[n++] = MotionVector();
                if (bx > 0) candidates[n++] = field->At(bx - 1, by);
                if (coarser) {
                    const int ratio = step / coarser->step;
                    for (int dy = 0; dy < 2; ++dy) {
                        for (int dx = 0; dx < 2; ++dx) {
                            // The coarser blocks around this one's centre.
                            const int px = std::min(((bx + dx) * ratio) >> 1, coarser->across - 1);
                            const int py = std::min(((by + dy) * ratio) >> 1, coarser->down - 1);
                            candidates[n++] = coarser->At(px, py);
                        }
                    }
                }
                if (const MotionVector* v =
                        Nearest(hints.previous, bx, by, finest - levelIndex, step))
                    candidates[n++] = *v;
                // The pull centres on the first candidate that is not no motion
                // where the coarser level found one, else on no motion.
                const MotionVector& centre = coarser ? candidates[bx > 0 ? 2 : 1] : candidates[0];
                s.startX = RoundedDiv(centre.x, level.scale);
                s.startY = RoundedDiv(centre.y, level.scale);
                for (int i = 0; i < n; ++i) {
                    s.Try(4 * RoundedDiv(candidates[i].x, level.scale),
                          4 * RoundedDiv(candidates[i].y, level.scale));
                }
                if (coarsest) {
                    for (int dy = -kCoarseRadius; dy <= kCoarseRadius; ++dy) {
                        for (int dx = -kCoarseRadius; dx <= kCoarseRadius; ++dx)
                            s.Try(4 * dx, 4 * dy);
                    }
                }
                s.Descend(4, coarsest ? 16 : 4);
                if (levelIndex == finest && s.bestCost != UINT_MAX) {
                    // Between samples the sums alone decide: the pull has kept
                    // the whole-sample vector with its neighbours already.
                    s.pullPerSample = 0;
                    s.bestCost = s.bestSad;
                    s.Ring(2);
                    s.Ring(1);
                    s.Descend(1, 2);
                }
                if (s.bestCost == UINT_MAX) {
                    // No place fits (a picture barely larger than a block): no motion.
                    field->vectors[size_t(by) * field->across + bx] = MotionVector();
                    continue;
                }
                MotionVector& out = field->vectors[size_t(by) * field->across + bx];
                out.x = static_cast<int16_t>(s.bestX * toQuarter);
                out.y = static_cast<int16_t>(s.bestY * toQuarter);
                out.sad = s.bestSad;
            }
        }
    });
}

using Bytes8 = uint8_t __attribute__((vector_size(8)));
using Words8 = uint16_t __attribute__((vector_size(16)));

// Eight samples of a level below: each the rounded mean of two samples side
// by side in row a and the two below them in row b. Each pair is one 16-bit
// lane, its two bytes added whichever order the machine keeps them in (the
// sum at most 4 * 255 + 2).
inline void MeanOfSquares(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    Words8 upper, lower;
    std::memcpy(&upper, a, sizeof upper);
    std::memcpy(&lower, b, sizeof lower);
    const Words8 sum = (upper & 0xff) + (upper >> 8) + (lower & 0xff) + (lower >> 8) + 2;
    const Bytes8 mean = __builtin_convertvector(sum >> 2, Bytes8);
    std::memcpy(out, &mean, sizeof mean);
}

}  // namespace

void RefineMotion(const BlockMatchSet& match, const LumaPyramid& from, const LumaPyramid& to,
                  const MotionField& guide, const RowRunner& run, MotionField* field) {
    const int l = guide.level;
    const Level level{from.levels[l], to.levels[l], 4 << l};
    const int toQuarter = 1 << l;
    field->level = l;
    field->step = guide.step;
    field->across = BlocksAcross(level.from.width, guide.step);
    field->down = BlocksAcross(level.from.height, guide.step);
    field->vectors.assign(size_t(field->across) * field->down, MotionVector());
    if (!Fits(level.from) || guide.across != field->across || guide.down != field->down) return;
    run(field->down, [&](int first, int end) {
        for (int by = first; by < end; ++by) {
            for (int bx = 0; bx < field->across; ++bx) {
                Search s = StartSearch(match, level, bx, by, guide.step);
                s.pullPerSample = 0;
                const MotionVector& g = guide.At(bx, by);
                s.Try(RoundedDiv(g.x, toQuarter), RoundedDiv(g.y, toQuarter));
                if (bx > 0) {
                    const MotionVector& left = field->At(bx - 1, by);
                    s.Try(left.x / toQuarter, left.y / toQuarter);
                }
                if (s.bestCost == UINT_MAX) s.Try(0, 0);
                if (s.bestCost == UINT_MAX) continue;
                s.Descend(1, 3);
                MotionVector& out = field->vectors[size_t(by) * field->across + bx];
                out.x = static_cast<int16_t>(s.bestX * toQuarter);
                out.y = static_cast<int16_t>(s.bestY * toQuarter);
                out.sad = s.bestSad;
            }
        }
    });
}

MotionField ComposeMotion(const MotionField& first, const MotionField& second) {
    MotionField composed = first;
    if (second.level != first.level || second.step != first.step || second.across < 1 ||
        second.down < 1)
        return composed;
    const int unit = 4 << first.level;  // full-size quarter samples in one of the level's samples
    const int step = first.step;
    // The block whose middle (step b + step / 2) lies nearest to a point, in the level's samples.
    auto nearest = [step](int point, int count) {
        return Clamp(RoundedDiv(point - step / 2, step), 0, count - 1);
    };
    for (int by = 0; by < first.down; ++by) {
        for (int bx = 0; bx < first.across; ++bx) {
            const MotionVector& v = first.At(bx, by);
            const int cx = BlockStart(bx, step) + kMatchBlock / 2 + RoundedDiv(v.x, unit);
            const int cy = BlockStart(by, step) + kMatchBlock / 2 + RoundedDiv(v.y, unit);
            const MotionVector& w = second.At(nearest(cx, second.across), nearest(cy, second.down));
            MotionVector& out = composed.vectors[size_t(by) * first.across + bx];
            out.x = static_cast<int16_t>(Clamp(v.x + w.x, -32000, 32000));
            out.y = static_cast<int16_t>(Clamp(v.y + w.y, -32000, 32000));
        }
    }
    return composed;
}

void BuildPyramid(const LumaView& full, LumaPyramid* pyramid, const RowRunner& run) {
    pyramid->levels[0] = full;
    for (int l = 1; l < kPyramidLevels; ++l) {
        const LumaView& above = pyramid->levels[l - 1];
        LumaView& v = pyramid->levels[l];
        v.width = above.width / 2;
        v.height = above.height / 2;
        v.pitch = v.width;
        std::vector<uint8_t>& store = pyramid->halves[l - 1];
        store.resize(size_t(v.width) * v.height);
        v.data = store.data();
        auto rows = [&above, &v, &store](int first, int end) {
            for (int y = first; y < end; ++y) {
                const uint8_t* a = above.data + 2 * y * above.pitch;
                const uint8_t* b = a + above.pitch;
                const int width = v.width;
                uint8_t* o = store.data() + size_t(y) * width;
                int x = 0;
                for (; x + 8 <= width; x += 8) MeanOfSquares(a + 2 * x, b + 2 * x, o + x);
                for (; x < width; ++x) {
                    o[x] = static_cast<uint8_t>(
                        (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
                }
            }
        };
        if (run) {
            run(v.height, rows);
        } else {
            rows(0, v.height);
        }
    }
}

void SearchMotion(const BlockMatchSet& match, const LumaPyramid& from, const LumaPyramid& to,
                  const SearchHints& hints, int finest, const RowRunner& run, MotionField* field,
                  int step) {
    int coarsest = 0;
    while (coarsest + 1 < kPyramidLevels && Fits(from.levels[coarsest + 1])) ++coarsest;
    finest = std::min(finest, coarsest);
    MotionField coarser, finer;
    for (int l = coarsest; l >= finest; --l) {
        const Level level{from.levels[l], to.levels[l], 4 << l};
        MotionField* out = l == finest ? field : &finer;
        // The wide step on the finest level alone: the coarser levels keep
        // blocks enough to find large moves from.
        SearchLevel(match, level, l, finest, l == coarsest, l == coarsest ? nullptr : &coarser,
                    hints, l == finest ? step : kBlockStep, run, out);
        if (l > finest) std::swap(coarser, finer);
    }
    field->level = finest;
}

}  // namespace skarvel::video
