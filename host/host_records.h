// The records that cross the boundary between the editor and the plug-in.
// Field order is the host's; with 32-bit pointers every offset is pinned below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/frame_records.h"
#include "host/parameters.h"

namespace skarvel {

// Declared ahead because the callback types below take it, while its definition embeds
// FilterRegistration.
struct FilterInstance;

using ProcessFrameCallback = int32_t (*)(FilterInstance* instance, FrameInfo* frame);
using InitCallback = int32_t (*)(FilterInstance* instance);
using ExitCallback = int32_t (*)(FilterInstance* instance);
using UpdateCallback = int32_t (*)(FilterInstance* instance, int32_t status);
using WindowProcCallback = int32_t (*)(void* window, uint32_t message, uint32_t wParam,
                                       int32_t lParam, void* edit, FilterInstance* instance);
using RefreshService = int32_t (*)(FilterInstance* instance);

// The host's service table; the plug-in only uses entry 21 (window refresh).
struct HostServices {
    // Twenty-one 4-byte slots place refreshWindow at 21 × 4 = 84 with 32-bit pointers.
    void* unused[21];
    RefreshService refreshWindow;  // 84
    void* more[16];
};

// The plug-in fills the names, counts, ranges and callbacks; the host fills the value arrays and
// services. Twenty-five 4-byte fields take 100 bytes, and hostFields100's ten slots bring it to
// 140.
struct FilterRegistration {
    uint32_t flags;                     // 0
    int32_t hostField4;                 // 4
    int32_t hostField8;                 // 8
    const char* name;                   // 12
    int32_t trackCount;                 // 16
    const char* const* trackLabels;     // 20
    const int32_t* trackDefaults;       // 24
    const int32_t* trackMinima;         // 28
    const int32_t* trackMaxima;         // 32
    int32_t checkCount;                 // 36
    const char* const* checkLabels;     // 40
    const int32_t* checkDefaults;       // 44
    ProcessFrameCallback processFrame;  // 48
    InitCallback init;                  // 52
    ExitCallback exit;                  // 56
    UpdateCallback update;              // 60
    WindowProcCallback windowProc;      // 64
    // UpdateParameters reads the tracks through this pointer by the kTrack indices; the AviUtl2
    // adapter instead points it at its own CallSettings array.
    int32_t* trackValues;               // 68: filled by the host
    int32_t* checkValues;               // 72: filled by the host
    void* hostField76;                  // 76
    void* hostField80;                  // 80
    const char* information;            // 84
    void* hostField88;                  // 88
    void* hostField92;                  // 92
    HostServices* services;             // 96: filled by the host
    void* hostFields100[10];            // 100 .. 136
};

// The host's record of the filter begins with the registration fields.
struct FilterInstance {
    // As the first and only member, record lies at the start of the host's object, so a
    // FilterInstance pointer reaches the registration fields directly; the AviUtl2 adapter builds
    // a zeroed one with only the value arrays set.
    FilterRegistration record;
};

#if UINTPTR_MAX == 0xFFFFFFFFu
// Checked only with 32-bit pointers; on wider pointers the field offsets differ and nothing here
// pins them.
static_assert(sizeof(FilterRegistration) == 140, "registration record is 140 bytes");
static_assert(offsetof(FilterRegistration, name) == 12, "");
static_assert(offsetof(FilterRegistration, trackCount) == 16, "");
static_assert(offsetof(FilterRegistration, trackLabels) == 20, "");
static_assert(offsetof(FilterRegistration, trackDefaults) == 24, "");
static_assert(offsetof(FilterRegistration, trackMinima) == 28, "");
static_assert(offsetof(FilterRegistration, trackMaxima) == 32, "");
static_assert(offsetof(FilterRegistration, checkCount) == 36, "");
static_assert(offsetof(FilterRegistration, checkLabels) == 40, "");
static_assert(offsetof(FilterRegistration, checkDefaults) == 44, "");
static_assert(offsetof(FilterRegistration, processFrame) == 48, "");
static_assert(offsetof(FilterRegistration, init) == 52, "");
static_assert(offsetof(FilterRegistration, exit) == 56, "");
static_assert(offsetof(FilterRegistration, update) == 60, "");
static_assert(offsetof(FilterRegistration, windowProc) == 64, "");
static_assert(offsetof(FilterRegistration, trackValues) == 68, "");
static_assert(offsetof(FilterRegistration, checkValues) == 72, "");
static_assert(offsetof(FilterRegistration, information) == 84, "");
static_assert(offsetof(FilterRegistration, services) == 96, "");
static_assert(offsetof(FilterRegistration, hostFields100) == 100, "");
static_assert(offsetof(HostServices, refreshWindow) == 84, "");
// FrameInfo is pinned too, because ProcessFrame reads pixels, width, height and pitch from the
// host's frame record at these offsets.
static_assert(offsetof(FrameInfo, pixels) == 4, "");
static_assert(offsetof(FrameInfo, width) == 12, "");
static_assert(offsetof(FrameInfo, height) == 16, "");
static_assert(offsetof(FrameInfo, pitch) == 20, "");
#endif

}  // namespace skarvel
