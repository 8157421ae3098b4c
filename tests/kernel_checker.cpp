// The kernel checker: every kernel of every vector implementation (the
// 3DNow! set and the 4-, 8- and 16-lane forms of the SSE set), on random and
// crafted inputs at every length the line engine passes and at ragged lengths
// inside the sets' contract, bit for bit against the scalar float model of its
// arithmetic (all forms of the SSE set against the four-lane set's model), and
// against the reference kernel with only the differences the vector sets are
// known to have (coefficient equal to the threshold, sign of a cleared zero,
// edge test at equality and at t = 0, single-precision rounding). Whole
// buffers are compared, guard entries included, so a write outside the range
// a kernel owns is caught as well. An implementation this processor cannot
// run is reported as skipped, by name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/models.h"
#include "kernels/registry.h"
#include "kernels/two_lane.h"
#include "tests/guarded_region.h"
#include "tests/kernel_inputs.h"

namespace skarvel {
namespace {

using namespace kernelcheck;

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
bool IsPositiveZero(float f) {
    return Bits(f) == 0u;
}
bool IsNegativeZero(float f) {
    return Bits(f) == 0x80000000u;
}

// Indices into the registry of the implementations the parameter runs over:
// the vector sets (those with a model), the forms of the SSE set, and the forms
// wider than the four-lane set.
std::vector<size_t> Implementations(int32_t cpuKind, int32_t minimumLanes) {
    std::vector<size_t> chosen;
    for (size_t i = 0; i < std::size(kImplementations); ++i) {
        const KernelImplementation& impl = kImplementations[i];
        if (model::ModelOf(impl) == nullptr || impl.lanes < minimumLanes) continue;
        if (cpuKind < 0 || impl.cpuKind == cpuKind) chosen.push_back(i);
    }
    return chosen;
}

std::string ImplementationName(const ::testing::TestParamInfo<size_t>& info) {
    return kImplementations[info.param].name;
}

const KernelSet& FirstOfKind(int32_t cpuKind) {
    for (const KernelImplementation& impl : kImplementations) {
        if (impl.cpuKind == cpuKind) return impl.kernels;
    }
    return kImplementations[0].kernels;
}

const KernelSet& FourLaneSet() {
    return FindImplementation("sse")->kernels;
}

class ImplementationTest : public ::testing::TestWithParam<size_t> {
protected:
    void SetUp() override {
        impl_ = &kImplementations[GetParam()];
        kernels_ = &impl_->kernels;
        models_ = model::ModelOf(*impl_);
        if (!ProcessorRuns(*impl_)) GTEST_SKIP() << "this processor cannot run " << impl_->name;
    }

