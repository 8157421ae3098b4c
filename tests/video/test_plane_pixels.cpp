// The moves of a plane into pixels and back: every form this processor runs
// gives the portable form's pixels and planes at every depth, for every
// sample word and every host value, at lengths that leave a tail, with the
// field in each word of the pixel; and the name a user gives stops their
// choice as it stops the kernels'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kernels/plane_moves.h"
#include "kernels/registry.h"
#include "tools/video/dsp/scale.h"
#include "tools/video/io/frame.h"

namespace skarvel::video {
namespace {

// The forms after the portable one that this processor runs.
std::vector<const PlaneMoveImplementation*> Forms() {
    std::vector<const PlaneMoveImplementation*> forms;
    for (const PlaneMoveImplementation& form : kPlaneMoveImplementations) {
        if (&form != &kPlaneMoveImplementations[0] && (form.features & ~DetectFeatures()) == 0)
            forms.push_back(&form);
    }
    return forms;
}

// `count` pixels of three words, each pixel y, cb, cr.
std::vector<int16_t> Pixels(size_t count, int16_t y, int16_t cb, int16_t cr) {
    std::vector<int16_t> words;
    words.reserve(3 * count);
    for (size_t i = 0; i < count; ++i) words.insert(words.end(), {y, cb, cr});
    return words;
}

const int kDepths[] = {8, 9, 10, 11, 12, 13, 14, 15, 16};

// Every word the container holds, those above the depth included, in a
// shuffled order and with a tail of seven past the last step of eight.
TEST(PlanePixels, EverySampleToItsHostValue) {
    std::mt19937 rng(31);
    for (int bits : kDepths) {
        const ChromaScale scale(bits);
        const int bytes = bits == 8 ? 1 : 2;
        const size_t words = bytes == 1 ? 256 : 65536;
        const size_t count = words + 15;
        std::vector<uint32_t> samples(count);
        for (size_t i = 0; i < count; ++i) samples[i] = uint32_t(i % words);
        std::shuffle(samples.begin(), samples.end(), rng);
        std::vector<uint8_t> plane(bytes * count);
        for (size_t i = 0; i < count; ++i) StoreSample(plane.data(), i, bytes, samples[i]);
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", field word " + std::to_string(field));
            const PlaneMove move = scale.Move(bytes, field);
            std::vector<int16_t> want = Pixels(count, 1, 2, 3);
            portable::PlaneToPixels(move, plane.data(), count, want.data());
            for (size_t i = 0; i < count; ++i) {
                const int16_t* w = &want[3 * i];
                ASSERT_EQ(w[field], scale.ToHost(LoadSample(plane.data(), i, bytes))) << i;
                ASSERT_EQ(w[0] | w[1] | w[2], w[field]) << "other fields not cleared at " << i;
            }
            for (const PlaneMoveImplementation* form : Forms()) {
                std::vector<int16_t> got = Pixels(count, 1, 2, 3);
                form->moves.toPixels(move, plane.data(), count, got.data());
                ASSERT_EQ(got, want) << form->name;
            }
        }
    }
}

// Every host value the module can give back, beside samples whose value it
// gave back unchanged (which stay exactly as they were, above the depth too).
TEST(PlanePixels, EveryHostValueBackToThePlane) {
    std::mt19937 rng(37);
    for (int bits : kDepths) {
        const ChromaScale scale(bits);
        const int bytes = bits == 8 ? 1 : 2;
        const uint32_t words = bytes == 1 ? 256 : 65536;
        const size_t count = 2 * 65536 + 13;
        std::vector<uint8_t> plane(bytes * count);
        for (size_t i = 0; i < count; ++i) StoreSample(plane.data(), i, bytes, rng() % words);
        for (int field = 0; field < 3; ++field) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", field word " + std::to_string(field));
            const PlaneMove move = scale.Move(bytes, field);
            std::vector<int16_t> pixels = Pixels(count, -7, -7, -7);
            for (size_t i = 0; i < count; ++i) {
                int16_t* w = &pixels[3 * i];
                w[field] = i < 65536 ? int16_t(uint16_t(i))
                                     : scale.ToHost(LoadSample(plane.data(), i, bytes));
            }
            std::vector<uint8_t> want = plane;
            portable::PixelsToPlane(move, pixels.data(), count, want.data());
            for (size_t i = 0; i < count; ++i) {
                const int16_t value = pixels[3 * i + field];
                const uint32_t before = LoadSample(plane.data(), i, bytes);
                const uint32_t after = LoadSample(want.data(), i, bytes);
                ASSERT_EQ(after, value == scale.ToHost(before) ? before : scale.FromHost(value))
                    << i;
            }
            for (const PlaneMoveImplementation* form : Forms()) {
                std::vector<uint8_t> got = plane;
                form->moves.toPlane(move, pixels.data(), count, got.data());
                ASSERT_EQ(got, want) << form->name;
            }
        }
    }
}

// --cpu governs the plane moves as it does the kernels: the vector form only
// under a name whose set has eight lanes or more, on a processor with AVX2.
TEST(PlanePixels, TheNamedSetStopsTheChoice) {
    const bool avx2 = !Forms().empty();  // this build has the AVX2 form, this processor runs it
    for (const KernelImplementation& named : kImplementations) {
        const PlaneMoveImplementation& chosen = ChoosePlaneMoves(NamedFeatures(named.name));
        EXPECT_EQ(chosen.features != 0, avx2 && named.lanes >= 8) << named.name;
    }
    EXPECT_EQ(ChoosePlaneMoves(NamedFeatures(nullptr)).features != 0, avx2);
}

}  // namespace
}  // namespace skarvel::video
