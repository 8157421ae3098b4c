/*
 * Filters the chroma planes of Y4M frames through separately loaded Cb and Cr filter modules, and
 * can choose their settings from measured noise. Open loads each chosen module, checks the filter
 * name it registers, applies the track and check values and starts it; it also decides whether the
 * two planes run at once, with the second on a Worker thread. Each PlaneFilter converts its plane
 * into the module's pixel layout, runs it whole or field by field, and writes it back. With
 * automatic settings, Observe feeds per-frame noise estimates into each plane's tracker and Retune
 * remakes settings when the level moves. Open must come first, and Observe and Retune run between
 * Process calls.
 */
#include "tools/video/denoiser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <thread>

#ifndef SKARVEL_MODULE_SUFFIX
// Build-time defaults for the module file suffix and its install path relative to the tool's
// parent directory; a build can override either.
#define SKARVEL_MODULE_SUFFIX ".so"
#endif
#ifndef SKARVEL_MODULE_INSTALL_DIR
#define SKARVEL_MODULE_INSTALL_DIR "lib/skarvel"
#endif

namespace skarvel::video {

namespace {

// String literals joined at compile time; any channel other than Cb gets the Cr module.
const char* ModuleName(Channel channel) {
    return channel == Channel::kCb ? "skarvel_cb" SKARVEL_MODULE_SUFFIX
                                   : "skarvel_cr" SKARVEL_MODULE_SUFFIX;
}
// The name a loaded module must register; Open rejects a module whose name differs.
const char* FilterName(Channel channel) {
    return channel == Channel::kCb ? "Skarvel_Cb" : "Skarvel_Cr";
}

// Logical processors this process may run on.
int LogicalProcessors() {
#ifndef _WIN32
    // Counts the CPUs in this process's affinity mask where the platform has one; otherwise
    // hardware_concurrency, which may report 0, hence the floor of 1.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
    return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1);
}

}  // namespace

std::string DescribeAuto(const std::vector<AutoReport>& reports, int leadIn) {
    std::string text = "noise";
    char number[64];
    for (const AutoReport& r : reports) {
        std::snprintf(number, sizeof number, " %s %.2f", r.channel.c_str(), r.level);
        // The first report is found by address, so only later ones get a comma: Cb 1.5 and Cr 2.0
        // give "noise Cb 1.50, Cr 2.00".
        text += (&r == &reports.front() ? "" : ",") + std::string(number);
        // The range of levels appears only in the end-of-stream summary, and only for a plane
        // whose settings were remade.
        if (leadIn < 0 && r.changes > 0) {
            std::snprintf(number, sizeof number, " (%.2f to %.2f, %d change%s)", r.lowest,
                          r.highest, r.changes, r.changes == 1 ? "" : "s");
            text += number;
        }
    }
    // Open gives every report the same given flag, so the front one speaks for all.
    const bool given = !reports.empty() && reports.front().given;
    text += std::string(" in 8-bit steps, ") +
            (given         ? "given"
             : leadIn > 1  ? "estimated over frames 1-" + std::to_string(leadIn)
             : leadIn == 1 ? "estimated over frame 1"
                           : "estimated");
    text += "; settings";
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string words = DescribeSettings(reports[i].settings);
        // Neighbouring planes whose settings read the same share one entry, "Cb and Cr: ...", and
        // the loop skips the second.
        if (i + 1 < reports.size() && words == DescribeSettings(reports[i + 1].settings)) {
            text += " " + reports[i].channel + " and " + reports[i + 1].channel + ": " + words;
            ++i;
        } else {
            text += std::string(i == 0 ? " " : "; ") + reports[i].channel + ": " + words;
        }
    }
    return text;
}

std::string DescribeBands(const std::vector<AutoReport>& reports) {
    // Joins the kNoiseLevels figures of one direction with commas, two decimals each.
    auto list = [](const std::array<double, kNoiseLevels>& values) {
        std::string text;
        char number[32];
        for (double v : values) {
            std::snprintf(number, sizeof number, "%s%.2f", text.empty() ? "" : ",", v);
            text += number;
        }
        return text;
    };
    std::string text = "noise by level, finest first:";
    for (const AutoReport& r : reports) {
        text += (&r == &reports.front() ? " " : "; ") + r.channel + " rows " + list(r.noise.rows) +
                " columns " + list(r.noise.columns);
    }
    return text;
}

