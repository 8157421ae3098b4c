// The choice among the implementations, and the kernel table that start-up
// fills from it.
#include "kernels/registry.h"

#include <cstring>

namespace skarvel {

namespace {

// 18 pointers stored row after row, element 3 * row + cpuKind: the layout
// the plug-in has always kept. Only this file indexes it.
struct KernelTableRows {
    // One row per kernel and one element per cpuKind column; a column holds one implementation's
    // six kernels.
    AnalyzeD4Function analyzeD4[kCpuKindCount];
    SynthesizeD4Function synthesizeD4[kCpuKindCount];
    ShrinkBand1Function shrinkBand1[kCpuKindCount];
    ShrinkBand4Function shrinkBand4[kCpuKindCount];
    ShrinkBand2Function shrinkBand2[kCpuKindCount];
    MarkEdgesFunction markEdges[kCpuKindCount];
};

// Copies one implementation's six kernels into column cpuKind and leaves the other columns as they
// were; cpuKind must lie in [0, kCpuKindCount).
constexpr void PutColumn(KernelTableRows& t, int32_t cpuKind, const KernelSet& k) {
    t.analyzeD4[cpuKind] = k.analyzeD4;
    t.synthesizeD4[cpuKind] = k.synthesizeD4;
    t.shrinkBand1[cpuKind] = k.shrinkBand1;
    t.shrinkBand4[cpuKind] = k.shrinkBand4;
    t.shrinkBand2[cpuKind] = k.shrinkBand2;
    t.markEdges[cpuKind] = k.markEdges;
}

// Column by column, the first implementation of each kind.
constexpr KernelTableRows FirstOfEachKind() {
    KernelTableRows t{};
    bool filled[kCpuKindCount] = {};
    for (const KernelImplementation& i : kImplementations) {
        // The entries ascend, so the earliest entry of each kind wins: the kCpuSse column gets
        // "sse", not "avx2" or "avx512". A kind that no entry names keeps the null pointers of
        // t{}.
        if (filled[i.cpuKind]) continue;
        PutColumn(t, i.cpuKind, i.kernels);
        filled[i.cpuKind] = true;
    }
    return t;
}

constexpr KernelTableRows kFirstOfEachKind = FirstOfEachKind();
// The live table, read by KernelsOfKind and rewritten only by UseImplementation.
KernelTableRows KernelTable = kFirstOfEachKind;
SampleKernelSet SampleKernels = kPortableSamples;

}  // namespace

// There is no range check: cpuKind indexes the rows directly.
KernelSet KernelsOfKind(int32_t cpuKind) {
    const KernelTableRows& t = KernelTable;
    return {t.analyzeD4[cpuKind],   t.synthesizeD4[cpuKind], t.shrinkBand1[cpuKind],
            t.shrinkBand4[cpuKind], t.shrinkBand2[cpuKind],  t.markEdges[cpuKind]};
}

SampleKernelSet ChosenSampleKernels() {
    return SampleKernels;
}

const KernelImplementation& ChooseImplementation(uint32_t features) {
    const KernelImplementation* chosen = &kImplementations[0];
    for (const KernelImplementation& i : kImplementations) {
        // The test passes when every bit the entry needs is present, and the last match wins: with
        // features Sse | Avx2, reference, sse and avx2 pass, so avx2 is chosen.
        if ((i.features & ~features) == 0) chosen = &i;
    }
    return *chosen;
}

const KernelImplementation* FindImplementation(const char* name) {
    if (name == nullptr) return nullptr;
    for (const KernelImplementation& i : kImplementations) {
        if (std::strcmp(i.name, name) == 0) return &i;
    }
    return nullptr;
}

uint32_t FeaturesUpTo(const KernelImplementation& last) {
    uint32_t features = 0;
    // Walks the array up to and including last, which must be one of its elements: "sse" gives
    // 3DNow | Sse.
    for (const KernelImplementation* i = kImplementations; i <= &last; ++i) features |= i->features;
    return features;
}

uint32_t NamedFeatures(const char* name) {
    const KernelImplementation* last = FindImplementation(name);
    // An unknown or null name masks with kFeatureAll, so only detected features count.
    return UsableFeatures(DetectFeatures(), last != nullptr ? FeaturesUpTo(*last) : kFeatureAll);
}

bool ImplementationRuns(const KernelImplementation& implementation, uint32_t features) {
    // Emulated bits count as present, so an emulated set runs even with features 0.
    return (implementation.features & ~(features | kEmulatedFeatures)) == 0;
}

bool ImplementationEmulated(const KernelImplementation& implementation) {
    return (implementation.features & kEmulatedFeatures) != 0;
}

bool ProcessorRuns(const KernelImplementation& implementation) {
    return ImplementationRuns(implementation, DetectFeatures());
}

void UseImplementation(const KernelImplementation& implementation) {
    // Resetting first drops a column that an earlier call set: after avx512 and then reference,
    // the kCpuSse column holds sse again.
    KernelTable = kFirstOfEachKind;
    PutColumn(KernelTable, implementation.cpuKind, implementation.kernels);
    SampleKernels = implementation.samples;
}

}  // namespace skarvel
