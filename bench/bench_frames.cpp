// Whole frames through the callbacks: every ShiftMode at 720x480, 1024x1024
// and 1920x1080, on each kernel set (the SSE set in each width the processor
// runs), one chroma channel and both. The Cr core
// does both channels: its second call gets a view of the frame shifted back
// by one field, so that its cr field is the frame's cb field; that is the
// work the Cb build does, at the same cost.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/module_state.h"
#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"

namespace {

using namespace skarvel;

std::vector<YcPixel> NoisyFrame(int width, int height) {
    std::mt19937 rng(1);
    std::normal_distribution<float> noise(0.0f, 60.0f);
    std::vector<YcPixel> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int16_t base = static_cast<int16_t>(((x / 64 + y / 64) % 2) ? 800 : -600);
            pixels[static_cast<size_t>(y) * width + x] = {0,
                                                          static_cast<int16_t>(base + noise(rng)),
                                                          static_cast<int16_t>(base + noise(rng))};
        }
    }
    return pixels;
}

std::string SetName(const KernelImplementation& set) {
    if (set.cpuKind == kCpu3DNow) return ImplementationEmulated(set) ? "3DNow! emulated" : "3DNow!";
    return set.name;
}

// The same pixels seen one int16 field earlier: view[i].cr is pixels[i].cb.
YcPixel* CbAsCr(YcPixel* pixels) {
    return reinterpret_cast<YcPixel*>(reinterpret_cast<char*>(pixels) - sizeof(int16_t));
}

// Arguments: frame size, ShiftMode, the implementation (its place in the
// registry: 0 reference, 1 3DNow!, 2, 3, 4 the SSE set in 4, 8, 16 lanes,
// whatever the detection chose) and the channels processed.
void BM_Frame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int mode = static_cast<int>(state.range(2));
    const KernelImplementation& set = kImplementations[state.range(3)];
    const int channels = static_cast<int>(state.range(4));
    FilterRegistration* r = FilterTable();
    std::vector<int32_t> tracks(r->trackDefaults, r->trackDefaults + kTrackCount);
    std::vector<int32_t> checks(kCheckCount, 0);
    tracks[0] = mode;
    FilterInstance instance{*r};
    instance.record.trackValues = tracks.data();
    instance.record.checkValues = checks.data();
    if (!ProcessorRuns(set)) {
        state.SkipWithError(("this processor does not run " + SetName(set)).c_str());
        return;
    }
    // The set named as a host names it (SetFilterCpu): start-up goes up to it.
    const uint32_t savedMask = CpuFeatureMask;
    CpuFeatureMask = FeaturesUpTo(set);
    InitFilter(&instance);
    CpuFeatureMask = savedMask;
    UpdateParameters(&instance, 0);
    const std::vector<YcPixel> source = NoisyFrame(width, height);
    // One spare pixel in front, so that the shifted view stays inside the buffer.
    std::vector<YcPixel> buffer(source.size() + 1);
    YcPixel* frame = buffer.data() + 1;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source.begin(), source.end(), frame);
        state.ResumeTiming();
        FrameInfo info{};
        info.pixels = frame;
        info.width = width;
        info.height = height;
        info.pitch = width;
        ProcessFrame(&instance, &info);
        if (channels == 2) {
            info.pixels = CbAsCr(frame);
            ProcessFrame(&instance, &info);
        }
        benchmark::DoNotOptimize(frame);
        benchmark::ClobberMemory();
    }
    state.SetLabel(SetName(set) + (channels == 2 ? ", cr+cb" : ", cr"));
    ExitFilter(&instance);
}
BENCHMARK(BM_Frame)
    ->ArgNames({"w", "h", "mode", "set", "channels"})
    ->ArgsProduct({{720}, {480}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {1, 2}})
    ->ArgsProduct({{1024}, {1024}, {0, 1, 2, 3}, {0, 1, 2, 3, 4}, {1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 2}, {0, 2, 3, 4}, {1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