std::string ModulePath(const std::string& directory, Channel channel) {
    // With no directory, the bare file name is returned and the loader resolves it.
    if (directory.empty()) return ModuleName(channel);
    const char last = directory.back();
    // Adds a separator only when the directory lacks one: "mods" and "mods/" both give
    // "mods/skarvel_cb.so".
    return directory + (last == '/' || last == '\\' ? "" : "/") + ModuleName(channel);
}

std::string ExecutableDirectory() {
#ifdef _WIN32
    char path[MAX_PATH];
    // Returns the count of characters copied, so a failed call leaves an empty path, which has no
    // slash and yields ".".
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    const size_t slash = p.find_last_of("\\/");
#else
    char path[PATH_MAX];
    // readlink does not terminate the path, so only n bytes are taken; one byte of the buffer
    // stays unused.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
#endif
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

std::string DefaultModuleDirectory() {
    namespace fs = std::filesystem;
    const fs::path own = ExecutableDirectory();
    std::error_code error;
    // Only the Cr module is probed. The error_code overloads make an unreadable path count as
    // absent rather than throw.
    if (fs::exists(own / ModuleName(Channel::kCr), error)) return own.string();
    const fs::path installed = (own / ".." / SKARVEL_MODULE_INSTALL_DIR).lexically_normal();
    if (fs::exists(installed / ModuleName(Channel::kCr), error)) return installed.string();
    // Nothing found: the tool's own directory, so the load error names a path there.
    return own.string();
}

// Members initialise in declaration order, and move_ relies on it: it uses bytesPerSample_ and
// keeps the address of scale_, which stays valid because Denoiser holds each PlaneFilter through a
// unique_ptr.
PlaneFilter::PlaneFilter(std::unique_ptr<standin::PluginHost> host, Channel channel,
                         const Format& format)
    : host_(std::move(host)),
      width_(format.ChromaWidth()),
      height_(format.ChromaHeight()),
      bytesPerSample_(format.BytesPerSample()),
      scale_(format.bits),
      move_{&scale_, bytesPerSample_, channel == Channel::kCb ? 1 : 2},
      moves_(ChoosePlaneMoves()),
      pixels_(size_t(width_) * height_) {}

void PlaneFilter::Load(const uint8_t* plane, bool interlaced) {
    // Only the channel's own field carries the plane; the others are zero
    // (the display writes them, and the next load clears them again).
    moves_.toPixels(move_, plane, pixels_.size(), pixels_.data());
    // Whole pictures are processed with a pitch equal to the width.
    if (!interlaced) {
        host_->Process(pixels_.data(), width_, height_, width_);
        return;
    }
    // Each field on its own, through a pitch of two rows: the vertical pass
    // then never mixes rows taken at different times. The top field has the
    // extra row of an odd height.
    host_->Process(pixels_.data(), width_, (height_ + 1) / 2, 2 * width_);
    // With height 5 the top field takes rows 0, 2, 4 and the bottom rows 1, 3; a one-row plane has
    // no bottom field.
    if (height_ > 1) host_->Process(pixels_.data() + width_, width_, height_ / 2, 2 * width_);
}

void PlaneFilter::Denoise(uint8_t* plane, bool interlaced) {
    Load(plane, interlaced);
    // The plane is written back from the processed pixels, one sample per pixel.
    moves_.toPlane(move_, pixels_.data(), pixels_.size(), plane);
}

void PlaneFilter::Display(const uint8_t* plane, bool interlaced, std::vector<int16_t>* grey) {
    Load(plane, interlaced);
    grey->resize(pixels_.size());
    // grey keeps the plane's layout, one row of width_ values per plane row; the plane itself is
    // left unchanged.
    for (size_t i = 0; i < pixels_.size(); ++i) (*grey)[i] = pixels_[i].y;
}

// The thread starts in the initializer list; thread_ is declared last, so the mutex, condition and
// flags exist before Run touches them.
Worker::Worker() : thread_([this] { Run(); }) {}

Worker::~Worker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Run checks busy_ before stopping_, so a job already posted still runs before the thread
        // returns and join completes.
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// One job slot: a Post before the previous job has been taken replaces it, so each Post is paired
// with a Wait.
void Worker::Post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
}

