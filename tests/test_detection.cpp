// Processor detection against scripted processors, the fault guard, the
// choice rule with the broadcast block at start-up, and the real processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#ifndef _WIN32
#include <csignal>
#endif

#include "host/callbacks.h"
#include "host/module_state.h"
#include "host/workers.h"
#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"

namespace skarvel {
namespace {

// What a scripted processor answers.
struct Script {
    // When false, ScriptedWriteFlags keeps the ID flag's old value, so a toggle reports no change,
    // and any call to ScriptedCpuid adds a failure.
    bool hasCpuid;             // the ID flag can be inverted
    // Handed back as EDX of CPUID 1; the cases set kSseFeature, kMmx or kSse2 here.
    uint32_t function1Edx;     // CPUID 1 feature word
    // Handed back as EAX of CPUID 0x80000000. In the cases, 0x80000001 is queried only when this
    // is at least 0x80000001: 0x80000000 and an echoed 0x00000002 both stop after that query.
    uint32_t highestExtended;  // CPUID 0x80000000, EAX
    // Handed back as EDX of CPUID 0x80000001, where the cases place k3DNowFeature.
    uint32_t extended1Edx;     // CPUID 0x80000001 feature word
    // Returned by ScriptedSseRuns. Detection alone never asks it; InitFilter asks once, and only
    // for an SSE processor.
    bool osRunsSse;            // the guarded SSE instruction completes
};

// What it answers about the wider vector units (CPUID 0, 1 ECX, 7 and XGETBV).
struct WideScript {
    // Handed back as EAX of CPUID 0. A query for function 7 while this is below 7 is a failure, so
    // the cases use 6 and 7 to mark the edge.
    uint32_t highestStandard;  // CPUID 0, EAX
    // Handed back as ECX of CPUID 1. ScriptedXgetbv fails unless kOsxsaveFeature is set here.
    uint32_t function1Ecx;     // CPUID 1 feature word in ECX
    uint32_t function7Ebx;     // CPUID 7 (sub-function 0) feature word in EBX
    // Returned by ScriptedXgetbv for index 0.
    uint64_t xcr0;             // the state the operating system saves
};

// The probe table holds plain function pointers with no context, so the scripted answers and
// records live in these globals. Run resets the records; only SetUp resets wide.
Script script;
WideScript wide;
// The simulated flags register. Detection must leave it equal to the starting value.
uint32_t flags;
// Each CPUID function asked, in call order.
std::vector<uint32_t> queried;
int sseChecks;
int xgetbvCalls;

uint32_t ScriptedReadFlags() {
    return flags;
}
// With CPUID present every bit is written as given. Without it, every bit but the ID flag is
// written and the ID flag keeps its old value.
void ScriptedWriteFlags(uint32_t value) {
    // Without CPUID the ID flag keeps its value whatever is written.
    flags = script.hasCpuid ? value : (value & ~kIdFlag) | (flags & kIdFlag);
}
// Reports the flags before and after inverting the ID flag. The inversion stays in place, so the
// caller has to write the old flags back.
void ScriptedToggle(uint32_t* before, uint32_t* after) {
    *before = flags;
    ScriptedWriteFlags(flags ^ kIdFlag);
    *after = flags;
}
// Only the feature words and highest-function values come from the scripts; the other registers
// are fixed.
CpuidResult ScriptedCpuid(uint32_t function) {
    queried.push_back(function);
    if (!script.hasCpuid) ADD_FAILURE() << "CPUID executed on a processor without it";
    switch (function) {
        case 0:
            return {wide.highestStandard, 0x756E6547u, 0x6C65746Eu, 0x49656E69u};
        case 1:
            return {0x00000673u, 0, wide.function1Ecx, script.function1Edx};
        case 7:
            // Answers even after the failure, so the test still runs to its other checks.
            if (wide.highestStandard < 7) ADD_FAILURE() << "CPUID 7 beyond the highest function";
            return {0, wide.function7Ebx, 0, 0};
        case 0x80000000u:
            return {script.highestExtended, 0, 0, 0};
        case 0x80000001u:
            return {0, 0, 0, script.extended1Edx};
        // Any other function fails the test and returns all zero registers.
        default:
            ADD_FAILURE() << "unexpected CPUID function " << std::hex << function;
            return {};
    }
}
bool ScriptedSseRuns() {
    ++sseChecks;
    return script.osRunsSse;
}
// Counts calls so the width cases can check whether the OS state was read at all.
uint64_t ScriptedXgetbv(uint32_t index) {
    ++xgetbvCalls;
    // Without OSXSAVE the instruction would fault.
    if ((wide.function1Ecx & kOsxsaveFeature) == 0) ADD_FAILURE() << "XGETBV without OSXSAVE";
    // Only index 0 is expected.
    EXPECT_EQ(index, 0u);
    return wide.xcr0;
}

class ScriptedProcessor : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Processor;
        // Aggregate initialization is positional, so this order must follow ProcessorProbe's
        // member order.
        Processor = {ScriptedReadFlags, ScriptedWriteFlags, ScriptedToggle,
                     ScriptedCpuid,     ScriptedSseRuns,    ScriptedXgetbv};
        // Zero wide answers: highest standard function 0, no AVX bits and no saved state, until a
        // test sets them.
        wide = {};
    }
    // Start-up's choice on the real processor again, for the tests after.
    void TearDown() override {
        // The real probe is put back before the set is settled again.
        Processor = saved_;
        SettleKernelSet(CpuFeatureMask);
    }

