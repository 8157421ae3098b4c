// Whole frames through the callbacks on every implementation of the kernel
// table this build has: the 3DNow! and SSE sets against the reference set up
// to their known differences, and each wider form of the SSE set (8 and 16
// lanes) against its four-lane form sample for sample, in every mode, display
// value and frame shape. An implementation the processor cannot run is
// skipped by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "host/channel.h"
#include "host/module_state.h"
#include "host/workers.h"
#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "tests/plugin_fixture.h"

namespace skarvel {
namespace {

using testing::NoisyFrame;
using testing::PluginFixture;

// The implementations of the registry, in its order, from the first of that
// kind on: all of them, the vector sets, the forms wider than four lanes.
std::vector<const KernelImplementation*> ImplementationsFrom(int32_t cpuKind, int32_t lanes) {
    std::vector<const KernelImplementation*> chosen;
    for (const KernelImplementation& impl : kImplementations) {
        if (impl.cpuKind >= cpuKind && impl.lanes >= lanes) chosen.push_back(&impl);
    }
    return chosen;
}

std::string NameOf(const ::testing::TestParamInfo<const KernelImplementation*>& info) {
    return info.param->name;
}

// The plug-in after a real start-up, whose frames can be run on any
// implementation the processor has; start-up's own choice is put back after.
class KernelSetFrames : public ::testing::TestWithParam<const KernelImplementation*> {
protected:
    void SetUp() override {
        if (!ProcessorRuns(*GetParam())) {
            GTEST_SKIP() << "this processor cannot run " << GetParam()->name;
        }
        ASSERT_EQ(plugin_.Start(), 1);
    }
    void TearDown() override { SettleKernelSet(CpuFeatureMask); }

    // The set named as a host names it: the mask up to it, which gives that
    // set on a processor that runs it; start-up's own choice back after.
    std::vector<YcPixel> Run(const KernelImplementation* set, const std::vector<YcPixel>& source,
                             int32_t width, int32_t height) {
        plugin_.Update();
        EXPECT_EQ(&SettleKernelSet(FeaturesUpTo(*set)), set);
        std::vector<YcPixel> frame = source;
        EXPECT_EQ(plugin_.Process(frame, width, height), 1);
        SettleKernelSet(CpuFeatureMask);
        return frame;
    }

