// The AviUtl2 filter plug-in interface, declared here from its description
// and nowhere else, so a change of the interface touches this file alone.
// x86-64 Windows; every string is UTF-16, wchar_t to the host. Ours are
// char16_t, the same 16-bit units in the same layout on Windows, and UTF-16
// in the Linux build too, whose wchar_t has 32 bits.
#pragma once

#include <cstdint>

namespace skarvel::auf2 {

using Text = char16_t;

// Table flags.
enum : int {
    kFlagVideo = 1,
    kFlagAudio = 2,
    kFlagMediaObject = 4,
    kFlagFilterObject = 8,
    kFlagInstanceData = 16,  // the host calls create and destroy for per-instance data
};

struct PixelRgba {
    uint8_t r, g, b, a;
};
static_assert(sizeof(PixelRgba) == 4, "four bytes per pixel");

struct SceneInfo {
    int width, height, rate, scale, sampleRate;
};

// The leading fields of the host's object record; hosts append more, which
// a plug-in never reads.
struct ObjectInfo {
    int64_t id;
    int frame;
    int frameTotal;
    double time;
    double timeTotal;
    int width, height;
};

// The leading members of the record a video filter call receives; more
// members follow in the host's record, which a plug-in never reads.
struct VideoCall {
    const SceneInfo* scene;
    const ObjectInfo* object;
    // Copies the object's image, width x height pixels, rows top to bottom.
    void (*getImageData)(PixelRgba* buffer);
    void (*setImageData)(const PixelRgba* buffer, int width, int height);
};

struct AudioCall;

struct FilterPluginTable {
    int flag;
    const Text* name;
    const Text* label;  // category; null for the default
    const Text* information;
    void** items;  // null-terminated array of pointers to setting items
    bool (*procVideo)(VideoCall* video);
    bool (*procAudio)(AudioCall* audio);
    void* (*create)(int64_t effectId);
    void (*destroy)(int64_t effectId, void* userData);
};

// Setting items: each begins with its kind's name and its label.
struct TrackItem {
    const Text* type;  // u"track"
    const Text* name;
    double value;  // set by the host before each call
    const double minimum;
    const double maximum;
    const double step;  // 1.0, 0.1, 0.01 or 0.001
};

struct CheckItem {
    const Text* type;  // u"check"
    const Text* name;
    bool value;
};

struct SelectEntry {
    const Text* name;  // null ends the list
    int value;
};

struct SelectItem {
    const Text* type;  // u"select"
    const Text* name;
    int value;
    const SelectEntry* list;
};

struct GroupItem {
    const Text* type;  // u"group"; an empty name ends the group
    const Text* name;
    const bool defaultVisible;
};

// The exports' names and signatures.
using GetFilterPluginTableFunction = FilterPluginTable* (*)();
using InitializePluginFunction = bool (*)(uint32_t version);
using UninitializePluginFunction = void (*)();
using RequiredVersionFunction = uint32_t (*)();

}  // namespace skarvel::auf2
