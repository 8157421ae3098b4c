// The video tool's moves of a chroma plane into the editor's pixels and back,
// each form this processor runs, at plane sizes of the benchmark clips; CPU
// time per plane. The way back finds every sample changed, as after denoising.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "tools/video/dsp/plane_pixels.h"

namespace {

using namespace skarvel;
using namespace skarvel::video;

// One benchmark is registered for each runnable form, plane size, bit depth (8 or 10) and
// direction, named direction/form/WxH/bits.
void RegisterPlaneMoves() {
    struct Form {
        const char* name;
        PlaneMoves moves;
        bool runs;
    };
    std::vector<Form> forms = {
        {"portable", {portable::PlaneToPixels, portable::PixelsToPlane}, true}};
#if defined(__i386__) || defined(__x86_64__)
    // The AVX2 form is compiled only on x86 and is registered only when avx2::Runs() reports that
    // it runs.
    forms.push_back({"avx2", {avx2::PlaneToPixels, avx2::PixelsToPlane}, avx2::Runs()});
#endif
    for (const Form& form : forms) {
        if (!form.runs) continue;
        for (auto [width, height] :
             {std::pair{360, 240}, std::pair{720, 480}, std::pair{1920, 1080}}) {
            for (int bits : {8, 10}) {
                for (bool toPixels : {true, false}) {
                    const std::string name =
                        std::string(toPixels ? "PlaneToPixels/" : "PixelsToPlane/") + form.name +
                        "/" + std::to_string(width) + "x" + std::to_string(height) + "/" +
                        std::to_string(bits) + "bit";
                    benchmark::RegisterBenchmark(name.c_str(), [form, bits, toPixels,
                                                                count = size_t(width) * height](
                                                                   benchmark::State& state) {
                        const ChromaScale scale(bits);
                        // 8-bit planes store one byte per sample; 10-bit planes store two.
                        const int bytes = bits == 8 ? 1 : 2;
                        const PlaneMove move{&scale, bytes, 2};
                        std::mt19937 rng(5);
                        std::vector<uint8_t> plane(bytes * count);
                        for (uint8_t& b : plane) b = static_cast<uint8_t>(rng());
                        if (bytes == 2) {
                            // Each odd byte is cut to its low two bits, so a two-byte sample read
                            // low byte first is at most 1023 and stays in the 10-bit range.
                            for (size_t i = 1; i < plane.size(); i += 2) plane[i] &= 3;
                        }
                        std::vector<YcPixel> pixels(count);
                        if (toPixels) {
                            for (auto _ : state) {
                                // ClobberMemory after each call makes the pixel writes count as
                                // visible, so no iteration can be elided.
                                form.moves.toPixels(move, plane.data(), count, pixels.data());
                                benchmark::ClobberMemory();
                            }
                            // The return keeps the toPlane measurement to the other direction's
                            // benchmark.
                            return;
                        }
                        // Host values between those of two samples: every one
                        // differs from the sample's.
                        form.moves.toPixels(move, plane.data(), count, pixels.data());
                        for (YcPixel& p : pixels) p.cr = static_cast<int16_t>(p.cr + 1);
                        // Each pass rewrites the plane but reads the unchanged pixels, so every
                        // iteration does the same work on values that differ from the stored
                        // samples.
                        for (auto _ : state) {
                            form.moves.toPlane(move, pixels.data(), count, plane.data());
                            benchmark::ClobberMemory();
                        }
                    })->MeasureProcessCPUTime();
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterPlaneMoves();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
