// The conversion of rebuilt lines back to 16-bit samples: every form the
// processor runs against the portable one, sample for sample, on values that
// straddle the truncation and the saturation, at lengths that leave tails;
// and of gathered samples to floats; and the moves between a pixel field
// (every third 16-bit word) and floats or samples, and of blocks of its
// columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/detect.h"
#include "kernels/kernels.h"
#include "kernels/registry.h"
#include "kernels/samples.h"
#include "tests/guarded_region.h"

namespace skarvel {
namespace {

// The implementations with conversions of their own, the first of each only:
// every form the registry has besides the portable one.
std::vector<const KernelImplementation*> FormsOfTheirOwn() {
    std::vector<const KernelImplementation*> forms;
    for (const KernelImplementation& impl : kImplementations) {
        bool seen = std::memcmp(&impl.samples, &kPortableSamples, sizeof kPortableSamples) == 0;
        for (const KernelImplementation* form : forms) {
            seen = seen || std::memcmp(&impl.samples, &form->samples, sizeof impl.samples) == 0;
        }
        if (!seen) forms.push_back(&impl);
    }
    return forms;
}

// Values a rebuilt line holds, and the ones where the conversion decides:
// halves and near-integers of both signs, the saturation limits and beyond.
std::vector<float> Values(std::mt19937& rng, size_t count) {
    const float special[] = {0.0f,     -0.0f,      0.5f,       -0.5f,     0.99999994f, -0.99999994f,
                             -7.9f,    7.9f,       119.99998f, 32766.99f, 32767.0f,    32767.5f,
                             40000.0f, -32767.99f, -32768.0f,  -32768.5f, -70000.0f,   1e-30f};
    std::uniform_real_distribution<float> any(-40000.0f, 40000.0f), small(-3.0f, 3.0f);
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pick = rng() % 4;
        v[i] = pick == 0   ? special[rng() % (sizeof special / sizeof special[0])]
               : pick == 1 ? small(rng)
                           : any(rng);
    }
    return v;
}

class SampleForms : public ::testing::TestWithParam<const KernelImplementation*> {
protected:
    void SetUp() override {
        if (!ProcessorRuns(*GetParam()))
            GTEST_SKIP() << "this processor cannot run " << GetParam()->name;
    }
    const SampleKernelSet& form = GetParam()->samples;
};

TEST_P(SampleForms, GiveThePortableSamples) {
    std::mt19937 rng(21);
    for (int32_t count : {0, 1, 7, 8, 15, 16, 17, 31, 33, 720, 1021, 4093}) {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<float> in[4];
        for (std::vector<float>& line : in) line = Values(rng, static_cast<size_t>(count) + 1);
        // One guard sample past the end: no form writes it.
        std::vector<int16_t> want(count + 1, 12345), got(count + 1, 12345);
        portable::Samples1(in[0].data(), count, want.data());
        form.samples1(in[0].data(), count, got.data());
        ASSERT_EQ(got, want) << "one line";
        portable::Samples2(in[0].data(), in[1].data(), count, want.data());
        form.samples2(in[0].data(), in[1].data(), count, got.data());
        ASSERT_EQ(got, want) << "two lines";
        portable::Samples4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), count,
                           want.data());
        form.samples4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), count, got.data());
        ASSERT_EQ(got, want) << "four lines";
    }
}

// Every 16-bit value, at every offset of a block, and nothing past the end.
TEST_P(SampleForms, TurnEverySampleIntoItsFloat) {
    std::vector<int16_t> all(65536 + 3);
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(i - 32768);
    for (int32_t offset : {0, 1, 3}) {
        const int32_t count = 65536 - offset;
        std::vector<float> got(count + 1, -1.5f);
        form.toFloats(all.data() + offset, count, got.data());
        for (int32_t k = 0; k < count; ++k) {
            ASSERT_EQ(got[k], static_cast<float>(all[offset + k])) << offset << " " << k;
        }
        ASSERT_EQ(got[count], -1.5f) << "written past the end";
    }
}

// A field of count samples in a run of random words, with words before and
// after it: each form reads the field's samples and writes them, in any
// chroma position and at lengths around its step of 8, and leaves every
// other word as it was.
TEST_P(SampleForms, MoveThePixelFieldAndNothingElse) {
    std::mt19937 rng(23);
    std::uniform_int_distribution<int> word(-32768, 32767);
    for (int32_t count : {1, 2, 8, 9, 10, 16, 17, 18, 25, 720, 1021, 4096}) {
        for (int32_t position : {0, 1, 2}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", field word " +
                         std::to_string(position));
            std::vector<int16_t> words(3 * static_cast<size_t>(count) + 6);
            for (int16_t& w : words) w = static_cast<int16_t>(word(rng));
            int16_t* const field = words.data() + 3 + position;
            std::vector<float> got(count + 1, -1.5f);
            form.fieldToFloats(field, count, got.data());
            for (int32_t k = 0; k < count; ++k) ASSERT_EQ(got[k], float(field[3 * k])) << k;
            ASSERT_EQ(got[count], -1.5f) << "written past the end";

            std::vector<int16_t> samples(count);
            for (int16_t& v : samples) v = static_cast<int16_t>(word(rng));
            std::vector<int16_t> want = words;
            portable::SamplesToField(samples.data(), count, want.data() + 3 + position);
            form.samplesToField(samples.data(), count, field);
            ASSERT_EQ(words, want);
        }
    }
}

