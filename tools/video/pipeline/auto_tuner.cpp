#include "tools/video/pipeline/auto_tuner.h"

#include <algorithm>

#include "host/parameters.h"

namespace skarvel::video {

BandNoise EstimateFrameNoise(const Format& format, const Frame& frame, int plane) {
    const int width = format.ChromaWidth(), height = format.ChromaHeight();
    const PlaneView view{frame.Plane(format, plane), width,      height, size_t(width),
                         format.BytesPerSample(),    format.bits};
    // The luma tells picture detail from noise.
    const PlaneView luma{frame.Plane(format, 0),  format.width, format.height, size_t(format.width),
                         format.BytesPerSample(), format.bits};
    if (!frame.interlaced) return EstimateBandNoise(view, &luma);
    // Each field through a pitch of two rows, its luma likewise.
    auto fieldOf = [](PlaneView p, int first) {
        p.data += size_t(first) * p.rowPitch * size_t(p.bytesPerSample);
        p.height = (p.height - first + 1) / 2;
        p.rowPitch *= 2;
        return p;
    };
    std::vector<BandNoise> fields;
    for (int first = 0; first < 2 && first < height; ++first) {
        const PlaneView lumaField = fieldOf(luma, first);
        fields.push_back(EstimateBandNoise(fieldOf(view, first), &lumaField));
    }
    return PoolNoise(fields);
}

AutoTuner::AutoTuner(std::vector<Module> modules, std::vector<std::pair<int, int>> explicitTracks,
                     int lineWidth, int lineHeight, double givenNoise)
    : explicitTracks_(std::move(explicitTracks)),
      lineWidth_(lineWidth),
      lineHeight_(lineHeight),
      givenNoise_(givenNoise) {
    for (const Module& m : modules) {
        planes_.push_back({m.host, NoiseTracker(), false, AutoReport()});
        planes_.back().report.channel = m.channel;
        planes_.back().report.given = givenNoise_ >= 0;
        if (givenNoise_ >= 0) MakeSettings(&planes_.back(), BandNoise::White(givenNoise_));
    }
}

void AutoTuner::Add(size_t module, const BandNoise& estimate) {
    planes_[module].tracker.Add(estimate);
}

bool AutoTuner::Retune() {
    if (!Estimating()) return false;
    bool made = false;
    for (Plane& p : planes_) {
        if (!p.tracker.WantsRetune(p.report.level, p.made)) continue;
        MakeSettings(&p, p.tracker.Median());
        made = true;
    }
    return made;
}

void AutoTuner::MakeSettings(Plane* plane, const BandNoise& noise) {
    standin::PluginHost& host = *plane->host;
    // The mode is never chosen here: the default's or the one given.
    const AutoSettings chosen =
        SettingsForNoise(noise, lineWidth_, lineHeight_, host.Tracks().at(kTrackMode));
    const double level = noise.level;
    for (auto [index, value] : AutoTracks(chosen)) host.Tracks().at(index) = value;
    for (auto [index, value] : explicitTracks_) host.Tracks().at(index) = value;
    host.Update();

    AutoReport& r = plane->report;
    if (plane->made) {
        ++r.changes;
        r.lowest = std::min(r.lowest, level);
        r.highest = std::max(r.highest, level);
    } else {
        r.lowest = r.highest = level;
    }
    plane->made = true;
    r.level = level;
    r.noise = noise;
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