    // Leaves wide untouched, so callers assign wide after Run, as in the width and features tests.
    void Run(const Script& s, uint32_t initialFlags) {
        script = s;
        flags = initialFlags;
        queried.clear();
        sseChecks = 0;
        xgetbvCalls = 0;
    }

private:
    ProcessorProbe saved_{};
};

// Bits 23 and 26 of CPUID 1 EDX. The cases use them to show that only the SSE bit decides the SSE
// kind: SSE2 without SSE still yields kind 1 when 3DNow! is present.
constexpr uint32_t kMmx = 1u << 23, kSse2 = 1u << 26;

struct DetectionCase {
    const char* what;
    Script script;
    int32_t kind;
    // The CPUID functions expected, in order.
    std::vector<uint32_t> queries;
};

// Traced through the cases: the SSE bit ends detection after CPUID 1, so 3DNow! is never asked
// beside it. Without CPUID nothing is queried, even though the feature words would allow SSE and
// 3DNow!. ~kSseFeature sets every other standard bit, and it still gives kind 0.
const DetectionCase kDetectionCases[] = {
    {"no CPUID", {false, kSseFeature, 0x80000008u, k3DNowFeature, true}, 0, {}},
    {"SSE without 3DNow!", {true, kSseFeature | kMmx, 0x80000008u, 0, true}, 2, {1}},
    {"SSE with 3DNow!", {true, kSseFeature | kMmx, 0x80000008u, k3DNowFeature, true}, 2, {1}},
    {"no SSE, highest extended 0x80000000",
     {true, kMmx, 0x80000000u, k3DNowFeature, true},
     0,
     {1, 0x80000000u}},
    {"no SSE, no extended functions (standard data echoed)",
     {true, kMmx, 0x00000002u, k3DNowFeature, true},
     0,
     {1, 0x80000000u}},
    {"3DNow! only",
     {true, kMmx, 0x80000001u, k3DNowFeature, true},
     1,
     {1, 0x80000000u, 0x80000001u}},
    {"neither SSE nor 3DNow!",
     {true, kMmx, 0x80000008u, ~k3DNowFeature, true},
     0,
     {1, 0x80000000u, 0x80000001u}},
    {"every standard feature but SSE",
     {true, ~kSseFeature, 0x80000000u, 0, true},
     0,
     {1, 0x80000000u}},
    {"SSE2 bit without the SSE bit, 3DNow!",
     {true, kSse2 | kMmx, 0x80000001u, k3DNowFeature, true},
     1,
     {1, 0x80000000u, 0x80000001u}},
};