    PluginFixture plugin_;
};

class VectorSetFrames : public KernelSetFrames {};

// Single-precision steps and the threshold at equality move few samples, and
// those by little; the frame must really have been filtered.
TEST_P(VectorSetFrames, AgreeWithTheReferenceUpToTheKnownDifferences) {
    const KernelImplementation* reference = FindImplementation("reference");
    // The 3DNow! set on few lines: its 32-bit suite runs under qemu.
    const bool small = GetParam()->cpuKind == kCpu3DNow;
    const int32_t width = small ? 96 : 720, height = small ? 48 : 480;
    const std::vector<YcPixel> source = NoisyFrame(width, height, width, 9);
    for (int32_t mode = 0; mode <= 3; ++mode) {
        plugin_.tracks[0] = mode;
        const std::vector<YcPixel> expected = Run(reference, source, width, height);
        const std::vector<YcPixel> ours = Run(GetParam(), source, width, height);
        size_t denoised = 0, differing = 0;
        int largest = 0;
        for (size_t i = 0; i < source.size(); ++i) {
            ASSERT_EQ(ours[i].y, source[i].y);
            ASSERT_EQ(ours[i].cb, source[i].cb);
            denoised += expected[i].cr != source[i].cr;
            const int d = std::abs(ours[i].cr - expected[i].cr);
            differing += d != 0;
            largest = std::max(largest, d);
        }
        SCOPED_TRACE(::testing::Message()
                     << "mode " << mode << ": " << differing << " of " << source.size()
                     << " samples differ, by up to " << largest);
        EXPECT_GT(denoised, source.size() / 2);
        EXPECT_LT(differing, source.size() / 50);
        // Without the threshold-at-equality differences of the SSE set, the
        // 3DNow! set's single-precision steps move samples by a unit or two.
        if (small) {
            EXPECT_LE(largest, 2);
        }
        std::cout << GetParam()->name << " mode " << mode << ": " << differing << " of "
                  << source.size() << " samples differ from the reference set's, by up to "
                  << largest << "\n";
    }
}

INSTANTIATE_TEST_SUITE_P(EverySet, VectorSetFrames,
                         ::testing::ValuesIn(ImplementationsFrom(kCpu3DNow, 0)), NameOf);

class WideFrames : public KernelSetFrames {};

struct Shape {
    int32_t width, height;
    bool halve, average;
};

// The shapes of the frame tests: small frames, padding to 512 and 1024 in
// each direction, half width with and without averaging, lines of 2048 and
// 4096, HD.
const Shape kShapes[] = {
    {400, 300, false, false},   {720, 480, false, false}, {512, 512, false, false},
    {513, 64, false, false},    {64, 513, false, false},  {720, 480, true, false},
    {720, 480, true, true},     {1025, 40, true, true},   {400, 800, false, false},
    {1025, 24, false, false},   {2049, 12, false, false}, {4096, 8, false, false},
    {12, 2049, false, false},   {8193, 6, true, true},    {1280, 720, false, false},
    {1920, 1080, false, false}, {33, 17, false, false},
};

// Every frame sample for sample as the four-lane form gives it.
TEST_P(WideFrames, EqualTheFourLaneFramesInEveryModeDisplayAndShape) {
    const KernelImplementation* fourLanes = FindImplementation("sse");
    for (const Shape& shape : kShapes) {
        const std::vector<YcPixel> source =
            NoisyFrame(shape.width, shape.height, shape.width, shape.width + shape.height);
        plugin_.checks = {shape.halve ? 1 : 0, shape.average ? 1 : 0};
        plugin_.instance.record.checkValues = plugin_.checks.data();
        // Distinct strengths per band and per edge level, so that every band
        // and level takes part.
        plugin_.tracks = {0, 10, 25, 40, 55, 70, 85, 30, 45, 60, 75, 90, 40, 200, 80, 0};
        plugin_.instance.record.trackValues = plugin_.tracks.data();
        for (int32_t mode = 0; mode <= 3; ++mode) {
            for (int32_t display = 0; display <= 4; ++display) {
                // HD and the longest lines once per mode, without the display.
                if (shape.width * shape.height > 500000 && display != 0) continue;
                plugin_.tracks[0] = mode;
                plugin_.tracks[15] = display;
                const std::vector<YcPixel> want = Run(fourLanes, source, shape.width, shape.height);
                const std::vector<YcPixel> got = Run(GetParam(), source, shape.width, shape.height);
                size_t differing = 0, changed = 0;
                for (size_t i = 0; i < source.size(); ++i) {
                    differing +=
                        got[i].y != want[i].y || got[i].cb != want[i].cb || got[i].cr != want[i].cr;
                    changed += want[i].cr != source[i].cr || want[i].y != source[i].y;
                }
                ASSERT_EQ(differing, 0u)
                    << shape.width << "x" << shape.height << " halve " << shape.halve << " mode "
                    << mode << " display " << display;
                // Equal frames prove nothing if the filter left them alone.
                ASSERT_GT(changed, source.size() / 4) << shape.width << "x" << shape.height;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, WideFrames,
                         ::testing::ValuesIn(ImplementationsFrom(kCpuSse, 8)), NameOf);

class ThreadedFrames : public KernelSetFrames {
protected:
    // Start-up again with the given number of threads, the host's included.
    void Restart(int32_t threads) {
        ExitFilter(&plugin_.instance);
        RequestedThreads = threads;
        ASSERT_EQ(InitFilter(&plugin_.instance), 1);
        ASSERT_EQ(WorkerCount(), threads - 1) << "this test needs every thread it asks for";
    }
    void TearDown() override {
        RequestedThreads = savedThreads_;
        KernelSetFrames::TearDown();
    }
    int32_t savedThreads_ = RequestedThreads;
};

// The shapes of the threaded frames: a single pixel, fewer lines than threads
// in either direction, ragged column blocks, half width with and without
// averaging, lines of 4096 each way, and a frame large enough that every
// thread has many lines.
const Shape kThreadShapes[] = {
    {1, 1, false, false},    {5, 3, false, false},    {3, 6, true, true},
    {37, 29, false, false},  {90, 70, true, false},   {90, 70, true, true},
    {4096, 4, false, false}, {6, 4096, false, false}, {160, 100, false, false},
};

// Every frame sample for sample as the host's thread alone gives it, for 2, 3
// and 7 threads, in every mode, display value, check and shape.
TEST_P(ThreadedFrames, EqualTheSingleThreadFramesForEveryThreadCount) {
    struct Case {
        const Shape* shape;
        int32_t mode, display;
        std::vector<YcPixel> source, single;
    };
    std::vector<Case> cases;
    for (const Shape& shape : kThreadShapes) {
        for (int32_t mode = 0; mode <= 3; ++mode) {
            for (int32_t display = 0; display <= 4; ++display) {
                // Lines of 4096 once per mode, without the display: each of
                // their short crossing lines is padded to 512, and the
                // reference set under qemu's x87 takes minutes over them.
                if (std::max(shape.width, shape.height) == 4096 && display != 0) continue;
                cases.push_back({&shape,
                                 mode,
                                 display,
                                 NoisyFrame(shape.width, shape.height, shape.width,
                                            shape.width * 7 + shape.height + mode),
                                 {}});
            }
        }
    }
    auto run = [&](Case& c) {
        plugin_.checks = {c.shape->halve ? 1 : 0, c.shape->average ? 1 : 0};
        plugin_.instance.record.checkValues = plugin_.checks.data();
        plugin_.tracks = {c.mode, 10, 25, 40, 55, 70,  85, 30,
                          45,     60, 75, 90, 40, 200, 80, c.display};
        plugin_.instance.record.trackValues = plugin_.tracks.data();
        return Run(GetParam(), c.source, c.shape->width, c.shape->height);
    };
    Restart(1);
    for (Case& c : cases) c.single = run(c);
    for (int32_t threads : {2, 3, 7}) {
        Restart(threads);
        for (Case& c : cases) {
            const std::vector<YcPixel> got = run(c);
            size_t differing = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                differing += got[i].y != c.single[i].y || got[i].cb != c.single[i].cb ||
                             got[i].cr != c.single[i].cr;
            }
            ASSERT_EQ(differing, 0u)
                << threads << " threads, " << c.shape->width << "x" << c.shape->height << " halve "
                << c.shape->halve << " average " << c.shape->average << " mode " << c.mode
                << " display " << c.display;
        }
    }
    // Equal frames prove nothing if the filter left them alone.
    size_t changed = 0, samples = 0;
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.source.size(); ++i) {
            changed += c.single[i].cr != c.source[i].cr || c.single[i].y != c.source[i].y;
        }
        samples += c.source.size();
    }
    EXPECT_GT(changed, samples / 2);
}

INSTANTIATE_TEST_SUITE_P(EverySet, ThreadedFrames,
                         ::testing::ValuesIn(ImplementationsFrom(kCpuReference, 0)), NameOf);

// A host thread that rounds otherwise than the default (single precision on
// the x87, as Direct3D leaves it, and towards zero in both units) gets from
// the workers the frame it gets alone, and that frame is a different one.
TEST_P(ThreadedFrames, WorkersRoundAsTheHostsThreadDoes) {
    const bool sse = (DetectFeatures() & kFeatureSse) != 0;
    uint16_t x87 = 0;
    asm volatile("fnstcw %0" : "=m"(x87));
    const uint32_t mxcsr = sse ? sse::ReadControl() : 0;
    auto roundTowardsZero = [&] {
        const uint16_t single = static_cast<uint16_t>((x87 & ~0x0F00u) | 0x0C00u);
        asm volatile("fldcw %0" : : "m"(single));
        if (sse) sse::WriteControl(mxcsr | 0x6000u);
    };
    auto restore = [&] {
        asm volatile("fldcw %0" : : "m"(x87));
        if (sse) sse::WriteControl(mxcsr);
    };
    const std::vector<YcPixel> source = NoisyFrame(200, 130, 200, 5);
    std::vector<YcPixel> nearest, alone, threaded;
    plugin_.tracks[0] = 2;
    Restart(1);
    nearest = Run(GetParam(), source, 200, 130);
    roundTowardsZero();
    alone = Run(GetParam(), source, 200, 130);
    restore();
    Restart(3);
    roundTowardsZero();
    threaded = Run(GetParam(), source, 200, 130);
    restore();
    auto same = [](const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
        return std::memcmp(a.data(), b.data(), a.size() * sizeof(YcPixel)) == 0;
    };
    EXPECT_FALSE(same(alone, nearest)) << "the rounding must matter for the test to show anything";
    EXPECT_TRUE(same(threaded, alone));
}

// Under qemu and Wine the runner names the kernel set its processor must get
// (SKARVEL_EXPECTED_CPU_KIND: 0 as a Pentium II, 1 as an Athlon without SSE,
// 2 as a Pentium III or the real processor under Wine) and the width of the
// SSE set; the real detection and start-up must choose them.
TEST(RealStartUp, ChoosesTheSetTheProcessorIsExpectedToGet) {
    const char* expected = std::getenv("SKARVEL_EXPECTED_CPU_KIND");
    if (expected == nullptr) GTEST_SKIP() << "no expected kernel set named for this processor";
    const int32_t kind = std::atoi(expected);
    EXPECT_EQ(DetectCpuKind(), kind);
    PluginFixture plugin;
    ASSERT_EQ(plugin.Start(), 1);
    EXPECT_EQ(CpuKind, kind);
    // Only the SSE set has a broadcast block.
    EXPECT_EQ(LinePool.broadcast != nullptr, kind == kCpuSse);
    // Without SSE the guarded xorps really faults, and the guard catches it.
    EXPECT_EQ(CheckOsSseSupport(), kind == kCpuSse);
    // The runner also names the width the SSE set must run in there.
    const char* width = std::getenv("SKARVEL_EXPECTED_SSE_LANES");
    if (kind == kCpuSse && width != nullptr) {
        const int32_t lanes = std::atoi(width);
        const KernelImplementation& chosen = ChooseImplementation(DetectFeatures());
        EXPECT_EQ(chosen.lanes, lanes) << chosen.name;
        EXPECT_EQ(KernelsOfKind(kCpuSse).analyzeD4, chosen.kernels.analyzeD4) << chosen.name;
    }
}

}  // namespace
}  // namespace skarvel
