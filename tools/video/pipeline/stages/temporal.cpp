#include "tools/video/pipeline/stages/temporal.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/processors.h"
#include "kernels/registry.h"

namespace skarvel::video {

namespace {

// A neighbouring frame is a scene apart when its blocks' luma differs from
// the current frame's, at the median, by this many times what neighbours
// that matched have differed lately (and by more than a few steps), or by
// more than kCutWithoutHistory before there is a history.
constexpr double kCutTimesTypical = 3.0;
constexpr double kCutAboveTypical = 6.0;
constexpr double kCutWithoutHistory = 24.0;
constexpr size_t kHistory = 9;
// A step of the mean luma between neighbours keeps them apart above this
// many 8-bit steps and this many times the steps of recent pairs: a
// fade's or a slow change of exposure stays below.
constexpr double kLightStepAtLeast = 4.0;
constexpr double kLightStepTimesTypical = 4.0;
// Where among the blocks' differences the weights' noise level is read.
constexpr double kWeightsShare = 0.25;  // frames the typical figures are the median of
// The least noise variance the blend assumes (8-bit steps): a clean clip
// blends only where blocks match all but exactly.
constexpr double kLeastVariance = 0.01;
// Frames of readings before the noise read over time is told to the settings.
constexpr size_t kReadingsToTell = 3;
// Reading alone, each reading is told at once and the last few are kept.
constexpr size_t kReadingHistory = 3;

double Median(std::vector<double> v) {
    if (v.empty()) return -1.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + mid, v.end());
    return v[mid];
}

double MedianOf(const std::deque<double>& d) {
    return Median(std::vector<double>(d.begin(), d.end()));
}

void Remember(std::deque<double>* history, double value, size_t most = kHistory) {
    history->push_back(value);
    if (history->size() > most) history->pop_front();
}

// The reading `share` of the way up those made (>= 0), times scale; < 0: none made.
double ShareOf(const std::vector<double>& readings, double share, double scale) {
    std::vector<double> made;
    for (double r : readings) {
        if (r >= 0) made.push_back(r * scale);
    }
    if (made.empty()) return -1.0;
    const size_t at = std::min(made.size() - 1, size_t(share * double(made.size())));
    std::nth_element(made.begin(), made.begin() + at, made.end());
    return made[at];
}

void RememberShare(std::deque<double>* history, const std::vector<double>& readings, double share,
                   double scale) {
    const double value = ShareOf(readings, share, scale);
    if (value >= 0) Remember(history, value);
}

// The median over blocks of the luma's mean absolute difference where each matched.
double MedianDifference(const MotionField& field) {
    std::vector<double> sads;
    sads.reserve(field.vectors.size());
    for (const MotionVector& v : field.vectors) sads.push_back(v.sad / 256.0);
    return Median(std::move(sads));
}

int Threads(const Settings& settings) {
    return settings.threads > 0 ? settings.threads : std::max(1, LogicalProcessors());
}

// The features the user's --cpu leaves (all of this processor's without it).
uint32_t CpuFeatures(const Settings& settings) {
    return NamedFeatures(settings.cpu.empty() ? nullptr : settings.cpu.c_str());
}

}  // namespace

TemporalStage::TemporalStage(Denoiser* denoiser, const Format& format, const Settings& settings,
                             TimeReport* report)
    : denoiser_(denoiser),
      format_(format),
      radius_(std::clamp(settings.temporal, 0, kLargestTimeRadius)),
      channels_{settings.cb, settings.cr},
      match_(ChooseBlockMatch(CpuFeatures(settings)).match),
      moves_(ChooseChromaMoves(CpuFeatures(settings)).moves),
      threads_(Threads(settings)),
      report_(report ? report : &ownReport_) {
    report_->radius = radius_;
}

LumaView TemporalStage::FullLuma(const Frame& frame, int picture, int count) const {
    const int width = format_.width, height = format_.height, bytes = format_.BytesPerSample();
    LumaView v;  // above 8 bits, pitch in bytes of the words (made 8-bit in Arrive)
    v.data = frame.Plane(format_, 0) + size_t(picture) * width * bytes;
    v.pitch = ptrdiff_t(width) * bytes * count;
    v.width = width;
    v.height = (height - picture + count - 1) / count;
    return v;
}

