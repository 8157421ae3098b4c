// Runs the chroma planes of Y4M frames through the two filter modules, the
// planes at once when there are cores for both: the first plane on the
// calling thread, the second on a thread of its own, each module always on
// the same thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/video/io/frame.h"
#include "tools/video/pipeline/auto_tuner.h"
#include "tools/video/pipeline/job_thread.h"
#include "tools/video/pipeline/plane_filter.h"

namespace skarvel::video {

struct Settings {
    std::string moduleDirectory;  // where skarvel_cb and skarvel_cr are
    bool cb = true;
    bool cr = true;
    // Track and check values set on both modules, in order, over their defaults.
    std::vector<std::pair<int, int>> tracks;
    std::vector<std::pair<int, int>> checks;
    // Threads each module runs frames on; 0: every core once, the planes'
    // threads and the modules' together.
    int threads = 0;
    std::string cpu;  // the highest processor set for the kernels; empty: the best there is
    // Settings from the noise level of each plane (--auto), under the tracks
    // above: those win. The level is estimated from the frames, or given in
    // 8-bit steps (--noise).
    bool autoSettings = false;
    double givenNoise = -1.0;  // < 0: estimate
    // Frames each side whose chroma is averaged in before the filter (0: none).
    int temporal = 0;
    // With automatic settings and no averaging, the noise is read over time
    // all the same (between frames a few apart, where blocks matched): a
    // moving colour texture that one picture takes for noise does not read so.
    bool readNoiseOverTime = false;
};

class Denoiser {
public:
    // Loads and starts the modules of the chosen channels for frames of this
    // format; false with *error set when a module is unusable or the planes
    // are too large for the filter.
    bool Open(const Settings& settings, const Format& format, std::string* error);
    // Filters one frame in place: denoised chroma, or with a display value
    // the coefficient picture of the first channel as grey.
    void Process(Frame* frame);

    const Settings& Configured() const { return settings_; }
    const Format& StreamFormat() const { return format_; }
    int DisplayMode() const { return displayMode_; }
    // Threads each plane's module runs frames on, in the order of the planes.
    const std::vector<int>& ModuleThreads() const { return threads_; }
    std::string ChannelNames() const;
    // Frames filtered field by field so far.
    int64_t FieldFrames() const { return fieldFrames_; }

    // Automatic settings. Observe estimates the noise of the frame's planes
    // (nothing with a given level); Retune makes the settings of each plane
    // whose level has moved enough since they were made, and says whether it
    // made any. Both between frames only.
    bool AutoSettingsOn() const { return tuner_ != nullptr; }
    bool Estimating() const { return tuner_ && tuner_->Estimating(); }
    // False until there was a level to make them for (no frame yet).
    bool AutoSettingsMade() const { return tuner_ && tuner_->Made(); }
    void Observe(const Frame& frame);
    bool Retune() { return Estimating() && tuner_->Retune(); }
    std::vector<AutoReport> AutoReports() const;
    // The share of the noise's deviation left in the frames to be filtered
    // next (after averaging over time): the automatic settings follow it.
    void SetTimeShare(double share);
    // The noise of Cb and Cr as read over time, where blocks matched between
    // frames (< 0: not read): where lower than one picture reads, the
    // picture's own colour texture raised that, and the level is held to it.
    void SetTimeNoise(double cb, double cr);

private:
    // Runs job(i) for each filter i, the second on the worker when there is one.
    void EachPlane(const std::function<void(size_t)>& job);
    // Process's filtering, each plane from its finer samples where given.
    void Filter(Frame* frame, const std::vector<const uint8_t*>& fine);

    Format format_;
    Settings settings_;
    std::vector<std::unique_ptr<PlaneFilter>> filters_;  // U first when both
    std::vector<Channel> channels_;                      // of each filter
    std::vector<int> threads_;                           // module threads of each filter
    int displayMode_ = 0;
    std::unique_ptr<JobThread> worker_;  // the second plane's, when the planes run at once
    std::unique_ptr<AutoTuner> tuner_;
    std::vector<int16_t> grey_;
    // The automatic settings' look over time and their guard: each plane as
    // it came in the frame before, and as it came in this one.
    std::vector<std::vector<uint8_t>> previous_, before_;
    int sinceLook_ = 0;  // frames since the noise was last looked at
    int64_t fieldFrames_ = 0;
};

}  // namespace skarvel::video
