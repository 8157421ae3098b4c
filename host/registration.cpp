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
#define SKARVEL_CHECK_LABEL(shiftJis, utf16, value) shiftJis,

// The defaults and ranges are host/parameters.h's, which the tools read too.
const char* const kTrackLabels[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_LABEL)};
const char* const kCheckLabels[kCheckCount] = {SKARVEL_CHECK_LIST(SKARVEL_CHECK_LABEL)};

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