void Worker::Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when no job is pending.
    changed_.wait(lock, [this] { return !busy_; });
}

void Worker::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (busy_) {
            std::function<void()> job = std::move(job_);
            // The job runs without the lock, so Post, Wait and the destructor can take the mutex
            // meanwhile.
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        } else {
            return;
        }
    }
}

bool Denoiser::Open(const Settings& settings, const Format& format, std::string* error) {
    format_ = format;
    // Everything from an earlier Open is dropped, so a Denoiser can be reopened for another
    // format.
    filters_.clear();
    planes_.clear();
    threads_.clear();
    autos_.clear();
    worker_.reset();
    explicitTracks_ = settings.tracks;
    givenNoise_ = settings.givenNoise;
    if (!settings.cb && !settings.cr) {
        *error = "no channel chosen";
        return false;
    }

    // The line buffers hold 4096 samples; at half width the rows are halved first.
    bool halve = false;
    for (auto [index, value] : settings.checks) {
        // Any number of entries may name the halve check; the last one decides.
        if (index == kCheckHalve) halve = value == 1;
    }
    // With halving, a chroma width of 8193 becomes 4096 in integer division and still passes the
    // limit below.
    const int lineWidth = halve ? format.ChromaWidth() / 2 : format.ChromaWidth();
    lineWidth_ = lineWidth;
    // Settings are made for one line length down: a field's in an interlaced
    // stream; a mixed stream's frames are taken as whole for them.
    const bool fields = format.interlacing == Interlacing::kTopFirst ||
                        format.interlacing == Interlacing::kBottomFirst;
    // A chroma height of 541 in a field-ordered stream gives fields of 271 rows.
    lineHeight_ = fields ? (format.ChromaHeight() + 1) / 2 : format.ChromaHeight();
    fieldFrames_ = 0;
    // The height check uses the whole plane, not a field.
    if (lineWidth > kMaxPlaneLine || format.ChromaHeight() > kMaxPlaneLine) {
        *error = "the chroma planes are " + std::to_string(format.ChromaWidth()) + "x" +
                 std::to_string(format.ChromaHeight()) +
                 ", larger than the filter can take: it handles planes of up to 4096x4096 "
                 "samples (up to 8193 wide with --halve)";
        return false;
    }

    std::vector<std::pair<std::unique_ptr<standin::PluginHost>, Channel>> hosts;
    // Cb is loaded first, so filters_ has U before V whenever both are chosen.
    for (Channel channel : {Channel::kCb, Channel::kCr}) {
        if (!(channel == Channel::kCb ? settings.cb : settings.cr)) continue;
        const std::string path = ModulePath(settings.moduleDirectory, channel);
        std::unique_ptr<standin::PluginHost> host = standin::PluginHost::Load(path, error);
        if (!host) return false;
        if (std::strcmp(host->Registration().name, FilterName(channel)) != 0) {
            *error = path + " registers the filter " +
                     standin::ShiftJisToUtf8(host->Registration().name) + ", not " +
                     FilterName(channel) + " for the " + (channel == Channel::kCb ? "U" : "V") +
                     " plane";
            return false;
        }
        // Pairs apply in order, so a later pair for the same index wins; vector::at throws
        // std::out_of_range for an index the module lacks.
        for (auto [index, value] : settings.tracks) host->Tracks().at(index) = value;
        for (auto [index, value] : settings.checks) host->Checks().at(index) = value;
        // Read after the tracks are set, so a given display value counts; with both channels, the
        // Cr module's value remains.
        displayMode_ = host->Tracks().at(kTrackDisplay);
        hosts.emplace_back(std::move(host), channel);
    }

    // Every core once: the planes filtered at once, each module with its
    // share of the rest (the first plane's the larger); a given count goes
    // to each module as it is.
    const int processors = LogicalProcessors();
    const int planes = static_cast<int>(hosts.size());
    const bool together =
        planes > 1 && displayMode_ == 0 && (settings.threads > 0 || processors >= planes);
    const int busy = together ? planes : 1;
    for (size_t i = 0; i < hosts.size(); ++i) {
        // With 7 processors and both planes together, U gets 4 threads and V 3; run one after
        // another, each gets all 7.
        const int share = processors / busy + (static_cast<int>(i) < processors % busy ? 1 : 0);
        const int threads = settings.threads > 0 ? settings.threads : std::max(1, share);
        // A module without the export runs on the caller's thread alone.
        hosts[i].first->SetThreads(threads);
        if (!hosts[i].first->Start(error)) return false;
        threads_.push_back(threads);
        filters_.push_back(
            std::make_unique<PlaneFilter>(std::move(hosts[i].first), hosts[i].second, format));
        planes_.push_back(hosts[i].second == Channel::kCb ? 1 : 2);
    }
    // A worker exists only with two planes, and Process and Observe give it filters_[1].
    if (together) worker_ = std::make_unique<Worker>();
    if (settings.autoSettings) {
        autos_.resize(filters_.size());
        for (size_t i = 0; i < filters_.size(); ++i) {
            autos_[i].report.channel = planes_[i] == 1 ? "Cb" : "Cr";
            autos_[i].report.given = givenNoise_ >= 0;
            // A given level is treated as white noise and the settings are made at once; estimated
            // levels wait for Observe and Retune.
            if (givenNoise_ >= 0) MakeSettings(i, BandNoise::White(givenNoise_));
        }
    }
    return true;
}

