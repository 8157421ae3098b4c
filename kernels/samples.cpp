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

}  // namespace portable

namespace {
constexpr SampleKernelSet kPortable = {portable::Samples1,      portable::Samples2,
                                       portable::Samples4,      portable::ToFloats,
                                       portable::FieldToFloats, portable::SamplesToField};
}  // namespace

SampleKernelSet SampleKernels = kPortable;

void UseSampleWidth(int32_t width) {
    SampleKernels = kPortable;
#if defined(__i386__) || defined(__x86_64__)
    if (width < 8) return;
    SampleKernels = {avx2::Samples1, avx2::Samples2,      avx2::Samples4,
                     avx2::ToFloats, avx2::FieldToFloats, avx2::SamplesToField};
    if (width < 16) return;
    // The 16-bit shuffles of 512-bit vectors are AVX-512BW, which the width
    // does not promise: the field moves stay in AVX2.
    SampleKernels = {avx512::Samples1, avx512::Samples2,    avx512::Samples4,
                     avx512::ToFloats, avx2::FieldToFloats, avx2::SamplesToField};
#endif
}

}  // namespace skarvel
