// The module's exports: the filter table the editor looks for, and the thread
// count and kernel set that other hosts may set (the editor calls neither).
#include "host/callbacks.h"
#include "host/module_state.h"

#if defined(_WIN32)
#define SKARVEL_EXPORT __declspec(dllexport)
#else
#define SKARVEL_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SKARVEL_EXPORT skarvel::FilterRegistration* GetFilterTable(void) {
    return skarvel::FilterTable();
}

// Threads the next start-up runs frames on, the host's own included: 1 keeps
// every frame on the host's thread, 0 or less asks for one per logical
// processor. Returns the count that start-up will ask for.
extern "C" SKARVEL_EXPORT int32_t SetFilterThreads(int32_t threads) {
    return skarvel::RequestThreads(threads);
}

// The implementation the next start-up may go up to, by its name in
// kernels/registry.h: the last one the processor runs among that one and those before it, so that
// "avx2" stops at 8 lanes and "3dnow" gives the reference set where a 32-bit
// x86 processor has no 3DNow! (elsewhere the set is an exact emulation, which
// runs anywhere). Returns 1, or 0 for any other name, changing nothing.
extern "C" SKARVEL_EXPORT int32_t SetFilterCpu(const char* name) {
    return skarvel::RequestImplementation(name);
}
