/*
 * Opens a module file, finds its exports and closes it, through LoadLibrary on Windows and dlopen
 * elsewhere, and finds and calls the optional SetFilterThreads and SetFilterCpu exports.
 */
#include "tools/standin/module_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace skarvel::standin {

#ifdef _WIN32
void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr)
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) {
    FreeLibrary(static_cast<HMODULE>(library));
}
#else
void* OpenLibrary(const std::string& path, std::string* error) {
    // A path without a slash would be searched for; load exactly the file named.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
    // module's symbols to itself.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) *error = std::string("cannot load ") + path + ": " + dlerror();
    return library;
}
void* FindSymbol(void* library, const char* name) {
    return dlsym(library, name);
}
void CloseLibrary(void* library) {
    dlclose(library);
}
#endif

void StartupExports::Find(void* library) {
    setThreads = reinterpret_cast<int32_t (*)(int32_t)>(FindSymbol(library, "SetFilterThreads"));
    setCpu = reinterpret_cast<int32_t (*)(const char*)>(FindSymbol(library, "SetFilterCpu"));
}

bool StartupExports::SetThreads(int32_t threads) const {
    if (setThreads == nullptr) return false;
    // The export's result is not used: having it is enough.
    setThreads(threads);
    return true;
}

bool StartupExports::SetCpu(const std::string& path, const std::string& name,
                            std::string* error) const {
    if (setCpu == nullptr) {
        *error = path + " cannot be given a processor set (no SetFilterCpu export)";
        return false;
    }
    // Only a result of 1 accepts the name; any other value means the module does not know it.
    if (setCpu(name.c_str()) != 1) {
        *error = path + " does not know the processor set '" + name + "'";
        return false;
    }
    return true;
}

}  // namespace skarvel::standin
