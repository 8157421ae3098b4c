/*
 * Loads an AviUtl2 filter module, checks its filter table and reads its setting items into a list
 * of kind, name and raw record pointer. SetItem and Describe work on the module's own records
 * through those pointers. Process makes the picture current for the calling thread, so that the
 * static GetImage and SetImage callbacks the module calls during its video callback copy into and
 * out of that picture. SetThreads and SetCpu come before Start, and Process after it; the
 * destructor calls UninitializePlugin and unloads the module.
 */
#include "tools/standin/auf2_host.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace skarvel::standin {

namespace {

using auf2::CheckItem;
using auf2::PixelRgba;
using auf2::SelectItem;
using auf2::TrackItem;

// The host version handed to InitializePlugin: the interface as described
// in August 2026.
constexpr uint32_t kHostVersion = 2003000;

// The picture of the calling thread's current call.
struct Picture {
    PixelRgba* pixels;
    int width, height;
    int sets;
};
// Thread-local, so concurrent Process calls each see their own picture; null outside a call.
thread_local Picture* Current;

// %.17g is enough digits for any double to read back exactly: 0.1 prints as 0.10000000000000001.
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

}  // namespace

// A high surrogate followed by a low one is joined into one code point: D83D DE00 gives 0x1F600,
// written as F0 9F 98 80.
std::string Utf16ToUtf8(const auf2::Text* text) {
    std::string out;
    if (text == nullptr) return out;
    for (const auf2::Text* p = text; *p != 0; ++p) {
        uint32_t c = static_cast<uint16_t>(*p);
        // p[1] is read only after p[0] was found nonzero, and the terminator falls outside the low
        // range, so the pairing never reads past the end.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::unique_ptr<Auf2Host> Auf2Host::Load(const std::string& path, std::string* error) {
    // Held in a unique_ptr so every early return unloads the library; table_ is still null before
    // the table is read, so those returns skip UninitializePlugin.
    std::unique_ptr<Auf2Host> host(new Auf2Host());
    host->library_ = OpenLibrary(path, error);
    if (host->library_ == nullptr) return nullptr;
    host->path_ = path;
    auto getTable = reinterpret_cast<auf2::GetFilterPluginTableFunction>(
        FindSymbol(host->library_, "GetFilterPluginTable"));
    if (getTable == nullptr) {
        *error = path + " does not export GetFilterPluginTable: not an AviUtl2 filter module";
        return nullptr;
    }
    host->initialize_ = reinterpret_cast<auf2::InitializePluginFunction>(
        FindSymbol(host->library_, "InitializePlugin"));
    host->uninitialize_ = reinterpret_cast<auf2::UninitializePluginFunction>(
        FindSymbol(host->library_, "UninitializePlugin"));
    // Looked up now and used later by SetThreads and SetCpu.
    host->startup_.Find(host->library_);
    host->table_ = getTable();
    const auf2::FilterPluginTable* t = host->table_;
    if (t == nullptr || t->name == nullptr) {
        *error = path + ": no filter table, or one without a name";
        return nullptr;
    }
    if ((t->flag & auf2::kFlagVideo) != 0 && t->procVideo == nullptr) {
        *error = path + ": a video filter without a video callback";
        return nullptr;
    }
    // The items form a null-terminated array of record pointers; a null array means no items.
    for (void** item = t->items; item != nullptr && *item != nullptr; ++item) {
        // Every item begins with its kind and its name.
        const auto* head = static_cast<const auf2::Text* const*>(*item);
        if (head[0] == nullptr || head[1] == nullptr) {
            *error =
                path + ": item " + std::to_string(host->items_.size()) + " has no kind or name";
            return nullptr;
        }
        host->items_.push_back({Utf16ToUtf8(head[0]), Utf16ToUtf8(head[1]), *item});
        // Checked after the push, so the 1025th item is the first to fail.
        if (host->items_.size() > 1024) {
            *error = path + ": no end to the item list";
            return nullptr;
        }
    }
    return host;
}

Auf2Host::~Auf2Host() {
    // Also after frames without InitializePlugin: a module may start its
    // workers on the first frame, and they must stop before it is unloaded.
    if (uninitialize_ != nullptr && table_ != nullptr) uninitialize_();
    if (library_ != nullptr) CloseLibrary(library_);
}

// A name wins over an index: an item named "2" is found before item 2. Only decimal digits count
// as an index, and an empty text matches no index.
int Auf2Host::FindItem(const std::string& nameOrIndex) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].name == nameOrIndex) return static_cast<int>(i);
    char* end = nullptr;
    const long index = std::strtol(nameOrIndex.c_str(), &end, 10);
    if (!nameOrIndex.empty() && *end == '\0' && index >= 0 &&
        index < static_cast<long>(items_.size()))
        return static_cast<int>(index);
    return -1;
}

