// Motion search on the luma: for each block of a picture, where its content
// lies in another picture, to a quarter of a luma sample. Blocks of 16x16
// samples, one every 8 (each overlaps its neighbours by half; on the finest
// level of a picture wide enough one every 16, side by side); searched
// coarse to fine over a pyramid of the luma (full size down to an eighth),
// each block starting from the vectors around it that are already known
// (its left neighbour's, the coarser level's, the frame before's for the
// same pair distance), then refined by small steps
// and between samples. Rows of blocks are independent of each other, so
// they can be searched on any number of threads with the same result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kernels/block_match.h"

namespace skarvel::video {

constexpr int kBlockStep = 8;  // samples of a level between blocks
// Between blocks on pictures wide enough (see GridStepFor): a quarter of the
// work of kBlockStep.
constexpr int kWideBlockStep = 16;
constexpr int kPyramidLevels = 4;  // full, half, quarter and eighth size

// Eight-bit luma of one picture (a frame, or one field of it).
struct LumaView {
    const uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;
    int width = 0, height = 0;
};

// The levels below full size, made once per picture.
struct LumaPyramid {
    std::vector<uint8_t> own;  // the full-size luma when it had to be made (above 8 bits)
    std::vector<uint8_t> halves[kPyramidLevels - 1];
    LumaView levels[kPyramidLevels];
};

struct MotionVector {
    int16_t x = 0, y = 0;  // quarter luma samples
    uint32_t sad = 0;      // of the block at this vector
};

// Vectors of every block, row by row: blocks per row BlocksAcross(width, step).
struct MotionField {
    int level = 0;          // of the pyramid the blocks lie on (their samples that level's)
    int step = kBlockStep;  // the level's samples between blocks
    int across = 0, down = 0;
    std::vector<MotionVector> vectors;
    const MotionVector& At(int bx, int by) const { return vectors[size_t(by) * across + bx]; }
};

inline int BlocksAcross(int width, int step = kBlockStep) {
    return (width + step - 1) / step;
}
// Block b's match covers 16 samples centred on [step b, step (b + 1)) on each
// axis ([8b - 4, 8b + 12) at kBlockStep), clipped to the picture.
inline int BlockStart(int b, int step = kBlockStep) {
    return step * b - (kMatchBlock - step) / 2;
}
// The grid step for blocks on a level `width` samples wide: the wide step
// where that still leaves at least 20 blocks across (4:2:0 from 640 luma
// samples across). Averaged clips of that size lose nothing with it on the
// whole (a little without an encoder, as much gained after one); through a
// camera without an optical low-pass, whose false colour changes from frame
// to frame, about 0.15 dB.
inline int GridStepFor(int width) {
    return width >= 20 * kWideBlockStep ? kWideBlockStep : kBlockStep;
}

// Runs rows(first, end) over [0, count) in pieces, on as many threads as it has.
using RowRunner = std::function<void(int count, const std::function<void(int, int)>& rows)>;

// Builds the pyramid of an 8-bit picture (which must outlive it, unless
// copied into own), each level the rounded mean of 2x2 samples above; its
// rows through `run` where one is given.
void BuildPyramid(const LumaView& full, LumaPyramid* pyramid, const RowRunner& run = {});

struct SearchHints {
    // Vectors the frame before found for the same distance, on the same
    // block grid; nullptr where there are none.
    const MotionField* previous = nullptr;
};

// The field of vectors from `from` to `to` (pictures of the same size, at
// least 17x17 at full size), its blocks on pyramid level `finest` (0: full
// size; 1: half, where the chroma is halved both ways and a quarter of its
// samples is half a luma sample; lower where the picture is too small).
// Deterministic for any runner.
// The finest level's blocks lie `step` of its samples apart (kBlockStep or
// kWideBlockStep), the coarser levels' kBlockStep.
void SearchMotion(const BlockMatchSet& match, const LumaPyramid& from, const LumaPyramid& to,
                  const SearchHints& hints, int finest, const RowRunner& run, MotionField* field,
                  int step = kBlockStep);

// The same field where a close guess is known for every block (the pair the
// other way, each vector negated, or two nearer pairs composed; its level is
// the field's): each block only looks a quarter sample or two around the
// guess and its left neighbour's vector.
void RefineMotion(const BlockMatchSet& match, const LumaPyramid& from, const LumaPyramid& to,
                  const MotionField& guide, const RowRunner& run, MotionField* field);

// The vectors from a picture to one two steps away through the one between:
// each block's vector to the middle picture, plus the vector of the middle
// picture's block nearest to where it went (both fields on the same grid).
MotionField ComposeMotion(const MotionField& first, const MotionField& second);

// The largest distance searched, in luma samples.
constexpr int kSearchRange = 64;

}  // namespace skarvel::video
