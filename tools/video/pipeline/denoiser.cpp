#include "tools/video/pipeline/denoiser.h"

#include <algorithm>
#include <future>

#include "host/parameters.h"
#include "host/processors.h"
#include "tools/video/pipeline/coefficients.h"

namespace skarvel::video {

namespace {

// Every core once: the planes filtered at once, each module with its share
// of the rest (the first plane's the larger); a given count goes to each
// module as it is. The display runs one plane alone.
struct ThreadPlan {
    bool together;             // the planes at once, the second on a thread of its own
    std::vector<int> modules;  // threads of each plane's module
};

ThreadPlan PlanThreads(int planes, int given, bool display) {
    const int processors = LogicalProcessors();
    ThreadPlan plan;
    plan.together = planes > 1 && !display && (given > 0 || processors >= planes);
    const int busy = plan.together ? planes : 1;
    for (int i = 0; i < planes; ++i) {
        const int share = processors / busy + (i < processors % busy ? 1 : 0);
        plan.modules.push_back(given > 0 ? given : std::max(1, share));
    }
    return plan;
}

}  // namespace

bool Denoiser::Open(const Settings& settings, const Format& format, std::string* error) {
    format_ = format;
    settings_ = settings;
    filters_.clear();
    channels_.clear();
    threads_.clear();
    tuner_.reset();
    worker_.reset();
    fieldFrames_ = 0;
    sinceLook_ = 0;
    if (!settings.cb && !settings.cr) {
        *error = "no channel chosen";
        return false;
    }

    // The line buffers hold kMaxLineLength samples; at half width the rows are halved first.
    bool halve = false;
    for (auto [index, value] : settings.checks) {
        if (index == kCheckHalve) halve = value == 1;
    }
    const int lineWidth = halve ? format.ChromaWidth() / 2 : format.ChromaWidth();
    if (lineWidth > kMaxLineLength || format.ChromaHeight() > kMaxLineLength) {
        const std::string most = std::to_string(kMaxLineLength);
        *error = "the chroma planes are " + std::to_string(format.ChromaWidth()) + "x" +
                 std::to_string(format.ChromaHeight()) +
                 ", larger than the filter can take: it handles planes of up to " + most + "x" +
                 most + " samples (up to " + std::to_string(2 * kMaxLineLength + 1) +
                 " wide with --halve)";
        return false;
    }

    std::vector<std::unique_ptr<standin::PluginHost>> hosts;
    for (Channel channel : {Channel::kCb, Channel::kCr}) {
        if (!(channel == Channel::kCb ? settings.cb : settings.cr)) continue;
        hosts.push_back(LoadChannelModule(settings.moduleDirectory, channel, settings.tracks,
                                          settings.checks, error));
        if (!hosts.back()) return false;
        displayMode_ = hosts.back()->Tracks().at(kTrackDisplay);
        channels_.push_back(channel);
    }

    const ThreadPlan plan =
        PlanThreads(static_cast<int>(hosts.size()), settings.threads, displayMode_ != 0);
    std::vector<AutoTuner::Module> tuned;
    for (size_t i = 0; i < hosts.size(); ++i) {
        // A module without the export runs on the caller's thread alone.
        hosts[i]->SetThreads(plan.modules[i]);
        if (!settings.cpu.empty() && !hosts[i]->SetCpu(settings.cpu, error)) return false;
        if (!hosts[i]->Start(error)) return false;
        tuned.push_back({hosts[i].get(), ChannelName(channels_[i])});
        filters_.push_back(
            std::make_unique<PlaneFilter>(std::move(hosts[i]), channels_[i], format, settings.cpu));
    }
    threads_ = plan.modules;
    if (plan.together) worker_ = std::make_unique<JobThread>();
    if (settings.autoSettings) {
        // Settings are made for one line length down: a field's in an
        // interlaced stream; a mixed stream's frames are taken as whole for them.
        const bool fields = format.interlacing == Interlacing::kTopFirst ||
                            format.interlacing == Interlacing::kBottomFirst;
        const int lineHeight = fields ? (format.ChromaHeight() + 1) / 2 : format.ChromaHeight();
        tuner_ = std::make_unique<AutoTuner>(std::move(tuned), settings.tracks, lineWidth,
                                             lineHeight, settings.givenNoise);
    }
    return true;
}

void Denoiser::Observe(const Frame& frame) {
    if (!Estimating()) return;
    // Every frame until the first settings are made, then every
    // AutoTuner::kLookEvery-th.
    const bool look = !AutoSettingsMade() || ++sinceLook_ >= AutoTuner::kLookEvery;
    const bool lookNext = !AutoSettingsMade() || sinceLook_ + 1 >= AutoTuner::kLookEvery;
    if (look) sinceLook_ = 0;
    std::vector<BandNoise> estimates(filters_.size());
    std::vector<StillNoise> still(filters_.size());
    previous_.resize(filters_.size());
    EachPlane([&](size_t i) {
        const int plane = PlaneOf(channels_[i]);
        std::vector<uint8_t>& previous = previous_[i];
        if (look) {
            estimates[i] = EstimateFrameNoise(format_, frame, plane);
            if (!previous.empty()) {
                still[i] = EstimateFrameStillNoise(format_, previous.data(), frame, plane);
            }
        }
        // Kept for the next frame's still reading when that frame is looked at.
        const uint8_t* now = frame.Plane(format_, plane);
        if (look || lookNext) previous.assign(now, now + format_.PlaneBytes(plane));
    });
    if (!look) return;
    for (size_t i = 0; i < filters_.size(); ++i) tuner_->Add(i, estimates[i], still[i]);
}

std::vector<AutoReport> Denoiser::AutoReports() const {
    return tuner_ ? tuner_->Reports() : std::vector<AutoReport>();
}

std::string Denoiser::ChannelNames() const {
    std::string names;
    for (Channel channel : channels_) {
        if (!names.empty()) names += " and ";
        names += ChannelName(channel);
    }
    return names;
}

void Denoiser::Process(Frame* frame) {
    if (frame->interlaced) ++fieldFrames_;
    // What a stage before kept finer than the samples, for each filter's plane.
    std::vector<const uint8_t*> fine(filters_.size(), nullptr);
    for (size_t i = 0; i < filters_.size(); ++i) {
        const std::vector<uint8_t>& kept = frame->fineChroma[PlaneOf(channels_[i]) - 1];
        if (kept.size() == format_.PlaneBytes(PlaneOf(channels_[i])) * 2 / format_.BytesPerSample())
            fine[i] = kept.data();
    }
    Filter(frame, fine);
    DropFineChroma(frame);  // used up
}

void Denoiser::Filter(Frame* frame, const std::vector<const uint8_t*>& fine) {
    const bool interlaced = frame->interlaced;
    if (displayMode_ != 0) {
        // The first channel's coefficient picture.
        filters_[0]->Display(frame->Plane(format_, PlaneOf(channels_[0])), interlaced, &grey_);
        PaintCoefficients(format_, grey_, frame);
        return;
    }
    if (!(Estimating() && AutoSettingsMade())) {
        EachPlane([&](size_t i) {
            filters_[i]->Denoise(frame->Plane(format_, PlaneOf(channels_[i])), interlaced, fine[i]);
        });
        return;
    }
    // Settings of the plane's own making are guarded: where what the filter
    // took out was colour detail rather than noise, the frame is filtered
    // again from what came in, with settings for a lower share of the level.
    before_.resize(filters_.size());
    EachPlane([&](size_t i) {
        const int index = PlaneOf(channels_[i]);
        uint8_t* plane = frame->Plane(format_, index);
        if (!tuner_->Guarding(i)) {
            filters_[i]->Denoise(plane, interlaced, fine[i]);
            return;
        }
        std::vector<uint8_t>& before = before_[i];
        before.assign(plane, plane + format_.PlaneBytes(index));
        bool lowered = false;
        RemovedDetail first;  // what the settings in force took out
        for (;;) {
            filters_[i]->Denoise(plane, interlaced, fine[i]);
            const RemovedDetail removed =
                MeasureFrameRemoved(format_, before.data(), *frame, index, interlaced);
            if (!lowered) first = removed;
            if (!tuner_->Judge(i, removed) || !tuner_->BackOff(i)) break;
            std::copy(before.begin(), before.end(), plane);
            lowered = true;
        }
        tuner_->Done(i, lowered, first);
    });
}

void Denoiser::EachPlane(const std::function<void(size_t)>& job) {
    std::future<void> second;
    if (worker_) second = worker_->Post([&job] { job(1); });
    for (size_t i = 0; i < filters_.size(); ++i) {
        if (!(worker_ && i == 1)) job(i);
    }
    if (second.valid()) second.get();
}

}  // namespace skarvel::video

namespace skarvel::video {

void Denoiser::SetTimeShare(double share) {
    if (tuner_) tuner_->SetTimeShare(share);
}

void Denoiser::SetTimeNoise(double cb, double cr) {
    if (!tuner_) return;
    for (size_t i = 0; i < channels_.size(); ++i) {
        tuner_->SetTimeNoise(i, channels_[i] == Channel::kCb ? cb : cr);
    }
}

}  // namespace skarvel::video