TEST_F(ScriptedProcessor, DetectionFollowsTheFeatureBitsAndRestoresTheFlags) {
    for (const DetectionCase& c : kDetectionCases) {
        // Two different starting flag words, so restoring a fixed value instead of the one found
        // would fail.
        for (uint32_t initial : {0x00000202u, 0x00200246u}) {
            Run(c.script, initial);
            EXPECT_EQ(DetectCpuKind(), c.kind) << c.what;
            EXPECT_EQ(queried, c.queries) << c.what;
            EXPECT_EQ(flags, initial) << c.what << ": flags not restored";
            // Detection reads feature bits only; the OS check belongs to start-up.
            EXPECT_EQ(sseChecks, 0) << c.what << ": detection asks the OS nothing";
        }
    }
}

// AVX counts only with both the AVX bit and OSXSAVE set in ECX.
constexpr uint32_t kAvx = kAvxFeature | kOsxsaveFeature;
constexpr uint32_t kAvx2And512 = kAvx2Feature | kAvx512fFeature;
// XCR0 masks. Per the cases, 0x07 is enough for 8 lanes, while 16 lanes need all of 0xE7: 0x27 and
// 0xC7 each fall back to 8.
constexpr uint64_t kSseState = 0x03u, kAllAvx512State = 0xE7u;

struct WidthCase {
    const char* what;
    WideScript wide;
    int32_t width;
    bool xgetbv;  // whether the OS state is read at all
    bool leaf7;   // whether CPUID 7 is asked
};

// Traced through the cases: without OSXSAVE or the AVX bit, XGETBV is never run and the width
// stays 4. Saved state lacking either of the two low bits (0x03, 0x05) stops before CPUID 7. A
// highest standard function of 6 skips CPUID 7. AVX-512F without AVX2 gives 4, not 16.
const WidthCase kWidthCases[] = {
    {"AVX-512F and AVX2, every state saved",
     {0x16, kAvx, kAvx2And512, kAllAvx512State},
     16,
     true,
     true},
    {"highest standard function exactly 7",
     {7, kAvx, kAvx2And512, kAllAvx512State},
     16,
     true,
     true},
    {"AVX2 without AVX-512F", {0x16, kAvx, kAvx2Feature, kAllAvx512State}, 8, true, true},
    {"AVX-512F, OS saves only the AVX state", {0x16, kAvx, kAvx2And512, 0x07}, 8, true, true},
    {"AVX-512F, OS saves the mask registers but not the upper zmm halves",
     {0x16, kAvx, kAvx2And512, 0x27},
     8,
     true,
     true},
    {"AVX-512F, OS saves zmm but not the mask registers",
     {0x16, kAvx, kAvx2And512, 0xC7},
     8,
     true,
     true},
    {"AVX-512F without AVX2", {0x16, kAvx, kAvx512fFeature, kAllAvx512State}, 4, true, true},
    {"AVX2 and AVX-512F bits but no OSXSAVE",
     {0x16, kAvxFeature, kAvx2And512, kAllAvx512State},
     4,
     false,
     false},
    {"OSXSAVE without the AVX bit",
     {0x16, kOsxsaveFeature, kAvx2And512, kAllAvx512State},
     4,
     false,
     false},
    {"OS saves the SSE state only", {0x16, kAvx, kAvx2And512, kSseState}, 4, true, false},
    {"OS saves the AVX state without the SSE state",
     {0x16, kAvx, kAvx2And512, 0x05},
     4,
     true,
     false},
    {"no CPUID 7 (highest standard function 6)",
     {6, kAvx, kAvx2And512, kAllAvx512State},
     4,
     true,
     false},
    {"AVX state saved, no AVX2", {0x16, kAvx, 0, kAllAvx512State}, 4, true, true},
};

