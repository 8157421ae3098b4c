// The portable sample conversion.
#include "kernels/samples.h"

namespace skarvel {

namespace portable {

void Samples1(const float* a, int32_t count, int16_t* out) {
    for (int32_t k = 0; k < count; ++k) out[k] = SampleFromValue(a[k]);
}

void Samples2(const float* a, const float* b, int32_t count, int16_t* out) {
    // Casting a[k] makes the sum and the halving double, as in the wider forms.
    for (int32_t k = 0; k < count; ++k) out[k] = SampleFromValue((double(a[k]) + b[k]) * 0.5);
}

void Samples4(const float* a, const float* b, const float* c, const float* d, int32_t count,
              int16_t* out) {
    for (int32_t k = 0; k < count; ++k) {
        // The sum runs left to right in double, ((a + b) + c) + d, the order every form keeps so
        // that all forms give the same samples.
        out[k] = SampleFromValue((double(a[k]) + b[k] + c[k] + d[k]) * 0.25);
    }
}

void ToFloats(const int16_t* in, int32_t count, float* out) {
    // The conversion is exact: every 16-bit value fits in a float.
    for (int32_t k = 0; k < count; ++k) out[k] = in[k];
}

void FieldToFloats(const int16_t* field, int32_t count, float* out) {
    // There are three words per pixel, and only word 3k is read.
    for (int32_t k = 0; k < count; ++k) out[k] = field[3 * k];
}

void SamplesToField(const int16_t* samples, int32_t count, int16_t* field) {
    // Only words 3k are written; the words between stay as they were.
    for (int32_t k = 0; k < count; ++k) field[3 * k] = samples[k];
}

// Row by row: a row's samples of the block share cache lines, a column's do not.
void FieldColumnsToBlock(const int16_t* field, ptrdiff_t rowWords, int32_t sampleWords,
                         int32_t rows, int32_t columns, int16_t* block) {
    for (int32_t j = 0; j < rows; ++j) {
        // j * rowWords is computed in ptrdiff_t, not int32_t.
        const int16_t* word = field + j * rowWords;
        // The block is column-major: with rows 4 and sampleWords 3, row j's column 1 word field[j
        // * rowWords + 3] goes to block[4 + j].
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

}  // namespace skarvel
