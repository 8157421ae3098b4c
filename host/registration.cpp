// The registration record handed to the host: name, tracks, checks, callbacks.
// All strings are Shift-JIS (code page 932), written as bytes; the labels,
// defaults and ranges come from the settings list that the AviUtl2 adapter
// shares (host/settings.h).
#include "host/callbacks.h"
#include "host/channel.h"
#include "host/settings.h"

namespace skarvel {

namespace {

// The channel before a band's label: "Cr-NR0L" in the Cr build.
#define SKARVEL_PREFIX_0
#define SKARVEL_PREFIX_1 SKARVEL_CHANNEL_PREFIX "-"
#define SKARVEL_TRACK_LABEL(prefixed, shiftJis, utf16, value, maximum) \
    SKARVEL_PREFIX_##prefixed shiftJis,
#define SKARVEL_TRACK_DEFAULT(prefixed, shiftJis, utf16, value, maximum) value,
#define SKARVEL_TRACK_MAXIMUM(prefixed, shiftJis, utf16, value, maximum) maximum,
#define SKARVEL_CHECK_LABEL(shiftJis, utf16, value) shiftJis,
#define SKARVEL_CHECK_DEFAULT(shiftJis, utf16, value) value,

const char* const kTrackLabels[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_LABEL)};
const int32_t kTrackDefaults[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_DEFAULT)};
const int32_t kTrackMinima[kTrackCount] = {};
const int32_t kTrackMaxima[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_MAXIMUM)};

const char* const kCheckLabels[kCheckCount] = {SKARVEL_CHECK_LIST(SKARVEL_CHECK_LABEL)};
const int32_t kCheckDefaults[kCheckCount] = {SKARVEL_CHECK_LIST(SKARVEL_CHECK_DEFAULT)};

FilterRegistration Registration = {
    0x80000u,
    0,
    0,
    SKARVEL_FILTER_NAME,
    kTrackCount,
    kTrackLabels,
    kTrackDefaults,
    kTrackMinima,
    kTrackMaxima,
    kCheckCount,
    kCheckLabels,
    kCheckDefaults,
    ProcessFrame,
    InitFilter,
    ExitFilter,
    UpdateParameters,
    HandleFilterMessage,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "version 0.02a by Tobren",
    nullptr,
    nullptr,
    nullptr,
    {},
};

}  // namespace

FilterRegistration* FilterTable() {
    return &Registration;
}

}  // namespace skarvel