// A block of columns of a field in a frame of random words: rows and columns
// around the forms' tiles of 16 x 8, whole pixels and every other pixel, each
// field position, and a row longer than the block's columns. Each form fills
// the block as the portable one does (and nothing past it), and writes it
// back to the field's words only.
TEST_P(SampleForms, MoveColumnBlocksAndNothingElse) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> word(-32768, 32767);
    for (int32_t rows : {1, 7, 15, 16, 17, 33, 48, 121}) {
        for (int32_t columns : {1, 7, 8, 9, 15, 16}) {
            for (int32_t sampleWords : {3, 6}) {
                for (int32_t position : {0, 1, 2}) {
                    SCOPED_TRACE("rows " + std::to_string(rows) + ", columns " +
                                 std::to_string(columns) + ", sample words " +
                                 std::to_string(sampleWords) + ", field word " +
                                 std::to_string(position));
                    // Two pixels of margin either side of the block's pixels.
                    const ptrdiff_t rowWords = sampleWords * (columns + 4);
                    std::vector<int16_t> words(static_cast<size_t>(rowWords) * rows);
                    for (int16_t& w : words) w = static_cast<int16_t>(word(rng));
                    int16_t* const field = words.data() + 2 * sampleWords + position;
                    const size_t blockSize = static_cast<size_t>(rows) * columns;
                    std::vector<int16_t> want(blockSize + 1, 4321), got(blockSize + 1, 4321);
                    portable::FieldColumnsToBlock(field, rowWords, sampleWords, rows, columns,
                                                  want.data());
                    form.fieldColumnsToBlock(field, rowWords, sampleWords, rows, columns,
                                             got.data());
                    ASSERT_EQ(got, want);

                    std::vector<int16_t> block(blockSize);
                    for (int16_t& v : block) v = static_cast<int16_t>(word(rng));
                    std::vector<int16_t> expected = words;
                    portable::BlockToFieldColumns(block.data(), rows, columns,
                                                  expected.data() + (field - words.data()),
                                                  rowWords, sampleWords);
                    form.blockToFieldColumns(block.data(), rows, columns, field, rowWords,
                                             sampleWords);
                    ASSERT_EQ(words, expected);
                }
            }
        }
    }
}

#ifdef __linux__
// A field whose last sample is the last word before a guard page, or whose
// first is the first word after one: no form reaches past either.
TEST_P(SampleForms, TouchNoWordPastTheFieldsEnds) {
    GuardedRegion region(3 * 4096 * sizeof(int16_t));
    std::vector<int16_t> samples(4096, 7);
    std::vector<float> floats(4096);
    for (int32_t count : {1, 8, 9, 16, 17, 100, 4096}) {
        SCOPED_TRACE("count " + std::to_string(count));
        const size_t span = 3 * static_cast<size_t>(count - 1) + 1;
        for (int16_t* field : {region.Ending<int16_t>(span), region.Starting<int16_t>()}) {
            form.fieldToFloats(field, count, floats.data());
            form.samplesToField(samples.data(), count, field);
            EXPECT_EQ(field[3 * (count - 1)], 7);
        }
    }
}

// A column block whose last sample is the last word before a guard page, or
// whose first is the first word after one: no form reaches past either.
TEST_P(SampleForms, MoveColumnBlocksWithinTheirWords) {
    for (int32_t rows : {16, 17, 32}) {
        for (int32_t columns : {8, 16}) {
            SCOPED_TRACE("rows " + std::to_string(rows) + ", columns " + std::to_string(columns));
            // Rows exactly as long as the block's pixels: the first and last
            // sample are the region's ends.
            const ptrdiff_t rowWords = 3 * columns;
            const size_t span = static_cast<size_t>(rowWords) * (rows - 1) + 3 * (columns - 1) + 1;
            GuardedRegion region(span * sizeof(int16_t));
            std::vector<int16_t> block(static_cast<size_t>(rows) * columns, 7);
            for (int16_t* field : {region.Ending<int16_t>(span), region.Starting<int16_t>()}) {
                form.blockToFieldColumns(block.data(), rows, columns, field, rowWords, 3);
                form.fieldColumnsToBlock(field, rowWords, 3, rows, columns, block.data());
                EXPECT_EQ(field[span - 1], 7);
            }
        }
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(EveryWidth, SampleForms, ::testing::ValuesIn(FormsOfTheirOwn()),
                         [](const ::testing::TestParamInfo<const KernelImplementation*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
}  // namespace skarvel