void Denoiser::Observe(const Frame& frame) {
    if (!Estimating()) return;
    std::vector<BandNoise> estimates(filters_.size());
    const int width = format_.ChromaWidth(), height = format_.ChromaHeight();
    auto estimate = [&](size_t i) {
        const PlaneView plane{frame.Plane(format_, planes_[i]), width,       height, size_t(width),
                              format_.BytesPerSample(),         format_.bits};
        if (!frame.interlaced) {
            estimates[i] = EstimateBandNoise(plane);
            return;
        }
        // Each field as a picture of its own, read through a pitch of two
        // rows: the two fields woven together would read any motion between
        // them as noise. The two estimates pool into one over both.
        std::vector<BandNoise> fields;
        for (int first = 0; first < 2 && first < height; ++first) {
            PlaneView field = plane;
            // Field data starts one row further for the bottom field; with height 5 the fields
            // have 3 and 2 rows.
            field.data += size_t(first) * width * plane.bytesPerSample;
            field.height = (height - first + 1) / 2;
            field.rowPitch = 2 * size_t(width);
            fields.push_back(EstimateBandNoise(field));
        }
        estimates[i] = PoolNoise(fields);
    };
    // The second plane on the worker, as when filtering.
    if (worker_) worker_->Post([&estimate] { estimate(1); });
    for (size_t i = 0; i < filters_.size(); ++i) {
        if (!(worker_ && i == 1)) estimate(i);
    }
    if (worker_) worker_->Wait();
    // Trackers are fed only after both estimates are complete.
    for (size_t i = 0; i < filters_.size(); ++i) autos_[i].tracker.Add(estimates[i]);
}

bool Denoiser::Retune() {
    if (!Estimating()) return false;
    bool made = false;
    for (size_t i = 0; i < autos_.size(); ++i) {
        AutoState& a = autos_[i];
        // Each plane is retuned on its own, only when its tracker judges the level moved since its
        // settings were last made.
        if (!a.tracker.WantsRetune(a.report.level, a.made)) continue;
        MakeSettings(i, a.tracker.Median());
        made = true;
    }
    return made;
}

