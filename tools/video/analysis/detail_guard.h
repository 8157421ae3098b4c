// The guard on the automatic settings: what the filter took out of a chroma
// plane, read against the luma beside it. Noise is independent of the
// picture: where only noise was taken out, what was taken changes from sample
// to sample where the luma is flat as much as where it has structure. Colour
// detail mostly comes with luma structure: where the filter took out colour
// texture (fur, foliage, fabric whose fine colour the estimate read as
// noise), what it took out changes where the luma changes. A frame whose
// taken-out part follows the luma so, or is far stronger than the noise the
// settings were made for, was filtered too hard.
#pragma once

#include "tools/video/analysis/noise_estimate.h"

namespace skarvel::video {

struct RemovedDetail {
    double rms = 0.0;          // of what was taken out, in 8-bit steps
    double followsLuma = 0.0;  // correlation of its steps' sizes with the luma's, -1 to 1
    long samples = 0;          // samples compared
};

// Compares a plane before and after the filter, with the luma of the same
// picture (or field) beside it; the luma is read at each chroma sample's
// place, its samples there averaged.
RemovedDetail MeasureRemoved(const PlaneView& before, const PlaneView& after,
                             const PlaneView& luma);
// Parts of one picture (the fields of a frame) pooled, weighted by samples.
RemovedDetail PoolRemoved(const RemovedDetail& a, const RemovedDetail& b);

// Past these the taken-out part is colour detail rather than noise: its
// steps follow the luma's (white noise reads about 0; camera noise, whose
// chroma and luma come from the same sensor noise, up to about 0.15), or it
// is stronger than the noise level the settings were made for.
constexpr double kFollowsLumaLimit = 0.2;
constexpr double kStrongerThanNoise = 1.25;
bool TookColourDetail(const RemovedDetail& removed, double level);

}  // namespace skarvel::video