bool Auf2Host::SetItem(int index, double value, std::string* error) {
    // at throws for an index out of range, so callers pass a FindItem result that is not -1.
    const Auf2Item& item = items_.at(static_cast<size_t>(index));
    if (item.type == "track" || item.type == "track2") {
        static_cast<TrackItem*>(item.record)->value = value;
    } else if (item.type == "check") {
        // Written so that NaN, which compares false with both ends, is refused too; 1.5 is refused
        // by the floor test, 255 is accepted.
        if (!(value >= 0 && value <= 255) || value != std::floor(value)) {
            *error = "a check takes a byte, 0 or 1 as a rule";
            return false;
        }
        const unsigned char byte = static_cast<unsigned char>(value);
        // Exactly one byte is copied, into the start of the check's value.
        std::memcpy(&static_cast<CheckItem*>(item.record)->value, &byte, 1);
    } else if (item.type == "select") {
        if (!(value >= INT32_MIN && value <= INT32_MAX) || value != std::floor(value)) {
            *error = "a select takes a whole number";
            return false;
        }
        static_cast<SelectItem*>(item.record)->value = static_cast<int>(value);
    } else {
        *error = "item '" + item.name + "' (" + item.type + ") holds no value";
        return false;
    }
    return true;
}

std::string Auf2Host::Describe() const {
    const auf2::FilterPluginTable& t = *table_;
    std::string out = "filter: " + Utf16ToUtf8(t.name) + "\n";
    out += "flag: " + std::to_string(t.flag) + "\n";
    out += "label: " + (t.label ? Utf16ToUtf8(t.label) : std::string("(default)")) + "\n";
    out += "information: " + Utf16ToUtf8(t.information) + "\n";
    for (size_t i = 0; i < items_.size(); ++i) {
        const Auf2Item& item = items_[i];
        out += "item " + std::to_string(i) + ": " + item.type + " \"" + item.name + "\"";
        if (item.type == "track" || item.type == "track2") {
            const auto* track = static_cast<const TrackItem*>(item.record);
            out += " value " + Number(track->value) + " min " + Number(track->minimum) + " max " +
                   Number(track->maximum) + " step " + Number(track->step);
        } else if (item.type == "check") {
            // Any nonzero value prints as 1.
            out += std::string(" value ") +
                   (static_cast<const CheckItem*>(item.record)->value ? "1" : "0");
        } else if (item.type == "select") {
            const auto* select = static_cast<const SelectItem*>(item.record);
            out += " value " + std::to_string(select->value) + " list";
            // The list ends at the first entry without a name.
            for (const auf2::SelectEntry* e = select->list; e != nullptr && e->name != nullptr; ++e)
                out += " " + std::to_string(e->value) + "=\"" + Utf16ToUtf8(e->name) + "\"";
        }
        out += "\n";
    }
    return out;
}

bool Auf2Host::SetThreads(int32_t threads) {
    return startup_.SetThreads(threads);
}

bool Auf2Host::SetCpu(const std::string& name, std::string* error) {
    return startup_.SetCpu(path_, name, error);
}

bool Auf2Host::Start(std::string* error) {
    // A module without InitializePlugin counts as started.
    if (initialize_ != nullptr && !initialize_(kHostVersion)) {
        *error = path_ + ": InitializePlugin refused to start";
        return false;
    }
    return true;
}

void Auf2Host::GetImage(PixelRgba* buffer) {
    // Copies width x height pixels with no row padding; does nothing when called outside a Process
    // call.
    if (Current == nullptr || buffer == nullptr) return;
    std::memcpy(buffer, Current->pixels,
                static_cast<size_t>(Current->width) * Current->height * sizeof(PixelRgba));
}

void Auf2Host::SetImage(const PixelRgba* buffer, int width, int height) {
    if (Current == nullptr) return;
    ++Current->sets;
    // The stand-in keeps the picture's size: another size is counted, not taken.
    if (buffer == nullptr || width != Current->width || height != Current->height) return;
    std::memcpy(Current->pixels, buffer, static_cast<size_t>(width) * height * sizeof(PixelRgba));
}

bool Auf2Host::Process(PixelRgba* pixels, int width, int height, int* sets) {
    auf2::SceneInfo scene{width, height, 30, 1, 48000};
    // Room after the fields we know, as newer hosts append more.
    struct {
        // Zeroed with {}, so any field past the known ones reads as 0.
        auf2::ObjectInfo info;
        int64_t more[16];
    } object{};
    object.info.width = width;
    object.info.height = height;
    object.info.frameTotal = 1;
    auf2::VideoCall video{&scene, &object.info, &Auf2Host::GetImage, &Auf2Host::SetImage};
    Picture picture{pixels, width, height, 0};
    // Current is set only for the length of the module's callback and cleared after it.
    Current = &picture;
    const bool result = ProcessRaw(&video);
    Current = nullptr;
    if (sets != nullptr) *sets = picture.sets;
    return result;
}

bool Auf2Host::ProcessRaw(auf2::VideoCall* video) {
    // The host's record goes on past the members a plug-in knows.
    struct {
        auf2::VideoCall call;
        void* more[32];
    } record{};
    // A null record is handed on as null rather than copied.
    if (video == nullptr) return table_->procVideo(nullptr);
    record.call = *video;
    return table_->procVideo(&record.call);
}

}  // namespace skarvel::standin
