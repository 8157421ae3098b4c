// The video tool's block matching, each form this processor runs: one 16x16
// block against every whole-sample position of a 32x32 search window of a
// 720x480 picture, and at one or every quarter-sample position there; CPU
// time per search. And its chroma moves: a 12x12 block (4:2:0's window) of
// bytes and of words moved to every eighth-sample phase, CPU time per 64.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/block_match.h"
#include "kernels/chroma_moves.h"

namespace {

using namespace skarvel;

// With the window's top left at row 200, column 300, the furthest block origin is row 231, column
// 331, so a 16x16 block there reaches row 246 and column 346, well inside 720x480.
constexpr int kWidth = 720, kHeight = 480, kWindow = 32;

// A random picture and block; the window's top left well inside the picture.
struct Search {
    std::vector<uint8_t> picture, block;
    const uint8_t* Window() const { return picture.data() + 200 * kWidth + 300; }
};

Search MakeSearch() {
    // A fixed seed gives every form and every run the same picture and block, so their times
    // compare like for like.
    std::mt19937 rng(9);
    Search search{std::vector<uint8_t>(size_t(kWidth) * kHeight),
                  std::vector<uint8_t>(kMatchBlock * kMatchBlock)};
    for (uint8_t& s : search.picture) s = static_cast<uint8_t>(rng());
    for (uint8_t& s : search.block) s = static_cast<uint8_t>(rng());
    return search;
}

struct Positions {
    const char* name;
    int fx, fy;  // -1: all sixteen
};

void RegisterBlockMatch() {
    const Positions kPositions[] = {
        {"whole", 0, 0}, {"half", 2, 2}, {"quarter", 1, 3}, {"every", -1, -1}};
    for (const BlockMatchImplementation& form : kBlockMatchImplementations) {
        // A form is skipped when any feature bit it needs is missing from what the processor
        // reports: features & ~detected is nonzero as soon as one bit is absent.
        if ((form.features & ~DetectFeatures()) != 0) continue;
        const std::string sad = std::string("BlockSad/") + form.name;
        benchmark::RegisterBenchmark(sad.c_str(), [form](benchmark::State& state) {
            // The picture is built inside the benchmark function but before the timed loop, so
            // filling it with random bytes is not counted.
            const Search search = MakeSearch();
            const uint8_t* window = search.Window();
            for (auto _ : state) {
                // The minimum of the 32 * 32 = 1024 sums is handed to DoNotOptimize, so the
                // compiler cannot drop the sad calls as unused.
                uint32_t best = UINT32_MAX;
                for (int y = 0; y < kWindow; ++y) {
                    for (int x = 0; x < kWindow; ++x) {
                        const uint32_t sum = form.match.sad(search.block.data(), kMatchBlock,
                                                            window + y * kWidth + x, kWidth);
                        best = sum < best ? sum : best;
                    }
                }
                benchmark::DoNotOptimize(best);
            }
        })->MeasureProcessCPUTime();
        for (const Positions& at : kPositions) {
            const std::string name = std::string("SubpelSad/") + form.name + "/" + at.name;
            benchmark::RegisterBenchmark(name.c_str(), [form, at](benchmark::State& state) {
                const Search search = MakeSearch();
                const uint8_t* window = search.Window();
                // Under "every" each window position costs sixteen subpelSad calls, 16384 per
                // search, against 1024 for a single phase.
                const int positions = at.fx < 0 ? 16 : 1;
                for (auto _ : state) {
                    uint32_t best = UINT32_MAX;
                    for (int y = 0; y < kWindow; ++y) {
                        for (int x = 0; x < kWindow; ++x) {
                            for (int p = 0; p < positions; ++p) {
                                // For "every", p splits into fx = p & 3 and fy = p >> 2; p = 6
                                // gives fx 2, fy 1, and p = 15 gives fx 3, fy 3.
                                const int fx = at.fx < 0 ? p & 3 : at.fx;
                                const int fy = at.fy < 0 ? p >> 2 : at.fy;
                                const uint32_t sum =
                                    form.match.subpelSad(search.block.data(), kMatchBlock,
                                                         window + y * kWidth + x, kWidth, fx, fy);
                                best = sum < best ? sum : best;
                            }
                        }
                    }
                    benchmark::DoNotOptimize(best);
                }
            })->MeasureProcessCPUTime();
        }
    }
}

void RegisterChromaMoves() {
    // A 12x12 block, as the header comment gives for 4:2:0.
    constexpr int kSide = 12;
    for (const ChromaMoveImplementation& form : kChromaMoveImplementations) {
        if ((form.features & ~DetectFeatures()) != 0) continue;
        for (int bytes : {1, 2}) {
            const std::string name =
                std::string("ChromaMove/") + form.name + (bytes == 1 ? "/bytes" : "/words");
            benchmark::RegisterBenchmark(name.c_str(), [form, bytes](benchmark::State& state) {
                const Search search = MakeSearch();
                const uint8_t* src = search.Window();
                // Scratch is sized by ChromaMoveScratch for a kSide by kSide block and allocated
                // once, outside the timed loop.
                std::vector<float> out(kSide * kSide), scratch(ChromaMoveScratch(kSide, kSide));
                const ChromaMoveFunction move = bytes == 1 ? form.moves.bytes : form.moves.words;
                for (auto _ : state) {
                    // The 64 phases cover every eighth-sample pair: x = phase & 7 and y = phase >>
                    // 3, so phase 19 moves by (3, 2).
                    for (int phase = 0; phase < 64; ++phase) {
                        move(src, kWidth, kSide, kSide, phase & 7, phase >> 3, out.data(),
                             scratch.data());
                        // Passing out after each move keeps every one of the 64 moves from being
                        // dropped as dead work.
                        benchmark::DoNotOptimize(out.data());
                    }
                }
            })->MeasureProcessCPUTime();
        }
        // The blend's sums over a moved block against its own, and weighed in.
        const std::string sums = std::string("ChromaMove/") + form.name + "/sums";
        benchmark::RegisterBenchmark(sums.c_str(), [form](benchmark::State& state) {
            std::vector<float> own(kSide * kSide), moved(own.size()), sum(own.size());
            const BlockParts whole{1, 1, kSide, kSide};
            // Only the first weight is set to 0.5; the remaining entries are zero-initialised.
            const float weight[kMostBlockParts] = {0.5f};
            for (size_t k = 0; k < own.size(); ++k) {
                // Different moduli make own and moved differ at most entries; at k = 37, own is 0
                // and moved is 37, so the squared difference is not trivially zero.
                own[k] = float(k % 37);
                moved[k] = float(k % 41);
            }
            for (auto _ : state) {
                double d = form.moves.squaredDifference(moved.data(), own.data(), kSide * kSide);
                form.moves.addWeighted(whole, sum.data(), moved.data(), 0, weight, 1, kSide, kSide);
                benchmark::DoNotOptimize(d);
                benchmark::DoNotOptimize(sum.data());
            }
        })->MeasureProcessCPUTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterBlockMatch();
    RegisterChromaMoves();
    // Every benchmark is registered before Initialize, so the command-line filter sees them all.
    benchmark::Initialize(&argc, argv);
    // Any argument the library does not recognise ends the run with exit code 1 before anything is
    // measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
