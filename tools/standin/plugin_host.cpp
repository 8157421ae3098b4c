/*
 * Loads a filter module, checks the registration table it returns, and drives its callbacks
 * through one record that the host owns. Load opens the library, calls GetFilterTable, copies the
 * default track and check values into vectors, and builds the record from a copy of the
 * registration plus the host's own services. Start calls init and then one update, and the
 * destructor calls exit only after a Start that succeeded. Start, Update and Message re-point the
 * record's value pointers at the vectors each time, because the vectors handed out by Tracks() and
 * Checks() can be resized and move. Refresh finds its host from the instance pointer through the
 * Record layout.
 */
#include "tools/standin/plugin_host.h"

#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace skarvel::standin {

namespace {

using GetFilterTableFunction = FilterRegistration* (*)();

// Checks every table and callback pointer that the host later dereferences. windowProc is left
// optional because Message tests it. A count of 0 passes with null tables.
bool CheckRegistration(const FilterRegistration& r, std::string* error) {
    auto fail = [&](const std::string& what) {
        *error = "the module's registration is unusable: " + what;
        return false;
    };
    if (r.name == nullptr) return fail("no filter name");
    if (r.trackCount < 0 || r.trackCount > 64)
        return fail("track count " + std::to_string(r.trackCount));
    if (r.checkCount < 0 || r.checkCount > 64)
        return fail("check count " + std::to_string(r.checkCount));
    if (r.trackCount > 0 && (r.trackLabels == nullptr || r.trackDefaults == nullptr ||
                             r.trackMinima == nullptr || r.trackMaxima == nullptr))
        return fail("track tables missing");
    if (r.checkCount > 0 && (r.checkLabels == nullptr || r.checkDefaults == nullptr))
        return fail("check tables missing");
    for (int i = 0; i < r.trackCount; ++i)
        if (r.trackLabels[i] == nullptr)
            return fail("track " + std::to_string(i) + " has no label");
    for (int i = 0; i < r.checkCount; ++i)
        if (r.checkLabels[i] == nullptr)
            return fail("check " + std::to_string(i) + " has no label");
    if (r.processFrame == nullptr) return fail("no frame callback");
    if (r.init == nullptr || r.exit == nullptr) return fail("no start-up or shutdown callback");
    if (r.update == nullptr) return fail("no update callback");
    return true;
}

}  // namespace

// On every failure path the unique_ptr destroys the half-built host. started_ is still false then,
// so the destructor only closes the library.
std::unique_ptr<PluginHost> PluginHost::Load(const std::string& path, std::string* error) {
    std::unique_ptr<PluginHost> host(new PluginHost());
    host->library_ = OpenLibrary(path, error);
    if (host->library_ == nullptr) return nullptr;
    auto getTable =
        reinterpret_cast<GetFilterTableFunction>(FindSymbol(host->library_, "GetFilterTable"));
    if (getTable == nullptr) {
        *error = path + " does not export GetFilterTable: not a filter module";
        return nullptr;
    }
    host->path_ = path;
    host->startup_.Find(host->library_);
    host->registration_ = getTable();
    if (host->registration_ == nullptr) {
        *error = path + ": GetFilterTable returned no registration";
        return nullptr;
    }
    if (!CheckRegistration(*host->registration_, error)) return nullptr;

    const FilterRegistration& r = *host->registration_;
    // This is safe with a count of 0 and null tables, since the range is empty. Otherwise
    // CheckRegistration has already required non-null tables.
    host->tracks_.assign(r.trackDefaults, r.trackDefaults + r.trackCount);
    host->checks_.assign(r.checkDefaults, r.checkDefaults + r.checkCount);
    // The host's record starts as a copy of the registration; then the host
    // fills in its own fields.
    host->record_.instance.record = r;
    host->record_.owner = host.get();
    host->services_.refreshWindow = &PluginHost::Refresh;
    // This is set after the copy on the line above, which overwrote the services field with the
    // module's own value.
    host->record_.instance.record.services = &host->services_;
    return host;
}

PluginHost::~PluginHost() {
    // A failed Start has already called exit itself and left started_ false, so exit is not called
    // twice.
    if (started_) registration_->exit(&record_.instance);
    if (library_ != nullptr) CloseLibrary(library_);
}

// Counts the requests and snapshots tracks_, so a caller can see the values the module had written
// when it asked for a redraw. Always reports 1.
int32_t PluginHost::Refresh(FilterInstance* instance) {
    // The instance is the first member of Record, so the record is at the same address.
    PluginHost* self = reinterpret_cast<Record*>(instance)->owner;
    ++self->refreshCount_;
    self->tracksAtRefresh_ = self->tracks_;
    return 1;
}

bool PluginHost::SetThreads(int32_t threads) {
    return startup_.SetThreads(threads);
}

bool PluginHost::SetCpu(const std::string& name, std::string* error) {
    return startup_.SetCpu(path_, name, error);
}

bool PluginHost::Start(std::string* error) {
    record_.instance.record.trackValues = tracks_.data();
    record_.instance.record.checkValues = checks_.data();
    // A zero from init counts as failure. exit still runs so the module can release whatever init
    // allocated.
    if (registration_->init(&record_.instance) == 0) {
        *error = std::string(registration_->name) + ": start-up failed (out of memory?)";
        registration_->exit(&record_.instance);
        return false;
    }
    started_ = true;
    // Runs after started_ is set, so the module sees the current values once before any frame.
    Update();
    return true;
}

void PluginHost::Update() {
    record_.instance.record.trackValues = tracks_.data();
    record_.instance.record.checkValues = checks_.data();
    registration_->update(&record_.instance, 0);
}

int32_t PluginHost::Process(YcPixel* pixels, int32_t width, int32_t height, int32_t pitch) {
    FrameInfo frame{};
    frame.pixels = pixels;
    frame.width = width;
    frame.height = height;
    frame.pitch = pitch;
    // frame is value-initialised, so any FrameInfo field not set above reaches the module as zero.
    return registration_->processFrame(&record_.instance, &frame);
}

int32_t PluginHost::Message(uint32_t message, int32_t lParam) {
    // Modules without a settings window procedure get 0 without being called.
    if (registration_->windowProc == nullptr) return 0;
    record_.instance.record.trackValues = tracks_.data();
    record_.instance.record.checkValues = checks_.data();
    return registration_->windowProc(nullptr, message, 0, lParam, nullptr, &record_.instance);
}

// On either platform, a conversion that cannot start or fails returns the input bytes unchanged.
std::string ShiftJisToUtf8(const char* text) {
#ifdef _WIN32
    // Both API calls take length -1 and count the terminating null. The first call of each pair
    // only measures the size.
    const int wide = MultiByteToWideChar(932, 0, text, -1, nullptr, 0);
    if (wide <= 0) return text;
    std::wstring buffer(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(932, 0, text, -1, buffer.data(), wide);
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer.c_str(), -1, out.data(), bytes, nullptr, nullptr);
    // Drops the terminating null that WideCharToMultiByte wrote into the counted size.
    out.resize(std::strlen(out.c_str()));
    return out;
#else
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string in(text);
    // Leaves room for four output bytes per input byte plus four, so iconv does not run out of
    // space for any CP932 text.
    std::string out(in.size() * 4 + 4, '\0');
    char* inPtr = in.data();
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<size_t>(-1)) return text;
    out.resize(out.size() - outLeft);
    return out;
#endif
}

}  // namespace skarvel::standin
