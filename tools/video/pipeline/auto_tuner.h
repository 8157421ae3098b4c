// Automatic settings: the noise of each chroma plane followed over the
// stream, and its module's tracks made for the level whenever it has moved
// enough.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/standin/plugin_host.h"
#include "tools/video/analysis/detail_guard.h"
#include "tools/video/analysis/noise_estimate.h"
#include "tools/video/analysis/noise_tracker.h"
#include "tools/video/analysis/settings.h"
#include "tools/video/analysis/still_noise.h"
#include "tools/video/io/frame.h"

namespace skarvel::video {

// The frames held back for the first estimate of the noise level.
constexpr int kAutoLeadInFrames = 5;

// What the automatic settings chose for one plane.
struct AutoReport {
    std::string channel;             // "Cb" or "Cr"
    bool given = false;              // the level came from --noise
    double level = 0;                // the level the settings in force were made for
    BandNoise noise;                 // and its figures by band
    double lowest = 0, highest = 0;  // the levels the settings were made for over the stream
    int changes = 0;                 // settings made again after the first
    AutoSettings settings;           // as the module runs them, explicit tracks included
    int stillFrames = 0;             // frames whose estimate the still picture held lower
    int loweredFrames = 0;           // frames the guard filtered again with lower settings
    double lowestShare = 1.0;        // the lowest share of the level the guard made them for
    RemovedDetail removed;           // what the settings took out of the last frame lowered
};

// The noise of one plane of a frame. An interlaced frame's fields are read
// each as a picture of its own, since the two woven together would read any
// motion between them as noise; the two estimates pool into one.
BandNoise EstimateFrameNoise(const Format& format, const Frame& frame, int plane);
// The same plane read over time, against the frame before (field by field).
StillNoise EstimateFrameStillNoise(const Format& format, const uint8_t* previous,
                                   const Frame& frame, int plane);
// What the filter took out of a plane of the frame (before: the plane as it
// was), against the frame's luma; field by field when interlaced.
RemovedDetail MeasureFrameRemoved(const Format& format, const uint8_t* before, const Frame& frame,
                                  int plane, bool interlaced);

class AutoTuner {
public:
    struct Module {
        standin::PluginHost* host;
        const char* channel;  // "Cb" or "Cr"
    };
    // Settings for lines as the passes see them: lineWidth after any halving,
    // lineHeight a field's when interlaced. explicitTracks win over what is
    // made. With a given level (>= 0) the settings are made for it at once,
    // and no estimate is wanted.
    AutoTuner(std::vector<Module> modules, std::vector<std::pair<int, int>> explicitTracks,
              int lineWidth, int lineHeight, double givenNoise);

    // Once the first settings are made, the noise of every this many frames
    // is read: the window spans as many frames with fewer estimates (a
    // flash or a cut still lands in one), and the estimate costs a quarter.
    static constexpr int kLookEvery = 4;

    bool Estimating() const { return givenNoise_ < 0; }
    // False until there was a level to make them for.
    bool Made() const { return planes_.front().made; }
    // An estimate of module i's plane in the next frame, with what its
    // still parts read (the lower counts).
    void Add(size_t module, const BandNoise& estimate, const StillNoise& still = StillNoise());
    // Makes the settings of each plane whose level has moved enough since
    // they were made; says whether it made any. Between frames only.
    bool Retune();
    std::vector<AutoReport> Reports() const;

    // The guard, for module i's plane of the frame being filtered (on that
    // plane's thread): Judge tells whether what the filter took out was
    // colour detail; if so, BackOff makes the settings for a lower share of
    // the level (false once at the lowest) and the frame is filtered again.
    // Done says how the frame ended and what the settings it came with took
    // out. After kWindowFrames frames the guard did
    // not touch, the share doubles again, back to the whole level.
    bool Judge(size_t module, const RemovedDetail& removed) const;
    // Whether module i's frames are guarded at all: not where the still parts
    // of the picture confirm the level (a camera's chroma noise shares the
    // luma's, and would read as structure to follow).
    bool Guarding(size_t module) const {
        return planes_[module].made && !planes_[module].confirmed;
    }
    bool BackOff(size_t module);
    // The share of the level left after averaging over time: the settings
    // are made for it, each plane's again once it moves by a few percent.
    void SetTimeShare(double share);
    void Done(size_t module, bool lowered, const RemovedDetail& removed);
    static constexpr double kLowestShare = 1.0 / 16;

private:
    struct Plane {
        standin::PluginHost* host;
        NoiseTracker tracker;
        bool made = false;
        AutoReport report;
        double share = 1.0;           // of the level the settings are made for: the guard's
        int untouched = 0;            // frames since the guard last lowered them
        double lastEstimate = -1.0;   // the level read in the frame before (none yet: < 0)
        bool framesDiffered = false;  // two frames in a row have differed
        bool confirmed = false;       // the still parts read the level last looked at
    };
    void MakeSettings(Plane* plane, const BandNoise& noise, bool newLevel = true);

    std::vector<Plane> planes_;
    std::vector<std::pair<int, int>> explicitTracks_;
    double timeShare_ = 1.0;
    int lineWidth_, lineHeight_;
    double givenNoise_;
};

}  // namespace skarvel::video
