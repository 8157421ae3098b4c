// The module's exports: the filter table the editor looks for, and the thread
// count that other hosts may set (the editor never calls it).
#include <algorithm>

#include "host/callbacks.h"
#include "host/workers.h"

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
    skarvel::RequestedThreads = threads > 0 ? std::min(threads, skarvel::kMaxThreads) : 0;
    return skarvel::RequestedThreads;
}