// The lanes of the SSE set's form the registry takes for those features.
TEST_F(ScriptedProcessor, SseWidthNeedsTheFeatureBitsAndTheSavedState) {
    // An SSE processor, so the wide features are judged where the SSE set applies.
    const Script sse = {true, kSseFeature, 0x80000008u, 0, true};
    for (const WidthCase& c : kWidthCases) {
        Run(sse, 0x00000202u);
        wide = c.wide;
        // The SSE bit is added by hand because, per the choice cases, no wider form is chosen
        // without it.
        EXPECT_EQ(ChooseImplementation(kFeatureSse | DetectWideFeatures()).lanes, c.width)
            << c.what;
        EXPECT_EQ(xgetbvCalls > 0, c.xgetbv) << c.what;
        const bool leaf7 = std::find(queried.begin(), queried.end(), 7u) != queried.end();
        EXPECT_EQ(leaf7, c.leaf7) << c.what;
        EXPECT_EQ(sseChecks, 0) << c.what;
    }
}

// The features word: the kind's features, the OS's SSE support and the width
// folded in, 3DNow! beside SSE where both run, nothing where the OS refuses SSE.
TEST_F(ScriptedProcessor, FeaturesFoldTheKindTheOsAndTheWidthIntoOneWord) {
    struct Case {
        const char* what;
        Script script;
        WideScript wide;
        uint32_t features;
    };
    // CPUID 7 is reachable, but no feature bits and no saved state.
    const WideScript none = {0x16, 0, 0, 0};
    const WideScript avx2 = {0x16, kAvx, kAvx2Feature, kAllAvx512State};
    const WideScript avx512 = {0x16, kAvx, kAvx2And512, kAllAvx512State};
    // Two cases show the folding rule. When extended function 1 is out of reach, 3DNow! drops out.
    // When the OS refuses SSE, the word is 0 even with 3DNow! and AVX2 present.
    const Case cases[] = {
        {"no CPUID", {false, 0, 0, 0, true}, none, 0},
        {"3DNow! only", {true, kMmx, 0x80000001u, k3DNowFeature, true}, none, kFeature3DNow},
        {"neither", {true, kMmx, 0x80000008u, 0, true}, none, 0},
        {"SSE", {true, kSseFeature, 0x80000008u, 0, true}, none, kFeatureSse},
        {"SSE and 3DNow!",
         {true, kSseFeature, 0x80000008u, k3DNowFeature, true},
         none,
         kFeatureSse | kFeature3DNow},
        {"SSE and 3DNow!, no extended function 1",
         {true, kSseFeature, 0x80000000u, k3DNowFeature, true},
         none,
         kFeatureSse},
        {"SSE refused by the OS, 3DNow! and AVX2 present",
         {true, kSseFeature, 0x80000008u, k3DNowFeature, false},
         avx2,
         0},
        {"AVX2", {true, kSseFeature, 0x80000008u, 0, true}, avx2, kFeatureSse | kFeatureAvx2},
        {"AVX-512F",
         {true, kSseFeature, 0x80000008u, 0, true},
         avx512,
         kFeatureSse | kFeatureAvx2 | kFeatureAvx512},
    };
    for (const Case& c : cases) {
        Run(c.script, 0x00000202u);
        wide = c.wide;
        EXPECT_EQ(DetectFeatures(), c.features) << c.what;
        // Only the DetectCpuKind part toggles the flags, but the whole word's detection must still
        // leave them as found.
        EXPECT_EQ(flags, 0x00000202u) << c.what << ": flags not restored";
    }
}

