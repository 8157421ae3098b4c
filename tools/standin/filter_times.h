// What the filter's calls cost over a run, as both stand-in hosts time and
// report them.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>

namespace skarvel::standin {

// Processor time the whole process has used, in seconds: around a filter call,
// what the call cost on the calling thread and on the module's workers,
// whatever else the machine is doing.
double ProcessProcessorSeconds();

// Processor and wall-clock time spent in the filter's calls alone, without
// reading and writing the frames.
struct FilterTimes {
    double processorSeconds = 0.0;
    double wallSeconds = 0.0;

    // Runs call() and adds what it took; returns what call() returns.
    template <typename Call>
    auto Time(Call&& call) {
        const double before = ProcessProcessorSeconds();
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Never less than nothing: under Wine processor time can read a
        // little lower than just before.
        processorSeconds += std::max(0.0, ProcessProcessorSeconds() - before);
        return result;
    }
};

// The run's closing line on standard error: "PROGRAM: N frames of WxH
// through FILTER", with the times per frame in the filter after any frame.
void PrintRunSummary(const char* program, long frames, int width, int height,
                     const std::string& filter, const FilterTimes& times);

}  // namespace skarvel::standin
