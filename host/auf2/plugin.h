// The AviUtl2 adapter: the filter table with its setting items, start-up,
// shutdown and the video callback, over the module's engine, kernels and
// workers.
#pragma once

#include <cstdint>

#include "host/auf2/aviutl2_interface.h"

namespace skarvel::auf2 {

// The channel select's values, and its place among the items.
enum : int { kChannelBoth = 0, kChannelCb = 1, kChannelCr = 2 };

FilterPluginTable* PluginTable();
// Start-up with the thread count and kernel set asked for so far; true
// where the line pool was had (frames run then).
bool StartPlugin();
void StopPlugin();
bool ProcessVideo(VideoCall* video);

// The largest picture filtered; larger ones pass through unchanged.
constexpr int kMaxSide = 4096;

}  // namespace skarvel::auf2