// The choice: the last implementation whose features are all there; a name
// masks the features down to its own and those of the ones before it.
TEST(KernelChoice, TheLastImplementationTheFeaturesAndTheNamedOneAllow) {
    struct Case {
        uint32_t features;
        const char* upTo;  // null: no mask
        const char* chosen;
    };
    // Each mask includes the ones before it, because an implementation needs its predecessors'
    // features.
    const uint32_t sse = kFeatureSse, avx2 = sse | kFeatureAvx2, avx512 = avx2 | kFeatureAvx512;
    const uint32_t all = avx512 | kFeature3DNow;
    // Traced through the cases: SSE with 3DNow! picks sse, since sse comes later. Naming 3dnow on
    // an SSE-only word drops SSE and leaves reference. Naming avx512 on an avx2 word still picks
    // avx2, since a name only removes features.
    const Case cases[] = {
        {0, nullptr, "reference"},
        {kFeature3DNow, nullptr, "3dnow"},
        {sse, nullptr, "sse"},
        {sse | kFeature3DNow, nullptr, "sse"},
        {avx2, nullptr, "avx2"},
        {avx512, nullptr, "avx512"},
        {kFeatureAvx2 | kFeatureAvx512, nullptr, "reference"},  // no SSE: no wider form either
        {all, "avx512", "avx512"},
        {all, "avx2", "avx2"},
        {avx2, "avx512", "avx2"},
        {all, "sse", "sse"},
        {sse, "3dnow", "reference"},
        {all, "3dnow", "3dnow"},
        {kFeature3DNow, "sse", "3dnow"},
        {all, "reference", "reference"},
        {0, "avx512", "reference"},
    };
    for (const Case& c : cases) {
        // With no name, no feature is masked out.
        uint32_t mask = kFeatureAll;
        if (c.upTo != nullptr) {
            const KernelImplementation* last = FindImplementation(c.upTo);
            ASSERT_NE(last, nullptr) << c.upTo;
            mask = FeaturesUpTo(*last);
        }
        EXPECT_STREQ(ChooseImplementation(c.features & mask).name, c.chosen)
            << std::hex << c.features << " up to " << (c.upTo ? c.upTo : "any");
    }
    // Start-up's mask: emulated features count only where a host named their
    // implementation or one after it, never by default.
    struct UsableCase {
        uint32_t detected;
        const char* upTo;  // null: the default mask
        const char* emulating;
        const char* real;  // a build with the real 3DNow! instructions
    };
    // Traced through the cases: with nothing detected and 3dnow or later named, an emulating build
    // picks 3dnow and a real build picks reference. With the default mask, nothing detected gives
    // reference in both builds.
    const UsableCase usable[] = {
        {0, nullptr, "reference", "reference"},
        {kFeature3DNow, nullptr, "3dnow", "3dnow"},
        {0, "3dnow", "3dnow", "reference"},
        {avx512, "3dnow", "3dnow", "reference"},
        {kFeature3DNow, "3dnow", "3dnow", "3dnow"},
        {0, "avx512", "3dnow", "reference"},
        {avx512, "sse", "sse", "sse"},
        {avx512, nullptr, "avx512", "avx512"},
        {avx512, "reference", "reference", "reference"},
    };
    for (const UsableCase& c : usable) {
        const uint32_t mask = c.upTo ? FeaturesUpTo(*FindImplementation(c.upTo)) : kFeatureAll;
        // A nonzero kEmulatedFeatures means this build emulates the pairs, so the emulating column
        // applies.
        EXPECT_STREQ(ChooseImplementation(UsableFeatures(c.detected, mask)).name,
                     kEmulatedFeatures != 0 ? c.emulating : c.real)
            << std::hex << c.detected << " up to " << (c.upTo ? c.upTo : "default");
    }
    // Names match exactly, including case and length: a trailing space, an extra digit or a
    // capitalized name finds nothing.
    for (const char* unknown : {"", "SSE", "avx", "avx2 ", "avx5120", "amd3dnow"}) {
        EXPECT_EQ(FindImplementation(unknown), nullptr) << unknown;
    }
    EXPECT_EQ(FindImplementation(nullptr), nullptr);
}

// A recording heap: every allocation and release, in order.
struct HeapEvent {
    bool allocate;
    size_t bytes;
    void* block;
};
std::vector<HeapEvent> heapEvents;

// Allocation is recorded after it succeeds, with the block address the system heap returned.
void* RecordingAllocate(size_t bytes) {
    void* block = SystemHeap().allocate(bytes);
    heapEvents.push_back({true, bytes, block});
    return block;
}
// The release is recorded before the block goes back, while its address is still the one that was
// handed out.
void RecordingRelease(void* block) {
    heapEvents.push_back({false, 0, block});
    SystemHeap().release(block);
}

struct StartupCase {
    const char* what;
    Script script;
    int32_t kind;
    // How many times start-up is expected to ask the OS about SSE.
    int sseChecks;
};

