/*
 * Measures processor time for the whole process and prints the closing summary of a run, with
 * per-frame times taken from a FilterTimes total.
 */
#include "tools/standin/filter_times.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

namespace skarvel::standin {

double ProcessProcessorSeconds() {
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    // Kernel and user time in 100 ns ticks; 25000000 ticks are 2.5 s. A failed query gives 0.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
    auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns ticks
#else
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
}

void PrintRunSummary(const char* program, long frames, int width, int height,
                     const std::string& filter, const FilterTimes& times) {
    std::fprintf(stderr, "%s: %ld frame%s of %dx%d through %s", program, frames,
                 frames == 1 ? "" : "s", width, height, filter.c_str());
    // The processor time is that of the module's workers too.
    if (frames > 0) {
        std::fprintf(stderr,
                     ", %.2f ms of processor time and %.2f ms of wall-clock time per frame in "
                     "the filter",
                     1e3 * times.processorSeconds / static_cast<double>(frames),
                     1e3 * times.wallSeconds / static_cast<double>(frames));
    }
    std::fprintf(stderr, "\n");
}

}  // namespace skarvel::standin
