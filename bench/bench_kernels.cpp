// ns per call of every kernel of every implementation this processor runs
// (the reference set, the 3DNow! set, and the SSE set in 4, 8 and 16 lanes), at
// the lengths the line engine passes, on the checker's inputs. Counters:
//   x_ref    speed-up over the reference kernel at the same length
//   x_sse    speed-up of a wider form of the SSE set over the four-lane set
//   of_peak  share of this core's peak for the width the form uses: the
//            single-precision operations the four-lane set's formulas need
//            per call (every lane of work, none of the data movement), over
//            the lane operations per second of independent multiplies and
//            adds at that width, measured here first (BM_Peak/<width>).
// Times are thread CPU time: the machine is shared, and other work must not
// count.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "kernels/samples.h"
#include "tests/kernel_inputs.h"

namespace {

using namespace skarvel;
using namespace skarvel::kernelcheck;

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// ---- peak: independent multiplies and adds, no memory traffic --------------

// Per operation enough independent chains to cover the latency on current
// cores (4 cycles, two units), and few enough to stay in 16 registers.
constexpr int kPeakChains = 6;
constexpr int kPeakOpsPerRound = 2 * kPeakChains;

// One peak loop per width: `rounds` rounds of 6 multiplies and 6 adds on
// independent chains. The factor and term are opaque to the compiler, so
// x * 1 and x + 0 are not folded away.
#define SKARVEL_PEAK_LOOP(Name, Target, Vector, Set1, MulOp, AddOp, Constraint)    \
    __attribute__((target(Target), noinline)) float Name(int64_t rounds) {         \
        Vector factor = Set1(1.0f), term = Set1(0.0f);                             \
        asm volatile("" : "+" Constraint(factor), "+" Constraint(term));           \
        Vector m[kPeakChains], a[kPeakChains];                                     \
        for (int c = 0; c < kPeakChains; ++c) {                                    \
            m[c] = Set1(1.0f);                                                     \
            a[c] = Set1(2.0f);                                                     \
        }                                                                          \
        for (int64_t r = 0; r < rounds; ++r) {                                     \
            for (int c = 0; c < kPeakChains; ++c) {                                \
                m[c] = MulOp(m[c], factor);                                        \
                a[c] = AddOp(a[c], term);                                          \
            }                                                                      \
        }                                                                          \
        Vector sum = Set1(0.0f);                                                   \
        for (int c = 0; c < kPeakChains; ++c) sum = AddOp(sum, AddOp(m[c], a[c])); \
        float lanes[sizeof(Vector) / sizeof(float)];                               \
        std::memcpy(lanes, &sum, sizeof lanes);                                    \
        return lanes[0];                                                           \
    }

SKARVEL_PEAK_LOOP(PeakLoop4, "sse", __m128, _mm_set1_ps, _mm_mul_ps, _mm_add_ps, "x")
SKARVEL_PEAK_LOOP(PeakLoop8, "avx2", __m256, _mm256_set1_ps, _mm256_mul_ps, _mm256_add_ps, "x")
SKARVEL_PEAK_LOOP(PeakLoop16, "avx512f", __m512, _mm512_set1_ps, _mm512_mul_ps, _mm512_add_ps, "v")

using PeakLoop = float (*)(int64_t);

PeakLoop PeakLoopFor(int32_t width) {
    return width == 16 ? PeakLoop16 : width == 8 ? PeakLoop8 : PeakLoop4;
}

// Lane operations per second at the peak of a width, measured once (best of
// five).
double PeakLaneOpsPerSecond(int32_t width) {
    static std::map<int32_t, double> peaks;
    const auto found = peaks.find(width);
    if (found != peaks.end()) return found->second;
    const int64_t rounds = 10'000'000;
    double best = 0.0;
    for (int trial = 0; trial < 5; ++trial) {
        const double start = ThreadSeconds();
        benchmark::DoNotOptimize(PeakLoopFor(width)(rounds));
        best = std::max(best,
                        static_cast<double>(rounds) * kPeakOpsPerRound / (ThreadSeconds() - start));
    }
    return peaks[width] = best * width;
}

void RegisterPeak(const std::string& name, int32_t width) {
    benchmark::RegisterBenchmark(("BM_Peak/" + name).c_str(), [=](benchmark::State& state) {
        const int64_t rounds = 10000;
        const double start = ThreadSeconds();
        for (auto _ : state) benchmark::DoNotOptimize(PeakLoopFor(width)(rounds));
        const double seconds = ThreadSeconds() - start;
        state.counters["lane_ops_per_ns"] = static_cast<double>(state.iterations()) * rounds *
                                            kPeakOpsPerRound * width / (seconds * 1e9);
    });
}

// ---- kernels ----------------------------------------------------------------

// One implementation: its name, its six functions and, for a form of column
// 2, its width.
struct Implementation {
    std::string name;
    KernelSet functions;
    int32_t width;  // 0 outside the SSE set
};

// Every implementation in the registry this processor runs: the 3DNow! set
// as its emulation everywhere but 32-bit x86.
std::vector<Implementation> Implementations() {
    std::vector<Implementation> sets;
    for (const KernelImplementation& impl : kImplementations) {
        if (!ProcessorRuns(impl)) continue;
        sets.push_back({std::string(impl.name) + (ImplementationEmulated(impl) ? "-emulated" : ""),
                        impl.kernels, impl.cpuKind == kCpuSse ? impl.lanes : 0});
    }
    return sets;
}

// ns per call by kernel and length, of the reference set and of the
// four-lane set, for the speed-ups of the others (registered after them).
std::map<std::string, double>& ReferenceNs() {
    static std::map<std::string, double> ns;
    return ns;
}
std::map<std::string, double>& FourLaneNs() {
    static std::map<std::string, double> ns;
    return ns;
}

// Runs call() in the benchmark loop and reports ns per call, the speed-ups
// and, for a form of the SSE set, the share of its width's peak.
// key names the kernel and length; variant the buffers' alignment when it is
// not the usual one (compared with the reference at the usual one).
void Measure(benchmark::State& state, const std::string& key, const std::string& variant,
             const Implementation& set, double laneOpsPerCall, const std::function<void()>& call) {
    const double start = ThreadSeconds();
    for (auto _ : state) {
        call();
        benchmark::ClobberMemory();
    }
    const double ns = (ThreadSeconds() - start) * 1e9 / static_cast<double>(state.iterations());
    state.counters["ns"] = ns;
    if (set.name == "reference" && variant.empty()) ReferenceNs()[key] = ns;
    if (set.width == 4) FourLaneNs()[key + variant] = ns;
    const auto reference = ReferenceNs().find(key);
    if (set.name != "reference" && reference != ReferenceNs().end()) {
        state.counters["x_ref"] = reference->second / ns;
    }
    const auto fourLane = FourLaneNs().find(key + variant);
    if (set.width > 4 && fourLane != FourLaneNs().end()) {
        state.counters["x_sse"] = fourLane->second / ns;
    }
    if (set.width > 0) {
        state.counters["of_peak"] = laneOpsPerCall / (ns * 1e-9) / PeakLaneOpsPerSecond(set.width);
    }
}

// The inputs of one length, from the checker's generators, every buffer
// starting bytesPast64 bytes past a 64-byte boundary.
struct KernelData {
    AlignedBuffer samples, coefficients, out, approx;
    std::vector<AlignedBuffer> lines;
    AlignedBuffer mask, edges;
    KernelData(size_t n, size_t bytesPast64)
        : samples(n, bytesPast64),
          coefficients(n, bytesPast64),
          out(n, bytesPast64),
          approx(n, bytesPast64),
          mask(n, bytesPast64),
          edges(2 * n, bytesPast64) {
        std::mt19937 rng(static_cast<uint32_t>(n));
        samples.Assign(SampleLine(rng, n));
        reference::AnalyzeD4(samples.data(), static_cast<uint32_t>(n), coefficients.data());
        approx.Assign(Approximation(rng, n, ApproxKind::kFloats));
        for (int l = 0; l < 4; ++l) {
            lines.emplace_back(n, bytesPast64);
            lines.back().Assign(CoefficientLine(rng, n));
        }
        mask.Assign(EdgeMaskLine(rng, n, MaskKind::kBinary));
        std::fill(edges.data(), edges.data() + 2 * n, 1.0f);
    }
};

constexpr float kShrinkThreshold = 30.0f;  // about half the coefficients inside
constexpr float kEdgeThreshold = 300.0f;

// Lane operations of the four-lane set's formulas: 4 products and 3 sums per
// coefficient or sample; per shrunk position the mask test, two threshold
// tests and two ORs per line and the AND per line; per edge entry the
// second difference (3), two tests, the OR, the AND and the product.
constexpr double kTransformOps = 7.0;
double ShrinkOps(int lines) {
    return 1.0 + 5.0 * lines;
}
constexpr double kEdgeOps = 8.0;

// Registers one benchmark per implementation under key/<name>, the
// reference first and the four-lane set before the wider forms, so that
// each result sits beside the ones it is compared with. Buffers start on a
// 64-byte boundary, as the line pool's can; at the longest lengths the forms
// of the SSE set run once more on buffers 16 bytes past one (key/<name>/16B),
// the least the pool guarantees, where the wider forms' loads straddle cache
// lines.
void RegisterAll(const std::vector<Implementation>& sets, const std::string& key,
                 double laneOpsPerCall,
                 const std::function<void(const KernelSet&, KernelData&)>& call, size_t dataLength,
                 bool longest) {
    for (const Implementation& set : sets) {
        for (size_t bytesPast64 : {0, 16}) {
            if (bytesPast64 != 0 && (!longest || set.width == 0)) continue;
            const std::string variant = bytesPast64 != 0 ? "/16B" : "";
            benchmark::RegisterBenchmark((key + "/" + set.name + variant).c_str(),
                                         [=](benchmark::State& state) {
                                             KernelData data(dataLength, bytesPast64);
                                             Measure(state, key, variant, set, laneOpsPerCall,
                                                     [&] { call(set.functions, data); });
                                         })
                ->MinTime(0.1);
        }
    }
}

void RegisterKernels(const std::vector<Implementation>& sets) {
    static BroadcastBlockScope broadcast;
    for (uint32_t n : EngineLineLengths()) {
        RegisterAll(
            sets, "AnalyzeD4/" + std::to_string(n), kTransformOps * n,
            [n](const KernelSet& f, KernelData& data) {
                f.analyzeD4(data.samples.data(), n, data.out.data());
            },
            n, n == 4096);
    }
    for (int32_t m : EngineHalfLengths()) {
        RegisterAll(
            sets, "SynthesizeD4/" + std::to_string(m), kTransformOps * 2 * m,
            [m](const KernelSet& f, KernelData& data) {
                const float* c = data.coefficients.data();
                f.synthesizeD4(c, c + m, m, data.out.data());
            },
            static_cast<size_t>(2 * m), m == 2048);
    }
    for (int lines : {1, 2, 4}) {
        for (const auto& [start, end] : Bands()) {
            const std::string band = std::to_string(start) + "-" + std::to_string(end);
            RegisterAll(
                sets, "ShrinkBand" + std::to_string(lines) + "/" + band,
                ShrinkOps(lines) * (end - start),
                [lines, start = start, end = end](const KernelSet& f, KernelData& data) {
                    float* v[4];
                    for (int l = 0; l < 4; ++l) v[l] = data.lines[l].data();
                    const float* w = data.mask.data();
                    const float t = kShrinkThreshold;
                    if (lines == 1) f.shrinkBand1(v[0], start, end, t, w);
                    if (lines == 2) f.shrinkBand2(v[0], v[1], start, end, t, w);
                    if (lines == 4) f.shrinkBand4(v[0], v[1], v[2], v[3], start, end, t, w);
                },
                static_cast<size_t>(end), end == 4096);
        }
    }
    for (int32_t m : EngineHalfLengths()) {
        // The mask of the level: its second half is what the edges touch.
        RegisterAll(
            sets, "MarkEdges/" + std::to_string(m), kEdgeOps * (m - 2),
            [m](const KernelSet& f, KernelData& data) {
                f.markEdges(data.edges.data(), m, data.approx.data(), kEdgeThreshold);
            },
            static_cast<size_t>(m), m == 2048);
    }
}

// ---- column blocks: a whole frame's field through blocks of 16 columns ------

// Each form moves every column of a frame of whole pixels into blocks and
// back, as the vertical pass does; ns per frame.
void RegisterColumnMoves() {
    struct Form {
        std::string name;
        FieldColumnsToBlockFunction into;
        BlockToFieldColumnsFunction back;
    };
    // The first implementation with each pair of moves that this processor runs.
    std::vector<Form> forms;
    for (const KernelImplementation& impl : kImplementations) {
        const SampleKernelSet& k = impl.samples;
        bool seen = !ProcessorRuns(impl);
        for (const Form& form : forms) seen = seen || form.into == k.fieldColumnsToBlock;
        if (seen) continue;
        const bool portable = k.fieldColumnsToBlock == kPortableSamples.fieldColumnsToBlock;
        forms.push_back(
            {portable ? "portable" : impl.name, k.fieldColumnsToBlock, k.blockToFieldColumns});
    }
    static constexpr int32_t kBlock = 16;
    for (const Form& form : forms) {
        for (auto [width, height] : {std::pair{720, 480}, std::pair{1920, 1080}}) {
            const std::string name = "ColumnBlocks/" + form.name + "/" + std::to_string(width) +
                                     "x" + std::to_string(height);
            benchmark::RegisterBenchmark(
                name.c_str(), [form, width = width, height = height](benchmark::State& state) {
                    std::vector<int16_t> frame(3 * static_cast<size_t>(width) * height, 5);
                    std::vector<int16_t> block(static_cast<size_t>(kBlock) * height);
                    for (auto _ : state) {
                        for (int32_t first = 0; first < width; first += kBlock) {
                            const int32_t count = std::min(kBlock, width - first);
                            int16_t* field = frame.data() + 3 * first + 2;
                            form.into(field, 3 * width, 3, height, count, block.data());
                            form.back(block.data(), height, count, field, 3 * width, 3);
                        }
                        benchmark::ClobberMemory();
                    }
                });
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterColumnMoves();
    const std::vector<Implementation> sets = Implementations();
    for (const Implementation& set : sets) {
        if (set.width > 0) RegisterPeak(set.name, set.width);
    }
    RegisterKernels(sets);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
