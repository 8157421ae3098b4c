// Processor detection: which kernel set this processor and operating system
// can run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skarvel {

struct CpuidResult {
    uint32_t eax, ebx, ecx, edx;
};

// The processor as detection sees it. The real probe issues the instructions;
// tests put scripted processors in its place.
struct ProcessorProbe {
    uint32_t (*readFlags)();  // EFLAGS
    void (*writeFlags)(uint32_t flags);
    // Reads EFLAGS, writes it back with the ID flag inverted and reads it
    // again, in one sequence so that nothing else touches the flags meanwhile.
    void (*toggleIdFlag)(uint32_t* before, uint32_t* after);
    // CPUID with sub-function 0 (the one leaf 7 needs).
    CpuidResult (*cpuid)(uint32_t function);
    // True when one SSE instruction runs without raising an exception.
    bool (*sseRuns)();
    // XGETBV: the extended state register `index`. Only where CPUID 1
    // reports OSXSAVE; elsewhere the instruction does not exist.
    uint64_t (*xgetbv)(uint32_t index);
};
extern ProcessorProbe Processor;
ProcessorProbe RealProcessor();

constexpr uint32_t kIdFlag = 0x00200000u;
constexpr uint32_t kSseFeature = 0x02000000u;    // CPUID 1, EDX bit 25
constexpr uint32_t k3DNowFeature = 0x80000000u;  // CPUID 0x80000001, EDX bit 31
constexpr uint32_t kOsxsaveFeature = 1u << 27;   // CPUID 1, ECX bit 27
constexpr uint32_t kAvxFeature = 1u << 28;       // CPUID 1, ECX bit 28
constexpr uint32_t kAvx2Feature = 1u << 5;       // CPUID 7.0, EBX bit 5
constexpr uint32_t kAvx512fFeature = 1u << 16;   // CPUID 7.0, EBX bit 16
// XCR0: the state the operating system saves. SSE and AVX registers; the
// AVX-512 mask registers and the upper halves of zmm0-15 and all of zmm16-31.
constexpr uint64_t kAvxState = 0x06u;
constexpr uint64_t kAvx512State = 0xE6u;

// Processor features as one word: each only where the operating system also
// runs the instructions.
enum : uint32_t {
    kFeature3DNow = 1u << 0,
    kFeatureSse = 1u << 1,
    kFeatureAvx2 = 1u << 2,     // with the OS saving the ymm registers
    kFeatureAvx512 = 1u << 3,   // AVX-512F, with the OS saving zmm and the masks
    kFeatureAll = 0xFFFFFFFFu,  // as a mask: nothing masked off
};

// The features of this processor and OS, in the order the plug-in has always
// asked: the CpuKind (DetectCpuKind), the OS's SSE support where it is 2, the
// wide vector features (DetectWideFeatures), then 3DNow! where SSE runs too.
// A processor with SSE whose OS does not run it reports nothing, 3DNow!
// included: it keeps the reference set, as it always has.
uint32_t DetectFeatures();

// CpuKind from the feature bits: 2 with SSE, else 1 with 3DNow!, else 0.
// Leaves the flags register as it found it.
int32_t DetectCpuKind();
// Whether the operating system lets SSE instructions run.
bool CheckOsSseSupport();

// kFeatureAvx2 and kFeatureAvx512 as this processor and operating system run
// them: AVX-512F only with AVX2. Each needs its feature bits and the operating
// system saving its registers (OSXSAVE, then XGETBV). For a processor whose
// CpuKind is 2, so CPUID exists.
uint32_t DetectWideFeatures();

// Runs a routine under a fault guard and returns false when it raised an
// exception. The routine must be a leaf that does not touch the stack (a
// naked function of a few instructions ending in ret): on Windows the guard
// resumes a faulting routine at its return address. On POSIX systems the
// guard catches SIGILL and SIGFPE and restores the handlers it found.
using GuardedRoutine = void (*)();
bool RunGuarded(GuardedRoutine routine);

// Of a table of forms in ascending order, each with the features it needs,
// the last whose features are all in `features` (the first where none are).
template <typename Form, size_t kCount>
const Form& LastFormWithin(const Form (&forms)[kCount], uint32_t features) {
    const Form* chosen = &forms[0];
    for (const Form& f : forms) {
        if ((f.features & ~features) == 0) chosen = &f;
    }
    return *chosen;
}

}  // namespace skarvel
