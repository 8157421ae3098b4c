// The AviUtl2 filter: its settings as setting items, and the video callback,
// which converts the host's RGBA picture to the engine's samples, filters
// the chosen chroma fields and puts back only what the filter changed.
//
// The engine's settings, line pool and workers are module-wide; the host
// promises nothing about calls for different objects overlapping, so one
// lock covers start-up, shutdown and each call from reading the settings to
// handing the picture back.
#include "host/auf2/plugin.h"

#include <cmath>
#include <cstring>

#include "host/auf2/colour.h"
#include "host/callbacks.h"
#include "host/module_state.h"
#include "host/parameters.h"
#include "host/pass_setup.h"
#include "host/settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

namespace skarvel::auf2 {

namespace {

#ifdef _WIN32
SRWLOCK Lock = SRWLOCK_INIT;
void Acquire() {
    AcquireSRWLockExclusive(&Lock);
}
void Release() {
    ReleaseSRWLockExclusive(&Lock);
}
#else
std::mutex Lock;
void Acquire() {
    Lock.lock();
}
void Release() {
    Lock.unlock();
}
#endif

// ---- the items -------------------------------------------------------------

#define SKARVEL_TRACK_ITEM(prefixed, shiftJis, utf16, value, maximum) \
    {u"track", utf16, value, 0.0, maximum, 1.0},
#define SKARVEL_CHECK_ITEM(shiftJis, utf16, value) {u"check", utf16, value != 0},

// The .auf's tracks and checks, in its order, from the one settings list.
TrackItem Tracks[kTrackCount] = {SKARVEL_TRACK_LIST(SKARVEL_TRACK_ITEM)};
CheckItem Checks[kCheckCount] = {SKARVEL_CHECK_LIST(SKARVEL_CHECK_ITEM)};

const SelectEntry kChannels[] = {
    {u"Cb and Cr", kChannelBoth}, {u"Cb only", kChannelCb}, {u"Cr only", kChannelCr}, {nullptr, 0}};
SelectItem Channel = {u"select", u"channel", kChannelBoth, kChannels};

const SelectEntry kMatrices[] = {
    {u"BT.709", kMatrixBt709}, {u"BT.601", kMatrixBt601}, {nullptr, 0}};
SelectItem Matrix = {u"select", u"matrix", kMatrixBt709, kMatrices};

constexpr int kItemCount = kTrackCount + kCheckCount + 2;
void* Items[kItemCount + 1];

FilterPluginTable Table = {
    kFlagVideo | kFlagMediaObject | kFlagFilterObject,
    u"Skarvel",
    nullptr,
    u"Skarvel: chroma noise reducer (Daubechies-4 wavelet shrinkage), the Skarvel developers",
    Items,
    ProcessVideo,
    nullptr,
    nullptr,
    nullptr,
};

// ---- one call's settings ---------------------------------------------------

struct CallSettings {
    int32_t tracks[kTrackCount];
    int32_t checks[kCheckCount];
    int channel;
    int matrix;
};

bool InList(const SelectItem& item, int value) {
    for (const SelectEntry* e = item.list; e->name != nullptr; ++e)
        if (e->value == value) return true;
    return false;
}

// The items as the engine takes them: tracks to the nearest whole number.
// False where one is outside its range (NaN included) or names no entry of
// its list.
bool ReadSettings(CallSettings* s) {
    for (int i = 0; i < kTrackCount; ++i) {
        const double v = Tracks[i].value;
        if (!(v >= Tracks[i].minimum && v <= Tracks[i].maximum)) return false;
        s->tracks[i] = static_cast<int32_t>(std::floor(v + 0.5));
    }
    for (int i = 0; i < kCheckCount; ++i) {
        // Read as a byte: a host that left another value than 0 or 1 gets "on".
        unsigned char byte;
        std::memcpy(&byte, &Checks[i].value, 1);
        s->checks[i] = byte != 0;
    }
    s->channel = Channel.value;
    s->matrix = Matrix.value;
    return InList(Channel, s->channel) && InList(Matrix, s->matrix);
}

// ---- module-wide, under the lock --------------------------------------------

bool Started;
// The picture and its samples, grown to the largest picture seen.
PixelRgba* Picture;
YcPixel* Samples;
size_t Capacity;

bool Reserve(size_t count) {
    if (count <= Capacity) return true;
    if (Picture != nullptr) Heap.release(Picture);
    if (Samples != nullptr) Heap.release(Samples);
    Picture = static_cast<PixelRgba*>(Heap.allocate(count * sizeof(PixelRgba)));
    Samples = static_cast<YcPixel*>(Heap.allocate(count * sizeof(YcPixel)));
    Capacity = Picture != nullptr && Samples != nullptr ? count : 0;
    if (Capacity == 0) {
        if (Picture != nullptr) Heap.release(Picture);
        if (Samples != nullptr) Heap.release(Samples);
        Picture = nullptr;
        Samples = nullptr;
    }
    return Capacity != 0;
}

bool StartLocked() {
    if (!Started || !LinePool.ready) {
        Started = true;
        InitFilter(nullptr);
    }
    return LinePool.ready;
}

// The filter on the samples with the call's settings: the module state
// from the tracks and checks as the .auf's update callback derives it,
// then the chosen chroma fields. A coefficient display clears both chroma
// fields where it draws, so it shows the first channel chosen alone. A
// picture that halving leaves empty stays as it is.
void FilterSamples(const CallSettings& s, int width, int height) {
    FilterInstance instance{};
    instance.record.trackValues = const_cast<int32_t*>(s.tracks);
    instance.record.checkValues = const_cast<int32_t*>(s.checks);
    UpdateParameters(&instance, 0);
    FrameInfo frame{};
    frame.pixels = Samples;
    frame.width = width;
    frame.height = height;
    frame.pitch = width;
    const int32_t display = s.tracks[kTrackDisplay];
    const int32_t vertical = s.tracks[kTrackVertical];
    if (s.channel != kChannelCr) FilterChromaField(&frame, display, vertical, &YcPixel::cb);
    if (s.channel == kChannelCr || (s.channel == kChannelBoth && display == 0))
        FilterChromaField(&frame, display, vertical, &YcPixel::cr);
}

}  // namespace

FilterPluginTable* PluginTable() {
    Acquire();
    if (Items[0] == nullptr) {
        int n = 0;
        for (TrackItem& t : Tracks) Items[n++] = &t;
        for (CheckItem& c : Checks) Items[n++] = &c;
        Items[n++] = &Channel;
        Items[n++] = &Matrix;
        Items[n] = nullptr;
    }
    Release();
    return &Table;
}

bool StartPlugin() {
    Acquire();
    Started = false;
    const bool ready = StartLocked();
    Release();
    return ready;
}

void StopPlugin() {
    Acquire();
    if (Started) ExitFilter(nullptr);
    Started = false;
    if (Picture != nullptr) Heap.release(Picture);
    if (Samples != nullptr) Heap.release(Samples);
    Picture = nullptr;
    Samples = nullptr;
    Capacity = 0;
    Release();
}

// True where the picture was filtered or needed nothing (empty, or larger
// than the filter takes: it passes through); false, with the picture as it
// was, where the call is unusable (no object or callbacks, settings out of
// range) or the filter could not run (no memory).
bool ProcessVideo(VideoCall* video) {
    if (video == nullptr || video->object == nullptr || video->getImageData == nullptr ||
        video->setImageData == nullptr)
        return false;
    CallSettings settings;
    if (!ReadSettings(&settings)) return false;
    const int width = video->object->width, height = video->object->height;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return true;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);

    Acquire();
    bool ok = StartLocked() && Reserve(count);
    if (ok) {
        video->getImageData(Picture);
        const ColourMatrix& matrix = MatrixOf(settings.matrix);
        RgbaToSamples(matrix, Picture, Samples, count);
        FilterSamples(settings, width, height);
        if (PutBackChange(matrix, Samples, Picture, count) > 0)
            video->setImageData(Picture, width, height);
    }
    Release();
    return ok;
}

}  // namespace skarvel::auf2
