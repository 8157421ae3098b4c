// Every implementation of the kernels, each described once: its name, the
// processor features it needs, the column of the kernel table it fills, its
// lanes and its functions. In ascending order: start-up takes the last one
// whose features the processor has, and a name stops the choice at its entry.
#pragma once

#include <cstdint>

#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/samples.h"
#include "kernels/two_lane.h"

namespace skarvel {

// The SSE set's wider forms, declared with their entries below: its results
// eight lanes at a time (AVX2), and sixteen (AVX-512F), with their
// conversions back to samples. Each function is compiled for its instruction
// set alone and hands the calls outside the four-lane set's contract to it.
// They broadcast the threshold in a register: the broadcast block is not used.
namespace avx2 {
SKARVEL_LINE_KERNELS
SKARVEL_SAMPLE_KERNELS
}  // namespace avx2

namespace avx512 {
SKARVEL_LINE_KERNELS
SKARVEL_SAMPLE_CONVERSIONS
}  // namespace avx512

struct KernelImplementation {
    const char* name;
    uint32_t features;  // all of them needed
    int32_t cpuKind;    // the column of the kernel table it fills
    int32_t lanes;      // values per step; the SSE set's forms give the same results
    KernelSet kernels;
    SampleKernelSet samples;
};

// The wider forms of the SSE set bring their conversions back to samples. The
// 16-bit shuffles of 512-bit vectors are AVX-512BW, which the 16-lane form
// does not promise: its field moves stay in AVX2.
inline constexpr KernelImplementation kImplementations[] = {
    {"reference",
     0,
     kCpuReference,
     1,
     {reference::AnalyzeD4, reference::SynthesizeD4, reference::ShrinkBand1, reference::ShrinkBand4,
      reference::ShrinkBand2, reference::MarkEdges},
     kPortableSamples},
    {"3dnow",
     kFeature3DNow,
     kCpu3DNow,
     2,
     {amd3dnow::AnalyzeD4, amd3dnow::SynthesizeD4, amd3dnow::ShrinkBand1, amd3dnow::ShrinkBand4,
      amd3dnow::ShrinkBand2, amd3dnow::MarkEdges},
     kPortableSamples},
    {"sse",
     kFeatureSse,
     kCpuSse,
     4,
     {sse::AnalyzeD4, sse::SynthesizeD4, sse::ShrinkBand1, sse::ShrinkBand4, sse::ShrinkBand2,
      sse::MarkEdges},
     kPortableSamples},
    {"avx2",
     kFeatureSse | kFeatureAvx2,
     kCpuSse,
     8,
     {avx2::AnalyzeD4, avx2::SynthesizeD4, avx2::ShrinkBand1, avx2::ShrinkBand4, avx2::ShrinkBand2,
      avx2::MarkEdges},
     {avx2::Samples1, avx2::Samples2, avx2::Samples4, avx2::ToFloats, avx2::FieldToFloats,
      avx2::SamplesToField, avx2::FieldColumnsToBlock, avx2::BlockToFieldColumns}},
    {"avx512",
     kFeatureSse | kFeatureAvx2 | kFeatureAvx512,
     kCpuSse,
     16,
     {avx512::AnalyzeD4, avx512::SynthesizeD4, avx512::ShrinkBand1, avx512::ShrinkBand4,
      avx512::ShrinkBand2, avx512::MarkEdges},
     {avx512::Samples1, avx512::Samples2, avx512::Samples4, avx512::ToFloats, avx2::FieldToFloats,
      avx2::SamplesToField, avx2::FieldColumnsToBlock, avx2::BlockToFieldColumns}},
};
constexpr int32_t kImplementationCount =
    static_cast<int32_t>(sizeof kImplementations / sizeof kImplementations[0]);

// Features whose instructions this build emulates where the processor lacks
// them: 3DNow! everywhere but in 32-bit x86 builds (kernels/two_lane.h).
constexpr uint32_t kEmulatedFeatures = SKARVEL_TWO_LANE_3DNOW ? 0u : kFeature3DNow;

// The features start-up may use on a processor with `detected` under `mask`.
// Under the default mask (kFeatureAll) those detected: start-up never takes
// an emulation on its own. Under a mask a host set by naming an
// implementation (FeaturesUpTo), the emulated features within it count too.
constexpr uint32_t UsableFeatures(uint32_t detected, uint32_t mask) {
    const uint32_t emulated = mask == kFeatureAll ? 0u : kEmulatedFeatures;
    return (detected | emulated) & mask;
}

// The features a program may use on this processor and OS under the name a
// user gave (--cpu; null for none): those a module's start-up uses when a host
// names that implementation (UsableFeatures under FeaturesUpTo). Any other
// name counts as none.
uint32_t NamedFeatures(const char* name);

// The last implementation whose features are all in `features` (the
// reference set needs none).
const KernelImplementation& ChooseImplementation(uint32_t features);

// The implementation of that name; null for any other name and for null.
const KernelImplementation* FindImplementation(const char* name);

// The features of the named implementation and of every one before it: as a
// mask over the detected features, the choice stops at that entry.
uint32_t FeaturesUpTo(const KernelImplementation& last);

// Whether the code of an implementation runs on a processor with `features`:
// an emulated set runs anywhere.
bool ImplementationRuns(const KernelImplementation& implementation, uint32_t features);

// Whether this build emulates instructions the implementation is named for.
bool ImplementationEmulated(const KernelImplementation& implementation);

// The same for this processor and its OS (DetectFeatures).
bool ProcessorRuns(const KernelImplementation& implementation);

// Puts the implementation's kernels in its column of the kernel table (every
// other column back to its first implementation) and its conversions back to
// samples in place. At start-up, never during a frame.
void UseImplementation(const KernelImplementation& implementation);

}  // namespace skarvel