void TemporalStage::Arrive(const Frame& frame, int64_t index) {
    if (!Reads(index) && !Reads(index + 1)) return;
    Pictures& p = pyramids_[index];
    p.count = frame.interlaced ? 2 : 1;
    for (int i = 0; i < p.count; ++i) {
        LumaPyramid& pyramid = p.pictures[i].pyramid;
        LumaView full = FullLuma(frame, i, p.count);
        if (format_.bits > 8) {
            // The search works on eight bits: the top ones.
            pyramid.own.resize(size_t(full.width) * full.height);
            const int shift = format_.bits - 8;
            threads_.Run(full.height, [&full, &pyramid, shift](int first, int end) {
                for (int y = first; y < end; ++y) {
                    const uint8_t* row = full.data + y * full.pitch;
                    uint8_t* o = pyramid.own.data() + size_t(y) * full.width;
                    for (int x = 0; x < full.width; ++x) {
                        o[x] = static_cast<uint8_t>(
                            std::min<uint32_t>(255, LoadSample(row, x, 2) >> shift));
                    }
                }
            });
            full.data = pyramid.own.data();
            full.pitch = full.width;
        }
        // On one thread: a level's means are too little work to share (at
        // 1080p, shared, the pyramid took half as long again).
        BuildPyramid(full, &pyramid);
        const LumaView& coarsest = pyramid.levels[kPyramidLevels - 1];
        double sum = 0;
        for (int y = 0; y < coarsest.height; ++y) {
            const uint8_t* row = coarsest.data + y * coarsest.pitch;
            for (int x = 0; x < coarsest.width; ++x) sum += row[x];
        }
        const double count = double(coarsest.width) * coarsest.height;
        p.pictures[i].meanLuma = count > 0 ? sum / count : 0.0;
    }
}

const MotionField& TemporalStage::FieldFor(int picture, int64_t from, int64_t to) {
    const PairKey key{picture, from, to};
    auto found = fields_.find(key);
    if (found != fields_.end()) return found->second;
    auto pyramidOf = [&](int64_t index) -> LumaPyramid& {
        Pictures& p = pyramids_.at(index);
        LumaPyramid& pyramid = p.pictures[std::min(picture, p.count - 1)].pyramid;
        if (format_.bits == 8) {
            pyramid.levels[0] =
                FullLuma(*lumaOf_[index - lumaCentre_ + kLargestTimeRadius], picture, p.count);
        }
        return pyramid;
    };
    MotionField& field = fields_[key];
    auto back = fields_.find(PairKey{picture, to, from});
    if (back != fields_.end()) {
        // The pair the other way was searched: its vectors, turned round,
        // are close guesses (the grid is this picture's, the content moved).
        MotionField guide = back->second;
        for (MotionVector& v : guide.vectors) {
            v.x = static_cast<int16_t>(-v.x);
            v.y = static_cast<int16_t>(-v.y);
        }
        RefineMotion(match_, pyramidOf(from), pyramidOf(to), guide, threads_.Runner(), &field);
        return field;
    }
    const int64_t distance = to - from, step = distance > 0 ? 1 : -1;
    if (distance != step) {
        // Farther away: the two nearer pairs' vectors added up, refined.
        const MotionField& first = FieldFor(picture, from, from + step);
        const MotionField& second = FieldFor(picture, from + step, to);
        RefineMotion(match_, pyramidOf(from), pyramidOf(to), ComposeMotion(first, second),
                     threads_.Runner(), &field);
        return field;
    }
    SearchHints hints;
    auto previous = fields_.find(PairKey{picture, from - 1, to - 1});
    if (previous != fields_.end()) hints.previous = &previous->second;
    // Where the chroma is halved both ways, blocks of the half-size luma
    // match at a quarter of a chroma sample: the full size adds little but cost.
    const int finest = (format_.layout == ChromaLayout::k420 ? 1 : 0) + (radius_ == 0 ? 1 : 0);
    // Pictures averaged get blocks twice as far apart where they stay many
    // enough across: a quarter of the search and of the blend's blocks.
    // Reading alone keeps its grid.
    const LumaPyramid& source = pyramidOf(from);
    const int gridStep = radius_ > 0 ? GridStepFor(source.levels[finest].width) : kBlockStep;
    SearchMotion(match_, source, pyramidOf(to), hints, finest, threads_.Runner(), &field, gridStep);
    return field;
}

void TemporalStage::KeepSamplesAsFine(const Frame& from, int picture, int count, Frame* to) const {
    // A picture with no neighbours goes on as it came: its samples at 16 bits.
    const int shift = 16 - format_.bits, bytes = format_.BytesPerSample();
    for (int p = 0; p < 2; ++p) {
        if (!channels_[p]) continue;
        const int width = format_.PlaneWidth(p + 1), height = format_.PlaneHeight(p + 1);
        const uint8_t* samples = from.Plane(format_, p + 1);
        uint8_t* fine = to->fineChroma[p].data();
        for (int y = picture; y < height; y += count) {
            const size_t first = size_t(y) * width;
            for (size_t i = first; i < first + size_t(width); ++i) {
                StoreSample(fine, i, 2, LoadSample(samples, i, bytes) << shift);
            }
        }
    }
}

