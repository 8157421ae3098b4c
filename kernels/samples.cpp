// The portable sample conversion and the choice of form.
#include "kernels/samples.h"

namespace skarvel {

namespace portable {

void Samples1(const float* a, int32_t count, int16_t* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = SampleFromValue(a[k]);
}

void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = SampleFromValue((double(a[k]) + b[k]) * 0.5);
}

void Samples4(const float* a, const float* b, const float* c, const float* d, int32_t count,
              int16_t* out) {
    for (int32_t k = 0; k < count; ++k) {
        out[k] = SampleFromValue((double(a[k]) + b[k] + c[k] + d[k]) * 0.25);
    }
}

void ToFloats(const int16_t* in, int32_t count, float* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = in[k];
}

void FieldToFloats(const int16_t* field, int32_t count, float* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = field[3 * k];
}

void SamplesToField(const int16_t* samples, int32_t count, int16_t* field) {
    for (int32_t k = 0; k < count; ++k) field[3 * k] = samples[k];
}

// Row by row: a row's samples of the block share cache lines, a column's do not.
void FieldColumnsToBlock(const int16_t* field, ptrdiff_t rowWords, int32_t sampleWords,
                         int32_t rows, int32_t columns, int16_t* block) {
    for (int32_t j = 0; j < rows; ++j) {
        const int16_t* word = field + j * rowWords;
        for (int32_t c = 0; c < columns; ++c) block[c * rows + j] = word[c * sampleWords];
    }
}

void BlockToFieldColumns(const int16_t* block, int32_t rows, int32_t columns, int16_t* field,
                         ptrdiff_t rowWords, int32_t sampleWords) {
    for (int32_t j = 0; j < rows; ++j) {
        int16_t* word = field + j * rowWords;
        for (int32_t c = 0; c < columns; ++c) word[c * sampleWords] = block[c * rows + j];
    }
}

}  // namespace portable

namespace {
constexpr SampleKernelSet kPortable = {portable::Samples1,
                                       portable::Samples2,
                                       portable::Samples4,
                                       portable::ToFloats,
                                       portable::FieldToFloats,
                                       portable::SamplesToField,
                                       portable::FieldColumnsToBlock,
                                       portable::BlockToFieldColumns};
}  // namespace

SampleKernelSet SampleKernels = kPortable;

void UseSampleWidth(int32_t width) {
    SampleKernels = kPortable;
#if defined(__i386__) || defined(__x86_64__)
    if (width < 8) return;
    SampleKernels = {avx2::Samples1,
                     avx2::Samples2,
                     avx2::Samples4,
                     avx2::ToFloats,
                     avx2::FieldToFloats,
                     avx2::SamplesToField,
                     avx2::FieldColumnsToBlock,
                     avx2::BlockToFieldColumns};
    if (width < 16) return;
    // The 16-bit shuffles of 512-bit vectors are AVX-512BW, which the width
    // does not promise: the field moves stay in AVX2.
    SampleKernels.samples1 = avx512::Samples1;
    SampleKernels.samples2 = avx512::Samples2;
    SampleKernels.samples4 = avx512::Samples4;
    SampleKernels.toFloats = avx512::ToFloats;
#endif
}

}  // namespace skarvel
