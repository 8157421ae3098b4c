// The .auf2 module's exports: the filter table and the start-up and shutdown
// that AviUtl2 calls, and the thread count and kernel set that other hosts
// may set before start-up, as in the .auf (AviUtl2 calls neither).
#include "host/auf2/plugin.h"
#include "host/module_state.h"

#if defined(_WIN32)
#define SKARVEL_EXPORT __declspec(dllexport)
#else
#define SKARVEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SKARVEL_EXPORT skarvel::auf2::FilterPluginTable* GetFilterPluginTable(void) {
    return skarvel::auf2::PluginTable();
}

// Start-up runs whatever the host's version: the module needs nothing
// beyond the first interface. A start-up without memory for the line pool
// still loads; its frames pass through, and each frame tries start-up again.
extern "C" SKARVEL_EXPORT bool InitializePlugin(uint32_t) {
    skarvel::auf2::StartPlugin();
    return true;
}

extern "C" SKARVEL_EXPORT void UninitializePlugin(void) {
    skarvel::auf2::StopPlugin();
}

// As SetFilterThreads in the .auf: threads the next start-up runs frames
// on, the host's own included; 0 or less asks for one per logical processor.
extern "C" SKARVEL_EXPORT int32_t SetFilterThreads(int32_t threads) {
    return skarvel::RequestThreads(threads);
}

// As SetFilterCpu in the .auf: the implementation the next start-up may go
// up to, by its name in kernels/registry.h; 0 for any other name.
extern "C" SKARVEL_EXPORT int32_t SetFilterCpu(const char* name) {
    return skarvel::RequestImplementation(name);
}