bool TemporalStage::IsCut(double median) const {
    if (typicalDifference_.empty()) return median > kCutWithoutHistory;
    const double typical = MedianOf(typicalDifference_);
    return median > std::max(kCutTimesTypical * typical, typical + kCutAboveTypical);
}

bool TemporalStage::IsLightStep(double step) const {
    const double typical = typicalStep_.empty() ? 0.0 : MedianOf(typicalStep_);
    return step > std::max(kLightStepAtLeast, kLightStepTimesTypical * typical);
}

double TemporalStage::NoiseVariance() const {
    return noiseReadings_.empty() ? -1.0 : MedianOf(noiseReadings_);
}

bool TemporalStage::Process(Window& window, std::string*) {
    const int64_t t = window.Index();
    if (!Reads(t)) return true;
    // Reading alone, the frame before is the one neighbour.
    const bool reading = radius_ == 0;
    const int reach = reading ? 1 : radius_;
    lumaCentre_ = t;
    const int reachAll = reach + Lent();  // the farthest a neighbour can be
    for (int d = -reachAll; d <= reachAll; ++d) lumaOf_[d + kLargestTimeRadius] = window.At(d);
    // Read from the frame as it came, written into the current one: the
    // pipeline keeps the one while this stage looks back.
    const Frame& current = window.Original();
    Frame& out = window.Current();
    const Pictures& own = pyramids_.at(t);
    const int shiftX = format_.layout == ChromaLayout::k444 ? 0 : 1;
    const int shiftY = format_.layout == ChromaLayout::k420 ? 1 : 0;
    double remaining = 0;
    // Averaged pictures go to the filter unrounded as well (below 16 bits):
    // rounding to 8 bits would add a noise of its own to what averaging left.
    const bool keepFine = !reading && format_.bits < 16;
    bool blended[2] = {false, false};
    if (keepFine) {
        for (int p = 0; p < 2; ++p) {
            out.fineChroma[p].resize(channels_[p] ? format_.PlaneBytes(p + 1) * 2 /
                                                        size_t(format_.BytesPerSample())
                                                  : 0);
        }
    }
    for (int picture = 0; picture < own.count; ++picture) {
        std::vector<Neighbour> neighbours;
        std::vector<bool> nearest;
        // The picture's U and V from planes starting at planeOf(p), samples of
        // bytes each: a field is every other row.
        auto viewsOf = [&](auto planeOf, int bytes) {
            BlendPicture b;
            for (int p = 0; p < 2; ++p) {
                if (!channels_[p]) continue;
                const int width = format_.PlaneWidth(p + 1), height = format_.PlaneHeight(p + 1);
                ChromaView& v = b.planes[p];
                v.data = planeOf(p) + size_t(picture) * width * bytes;
                v.pitch = ptrdiff_t(width) * bytes * own.count;
                v.width = width;
                v.height = (height - picture + own.count - 1) / own.count;
            }
            return b;
        };
        auto chromaOf = [&](const Frame& frame) {
            return viewsOf([&](int p) { return const_cast<uint8_t*>(frame.Plane(format_, p + 1)); },
                           format_.BytesPerSample());
        };
        auto fineOf = [&](Frame& frame) {
            return viewsOf([&](int p) { return frame.fineChroma[p].data(); }, 2);
        };
        // The frame k away in the direction as a neighbour, if it may be one.
        auto take = [&](int direction, int k) {
            const int64_t other = t + direction * k;
            const Frame* frame = window.At(direction * k);
            if (!frame || frame->interlaced != current.interlaced) return false;
            // A cut already judged between here and there ends this side.
            const int64_t low = std::min(t, other);
            bool apart = false;
            for (int64_t i = low; i < low + k; ++i) {
                auto c = cutAfter_.find(i);
                if (c != cutAfter_.end() && c->second) apart = true;
            }
            if (apart) return false;
            const MotionField& field = FieldFor(picture, t, other);
            const double difference = MedianDifference(field);
            const Pictures& them = pyramids_.at(other);
            const double step =
                std::fabs(own.pictures[picture].meanLuma -
                          them.pictures[std::min(picture, them.count - 1)].meanLuma);
            const bool cut = IsCut(difference) || IsLightStep(step);
            if (k == 1 && cutAfter_.find(low) == cutAfter_.end()) {
                cutAfter_[low] = cut;
                if (cut) ++report_->cuts;
                if (!cut) {
                    Remember(&typicalDifference_, difference);
                    Remember(&typicalStep_, step);
                }
            }
            if (cut) return false;
            neighbours.push_back({chromaOf(*frame), &field});
            nearest.push_back(k == 1);
            return true;
        };
        int reached[2] = {0, 0};  // frames taken forward, backward
        bool ended[2] = {reading, false};
        auto extend = [&](int side, int upTo) {
            while (!ended[side] && reached[side] < upTo) {
                if (take(side == 0 ? 1 : -1, reached[side] + 1)) {
                    ++reached[side];
                } else {
                    ended[side] = true;
                }
            }
        };
        extend(0, reach);
        extend(1, reach);
        // A side cut short (by a cut, or the clip's end): the other lends it a frame more.
        if (reached[0] < reach) extend(1, reachAll);
        if (reached[1] < reach) extend(0, reachAll);
        BlendSettings settings;
        settings.shiftX = shiftX;
        settings.shiftY = shiftY;
        settings.bits = format_.bits;
        settings.moves = moves_;
        settings.buffers = &blendBuffers_;
        const BlendPicture input = chromaOf(current), output = chromaOf(out);
        if (neighbours.empty()) {
            remaining += 1.0;
            continue;
        }
        if (reading) {
            // Differences only (no variance given): nothing is written.
            const BlendOutcome outcome =
                BlendInTime(input, output, neighbours, nearest, settings, threads_.Runner());
            for (int p = 0; p < 2; ++p) {
                // A frame repeated reads no noise at all, though the noise it
                // holds still is there: such a pair tells nothing.
                const double value = ShareOf(outcome.nearPlaneNoise[p], 0.5, 1.0);
                if (value <= 0) continue;
                Remember(&planeReadings_[p], value, kReadingHistory);
            }
            continue;
        }
        if (NoiseVariance() < 0) {
            // The first frame with neighbours: the noise read before blending.
            RememberShare(
                &noiseReadings_,
                BlendInTime(input, output, neighbours, nearest, settings, threads_.Runner())
                    .nearDifferences,
                kWeightsShare, 0.5);
        }
        settings.noiseVariance = std::max(kLeastVariance, NoiseVariance());
        const BlendPicture fine = keepFine ? fineOf(out) : BlendPicture();
        const BlendOutcome outcome = BlendInTime(input, output, neighbours, nearest, settings,
                                                 threads_.Runner(), keepFine ? &fine : nullptr);
        blended[picture] = true;
        // The weights' level from the calmer quarter of the blocks: fine
        // texture is never matched quite exactly and reads the noise too high.
        RememberShare(&noiseReadings_, outcome.nearDifferences, kWeightsShare, 0.5);
        for (int p = 0; p < 2; ++p) {
            RememberShare(&planeReadings_[p], outcome.nearPlaneNoise[p], 0.5, 1.0);
        }
        report_->pairs += outcome.pairs;
        report_->matched += outcome.matched;
        remaining += outcome.remaining;
    }
    if (keepFine && !blended[0] && !blended[1]) {
        DropFineChroma(&out);
    } else if (keepFine) {
        for (int picture = 0; picture < own.count; ++picture) {
            if (!blended[picture]) KeepSamplesAsFine(current, picture, own.count, &out);
        }
    }
    remaining /= own.count;
    if (!reading) {
        ++report_->frames;
        report_->remaining += remaining;
    }
    // The chroma noise read over time: each plane's, once frames enough
    // have been read, for the automatic settings; both together for the summary.
    double levels[2] = {-1.0, -1.0}, sum = 0;
    int planes = 0;
    for (int p = 0; p < 2; ++p) {
        if (planeReadings_[p].empty()) continue;
        const double variance = MedianOf(planeReadings_[p]);
        sum += variance;
        ++planes;
        if (planeReadings_[p].size() >= (reading ? 1 : kReadingsToTell)) {
            levels[p] = std::sqrt(variance);
        }
    }
    if (planes > 0) report_->noise = std::sqrt(sum / planes);
    if (denoiser_) denoiser_->SetTimeNoise(levels[0], levels[1]);
    if (denoiser_ && !reading) denoiser_->SetTimeShare(std::sqrt(remaining));

    // What the next frame no longer needs.
    const int64_t keepFrom = t + 1 - reachAll;
    pyramids_.erase(pyramids_.begin(), pyramids_.lower_bound(keepFrom));
    for (auto i = fields_.begin(); i != fields_.end();) {
        i = std::get<1>(i->first) < keepFrom ? fields_.erase(i) : std::next(i);
    }
    cutAfter_.erase(cutAfter_.begin(), cutAfter_.lower_bound(keepFrom - 1));
    return true;
}

}  // namespace skarvel::video
