// From rebuilt lines back to 16-bit samples: the shifted copies (already
// shifted back by the caller's pointers) averaged in double, truncated toward
// zero and saturated; and gathered samples to floats. The same double operations in the same order
// in every form, so every form gives the same samples; the wider forms do 4 or 8 at a time where
// the processor has AVX2 or AVX-512. Also the moves of samples between a field of the frame's
// pixels and the lines or a block of columns, which only copy words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace skarvel {

// A rebuilt value back to a 16-bit sample: truncated toward zero, then
// saturated so that an overshoot cannot wrap to the other sign.
inline int16_t SampleFromValue(double value) {
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

// out[k] = sample of a[k]
using Samples1Function = void (*)(const float* a, int32_t count, int16_t* out);
// out[k] = sample of (a[k] + b[k]) * 0.5
using Samples2Function = void (*)(const float* a, const float* b, int32_t count, int16_t* out);
// out[k] = sample of (((a[k] + b[k]) + c[k]) + d[k]) * 0.25
using Samples4Function = void (*)(const float* a, const float* b, const float* c, const float* d,
                                  int32_t count, int16_t* out);

// out[k] = in[k] as a float (exact), the other way round.
using ToFloatsFunction = void (*)(const int16_t* in, int32_t count, float* out);

// One field of consecutive pixels, three 16-bit words each: field[3k] is
// sample k. No form touches a word outside field[0] .. field[3 * (count - 1)];
// the wider ones read and write back the words between, so a field must not
// be written by two threads at once.
// out[k] = field[3k] as a float (exact).
using FieldToFloatsFunction = void (*)(const int16_t* field, int32_t count, float* out);
// field[3k] = samples[k], the words between unchanged.
using SamplesToFieldFunction = void (*)(const int16_t* samples, int32_t count, int16_t* field);

// A block of columns of one field, moved row by row: sample j of column c is
// field[j * rowWords + c * sampleWords] (sampleWords 3, or 6 for every other
// pixel) and block[c * rows + j]. The same rule on the words between field
// words as above: the wider forms write them back as they were.
using FieldColumnsToBlockFunction = void (*)(const int16_t* field, ptrdiff_t rowWords,
                                             int32_t sampleWords, int32_t rows, int32_t columns,
                                             int16_t* block);
using BlockToFieldColumnsFunction = void (*)(const int16_t* block, int32_t rows, int32_t columns,
                                             int16_t* field, ptrdiff_t rowWords,
                                             int32_t sampleWords);

struct SampleKernelSet {
    Samples1Function samples1;
    Samples2Function samples2;
    Samples4Function samples4;
    ToFloatsFunction toFloats;
    FieldToFloatsFunction fieldToFloats;
    SamplesToFieldFunction samplesToField;
    FieldColumnsToBlockFunction fieldColumnsToBlock;
    BlockToFieldColumnsFunction blockToFieldColumns;
};

// The forms start-up chose with the kernels (UseImplementation, kernels/registry.h):
// the portable ones, or those of the wider form of the SSE set.
SampleKernelSet ChosenSampleKernels();

// Each form's conversions, declared in its namespace: all eight, or the four
// from and to floats alone.
#define SKARVEL_SAMPLE_CONVERSIONS                                                               \
    void Samples1(const float* a, int32_t count, int16_t* out);                                  \
    void Samples2(const float* a, const float* b, int32_t count, int16_t* out);                  \
    void Samples4(const float* a, const float* b, const float* c, const float* d, int32_t count, \
                  int16_t* out);                                                                 \
    void ToFloats(const int16_t* in, int32_t count, float* out);
#define SKARVEL_SAMPLE_KERNELS                                                                    \
    SKARVEL_SAMPLE_CONVERSIONS                                                                    \
    void FieldToFloats(const int16_t* field, int32_t count, float* out);                          \
    void SamplesToField(const int16_t* samples, int32_t count, int16_t* field);                   \
    void FieldColumnsToBlock(const int16_t* field, ptrdiff_t rowWords, int32_t sampleWords,       \
                             int32_t rows, int32_t columns, int16_t* block);                      \
    void BlockToFieldColumns(const int16_t* block, int32_t rows, int32_t columns, int16_t* field, \
                             ptrdiff_t rowWords, int32_t sampleWords);

namespace portable {
SKARVEL_SAMPLE_KERNELS
}  // namespace portable

constexpr SampleKernelSet kPortableSamples = {portable::Samples1,
                                              portable::Samples2,
                                              portable::Samples4,
                                              portable::ToFloats,
                                              portable::FieldToFloats,
                                              portable::SamplesToField,
                                              portable::FieldColumnsToBlock,
                                              portable::BlockToFieldColumns};

}  // namespace skarvel
