#include "tools/video/pipeline/auto_tuner.h"

#include <algorithm>
#include <cmath>

#include "host/parameters.h"

namespace skarvel::video {

namespace {

// How far the share left after averaging over time moves before the
// settings are made again.
constexpr double kTimeShareMoves = 0.03;

// A plane as a view, or one field of it (first: 0 top, 1 bottom) through a pitch of two rows.
PlaneView ViewOf(const Format& format, const uint8_t* data, int plane) {
    const int width = format.PlaneWidth(plane), height = format.PlaneHeight(plane);
    return {data, width, height, size_t(width), format.BytesPerSample(), format.bits};
}
PlaneView FieldOf(PlaneView p, int first) {
    p.data += size_t(first) * p.rowPitch * size_t(p.bytesPerSample);
    p.height = (p.height - first + 1) / 2;
    p.rowPitch *= 2;
    return p;
}

// The noise read over time where blocks matched, as a reading of still parts.
StillNoise TimeReading(double level) {
    StillNoise reading;
    reading.read = true;
    reading.level = level;
    return reading;
}

}  // namespace

BandNoise EstimateFrameNoise(const Format& format, const Frame& frame, int plane) {
    const PlaneView view = ViewOf(format, frame.Plane(format, plane), plane);
    // The luma tells picture detail from noise.
    const PlaneView luma = ViewOf(format, frame.Plane(format, 0), 0);
    if (!frame.interlaced) return EstimateBandNoise(view, &luma);
    // Each field through a pitch of two rows, its luma likewise.
    std::vector<BandNoise> fields;
    for (int first = 0; first < 2 && first < view.height; ++first) {
        const PlaneView lumaField = FieldOf(luma, first);
        fields.push_back(EstimateBandNoise(FieldOf(view, first), &lumaField));
    }
    return PoolNoise(fields);
}

StillNoise EstimateFrameStillNoise(const Format& format, const uint8_t* previous,
                                   const Frame& frame, int plane) {
    const PlaneView before = ViewOf(format, previous, plane);
    const PlaneView now = ViewOf(format, frame.Plane(format, plane), plane);
    if (!frame.interlaced) return EstimateStillNoise(before, now);
    // Fields of the same parity: the picture of one field holds still in the next frame's.
    return PoolStill(EstimateStillNoise(FieldOf(before, 0), FieldOf(now, 0)),
                     EstimateStillNoise(FieldOf(before, 1), FieldOf(now, 1)));
}

RemovedDetail MeasureFrameRemoved(const Format& format, const uint8_t* before, const Frame& frame,
                                  int plane, bool interlaced) {
    const PlaneView was = ViewOf(format, before, plane);
    const PlaneView is = ViewOf(format, frame.Plane(format, plane), plane);
    const PlaneView luma = ViewOf(format, frame.Plane(format, 0), 0);
    if (!interlaced) return MeasureRemoved(was, is, luma);
    RemovedDetail pooled;
    for (int first = 0; first < 2 && first < is.height; ++first) {
        pooled = PoolRemoved(
            pooled, MeasureRemoved(FieldOf(was, first), FieldOf(is, first), FieldOf(luma, first)));
    }
    return pooled;
}

AutoTuner::AutoTuner(std::vector<Module> modules, std::vector<std::pair<int, int>> explicitTracks,
                     int lineWidth, int lineHeight, double givenNoise)
    : explicitTracks_(std::move(explicitTracks)),
      lineWidth_(lineWidth),
      lineHeight_(lineHeight),
      givenNoise_(givenNoise) {
    for (const Module& m : modules) {
        planes_.push_back({m.host, NoiseTracker(kLookEvery), false, AutoReport()});
        planes_.back().report.channel = m.channel;
        planes_.back().report.given = givenNoise_ >= 0;
        if (givenNoise_ >= 0) MakeSettings(&planes_.back(), BandNoise::White(givenNoise_));
    }
}

void AutoTuner::Add(size_t module, const BandNoise& estimate, const StillNoise& still) {
    // The still reading compares this frame with the one before: it holds both.
    // It reads the two frames' noise together: only well below both
    // estimates does it show them too high (a change of level between them
    // reads between them, and both readings spread by a few percent).
    Plane& p = planes_[module];
    StillNoise reading = still;
    if (p.timeLevel >= 0 && (StillLevel(still) < 0 || p.timeLevel < StillLevel(still))) {
        // Blocks matched over time read the noise where the picture moves
        // too: a reading like the still parts', and the lower of the two.
        reading = TimeReading(p.timeLevel);
    }
    p.framesDiffered = p.framesDiffered || still.bounded;
    if (still.repeated && !p.framesDiffered) {
        // No frame has differed from the one before yet: nothing changes between frames.
        reading.bounded = true;
        reading.bound = 0.0;
    }
    const double level = StillLevel(reading);
    const bool below = level < kStillBelow * std::min(estimate.level, p.lastEstimate);
    const StillNoise usable = level >= 0 && p.lastEstimate >= 0 && below ? reading : StillNoise();
    p.lastEstimate = estimate.level;
    const BandNoise held = HoldToStill(estimate, usable);
    if (held.level < estimate.level) ++p.report.stillFrames;
    // The level stands confirmed over time where the still parts (or the
    // blocks matched over time) read it (and it was held to them, or agreed
    // with them), or where at least as
    // much noise changes between the frames as the estimate reads.
    const bool agrees = std::fabs(reading.level - estimate.level) <=
                        (1.0 - kStillBelow) * estimate.level + kStillAgrees;
    p.confirmed = (reading.read && (held.level < estimate.level || agrees)) ||
                  (still.bounded && still.bound >= kStillBelow * estimate.level);
    p.tracker.HoldLatest(usable);
    p.tracker.Add(held);
}

bool AutoTuner::Judge(size_t module, const RemovedDetail& removed) const {
    const Plane& p = planes_[module];
    return Guarding(module) && TookColourDetail(removed, p.report.level * p.share);
}

bool AutoTuner::BackOff(size_t module) {
    Plane& p = planes_[module];
    if (p.share <= kLowestShare) return false;
    p.share = std::max(kLowestShare, p.share / 2);
    p.report.lowestShare = std::min(p.report.lowestShare, p.share);
    p.untouched = 0;
    MakeSettings(&p, p.report.noise, false);
    return true;
}

void AutoTuner::Done(size_t module, bool lowered, const RemovedDetail& removed) {
    Plane& p = planes_[module];
    if (lowered) {
        p.report.removed = removed;
        ++p.report.loweredFrames;
        return;
    }
    if (p.share < 1.0 && ++p.untouched >= NoiseTracker::kWindowFrames) {
        p.share = std::min(1.0, p.share * 2);
        p.untouched = 0;
        MakeSettings(&p, p.report.noise, false);
    }
}

void AutoTuner::SetTimeShare(double share) {
    if (std::fabs(share - timeShare_) <= kTimeShareMoves * timeShare_) return;
    timeShare_ = share;
    for (Plane& p : planes_) {
        if (p.made) MakeSettings(&p, p.report.noise, false);
    }
}

bool AutoTuner::Retune() {
    if (!Estimating()) return false;
    // Each plane's level over the window, the two held together.
    std::vector<BandNoise> levels;
    for (const Plane& p : planes_) {
        levels.push_back(p.tracker.Median());
        // A reading over time well below the window's level holds it at
        // once: the window would take half its length to follow, and a
        // moving colour texture, read as noise meanwhile, is taken out.
        if (p.timeLevel >= 0 && p.timeLevel < kStillBelow * levels.back().level) {
            levels.back() = HoldToStill(levels.back(), TimeReading(p.timeLevel));
        }
    }
    HoldPlanesTogether(&levels);
    bool made = false;
    for (size_t i = 0; i < planes_.size(); ++i) {
        Plane& p = planes_[i];
        if (p.tracker.Empty() || (p.made && !NoiseTracker::Moved(levels[i].level, p.report.level)))
            continue;
        MakeSettings(&p, levels[i]);
        made = true;
    }
    return made;
}

void AutoTuner::MakeSettings(Plane* plane, const BandNoise& noise, bool newLevel) {
    standin::PluginHost& host = *plane->host;
    // The mode is never chosen here: the default's or the one given. The
    // guard's share scales every figure alike.
    const BandNoise scaled = ScaleNoise(noise, plane->share * timeShare_);
    const AutoSettings chosen =
        SettingsForNoise(scaled, lineWidth_, lineHeight_, host.Tracks().at(kTrackMode));
    const double level = noise.level;
    for (auto [index, value] : AutoTracks(chosen)) host.Tracks().at(index) = value;
    for (auto [index, value] : explicitTracks_) host.Tracks().at(index) = value;
    host.Update();

    AutoReport& r = plane->report;
    if (!newLevel) {
        // The guard's change: the level stands, the settings follow the share.
    } else if (plane->made) {
        ++r.changes;
        r.lowest = std::min(r.lowest, level);
        r.highest = std::max(r.highest, level);
    } else {
        r.lowest = r.highest = level;
    }
    plane->made = true;
    if (newLevel) {
        r.level = level;
        r.noise = noise;
    }
    const std::vector<int32_t>& t = host.Tracks();
    for (int i = 0; i < 6; ++i) {
        r.settings.edges[i] = t.at(kTrackEdge0 + i);
        r.settings.bands[i] = t.at(kTrackBand0 + i);
    }
    r.settings.strength = t.at(kTrackStrength);
    r.settings.vertical = t.at(kTrackVertical);
}

std::vector<AutoReport> AutoTuner::Reports() const {
    std::vector<AutoReport> reports;
    for (const Plane& p : planes_) reports.push_back(p.report);
    return reports;
}

}  // namespace skarvel::video
