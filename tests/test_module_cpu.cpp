// The module's SetFilterCpu export, called as another host calls it: each
// implementation's name gives, from the next start-up, the frames of the last
// implementation up to it that this processor runs; any other name is refused
// and changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/module_state.h"
#include "kernels/detect.h"
#include "kernels/registry.h"
#include "tests/plugin_fixture.h"
#include "tools/standin/module_library.h"
#include "tools/standin/plugin_host.h"

namespace skarvel {
namespace {

using SetFilterCpuFunction = int32_t (*)(const char* name);

// The export of the module a stand-in host has loaded: opening the same file
// again gives the same module, whose state the host's calls then see.
SetFilterCpuFunction SetFilterCpuOf(const char* path) {
    std::string error;
    void* module = standin::OpenLibrary(path, &error);
    if (module == nullptr) return nullptr;
    standin::StartupExports exports;
    exports.Find(module);
    return exports.setCpu;
}

constexpr int32_t kWidth = 160, kHeight = 100;

std::vector<YcPixel> Source() {
    return testing::NoisyFrame(kWidth, kHeight, kWidth, 17);
}

// One frame through the module, started after the given call.
std::vector<YcPixel> ModuleFrame(standin::PluginHost* host) {
    std::vector<YcPixel> frame = Source();
    EXPECT_EQ(host->Process(frame.data(), kWidth, kHeight, kWidth), 1);
    return frame;
}

std::unique_ptr<standin::PluginHost> StartedModule() {
    std::string error;
    std::unique_ptr<standin::PluginHost> host =
        standin::PluginHost::Load(SKARVEL_CR_MODULE, &error);
    EXPECT_TRUE(host) << error;
    if (host) {
        EXPECT_TRUE(host->Start(&error)) << error;
    }
    return host;
}

// The same frame from the Cr build linked here, on the given implementation.
std::vector<YcPixel> ExpectedFrame(const KernelImplementation& set) {
    testing::PluginFixture plugin;
    EXPECT_EQ(plugin.Start(), 1);
    EXPECT_EQ(&SettleKernelSet(FeaturesUpTo(set)), &set);
    std::vector<YcPixel> frame = Source();
    EXPECT_EQ(plugin.Process(frame, kWidth, kHeight), 1);
    SettleKernelSet(CpuFeatureMask);
    return frame;
}

bool Same(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(YcPixel)) == 0;
}

TEST(ModuleCpu, EachNameGivesTheFramesOfTheLastSetUpToItThatTheProcessorRuns) {
    const SetFilterCpuFunction setCpu = SetFilterCpuOf(SKARVEL_CR_MODULE);
    ASSERT_NE(setCpu, nullptr);
    const uint32_t features = DetectFeatures();
    for (const KernelImplementation& named : kImplementations) {
        SCOPED_TRACE(named.name);
        ASSERT_EQ(setCpu(named.name), 1);
        const KernelImplementation& expected =
            ChooseImplementation(UsableFeatures(features, FeaturesUpTo(named)));
        auto host = StartedModule();
        ASSERT_TRUE(host);
        EXPECT_TRUE(Same(ModuleFrame(host.get()), ExpectedFrame(expected))) << expected.name;
    }
    // The frames tell the sets apart where the SSE set runs at all.
    if ((features & kFeatureSse) != 0) {
        EXPECT_FALSE(Same(ExpectedFrame(*FindImplementation("reference")),
                          ExpectedFrame(*FindImplementation("sse"))));
    }
    ASSERT_EQ(setCpu("avx512"), 1);
}

TEST(ModuleCpu, OtherNamesAreRefusedAndTheChoiceWaitsForTheNextStartUp) {
    const SetFilterCpuFunction setCpu = SetFilterCpuOf(SKARVEL_CR_MODULE);
    ASSERT_NE(setCpu, nullptr);
    const std::vector<YcPixel> reference = ExpectedFrame(*FindImplementation("reference"));
    const std::vector<YcPixel> detected = ExpectedFrame(ChooseImplementation(DetectFeatures()));

    ASSERT_EQ(setCpu("reference"), 1);
    for (const char* name : {"", "SSE", "avx", "avx2 ", "amd3dnow", "avx512\n", "x"}) {
        EXPECT_EQ(setCpu(name), 0) << "'" << name << "'";
    }
    EXPECT_EQ(setCpu(nullptr), 0);
    auto host = StartedModule();
    ASSERT_TRUE(host);
    EXPECT_TRUE(Same(ModuleFrame(host.get()), reference)) << "a refused name changed the choice";

    // Named while started: the running start-up keeps its set, the next one takes it.
    ASSERT_EQ(setCpu("avx512"), 1);
    EXPECT_TRUE(Same(ModuleFrame(host.get()), reference));
    host.reset();
    host = StartedModule();
    ASSERT_TRUE(host);
    EXPECT_TRUE(Same(ModuleFrame(host.get()), detected));
}

}  // namespace
}  // namespace skarvel
