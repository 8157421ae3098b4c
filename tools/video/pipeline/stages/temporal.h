// Time: each frame's chroma averaged with where its blocks went in up to
// `radius` frames on each side, guided by motion found on the luma, before
// the per-frame filter; frames across a scene cut are never blended. The
// per-frame filter then gets settings for the noise the averaging left.
// With no frames to average (radius 0) the stage only reads the noise over
// time, every few frames, for the automatic settings, and changes no frame.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "kernels/block_match.h"
#include "tools/video/motion/motion_search.h"
#include "tools/video/motion/row_threads.h"
#include "tools/video/motion/time_blend.h"
#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

constexpr int kLargestTimeRadius = 3;
// What the benchmark shows best for clips, suggested in the help; the tool's
// default stays each frame alone until time is as fast as it must be.
constexpr int kSuggestedTimeRadius = 2;

// What time did over a stream, for the summary.
struct TimeReport {
    int radius = 0;
    int64_t frames = 0;
    int64_t pairs = 0, matched = 0;  // block-neighbour pairs, and those blended at least half
    int cuts = 0;
    double remaining = 0;    // the sum over frames of the noise variance's share left
    double noise = -1;       // the chroma noise read over time (RMS, 8-bit steps), < 0: none
    uint64_t peakBytes = 0;  // the whole run's peak resident memory, when known
};

class TemporalStage : public Stage {
public:
    // denoiser: told the noise left for each frame's settings (may be null);
    // report: null when no one reads it.
    TemporalStage(Denoiser* denoiser, const Format& format, const Settings& settings,
                  TimeReport* report);

    Reach Needs(int64_t index) const override {
        if (radius_ > 0) return {radius_ + Lent(), radius_ + Lent()};
        // The frame before a reading is kept as it came from its own turn on.
        return {Reads(index) || Reads(index + 1) ? 1 : 0, 0};
    }
    void Arrive(const Frame& frame, int64_t index) override;
    bool Process(Window& window, std::string* error) override;

private:
    struct Picture {
        LumaPyramid pyramid;
        double meanLuma = 0;  // over its coarsest level, 8-bit steps
    };
    struct Pictures {
        Picture pictures[2];  // the frame, or its two fields
        int count = 0;
    };
    // Field index within frame, from, to.
    using PairKey = std::tuple<int, int64_t, int64_t>;

    // Reading alone: the noise is read between a frame and the one before
    // every kReadEvery frames (every other time the settings look at the
    // noise: more often costs the default a tenth of its speed or more).
    static constexpr int64_t kReadEvery = 8;
    bool Reads(int64_t index) const {
        return radius_ > 0 || (index > 0 && index % kReadEvery == 0);
    }
    // Where one side of a frame is cut short (by a cut, or the clip's end),
    // the other lends it this many frames beyond the radius, no farther than
    // the largest radius reaches: the frames at either side of a cut would
    // otherwise average half as many. One keeps the frames held at 2R + 3.
    static constexpr int kLentFrames = 1;
    int Lent() const {
        return radius_ > 0 ? std::min(kLentFrames, kLargestTimeRadius - radius_) : 0;
    }

    LumaView FullLuma(const Frame& frame, int picture, int count) const;
    // The picture's chroma samples (a frame, or a field of count) into
    // to's finer chroma, where nothing was averaged.
    void KeepSamplesAsFine(const Frame& from, int picture, int count, Frame* to) const;
    // Whether a pair whose blocks differ by this much (MedianDifference) is a scene apart.
    bool IsCut(double median) const;
    // Whether a pair whose mean luma differs by this much lies across a step
    // of the light (a flash, a lamp switched): its colours are not alike.
    bool IsLightStep(double step) const;
    const MotionField& FieldFor(int picture, int64_t from, int64_t to);
    double NoiseVariance() const;

    Denoiser* denoiser_;
    Format format_;
    int radius_;
    bool channels_[2];
    BlockMatchSet match_;
    ChromaMoveSet moves_;
    RowThreads threads_;
    BlendBuffers blendBuffers_;
    TimeReport* report_;
    TimeReport ownReport_;  // where no one asked for one
    std::map<int64_t, Pictures> pyramids_;
    std::map<PairKey, MotionField> fields_;
    std::map<int64_t, bool> cutAfter_;      // between frame i and i + 1, once judged
    std::deque<double> typicalDifference_;  // luma, of recent neighbouring pairs that matched
    std::deque<double> typicalStep_;        // their mean luma's steps
    std::deque<double> noiseReadings_;      // chroma noise variance read over recent frames
    std::deque<double> planeReadings_[2];   // each plane's, the taps' smoothing taken out
    const Frame* lumaOf_[2 * kLargestTimeRadius + 1] = {};  // from kLargestTimeRadius before
    int64_t lumaCentre_ = 0;                                // the frame lumaOf_ is centred on
};

}  // namespace skarvel::video
