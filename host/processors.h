// Logical processors this process may run on: the module's start-up and the
// programs that plan threads around the modules count them alike.
#pragma once

#include <algorithm>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>

#include <thread>
#endif

namespace skarvel {

// The process's affinity (what the system reports where that cannot be read),
// at least 1.
inline int32_t LogicalProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    int32_t count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++count;
    }
    return std::max(count, 1);
#else
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(static_cast<int32_t>(std::thread::hardware_concurrency()), 1);
#endif
}

}  // namespace skarvel
