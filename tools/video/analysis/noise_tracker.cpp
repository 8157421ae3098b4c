#include "tools/video/analysis/noise_tracker.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace skarvel::video {

void NoiseTracker::Add(const BandNoise& noise) {
    window_.push_back(noise);
    if (window_.size() > windowSize_) window_.pop_front();
}

void NoiseTracker::HoldLatest(const StillNoise& still) {
    if (!window_.empty()) window_.back() = HoldToStill(window_.back(), still);
}

BandNoise NoiseTracker::Median() const {
    BandNoise median;
    if (window_.empty()) return median;
    std::vector<double> sorted(window_.size());
    auto of = [&](auto figure) {
        std::transform(window_.begin(), window_.end(), sorted.begin(), figure);
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
    };
    // The figures as read and the raise for the encoder each by their own
    // median: an encoder marks some frames (its intra-coded ones) far more
    // than others, and the raise holds only when it marks most of them.
    median.raise = of([](const BandNoise& b) { return b.raise; });
    median.texture = of([](const BandNoise& b) { return b.texture; });
    median.level = median.raise * of([](const BandNoise& b) { return b.level / b.raise; });
    for (int k = 0; k < kNoiseLevels; ++k) {
        median.rows[k] = median.raise * of([k](const BandNoise& b) { return b.rows[k] / b.raise; });
        median.columns[k] =
            median.raise * of([k](const BandNoise& b) { return b.columns[k] / b.raise; });
    }
    return median;
}

bool NoiseTracker::WantsRetune(double levelInForce, bool haveLevel) const {
    if (window_.empty()) return false;
    if (!haveLevel) return true;
    return Moved(Level(), levelInForce);
}

bool NoiseTracker::Moved(double level, double levelInForce) {
    return std::fabs(level - levelInForce) > std::max(kRetuneShare * levelInForce, kRetuneSteps);
}

}  // namespace skarvel::video
