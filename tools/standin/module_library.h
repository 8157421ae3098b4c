// Loading a filter module file and finding its exports, for both stand-in
// hosts, with the optional exports the two kinds of module share.
#pragma once

#include <cstdint>
#include <string>

namespace skarvel::standin {

// The file as named, never searched for; nullptr with *error set on failure.
void* OpenLibrary(const std::string& path, std::string* error);
void* FindSymbol(void* library, const char* name);
void CloseLibrary(void* library);

// SetFilterThreads and SetFilterCpu, which a module may export to be set
// before its start-up.
struct StartupExports {
    int32_t (*setThreads)(int32_t) = nullptr;
    int32_t (*setCpu)(const char*) = nullptr;

    void Find(void* library);
    // False where the module has no such export.
    bool SetThreads(int32_t threads) const;
    // False with *error set where the module has no such export or does not
    // know the name; path names the module in the message.
    bool SetCpu(const std::string& path, const std::string& name, std::string* error) const;
};

// A host's start-up as both stand-in programs run it: the thread count and
// processor set asked for (0 and "" leave the module's own choice), then
// the module's start-up. False with *error set; path names the module.
template <typename Host>
bool StartModule(Host& host, const std::string& path, int32_t threads, const std::string& cpu,
                 std::string* error) {
    if (threads > 0 && !host.SetThreads(threads)) {
        *error = path + " cannot be given a thread count (no SetFilterThreads export)";
        return false;
    }
    if (!cpu.empty() && !host.SetCpu(cpu, error)) return false;
    return host.Start(error);
}

}  // namespace skarvel::standin