void Denoiser::MakeSettings(size_t filter, const BandNoise& noise) {
    AutoState& a = autos_[filter];
    standin::PluginHost& host = filters_[filter]->Host();
    // The mode is never chosen here: the default's or the one given.
    const AutoSettings chosen =
        SettingsForNoise(noise, lineWidth_, lineHeight_, host.Tracks().at(kTrackMode));
    const double level = noise.level;
    for (auto [index, value] : AutoTracks(chosen)) host.Tracks().at(index) = value;
    // Explicit tracks are applied after the automatic ones, so they override them, and the module
    // rereads all of them in Update.
    for (auto [index, value] : explicitTracks_) host.Tracks().at(index) = value;
    host.Update();

    AutoReport& r = a.report;
    // The first settings set both ends of the range to the level; later ones count a change and
    // widen the range.
    if (a.made) {
        ++r.changes;
        r.lowest = std::min(r.lowest, level);
        r.highest = std::max(r.highest, level);
    } else {
        r.lowest = r.highest = level;
    }
    a.made = true;
    r.level = level;
    r.noise = noise;
    const std::vector<int32_t>& t = host.Tracks();
    // Read back from the module after the explicit overrides: tracks 1 to 6 are edges, 7 to 12
    // bands, 13 strength and 14 vertical.
    for (int i = 0; i < 6; ++i) {
        r.settings.edges[i] = t.at(1 + i);
        r.settings.bands[i] = t.at(7 + i);
    }
    r.settings.strength = t.at(13);
    r.settings.vertical = t.at(14);
}

std::vector<AutoReport> Denoiser::AutoReports() const {
    std::vector<AutoReport> reports;
    for (const AutoState& a : autos_) reports.push_back(a.report);
    return reports;
}

std::string Denoiser::ChannelNames() const {
    std::string names;
    for (int plane : planes_) {
        if (!names.empty()) names += " and ";
        names += plane == 1 ? "Cb" : "Cr";
    }
    return names;
}

void Denoiser::Process(Frame* frame) {
    const bool interlaced = frame->interlaced;
    // Interlaced frames are counted before the display branch, so display mode counts them too.
    if (interlaced) ++fieldFrames_;
    if (displayMode_ != 0) {
        ShowCoefficients(frame);
        return;
    }
    if (worker_) {
        // Each module always runs on the same thread: V on the worker, U here.
        PlaneFilter* second = filters_[1].get();
        uint8_t* secondPlane = frame->Plane(format_, planes_[1]);
        // V is posted before U starts here, so the planes filter at once; pointers are captured by
        // value, and Wait keeps the frame in use until both are done.
        worker_->Post([=] { second->Denoise(secondPlane, interlaced); });
        filters_[0]->Denoise(frame->Plane(format_, planes_[0]), interlaced);
        worker_->Wait();
        return;
    }
    for (size_t i = 0; i < filters_.size(); ++i) {
        filters_[i]->Denoise(frame->Plane(format_, planes_[i]), interlaced);
    }
}

void Denoiser::ShowCoefficients(Frame* frame) {
    // The first channel's coefficient picture becomes the luma, nearest
    // neighbour up to the frame size; the chroma turns neutral.
    filters_[0]->Display(frame->Plane(format_, planes_[0]), frame->interlaced, &grey_);
    const int bytes = format_.BytesPerSample();
    const int cw = format_.ChromaWidth(), ch = format_.ChromaHeight();
    const int w = format_.width, h = format_.height;
    uint8_t* luma = frame->Plane(format_, 0);
    std::vector<uint32_t> shades(4096 + 1);
    // Host values 0 to 4096 are turned into luma samples once per frame; the grey values are
    // clamped into that range below.
    for (int v = 0; v <= 4096; ++v) shades[v] = HostToLuma(v, format_.bits);
    for (int y = 0; y < h; ++y) {
        // Nearest neighbour in 64-bit arithmetic: with h 1080 and ch 540, row 3 reads chroma row
        // 1.
        const int sy = int(int64_t(y) * ch / h);
        for (int x = 0; x < w; ++x) {
            const int sx = int(int64_t(x) * cw / w);
            const int16_t g = grey_[size_t(sy) * cw + sx];
            const uint32_t sample = g <= 0 ? shades[0] : g >= 4096 ? shades[4096] : shades[g];
            StoreSample(luma, size_t(y) * w + x, bytes, sample);
        }
    }
    // The midpoint of the sample range, 128 for 8 bits, leaves the picture grey.
    const uint32_t neutral = uint32_t(1) << (format_.bits - 1);
    for (int plane : {1, 2}) {
        uint8_t* data = frame->Plane(format_, plane);
        for (size_t i = 0; i < size_t(cw) * ch; ++i) StoreSample(data, i, bytes, neutral);
    }
}

}  // namespace skarvel::video
