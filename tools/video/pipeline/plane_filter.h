// One chroma plane of Y4M frames through its filter module: the Cb build for
// U, the Cr build for V, the plane at its own resolution on the host's scale.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/denoise_pass.h"
#include "host/host_records.h"
#include "kernels/plane_moves.h"
#include "tools/standin/plugin_host.h"
#include "tools/video/dsp/scale.h"
#include "tools/video/io/frame.h"

namespace skarvel::video {

enum class Channel { kCb, kCr };

// "Cb" or "Cr", as the filter's labels have it.
const char* ChannelName(Channel channel);
// The frame's plane a channel's module filters: 1 (U) or 2 (V).
int PlaneOf(Channel channel);

// The module file of a channel in a directory.
std::string ModulePath(const std::string& directory, Channel channel);
// The directory this executable lives in ("." when it cannot be found).
std::string ExecutableDirectory();
// Where the modules are when --modules is not given: beside the tool in a
// build tree, else lib/skarvel beside the tool's bin/ once installed.
std::string DefaultModuleDirectory();

// Loads a channel's module from the directory and sets its tracks and checks
// over the defaults, in order; nullptr with *error set when the file is no
// module or registers another filter.
std::unique_ptr<standin::PluginHost> LoadChannelModule(
    const std::string& directory, Channel channel, const std::vector<std::pair<int, int>>& tracks,
    const std::vector<std::pair<int, int>>& checks, std::string* error);

class PlaneFilter {
public:
    // cpu: the name the modules were given (--cpu), which also stops the
    // plane moves' choice; empty for none.
    PlaneFilter(std::unique_ptr<standin::PluginHost> host, Channel channel, const Format& format,
                const std::string& cpu);

    // Denoises the plane in place. Samples whose host value the module gave
    // back unchanged keep their original value, so an idle filter is exact
    // even where several samples share one host value. interlaced: each field
    // (every other row) is filtered as a picture of its own. fine: the same
    // plane as 16-bit samples (little-endian words), finer than its own, for
    // the module to start from; null: the plane's samples.
    void Denoise(uint8_t* plane, bool interlaced = false, const uint8_t* fine = nullptr);
    // Runs the coefficient display: *grey receives the module's luma field,
    // one value per plane sample.
    void Display(const uint8_t* plane, bool interlaced, std::vector<int16_t>* grey);

    standin::PluginHost& Host() { return *host_; }

private:
    void Load(const uint8_t* plane, bool interlaced, const uint8_t* fine = nullptr);

    std::unique_ptr<standin::PluginHost> host_;
    int width_, height_, bytesPerSample_;
    ChromaScale scale_;
    PlaneMove move_;
    ChromaScale fineScale_;  // of 16-bit samples
    PlaneMove fineMove_;
    PlaneMoveSet moves_;
    std::vector<YcPixel> pixels_;
};

}  // namespace skarvel::video
