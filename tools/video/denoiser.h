// Runs the chroma planes of Y4M frames through the two filter modules: the Cb
// build for U, the Cr build for V, each plane at its own resolution on the
// host's scale, each module on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host_records.h"
#include "tools/standin/plugin_host.h"
#include "tools/video/noise.h"
#include "tools/video/plane_pixels.h"
#include "tools/video/scale.h"
#include "tools/video/y4m.h"

namespace skarvel::video {

enum class Channel { kCb, kCr };

constexpr int kMaxPlaneLine = 4096;  // the filter's line buffers
constexpr int kTrackMode = 0;
constexpr int kTrackDisplay = 15;
constexpr int kCheckHalve = 0;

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
    // Settings from the noise level of each plane (--auto), under the tracks
    // above: those win. The level is estimated from the frames, or given in
    // 8-bit steps (--noise).
    bool autoSettings = false;
    double givenNoise = -1.0;  // < 0: estimate
};

// What the automatic settings chose for one plane.
struct AutoReport {
    std::string channel;             // "Cb" or "Cr"
    bool given = false;              // the level came from --noise
    double level = 0;                // the level the settings in force were made for
    BandNoise noise;                 // and its figures by band
    double lowest = 0, highest = 0;  // the levels the settings were made for over the stream
    int changes = 0;                 // settings made again after the first
    AutoSettings settings;           // as the module runs them, explicit tracks included
};

// The frames held back for the first estimate of the noise level.
constexpr int kAutoLeadInFrames = 5;

// The automatic settings in words: the noise level of each plane and the
// settings made for it. leadIn: the frames the first estimate came from (0
// with a given level); -1 for the summary at the end of a stream, which adds
// how far the level moved.
std::string DescribeAuto(const std::vector<AutoReport>& reports, int leadIn);

// The noise by decomposition level that the settings in force were made
// for: "noise by level, finest first: Cb rows 1.71,2.11,2.31,2.36 columns
// 1.60,2.20,2.38,2.44; Cr ...".
std::string DescribeBands(const std::vector<AutoReport>& reports);

// The module file of a channel in a directory.
std::string ModulePath(const std::string& directory, Channel channel);
// The directory this executable lives in ("." when it cannot be found).
std::string ExecutableDirectory();
// Where the modules are when --modules is not given: beside the tool in a
// build tree, else lib/skarvel beside the tool's bin/ once installed.
std::string DefaultModuleDirectory();

// One chroma plane and the module that filters it.
class PlaneFilter {
public:
    PlaneFilter(std::unique_ptr<standin::PluginHost> host, Channel channel, const Format& format);

    // Denoises the plane in place. Samples whose host value the module gave
    // back unchanged keep their original value, so an idle filter is exact
    // even where several samples share one host value. interlaced: each field
    // (every other row) is filtered as a picture of its own.
    void Denoise(uint8_t* plane, bool interlaced = false);
    // Runs the coefficient display: *grey receives the module's luma field,
    // one value per plane sample.
    void Display(const uint8_t* plane, bool interlaced, std::vector<int16_t>* grey);

    standin::PluginHost& Host() { return *host_; }

private:
    void Load(const uint8_t* plane, bool interlaced);

    std::unique_ptr<standin::PluginHost> host_;
    int width_, height_, bytesPerSample_;
    ChromaScale scale_;
    PlaneMove move_;
    PlaneMoves moves_;
    std::vector<YcPixel> pixels_;
};

// Runs jobs on a thread of its own, one at a time.
class Worker {
public:
    Worker();
    ~Worker();
    void Post(std::function<void()> job);
    void Wait();

private:
    void Run();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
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
    bool AutoSettingsOn() const { return !autos_.empty(); }
    bool Estimating() const { return AutoSettingsOn() && givenNoise_ < 0; }
    // False until there was a level to make them for (no frame yet).
    bool AutoSettingsMade() const { return AutoSettingsOn() && autos_.front().made; }
    void Observe(const Frame& frame);
    bool Retune();
    std::vector<AutoReport> AutoReports() const;

private:
    struct AutoState {
        NoiseTracker tracker;
        bool made = false;
        AutoReport report;
    };
    void ShowCoefficients(Frame* frame);
    void MakeSettings(size_t filter, const BandNoise& noise);

    std::vector<std::pair<int, int>> explicitTracks_;
    std::vector<AutoState> autos_;  // one per filter with automatic settings
    double givenNoise_ = -1.0;
    int lineWidth_ = 0;   // the width the horizontal pass sees
    int lineHeight_ = 0;  // the height the vertical pass sees: a field's when interlaced

    Format format_;
    std::vector<std::unique_ptr<PlaneFilter>> filters_;  // U first when both
    std::vector<int> planes_;                            // plane index of each filter
    std::vector<int> threads_;                           // module threads of each filter
    int displayMode_ = 0;
    std::unique_ptr<Worker> worker_;
    std::vector<int16_t> grey_;
    int64_t fieldFrames_ = 0;
};

}  // namespace skarvel::video
