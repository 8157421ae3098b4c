// The chroma of a picture averaged with where its blocks went in the frames
// around it. Each block of the motion search's grid carries its own window
// (a squared sine each way, half overlapping its neighbours, so the windows
// add up to one and no block edge shows); within it, each neighbour's chroma
// is moved by the block's vector with a four-tap interpolator at the chroma's
// own resolution (an eighth of a sample), and weighed by how well it matches
// the block's own chroma against what the noise alone would leave: a block
// whose neighbour differs more than noise does keeps to its own frame. On
// the wide grid of larger pictures a block that differs so is weighed in
// quarters, so the part a small moving object leaves uncovered still averages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "kernels/chroma_moves.h"
#include "tools/video/motion/motion_search.h"

namespace skarvel::video {

// One chroma plane of a picture (a frame, or a field through a pitch of two
// rows); samples of bytes bytes each, little-endian.
struct ChromaView {
    uint8_t* data = nullptr;
    ptrdiff_t pitch = 0;  // in bytes
    int width = 0, height = 0;
};

struct BlendPicture {
    ChromaView planes[2];  // Cb and Cr (either may be absent: data null)
};

// The memory a blend works in, kept from one picture to the next: taken
// fresh each time, the sums of a piece of rows alone faulted in half a
// megabyte at 720x480. One set for each piece in flight, whichever thread
// takes it.
class BlendBuffers {
public:
    struct Set {
        std::vector<float> acc[2], norm, own[2], moved, weights, rowSum, scratch;
        std::vector<uint8_t> region;
    };
    // A set, taken for as long as the lease lives.
    class Lease {
    public:
        explicit Lease(BlendBuffers& from) : from_(from), set_(from.Take()) {}
        ~Lease() { from_.Give(std::move(set_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Set& Get() { return *set_; }

    private:
        BlendBuffers& from_;
        std::unique_ptr<Set> set_;
    };

private:
    std::unique_ptr<Set> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return std::make_unique<Set>();
        std::unique_ptr<Set> set = std::move(spare_.back());
        spare_.pop_back();
        return set;
    }
    void Give(std::unique_ptr<Set> set) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(set));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Set>> spare_;
};

struct BlendSettings {
    int shiftX = 1, shiftY = 1;  // chroma subsampling: 1 halved, 0 full
    int bits = 8;
    // The chroma noise's variance per sample in 8-bit steps, both planes
    // together; <= 0: no blending (only measuring).
    double noiseVariance = 0;
    // The form that moves blocks (kernels/chroma_moves.h).
    ChromaMoveSet moves = kChromaMoveImplementations[0].moves;
    // Where the blend keeps its working memory between pictures (none: its own each time).
    BlendBuffers* buffers = nullptr;
};

struct Neighbour {
    BlendPicture picture;
    const MotionField* field = nullptr;  // from the current picture to this one
};

// What one blend did and read.
struct BlendOutcome {
    // The noise variance left, as a share of the frame's own: the mean over
    // blocks of sum(w^2) / sum(w)^2 (1: nothing averaged).
    double remaining = 1.0;
    int64_t pairs = 0, matched = 0;  // block-neighbour pairs, and those weighed at least half
    // Per block of each nearest neighbour (one frame away), the mean squared
    // difference of the moved chroma from the block's own, 8-bit steps: twice
    // the noise variance where the picture matched.
    std::vector<double> nearDifferences;
    // The same for each plane on its own, as the noise variance it tells of:
    // the difference over one and what the moved frame's taps left of its
    // noise (< 0 where not read).
    std::vector<double> nearPlaneNoise[2];
};

// Blends `current`'s chroma (read from `input`, written to `output`, the two
// of the same layout) with its neighbours; `fine`, where given, gets the same
// unrounded to the clip's depth, as 16-bit samples (planes of the same size,
// pitches of their own). Rows of blocks run through `run`; the result is the
// same for any runner. With noiseVariance <= 0 nothing is written and only
// the differences are read.
BlendOutcome BlendInTime(const BlendPicture& input, const BlendPicture& output,
                         const std::vector<Neighbour>& neighbours, const std::vector<bool>& nearest,
                         const BlendSettings& settings, const RowRunner& run,
                         const BlendPicture* fine = nullptr);

}  // namespace skarvel::video