    const KernelImplementation* impl_ = nullptr;
    const KernelSet* kernels_ = nullptr;
    const KernelSet* models_ = nullptr;

private:
    BroadcastBlockScope broadcast_;
};

class VectorSet : public ImplementationTest {};
class SseForm : public ImplementationTest {};
class WiderForm : public ImplementationTest {};

// In-contract lengths besides the engine's: blocks of 8 and 16 lanes with a
// ragged end, and lines shorter than one block.
const uint32_t kRaggedLineLengths[] = {8,  12, 16, 20, 24, 28,  36,  40,   44,  48,
                                       52, 56, 60, 68, 76, 100, 136, 1000, 4092};
const int32_t kRaggedHalfLengths[] = {4,  6,  8,  10, 12, 14, 18, 20,   22,
                                      24, 26, 30, 34, 40, 46, 50, 1000, 2046};

std::vector<uint32_t> LineLengths() {
    std::vector<uint32_t> n = EngineLineLengths();
    n.insert(n.end(), std::begin(kRaggedLineLengths), std::end(kRaggedLineLengths));
    return n;
}

std::vector<int32_t> HalfLengths() {
    std::vector<int32_t> m = EngineHalfLengths();
    m.insert(m.end(), std::begin(kRaggedHalfLengths), std::end(kRaggedHalfLengths));
    return m;
}

// The engine's bands and in-contract ragged ones: multiples of four from an
// aligned start, shorter than one block or ending in a partial block.
std::vector<std::pair<int32_t, int32_t>> ShrinkBands() {
    std::vector<std::pair<int32_t, int32_t>> bands = Bands();
    const std::pair<int32_t, int32_t> ragged[] = {{16, 20},     {16, 24},   {16, 28},    {20, 44},
                                                  {36, 48},     {100, 160}, {0, 12},     {4, 64},
                                                  {1000, 1236}, {24, 2076}, {2048, 4092}};
    bands.insert(bands.end(), std::begin(ragged), std::end(ragged));
    return bands;
}

// Lines an analysis sees: gathered samples, coefficient-like values, a
// constant and a ramp.
std::vector<std::vector<float>> AnalysisInputs(std::mt19937& rng, size_t n) {
    std::vector<std::vector<float>> inputs;
    for (int i = 0; i < 3; ++i) inputs.push_back(SampleLine(rng, n));
    inputs.push_back(CoefficientLine(rng, n));
    inputs.push_back(std::vector<float>(n, 1234.0f));
    std::vector<float> ramp(n);
    for (size_t i = 0; i < n; ++i) ramp[i] = static_cast<float>(i) - 300.0f;
    inputs.push_back(ramp);
    return inputs;
}

// |vector - reference| may not exceed a few roundings of the terms' sizes.
double TransformBound(double magnitudeSum) {
    return 6.0 * std::ldexp(magnitudeSum, -24) + 1e-30;
}

TEST_P(VectorSet, AnalyzeD4MatchesModelAndReference) {
    std::mt19937 rng(11);
    for (uint32_t n : LineLengths()) {
        for (const std::vector<float>& values : AnalysisInputs(rng, n)) {
            AlignedBuffer input(n), kernelOut(n), modelOut(n), referenceOut(n);
            input.Assign(values);
            const AlignedBuffer original = input;
            kernels_->analyzeD4(input.data(), n, kernelOut.data());
            models_->analyzeD4(input.data(), n, modelOut.data());
            reference::AnalyzeD4(input.data(), n, referenceOut.data());
            ASSERT_TRUE(SameBits(kernelOut, modelOut)) << "n " << n;
            ASSERT_TRUE(SameBits(input, original)) << "input changed, n " << n;
            for (uint32_t k = 0; k < n / 2; ++k) {
                const float* x = input.data();
                const double x0 = x[2 * k], x1 = x[2 * k + 1], x2 = x[(2 * k + 2) % n],
                             x3 = x[(2 * k + 3) % n];
                const double sa = std::fabs(kH0 * x0) + std::fabs(kH1 * x1) + std::fabs(kH2 * x2) +
                                  std::fabs(kH3 * x3);
                const double sd = std::fabs(kG0 * x0) + std::fabs(kG1 * x1) + std::fabs(kG2 * x2) +
                                  std::fabs(kG3 * x3);
                ASSERT_NEAR(kernelOut[k], referenceOut[k], TransformBound(sa)) << n << " a " << k;
                ASSERT_NEAR(kernelOut[n / 2 + k], referenceOut[n / 2 + k], TransformBound(sd))
                    << n << " d " << k;
            }
        }
    }
}

TEST_P(VectorSet, SynthesizeD4MatchesModelAndReference) {
    std::mt19937 rng(12);
    for (int32_t m : HalfLengths()) {
        const uint32_t n = static_cast<uint32_t>(2 * m);
        std::vector<std::vector<float>> lines;
        for (int i = 0; i < 2; ++i) {
            // Real coefficient lines: one analysis level of gathered samples.
            AlignedBuffer x(n), c(n);
            x.Assign(SampleLine(rng, n));
            reference::AnalyzeD4(x.data(), n, c.data());
            lines.push_back(std::vector<float>(c.data(), c.data() + n));
        }
        lines.push_back(CoefficientLine(rng, n));
        for (const std::vector<float>& values : lines) {
            // approx and detail are the two halves of one line, as the engine passes them.
            AlignedBuffer coefficients(n), kernelOut(n), modelOut(n), referenceOut(n);
            coefficients.Assign(values);
            const float* a = coefficients.data();
            const float* d = a + m;
            kernels_->synthesizeD4(a, d, m, kernelOut.data());
            models_->synthesizeD4(a, d, m, modelOut.data());
            reference::SynthesizeD4(a, d, m, referenceOut.data());
            ASSERT_TRUE(SameBits(kernelOut, modelOut)) << "m " << m;
            for (int32_t k = 0; k < m; ++k) {
                const int32_t p = k == 0 ? m - 1 : k - 1;
                const double s = std::fabs(double(kH0) * a[k]) + std::fabs(kH2 * a[p]) +
                                 std::fabs(kG0 * d[k]) + std::fabs(kG2 * d[p]) +
                                 std::fabs(kH1 * a[k]) + std::fabs(kH3 * a[p]) +
                                 std::fabs(kG1 * d[k]) + std::fabs(kG3 * d[p]);
                ASSERT_NEAR(kernelOut[2 * k], referenceOut[2 * k], TransformBound(s))
                    << m << " " << k;
                ASSERT_NEAR(kernelOut[2 * k + 1], referenceOut[2 * k + 1], TransformBound(s));
            }
        }
    }
}

TEST_P(VectorSet, SynthesisUndoesAnalysisIncludingTheWrap) {
    std::mt19937 rng(13);
    for (uint32_t n : {32u, 40u, 1024u, 4096u}) {
        AlignedBuffer x(n), c(n), y(n);
        x.Assign(SampleLine(rng, n));
        x[0] = 1500.0f;  // a jump across the wrap
        x[n - 1] = -1700.0f;
        kernels_->analyzeD4(x.data(), n, c.data());
        kernels_->synthesizeD4(c.data(), c.data() + n / 2, static_cast<int32_t>(n / 2), y.data());
        for (uint32_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], x[i], 2e-3) << n << " " << i;
    }
}

// Differences from the reference met by the shrink checks.
struct ShrinkTally {
    int equalities = 0;  // |c| = t with mask 0: the set clears, the reference keeps
    int signs = 0;       // a negative coefficient cleared: reference -0.0, set +0.0
};

void CallShrink(ShrinkBand1Function one, ShrinkBand2Function two, ShrinkBand4Function four,
                int lineCount, std::vector<AlignedBuffer>& lines, int32_t start, int32_t end,
                float t, const AlignedBuffer& mask) {
    switch (lineCount) {
        case 1:
            one(lines[0].data(), start, end, t, mask.data());
            break;
        case 2:
            two(lines[0].data(), lines[1].data(), start, end, t, mask.data());
            break;
        default:
            four(lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(), start, end, t,
                 mask.data());
            break;
    }
}

// Runs one shrink of lineCount lines through the kernel, its model and the
// reference; checks kernel against model bit for bit and, for masks of 0.0
// and 1.0, against the reference up to the known differences.
void CheckShrink(const KernelSet& kernels, const KernelSet& models, int lineCount,
                 const std::vector<AlignedBuffer>& original, const AlignedBuffer& mask,
                 int32_t start, int32_t end, float t, bool compareWithReference,
                 ShrinkTally* tally) {
    std::vector<AlignedBuffer> kernel = original, modelled = original, reference = original;
    const AlignedBuffer maskBefore = mask;
    CallShrink(kernels.shrinkBand1, kernels.shrinkBand2, kernels.shrinkBand4, lineCount, kernel,
               start, end, t, mask);
    CallShrink(models.shrinkBand1, models.shrinkBand2, models.shrinkBand4, lineCount, modelled,
               start, end, t, mask);
    CallShrink(reference::ShrinkBand1, reference::ShrinkBand2, reference::ShrinkBand4, lineCount,
               reference, start, end, t, mask);
    SCOPED_TRACE("lines " + std::to_string(lineCount) + " band [" + std::to_string(start) + ", " +
                 std::to_string(end) + ") t " + std::to_string(t));
    ASSERT_TRUE(SameBits(mask, maskBefore)) << "mask written";
    for (int l = 0; l < lineCount; ++l)
        ASSERT_TRUE(SameBits(kernel[l], modelled[l])) << "line " << l;
    if (!compareWithReference) return;
    for (int32_t i = 0; i < static_cast<int32_t>(original[0].size()); ++i) {
        bool same = true, allInside = true, anyEqual = false;
        for (int l = 0; l < lineCount; ++l) {
            same = same && Bits(kernel[l][i]) == Bits(reference[l][i]);
            allInside = allInside && std::fabs(original[l][i]) <= t;
            anyEqual = anyEqual || std::fabs(original[l][i]) == t;
        }
        if (same) continue;
        ASSERT_TRUE(i >= start && i < end) << "outside the band at " << i;
        ASSERT_EQ(mask[i], 0.0f) << "differs from the reference under mask 1.0 at " << i;
        bool kernelCleared = true, referenceKept = true, onlySigns = true;
        for (int l = 0; l < lineCount; ++l) {
            kernelCleared = kernelCleared && IsPositiveZero(kernel[l][i]);
            referenceKept = referenceKept && Bits(reference[l][i]) == Bits(original[l][i]);
            onlySigns =
                onlySigns && (Bits(kernel[l][i]) == Bits(reference[l][i]) ||
                              (IsPositiveZero(kernel[l][i]) && IsNegativeZero(reference[l][i])));
        }
        if (onlySigns) {
            ++tally->signs;
        } else {
            ASSERT_TRUE(kernelCleared && referenceKept && allInside && anyEqual)
                << "unexplained difference from the reference at " << i;
            ++tally->equalities;
        }
    }
}

// Crafted lines for the joint shrinks: most coefficients inside, one line
// pushed just outside [-t, t] or set exactly to +-t at chosen positions.
void Craft(std::mt19937& rng, std::vector<AlignedBuffer>& lines, int32_t start, int32_t end,
           float t) {
    std::uniform_int_distribution<int> what(0, 5);
    std::uniform_int_distribution<size_t> which(0, lines.size() - 1);
    for (int32_t i = start; i < end; ++i) {
        const int k = what(rng);
        if (k > 2 || t == 0.0f) continue;
        const float sign = (i & 1) ? -1.0f : 1.0f;
        for (AlignedBuffer& line : lines) line[i] = sign * t * 0.5f;
        AlignedBuffer& line = lines[which(rng)];
        if (k == 0) line[i] = sign * t;
        if (k == 1) line[i] = sign * std::nextafter(t, INFINITY);
    }
}

TEST_P(VectorSet, ShrinksMatchModelAndReference) {
    std::mt19937 rng(14);
    for (int lineCount : {1, 2, 4}) {
        ShrinkTally tally;
        for (const auto& [start, end] : ShrinkBands()) {
            // A few entries past the band inside the buffer, then the guards.
            const size_t size = static_cast<size_t>(end) + 12;
            for (MaskKind maskKind :
                 {MaskKind::kBinary, MaskKind::kAllZero, MaskKind::kAllOne, MaskKind::kOddValues}) {
                std::vector<AlignedBuffer> lines;
                for (int l = 0; l < lineCount; ++l) {
                    lines.emplace_back(size);
                    lines.back().Assign(CoefficientLine(rng, size));
                }
                AlignedBuffer mask(size);
                mask.Assign(EdgeMaskLine(rng, size, maskKind));
                const std::vector<float> first(lines[0].data(), lines[0].data() + size);
                for (float t : ThresholdsAround(rng, first, start, end)) {
                    const bool binary = maskKind != MaskKind::kOddValues;
                    CheckShrink(*kernels_, *models_, lineCount, lines, mask, start, end, t, binary,
                                &tally);
                    std::vector<AlignedBuffer> crafted = lines;
                    Craft(rng, crafted, start, end, t);
                    CheckShrink(*kernels_, *models_, lineCount, crafted, mask, start, end, t,
                                binary, &tally);
                    if (HasFatalFailure()) return;
                }
            }
        }
        // The inputs must really reach both differences, or the check proves little.
        EXPECT_GT(tally.equalities, 0) << lineCount << " lines";
        EXPECT_GT(tally.signs, 0) << lineCount << " lines";
    }
}

TEST_P(VectorSet, MarkEdgesMatchesModelAndReference) {
    std::mt19937 rng(15);
    int equalities = 0;
    for (int32_t m : HalfLengths()) {
        for (ApproxKind kind :
             {ApproxKind::kWhole, ApproxKind::kProgression, ApproxKind::kFloats}) {
            const std::vector<float> values = Approximation(rng, static_cast<size_t>(m), kind);
            AlignedBuffer approx(static_cast<size_t>(m));
            approx.Assign(values);
            for (MaskKind maskKind : {MaskKind::kAllOne, MaskKind::kBinary, MaskKind::kOddValues}) {
                AlignedBuffer mask(static_cast<size_t>(2 * m));
                mask.Assign(EdgeMaskLine(rng, static_cast<size_t>(2 * m), maskKind));
                for (float t : EdgeThresholdsAround(rng, values)) {
                    AlignedBuffer kernel = mask, modelled = mask, reference = mask;
                    kernels_->markEdges(kernel.data(), m, approx.data(), t);
                    models_->markEdges(modelled.data(), m, approx.data(), t);
                    reference::MarkEdges(reference.data(), m, approx.data(), t);
                    SCOPED_TRACE("m " + std::to_string(m) + " t " + std::to_string(t));
                    ASSERT_TRUE(SameBits(kernel, modelled));
                    // Only entries m + 1 .. 2m - 2 are ever written.
                    for (int32_t i = 0; i < 2 * m; ++i) {
                        if (i <= m || i >= 2 * m - 1) {
                            ASSERT_EQ(Bits(kernel[i]), Bits(mask[i])) << i;
                        }
                    }
                    if (maskKind == MaskKind::kOddValues) continue;
                    for (int32_t j = 1; j + 1 < m; ++j) {
                        if (Bits(kernel[m + j]) == Bits(reference[m + j])) continue;
                        const float eSet =
                            std::fabs(model::sse::SecondDifference(values.data(), j - 1));
                        const float eReference = std::fabs(static_cast<float>(
                            2.0 * values[j] - double(values[j - 1]) - values[j + 1]));
                        if (eSet == t) {
                            // Cleared at equality (t = 0 included) where the reference keeps.
                            ASSERT_EQ(kernel[m + j], 0.0f) << j;
                            ASSERT_EQ(reference[m + j], 1.0f) << j;
                            ++equalities;
                        } else {
                            // The second difference rounded differently, across t.
                            ASSERT_NE(eSet, eReference) << "unexplained difference at " << j;
                            ASSERT_TRUE((eSet < t) != (eReference < t)) << j;
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(equalities, 0);
}

// The differences the set documents, one case each.
TEST_P(VectorSet, DocumentedDifferencesOneByOne) {
    AlignedBuffer line(32), mask(32);
    for (int i = 0; i < 32; ++i) mask[i] = i < 24 ? 0.0f : 1.0f;
    const float t = 5.0f;
    const float values[8] = {5.0f, -5.0f, -4.0f, 4.0f, 6.0f, -6.0f, 0.0f, -0.0f};
    for (int i = 0; i < 32; ++i) line[i] = values[i % 8];
    AlignedBuffer reference = line;
    kernels_->shrinkBand1(line.data(), 16, 32, t, mask.data());
    reference::ShrinkBand1(reference.data(), 16, 32, t, mask.data());
    struct Expect {
        int index;
        uint32_t set, reference;
    };
    const Expect expected[] = {
        {16, Bits(0.0f), Bits(5.0f)},  // |c| = t, mask 0: cleared by the set only
        {17, Bits(0.0f), Bits(-5.0f)},
        {18, Bits(0.0f), Bits(-0.0f)},  // negative cleared: +0.0 against -0.0
        {19, Bits(0.0f), Bits(0.0f)},
        {20, Bits(6.0f), Bits(6.0f)},  // above the threshold: kept whatever the mask
        {21, Bits(-6.0f), Bits(-6.0f)},
        {22, Bits(0.0f), Bits(0.0f)},
        {23, Bits(0.0f), Bits(-0.0f)},
        {24, Bits(5.0f), Bits(5.0f)},  // mask 1.0 protects
        {26, Bits(-4.0f), Bits(-4.0f)},
        {8, Bits(5.0f), Bits(5.0f)},  // outside the band
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(Bits(line[e.index]), e.set) << e.index;
        EXPECT_EQ(Bits(reference[e.index]), e.reference) << e.index;
    }

    // One of four lines just outside [-t, t] protects the position in all four.
    std::vector<AlignedBuffer> four(4, AlignedBuffer(32));
    for (AlignedBuffer& l : four) std::fill(l.data(), l.data() + 32, 1.0f);
    four[2][20] = -std::nextafter(t, INFINITY);
    kernels_->shrinkBand4(four[0].data(), four[1].data(), four[2].data(), four[3].data(), 16, 32, t,
                          mask.data());
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(four[l][19], 0.0f) << l;
        EXPECT_EQ(four[l][20], l == 2 ? -std::nextafter(t, INFINITY) : 1.0f) << l;
    }

    // A straight approximation with edge threshold 0: the set clears, the reference keeps.
    AlignedBuffer approx(16), edges(32), edgesReference(32);
    for (int i = 0; i < 16; ++i) approx[i] = 3.0f * i - 7.0f;
    std::fill(edges.data(), edges.data() + 32, 1.0f);
    std::fill(edgesReference.data(), edgesReference.data() + 32, 1.0f);
    kernels_->markEdges(edges.data(), 16, approx.data(), 0.0f);
    reference::MarkEdges(edgesReference.data(), 16, approx.data(), 0.0f);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(edges[i], i >= 17 && i <= 30 ? 0.0f : 1.0f) << i;
        EXPECT_EQ(edgesReference[i], 1.0f) << i;
    }
}

#ifdef __linux__
TEST_P(VectorSet, NothingIsReadOutsideTheBuffers) {
    std::mt19937 rng(17);
    constexpr size_t kLongest = 8192;
    GuardedRegion samples(kLongest * sizeof(float)), lines(kLongest * sizeof(float)),
        masks(kLongest * sizeof(float));
    AlignedBuffer out(kLongest);
    for (uint32_t n : {8u, 12u, 20u, 24u, 32u, 36u, 40u, 44u, 100u, 1024u, 4096u}) {
        const int32_t m = static_cast<int32_t>(n);
        for (bool atEnd : {false, true}) {
            SCOPED_TRACE(std::string(atEnd ? "ending at" : "starting after") + " a guard page, n " +
                         std::to_string(n));
            float* x = atEnd ? samples.Ending<float>(n) : samples.Starting<float>();
            const std::vector<float> values = SampleLine(rng, n);
            std::copy(values.begin(), values.end(), x);
            kernels_->analyzeD4(x, n, out.data());
            // Synthesis of the line's two halves: the approximation starts the
            // region or the detail ends it.
            kernels_->synthesizeD4(x, x + n / 2, m / 2, out.data());
            // Edge marking on the whole line as the approximation, the mask in
            // the other region.
            float* w = atEnd ? masks.Ending<float>(2 * n) : masks.Starting<float>();
            std::fill(w, w + 2 * n, 1.0f);
            kernels_->markEdges(w, m, x, 1.0f);
            // Shrinks of a band that ends the region or starts it.
            float* line = atEnd ? lines.Ending<float>(2 * n) : lines.Starting<float>();
            std::fill(w, w + 2 * n, 0.0f);
            const int32_t start = atEnd ? m : 0;
            const int32_t end = start + m;
            kernels_->shrinkBand1(line, start, end, 50.0f, w);
            kernels_->shrinkBand2(line, line, start, end, 50.0f, w);
            kernels_->shrinkBand4(line, line, line, line, start, end, 50.0f, w);
        }
    }
    SUCCEED() << "no fault";
}
#endif

// SSE calls the line engine never makes (short or ragged lengths, misaligned
// buffers) go to the reference kernel whole.
TEST(SseSet, CallsOutsideTheContractGiveTheReferenceResult) {
    if (!ProcessorRuns(*FindImplementation("sse"))) GTEST_SKIP() << "this processor cannot run sse";
    BroadcastBlockScope broadcast;
    std::mt19937 rng(16);
    for (uint32_t n : {2u, 4u, 6u, 10u}) {
        AlignedBuffer x(n), out(n), expected(n);
        x.Assign(SampleLine(rng, n));
        sse::AnalyzeD4(x.data(), n, out.data());
        reference::AnalyzeD4(x.data(), n, expected.data());
        EXPECT_TRUE(SameBits(out, expected)) << "n " << n;
    }
    AlignedBuffer shifted(65), out(64), expected(64);
    shifted.Assign(SampleLine(rng, 65));
    sse::AnalyzeD4(shifted.data() + 1, 64, out.data());  // misaligned input
    reference::AnalyzeD4(shifted.data() + 1, 64, expected.data());
    EXPECT_TRUE(SameBits(out, expected));
    for (int32_t m : {1, 2, 3, 5}) {
        AlignedBuffer c(static_cast<size_t>(2 * m)), y(static_cast<size_t>(2 * m)),
            yReference(static_cast<size_t>(2 * m));
        c.Assign(CoefficientLine(rng, static_cast<size_t>(2 * m)));
        sse::SynthesizeD4(c.data(), c.data() + m, m, y.data());
        reference::SynthesizeD4(c.data(), c.data() + m, m, yReference.data());
        EXPECT_TRUE(SameBits(y, yReference)) << "m " << m;
    }
    for (const auto& [start, end] :
         std::vector<std::pair<int32_t, int32_t>>{{16, 16}, {16, 18}, {16, 22}, {17, 21}}) {
        AlignedBuffer line(32), lineReference(32), mask(32);
        line.Assign(CoefficientLine(rng, 32));
        lineReference = line;
        mask.Assign(EdgeMaskLine(rng, 32, MaskKind::kBinary));
        sse::ShrinkBand1(line.data(), start, end, 20.0f, mask.data());
        reference::ShrinkBand1(lineReference.data(), start, end, 20.0f, mask.data());
        EXPECT_TRUE(SameBits(line, lineReference)) << start << " " << end;
    }
    for (int32_t m : {2, 3, 5}) {
        AlignedBuffer a(static_cast<size_t>(m)), w(static_cast<size_t>(2 * m)),
            wReference(static_cast<size_t>(2 * m));
        a.Assign(Approximation(rng, static_cast<size_t>(m), ApproxKind::kProgression));
        std::fill(w.data(), w.data() + 2 * m, 1.0f);
        wReference = w;
        sse::MarkEdges(w.data(), m, a.data(), 1.0f);
        reference::MarkEdges(wReference.data(), m, a.data(), 1.0f);
        EXPECT_TRUE(SameBits(w, wReference)) << "m " << m;
    }
}

// The wider forms give the four-lane set's result for the calls outside its
// contract too: short or ragged lengths and buffers off a 16-byte boundary.
TEST_P(WiderForm, CallsOutsideTheContractGiveTheFourLaneResult) {
    std::mt19937 rng(18);
    struct LineCall {
        uint32_t n;
        size_t offset;  // floats past the buffer's 16-byte boundary
    };
    for (const LineCall& c : std::vector<LineCall>{{2, 0},
                                                   {4, 0},
                                                   {6, 0},
                                                   {10, 0},
                                                   {14, 0},
                                                   {18, 0},
                                                   {22, 0},
                                                   {34, 0},
                                                   {64, 1},
                                                   {64, 2},
                                                   {4096, 3}}) {
        AlignedBuffer x(c.n + c.offset), out(c.n), expected(c.n);
        x.Assign(SampleLine(rng, c.n + c.offset));
        kernels_->analyzeD4(x.data() + c.offset, c.n, out.data());
        sse::AnalyzeD4(x.data() + c.offset, c.n, expected.data());
        EXPECT_TRUE(SameBits(out, expected)) << "analysis n " << c.n << " offset " << c.offset;
    }
    for (const LineCall& c : std::vector<LineCall>{{1, 0},
                                                   {2, 0},
                                                   {3, 0},
                                                   {5, 0},
                                                   {7, 0},
                                                   {9, 0},
                                                   {15, 0},
                                                   {17, 0},
                                                   {33, 0},
                                                   {32, 1},
                                                   {32, 2},
                                                   {2048, 3}}) {
        const int32_t m = static_cast<int32_t>(c.n);
        const size_t size = 2 * c.n + c.offset;
        AlignedBuffer coefficients(2 * c.n), out(size), expected(size);
        coefficients.Assign(CoefficientLine(rng, 2 * c.n));
        const float* a = coefficients.data();
        kernels_->synthesizeD4(a, a + m, m, out.data() + c.offset);
        sse::SynthesizeD4(a, a + m, m, expected.data() + c.offset);
        EXPECT_TRUE(SameBits(out, expected)) << "synthesis m " << m << " offset " << c.offset;
    }
    struct ShrinkCall {
        int32_t start, end;
        size_t maskOffset, lastLineOffset;
    };
    for (int lineCount : {1, 2, 4}) {
        for (const ShrinkCall& c : std::vector<ShrinkCall>{{16, 16, 0, 0},
                                                           {16, 18, 0, 0},
                                                           {16, 22, 0, 0},
                                                           {16, 30, 0, 0},
                                                           {16, 34, 0, 0},
                                                           {17, 21, 0, 0},
                                                           {17, 49, 0, 0},
                                                           {18, 50, 0, 0},
                                                           {20, 16, 0, 0},
                                                           {16, 48, 1, 0},
                                                           {16, 48, 0, 2},
                                                           {2048, 4096, 3, 0}}) {
            const size_t size = static_cast<size_t>(std::max(c.start, c.end)) + 8;
            std::vector<AlignedBuffer> lines;
            for (int l = 0; l < lineCount; ++l) {
                lines.emplace_back(size + 4);
                lines.back().Assign(CoefficientLine(rng, size + 4));
            }
            AlignedBuffer mask(size + 4);
            mask.Assign(EdgeMaskLine(rng, size + 4, MaskKind::kBinary));
            std::vector<AlignedBuffer> kernel = lines, expected = lines;
            const auto run = [&](const KernelSet& set, std::vector<AlignedBuffer>& v) {
                float* p[4];
                for (int l = 0; l < lineCount; ++l) p[l] = v[l].data();
                p[lineCount - 1] += c.lastLineOffset;
                const float* w = mask.data() + c.maskOffset;
                if (lineCount == 1) set.shrinkBand1(p[0], c.start, c.end, 20.0f, w);
                if (lineCount == 2) set.shrinkBand2(p[0], p[1], c.start, c.end, 20.0f, w);
                if (lineCount == 4)
                    set.shrinkBand4(p[0], p[1], p[2], p[3], c.start, c.end, 20.0f, w);
            };
            run(*kernels_, kernel);
            run(FourLaneSet(), expected);
            for (int l = 0; l < lineCount; ++l) {
                EXPECT_TRUE(SameBits(kernel[l], expected[l]))
                    << lineCount << " lines, band [" << c.start << ", " << c.end << "), line " << l;
            }
        }
    }
    for (int32_t m : {2, 3, 5, 7, 9, 17, 33}) {
        AlignedBuffer a(static_cast<size_t>(m)), w(static_cast<size_t>(2 * m));
        a.Assign(Approximation(rng, static_cast<size_t>(m), ApproxKind::kProgression));
        std::fill(w.data(), w.data() + 2 * m, 1.0f);
        AlignedBuffer expected = w;
        kernels_->markEdges(w.data(), m, a.data(), 1.0f);
        sse::MarkEdges(expected.data(), m, a.data(), 1.0f);
        EXPECT_TRUE(SameBits(w, expected)) << "edges m " << m;
    }
}

// A NaN coefficient or threshold counts as outside [-t, t], in every form of
// the SSE set: nothing at that position is cleared.
TEST_P(SseForm, NaNCountsAsOutside) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 rng(19);
    for (int lineCount : {1, 2, 4}) {
        for (float t : {20.0f, nan}) {
            std::vector<AlignedBuffer> lines;
            for (int l = 0; l < lineCount; ++l) {
                lines.emplace_back(96);
                lines.back().Assign(CoefficientLine(rng, 96));
            }
            const int32_t nanAt[] = {17, 30, 41, 63, 79};
            for (size_t k = 0; k < std::size(nanAt); ++k) {
                lines[k % lineCount][nanAt[k]] = k % 2 ? -nan : nan;
            }
            AlignedBuffer mask(96);
            std::fill(mask.data(), mask.data() + 96, 0.0f);
            SCOPED_TRACE(std::to_string(lineCount) + " lines, t " + std::to_string(t));
            CheckShrink(*kernels_, *models_, lineCount, lines, mask, 16, 80, t, false, nullptr);
            std::vector<AlignedBuffer> kernel = lines;
            CallShrink(kernels_->shrinkBand1, kernels_->shrinkBand2, kernels_->shrinkBand4,
                       lineCount, kernel, 16, 80, t, mask);
            for (int32_t i = 16; i < 80; ++i) {
                bool anyNaN = std::isnan(t);
                for (int l = 0; l < lineCount; ++l) anyNaN = anyNaN || std::isnan(lines[l][i]);
                if (!anyNaN) continue;
                for (int l = 0; l < lineCount; ++l) {
                    ASSERT_EQ(Bits(kernel[l][i]), Bits(lines[l][i])) << "cleared at " << i;
                }
            }
        }
    }
    for (float t : {5.0f, nan}) {
        AlignedBuffer approx(48), mask(96);
        approx.Assign(Approximation(rng, 48, ApproxKind::kProgression));
        approx[9] = nan;
        approx[30] = -nan;
        std::fill(mask.data(), mask.data() + 96, 1.0f);
        AlignedBuffer kernel = mask, modelled = mask;
        kernels_->markEdges(kernel.data(), 48, approx.data(), t);
        models_->markEdges(modelled.data(), 48, approx.data(), t);
        ASSERT_TRUE(SameBits(kernel, modelled)) << "t " << t;
        // A NaN in a[i..i+2] keeps mask entry 49 + i; a NaN threshold keeps all.
        for (int32_t i : {7, 8, 9, 28, 29, 30}) EXPECT_EQ(kernel[49 + i], 1.0f) << i;
        if (std::isnan(t)) {
            EXPECT_TRUE(SameBits(kernel, mask));
        }
    }
}

#if defined(__i386__) && defined(_WIN32)
// The editor calls with a stack kept on 4 bytes only: every form of the SSE set
// must run from any multiple of 4 (an aligned spill that assumed 16 or more
// would fault) and give the same results as from an ordinary call. (The
// 32-bit Linux ABI keeps 16 bytes, and its build relies on that.)
struct StackCall {
    void (*routine)(void*);
    void* context;
    uint32_t offset;  // bytes below a 16-byte boundary at the call
};

void CallOnStack(StackCall* call) {
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $16, %%esp\n\t"
        "subl 8(%%edi), %%esp\n\t"
        "movl 4(%%edi), %%eax\n\t"
        "movl %%eax, (%%esp)\n\t"
        "call *(%%edi)\n\t"
        "movl %%esi, %%esp"
        :
        : "D"(call)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
}

// All six kernels of one form on fixed inputs, every output in one buffer.
struct KernelRun {
    const KernelSet* kernels;
    std::vector<float> results;
};

void RunAllSix(void* context) {
    KernelRun& run = *static_cast<KernelRun*>(context);
    const KernelSet& k = *run.kernels;
    std::mt19937 rng(20);
    constexpr uint32_t n = 200;
    constexpr int32_t m = n / 2;
    AlignedBuffer x(n), c(n), y(n), mask(n), edges(n);
    x.Assign(SampleLine(rng, n));
    mask.Assign(EdgeMaskLine(rng, n, MaskKind::kBinary));
    std::fill(edges.data(), edges.data() + n, 1.0f);
    std::vector<AlignedBuffer> lines;
    for (int l = 0; l < 4; ++l) {
        lines.emplace_back(n);
        lines.back().Assign(CoefficientLine(rng, n));
    }
    k.analyzeD4(x.data(), n, c.data());
    k.markEdges(edges.data(), m, c.data(), 30.0f);
    k.shrinkBand1(lines[0].data(), 52, n, 20.0f, mask.data());
    k.shrinkBand2(lines[1].data(), lines[2].data(), 52, n, 20.0f, mask.data());
    k.shrinkBand4(lines[0].data(), lines[1].data(), lines[2].data(), lines[3].data(), 52, n, 20.0f,
                  mask.data());
    k.synthesizeD4(c.data(), c.data() + m, m, y.data());
    for (const AlignedBuffer* b : {&c, &y, &edges, &lines[0], &lines[1], &lines[2], &lines[3]}) {
        run.results.insert(run.results.end(), b->data(), b->data() + n);
    }
}

TEST_P(SseForm, RunsFromAStackOnFourBytes) {
    KernelRun ordinary{kernels_, {}};
    RunAllSix(&ordinary);
    for (uint32_t offset : {0u, 4u, 8u, 12u}) {
        KernelRun shifted{kernels_, {}};
        StackCall call{RunAllSix, &shifted, offset};
        CallOnStack(&call);
        ASSERT_EQ(shifted.results.size(), ordinary.results.size());
        EXPECT_EQ(std::memcmp(shifted.results.data(), ordinary.results.data(),
                              sizeof(float) * ordinary.results.size()),
                  0)
            << "stack " << offset << " bytes below a 16-byte boundary";
    }
}
#endif

// Start-up's choice: the implementation's column holds its kernels, every
// other column its first implementation, and the conversions back to samples
// are the implementation's.
TEST(KernelTable, UseImplementationPutsItsKernelsInItsColumn) {
    for (const KernelImplementation& impl : kImplementations) {
        SCOPED_TRACE(impl.name);
        UseImplementation(impl);
        for (int32_t column = 0; column < kCpuKindCount; ++column) {
            const KernelSet& want = column == impl.cpuKind ? impl.kernels : FirstOfKind(column);
            const KernelSet got = KernelsOfKind(column);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "column " << column;
        }
        const SampleKernelSet samples = ChosenSampleKernels();
        EXPECT_EQ(std::memcmp(&samples, &impl.samples, sizeof samples), 0);
    }
    UseImplementation(ChooseImplementation(DetectFeatures()));
}

INSTANTIATE_TEST_SUITE_P(KernelChecker, VectorSet, ::testing::ValuesIn(Implementations(-1, 0)),
                         ImplementationName);
INSTANTIATE_TEST_SUITE_P(KernelChecker, SseForm, ::testing::ValuesIn(Implementations(kCpuSse, 0)),
                         ImplementationName);
INSTANTIATE_TEST_SUITE_P(KernelChecker, WiderForm, ::testing::ValuesIn(Implementations(kCpuSse, 8)),
                         ImplementationName);

}  // namespace
}  // namespace skarvel
