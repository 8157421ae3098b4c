// A stand-in for AviUtl2: loads a .auf2 filter module, reads its table and
// setting items, sets items and calls its video callback the way the
// editor does, with the picture handed over through the host's callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/auf2/aviutl2_interface.h"
#include "tools/standin/module_library.h"

namespace skarvel::standin {

// UTF-16 from a module, as UTF-8 for printing; null as "".
std::string Utf16ToUtf8(const auf2::Text* text);

struct Auf2Item {
    std::string type;  // track, track2, check, select, group, or another kind as named
    std::string name;
    void* record;
};

class Auf2Host {
public:
    // Loads the module and reads its table; nullptr with *error set on failure.
    static std::unique_ptr<Auf2Host> Load(const std::string& path, std::string* error);
    ~Auf2Host();
    Auf2Host(const Auf2Host&) = delete;
    Auf2Host& operator=(const Auf2Host&) = delete;

    const auf2::FilterPluginTable& Table() const { return *table_; }
    const std::vector<Auf2Item>& Items() const { return items_; }
    // The item of that name, or of that index when the text is a number; -1 if none.
    int FindItem(const std::string& nameOrIndex) const;
    // Sets item i as the host would before a call, the value taken as it
    // is, in range or not: tracks take any real, checks 0 or 1 (any byte),
    // selects any integer.
    bool SetItem(int index, double value, std::string* error);
    // One line per item, as --describe prints them.
    std::string Describe() const;

    // The module's optional exports, before start-up (false where it has none).
    bool SetThreads(int32_t threads);
    bool SetCpu(const std::string& name, std::string* error);
    // InitializePlugin, where the module exports it.
    bool Start(std::string* error);

    // One call of the video callback on a picture of width x height pixels,
    // changed in place by what the module hands back. The callback's result;
    // *sets counts the module's set_image_data calls. Calls from several
    // threads at once are fine: each keeps its picture to itself.
    bool Process(auf2::PixelRgba* pixels, int width, int height, int* sets = nullptr);
    // The same with the record as given: a test may leave out the object or
    // the callbacks, or make the object's size differ from the picture's.
    bool ProcessRaw(auf2::VideoCall* video);
    // Callbacks that copy between the module and the picture of the calling thread.
    static void GetImage(auf2::PixelRgba* buffer);
    static void SetImage(const auf2::PixelRgba* buffer, int width, int height);

private:
    Auf2Host() = default;

    void* library_ = nullptr;
    std::string path_;
    auf2::FilterPluginTable* table_ = nullptr;
    std::vector<Auf2Item> items_;
    StartupExports startup_;
    auf2::InitializePluginFunction initialize_ = nullptr;
    auf2::UninitializePluginFunction uninitialize_ = nullptr;
};

}  // namespace skarvel::standin