// The OS is asked only when the SSE bit is set. A refusal drops to kind 0, even though 3DNow! is
// present.
const StartupCase kStartupCases[] = {
    {"SSE and the OS runs it", {true, kSseFeature, 0x80000008u, 0, true}, 2, 1},
    {"SSE refused by the OS, 3DNow! present",
     {true, kSseFeature, 0x80000008u, k3DNowFeature, false},
     0,
     1},
    {"3DNow! only: the OS is not asked", {true, kMmx, 0x80000001u, k3DNowFeature, true}, 1, 0},
    {"no CPUID", {false, 0, 0, 0, true}, 0, 0},
};

TEST_F(ScriptedProcessor, StartupChoosesTheSetAndOwnsTheBroadcastBlockExactlyWithSse) {
    const HeapLayer savedHeap = Heap;
    Heap = {RecordingAllocate, RecordingRelease};
    // The host's pool alone; the workers' pools are the start-up tests'.
    const int32_t savedThreads = RequestedThreads;
    RequestedThreads = 1;
    // One instance serves every case, so each iteration must exit what it initialized.
    FilterInstance instance{};
    for (const StartupCase& c : kStartupCases) {
        SCOPED_TRACE(c.what);
        Run(c.script, 0x00000202u);
        heapEvents.clear();
        ASSERT_EQ(InitFilter(&instance), 1);
        EXPECT_EQ(CpuKind, c.kind);
        EXPECT_EQ(sseChecks, c.sseChecks);
        const bool sse = c.kind == kCpuSse;
        // The pool blocks indexed below kBlockBroadcast are allocated first, one per index.
        const size_t lines = kBlockBroadcast;  // the line and column blocks come first
        const size_t blocks = sse ? lines + 1 : lines;
        ASSERT_EQ(heapEvents.size(), blocks);
        for (size_t b = 0; b < lines; ++b) {
            EXPECT_EQ(heapEvents[b].bytes, PoolBlockBytes(static_cast<int>(b))) << b;
        }
        if (sse) {
            // The broadcast block comes last, and the shrinks get its working address.
            EXPECT_EQ(heapEvents[lines].bytes, kBroadcastBlockBytes);
            // The working address is aligned up inside the allocation: 16-byte aligned, not before
            // its start, and with at least 16 bytes left before its end.
            const uintptr_t allocation = reinterpret_cast<uintptr_t>(heapEvents[lines].block);
            const uintptr_t working = reinterpret_cast<uintptr_t>(LinePool.broadcast);
            EXPECT_EQ(working % 16, 0u);
            EXPECT_GE(working, allocation);
            EXPECT_LE(working + 16, allocation + kBroadcastBlockBytes);
            EXPECT_EQ(sse::CurrentBroadcastBlock(), LinePool.broadcast);
        } else {
            EXPECT_EQ(LinePool.broadcast, nullptr);
            EXPECT_EQ(sse::CurrentBroadcastBlock(), nullptr);
        }

        ASSERT_EQ(ExitFilter(&instance), 1);
        // Every block allocated is released exactly once on exit.
        ASSERT_EQ(heapEvents.size(), 2 * blocks);
        // Freed in the order of allocation, the broadcast block last.
        for (size_t b = 0; b < blocks; ++b) {
            EXPECT_FALSE(heapEvents[blocks + b].allocate) << b;
            EXPECT_EQ(heapEvents[blocks + b].block, heapEvents[b].block) << b;
        }
        // Exit also clears the SSE set's view of the block, so no later call sees freed memory.
        EXPECT_EQ(sse::CurrentBroadcastBlock(), nullptr);
    }
    Heap = savedHeap;
    RequestedThreads = savedThreads;
}

#if defined(__i386__) || defined(__x86_64__)

// Guarded routines: leaves that do not touch the stack.
__attribute__((naked)) void IllegalInstruction() {
    // The invalid-opcode instruction faults before ret, so the guard must unwind from the handler.
    asm volatile("ud2\n\tret");
}
__attribute__((naked)) void DivideByZero() {
    // Dividing zero by zero in ECX raises the divide error. EAX and EDX are cleared so the
    // dividend is defined.
    asm volatile("xorl %ecx, %ecx\n\txorl %eax, %eax\n\txorl %edx, %edx\n\tdivl %ecx\n\tret");
}
__attribute__((naked)) void Harmless() {
    asm volatile("nop\n\tret");
}

