// The filter's parameters and names as the editor sees them: the plug-in and
// the programs that drive it read them from here.
#pragma once

#include <cstdint>

#include "host/settings.h"

// The two channel builds: the channel as the labels spell it, the filter's
// name in the editor's list and the module file's name before the
// platform's suffix (.auf or .so). Macros, so that labels can be spelled
// around them.
#define SKARVEL_CB_CHANNEL "Cb"
#define SKARVEL_CR_CHANNEL "Cr"
#define SKARVEL_CB_FILTER_NAME "Skarvel_" SKARVEL_CB_CHANNEL
#define SKARVEL_CR_FILTER_NAME "Skarvel_" SKARVEL_CR_CHANNEL
#define SKARVEL_CB_MODULE_NAME "skarvel_cb"
#define SKARVEL_CR_MODULE_NAME "skarvel_cr"

namespace skarvel {

constexpr int kTrackCount = 16;
constexpr int kCheckCount = 2;

// Tracks: the slider values, in the editor's order.
constexpr int kTrackMode = 0;       // 0 plain, 1 two shifts, 2 four shifts, 3 odd phase
constexpr int kTrackEdge0 = 1;      // six edge levels, coarsest first
constexpr int kTrackBand0 = 7;      // six band strengths, coarsest first
constexpr int kTrackStrength = 13;  // percent, over every band
constexpr int kTrackVertical = 14;  // the column pass, in percent of the row pass
constexpr int kTrackDisplay = 15;   // 0 denoise, 1 to 4 a coefficient picture

// Each track's default and range, from the settings list (host/settings.h):
// the registration hands them to the host, and the programs check their
// options against them.
#define SKARVEL_TRACK_DEFAULT_OF(prefixed, shiftJis, utf16, value, maximum) value,
#define SKARVEL_TRACK_MAXIMUM_OF(prefixed, shiftJis, utf16, value, maximum) maximum,
constexpr int32_t kTrackDefaults[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_DEFAULT_OF)};
constexpr int32_t kTrackMinima[kTrackCount] = {};  // every track starts at 0
constexpr int32_t kTrackMaxima[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_MAXIMUM_OF)};
#undef SKARVEL_TRACK_DEFAULT_OF
#undef SKARVEL_TRACK_MAXIMUM_OF

// Check boxes.
constexpr int kCheckHalve = 0;         // rows at half width
constexpr int kCheckAveragePairs = 1;  // halved by each pair's average
#define SKARVEL_CHECK_DEFAULT_OF(shiftJis, utf16, value) value,
constexpr int32_t kCheckDefaults[kCheckCount] = {SKARVEL_CHECK_LIST(SKARVEL_CHECK_DEFAULT_OF)};
#undef SKARVEL_CHECK_DEFAULT_OF

}  // namespace skarvel
