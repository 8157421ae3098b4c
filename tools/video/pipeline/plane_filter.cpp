/*
 * Finds and loads each chroma channel's module and checks that it registers the filter expected
 * for that channel. PlaneFilter then converts a plane's samples into the host's pixel buffer, runs
 * the module over it whole or field by field, and converts back. Load is shared: Denoise writes
 * the result back into the plane, while Display copies each pixel's y field out as grey. The
 * conversion functions are picked once, at construction, from the features named by cpu, or from
 * null when it is empty.
 */
#include "tools/video/pipeline/plane_filter.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/parameters.h"
#include "kernels/registry.h"

#ifndef SKARVEL_MODULE_SUFFIX
#define SKARVEL_MODULE_SUFFIX ".so"
#endif
#ifndef SKARVEL_MODULE_INSTALL_DIR
#define SKARVEL_MODULE_INSTALL_DIR "lib/skarvel"
#endif

namespace skarvel::video {

namespace {

const char* ModuleName(Channel channel) {
    return channel == Channel::kCb ? SKARVEL_CB_MODULE_NAME SKARVEL_MODULE_SUFFIX
                                   : SKARVEL_CR_MODULE_NAME SKARVEL_MODULE_SUFFIX;
}
const char* FilterName(Channel channel) {
    return channel == Channel::kCb ? SKARVEL_CB_FILTER_NAME : SKARVEL_CR_FILTER_NAME;
}

}  // namespace

const char* ChannelName(Channel channel) {
    return channel == Channel::kCb ? SKARVEL_CB_CHANNEL : SKARVEL_CR_CHANNEL;
}

int PlaneOf(Channel channel) {
    return channel == Channel::kCb ? 1 : 2;
}

std::string ModulePath(const std::string& directory, Channel channel) {
    if (directory.empty()) return ModuleName(channel);
    const char last = directory.back();
    // A separator is added only when the directory lacks one at its end, e.g. "mods" gives "mods/"
    // plus the name, while "mods/" keeps its own.
    return directory + (last == '/' || last == '\\' ? "" : "/") + ModuleName(channel);
}

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // A failed link read, or a path with no parent, falls back to the current directory.
    return error || !self.has_parent_path() ? "." : self.parent_path().string();
}

std::string DefaultModuleDirectory() {
    namespace fs = std::filesystem;
    const fs::path own = ExecutableDirectory();
    std::error_code error;
    // Only the Cr module's presence decides the directory; the Cb file is not looked for.
    if (fs::exists(own / ModuleName(Channel::kCr), error)) return own.string();
    const fs::path installed = (own / ".." / SKARVEL_MODULE_INSTALL_DIR).lexically_normal();
    if (fs::exists(installed / ModuleName(Channel::kCr), error)) return installed.string();
    // When neither place has the file, the tool's own directory is still returned.
    return own.string();
}

std::unique_ptr<standin::PluginHost> LoadChannelModule(
    const std::string& directory, Channel channel, const std::vector<std::pair<int, int>>& tracks,
    const std::vector<std::pair<int, int>>& checks, std::string* error) {
    const std::string path = ModulePath(directory, channel);
    std::unique_ptr<standin::PluginHost> host = standin::PluginHost::Load(path, error);
    if (!host) return nullptr;
    // Loading accepts any module, so the registered name is compared with this channel's filter to
    // keep one channel's build off the other plane.
    if (std::strcmp(host->Registration().name, FilterName(channel)) != 0) {
        *error = path + " registers the filter " +
                 standin::ShiftJisToUtf8(host->Registration().name) + ", not " +
                 FilterName(channel) + " for the " + (channel == Channel::kCb ? "U" : "V") +
                 " plane";
        return nullptr;
    }
    // Pairs apply in order, so a later pair for the same index overrides an earlier one.
    for (auto [index, value] : tracks) host->Tracks().at(index) = value;
    for (auto [index, value] : checks) host->Checks().at(index) = value;
    return host;
}

PlaneFilter::PlaneFilter(std::unique_ptr<standin::PluginHost> host, Channel channel,
                         const Format& format, const std::string& cpu)
    : host_(std::move(host)),
      width_(format.ChromaWidth()),
      height_(format.ChromaHeight()),
      bytesPerSample_(format.BytesPerSample()),
      scale_(format.bits),
      move_(scale_.Move(bytesPerSample_, channel == Channel::kCb ? 1 : 2)),
      fineScale_(16),
      fineMove_(fineScale_.Move(2, channel == Channel::kCb ? 1 : 2)),
      moves_(ChoosePlaneMoves(NamedFeatures(cpu.empty() ? nullptr : cpu.c_str())).moves),
      pixels_(size_t(width_) * height_) {}

void PlaneFilter::Load(const uint8_t* plane, bool interlaced, const uint8_t* fine) {
    // Only the channel's own field carries the plane; the others are zero
    // (the display writes them, and the next load clears them again).
    moves_.toPixels(fine ? fineMove_ : move_, fine ? fine : plane, pixels_.size(),
                    reinterpret_cast<int16_t*>(pixels_.data()));
    if (!interlaced) {
        // Progressive planes go through in one call, with a pitch of one row.
        host_->Process(pixels_.data(), width_, height_, width_);
        return;
    }
    // Each field on its own, through a pitch of two rows: the vertical pass
    // then never mixes rows taken at different times. The top field has the
    // extra row of an odd height.
    host_->Process(pixels_.data(), width_, (height_ + 1) / 2, 2 * width_);
    // A one-row plane has no bottom field; e.g. a height of 5 gives a top field of 3 rows and a
    // bottom field of 2 rows, starting at row 1.
    if (height_ > 1) host_->Process(pixels_.data() + width_, width_, height_ / 2, 2 * width_);
}

void PlaneFilter::Denoise(uint8_t* plane, bool interlaced, const uint8_t* fine) {
    Load(plane, interlaced, fine);
    // The result is always converted with the plane's own move, even when Load started from fine
    // samples, so the output keeps the stream's depth.
    moves_.toPlane(move_, reinterpret_cast<int16_t*>(pixels_.data()), pixels_.size(), plane);
}

void PlaneFilter::Display(const uint8_t* plane, bool interlaced, std::vector<int16_t>* grey) {
    Load(plane, interlaced);
    grey->resize(pixels_.size());
    // Only y is copied, after the module has run in Load.
    for (size_t i = 0; i < pixels_.size(); ++i) (*grey)[i] = pixels_[i].y;
}

}  // namespace skarvel::video