// False on any fault, true otherwise. Alternating runs show that each fault leaves the guard ready
// for the next call.
TEST(FaultGuard, AnyFaultIsFalseAndTheGuardCanBeUsedAgain) {
    EXPECT_TRUE(RunGuarded(Harmless));
    EXPECT_FALSE(RunGuarded(IllegalInstruction));
    EXPECT_FALSE(RunGuarded(DivideByZero));
    // The signal that was being handled is not left blocked.
    EXPECT_FALSE(RunGuarded(IllegalInstruction));
    EXPECT_TRUE(RunGuarded(Harmless));
}

#ifndef _WIN32
void ForeignHandler(int) {}

// Installs a foreign handler for both signals, checks the guard puts it back after a fault and
// after a clean run, then restores the test process's own handlers.
TEST(FaultGuard, RestoresTheHandlersItFound) {
    struct sigaction mine = {};
    mine.sa_handler = ForeignHandler;
    sigemptyset(&mine.sa_mask);
    struct sigaction savedIll, savedFpe;
    sigaction(SIGILL, &mine, &savedIll);
    sigaction(SIGFPE, &mine, &savedFpe);
    EXPECT_FALSE(RunGuarded(IllegalInstruction));
    EXPECT_TRUE(RunGuarded(Harmless));
    struct sigaction afterIll, afterFpe;
    sigaction(SIGILL, nullptr, &afterIll);
    sigaction(SIGFPE, nullptr, &afterFpe);
    EXPECT_EQ(afterIll.sa_handler, ForeignHandler);
    EXPECT_EQ(afterFpe.sa_handler, ForeignHandler);
    sigaction(SIGILL, &savedIll, nullptr);
    sigaction(SIGFPE, &savedFpe, nullptr);
}
#endif

TEST(RealProcessor, DetectionAgreesWithTheProcessor) {
    // Ensures no scripted probe was left behind by the fixture tests.
    ASSERT_EQ(Processor.cpuid, RealProcessor().cpuid);
    const uint32_t before = Processor.readFlags();
    const int32_t kind = DetectCpuKind();
    // Only the ID flag is compared, because arithmetic between the two reads can change the other
    // flags.
    EXPECT_EQ(Processor.readFlags() & kIdFlag, before & kIdFlag) << "ID flag not restored";
#ifdef __x86_64__
    // Every 64-bit x86 processor and OS run SSE.
    EXPECT_EQ(kind, kCpuSse);
    EXPECT_TRUE(CheckOsSseSupport());
#endif
    // Whatever the build, the SSE feature bit on a real processor must lead to the SSE kind.
    if ((Processor.cpuid(1).edx & kSseFeature) != 0) {
        EXPECT_EQ(kind, kCpuSse);
    }
    if (kind == kCpuSse) {
        // Only 4, 8 or 16 lanes exist among the SSE set's forms.
        const int32_t width = ChooseImplementation(DetectFeatures()).lanes;
        EXPECT_TRUE(width == 4 || width == 8 || width == 16) << width;
        // Where XGETBV exists, the x87 and SSE states are always saved.
        if ((Processor.cpuid(1).ecx & kOsxsaveFeature) != 0) {
            EXPECT_EQ(Processor.xgetbv(0) & 3u, 3u);
        } else {
            EXPECT_EQ(width, 4);
        }
    }
    // The toggle really inverts the ID flag here, and nothing else.
    uint32_t toggledFrom = 0, toggledTo = 0;
    // The toggle leaves the ID flag inverted, so the starting flags are written back before the
    // check.
    Processor.toggleIdFlag(&toggledFrom, &toggledTo);
    Processor.writeFlags(before);
    EXPECT_EQ(toggledFrom ^ toggledTo, kIdFlag);
}

#endif

}  // namespace
}  // namespace skarvel
