// ChannelBuild: the one build-time difference between the Cr and Cb modules.
#pragma once

#include "host/host_records.h"
#include "host/parameters.h"

#if defined(SKARVEL_CHANNEL_CB)
#define SKARVEL_FILTER_NAME SKARVEL_CB_FILTER_NAME
#define SKARVEL_CHANNEL_PREFIX SKARVEL_CB_CHANNEL
#elif defined(SKARVEL_CHANNEL_CR)
#define SKARVEL_FILTER_NAME SKARVEL_CR_FILTER_NAME
#define SKARVEL_CHANNEL_PREFIX SKARVEL_CR_CHANNEL
#else
#error "define SKARVEL_CHANNEL_CR or SKARVEL_CHANNEL_CB"
#endif

namespace skarvel {

// The YcPixel field that denoising reads and writes.
#if defined(SKARVEL_CHANNEL_CB)
constexpr int16_t YcPixel::*kChromaField = &YcPixel::cb;
#else
constexpr int16_t YcPixel::*kChromaField = &YcPixel::cr;
#endif

inline int16_t& Chroma(YcPixel& pixel) {
#if defined(SKARVEL_CHANNEL_CB)
    return pixel.cb;
#else
    return pixel.cr;
#endif
}

}  // namespace skarvel
