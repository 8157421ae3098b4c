// The moves of a plane into pixels and back: every form this processor runs
// gives the portable form's pixels and planes at every depth, for every
// sample word and every host value, at lengths that leave a tail, with the
// field in each word of the pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/video/dsp/plane_pixels.h"
#include "tools/video/dsp/scale.h"
#include "tools/video/io/frame.h"

namespace skarvel::video {
namespace {

struct Form {
    const char* name;
    PlaneMoves moves;
    bool runs;
};

std::vector<Form> Forms() {
    std::vector<Form> forms;
#if defined(__i386__) || defined(__x86_64__)
    forms.push_back({"avx2", {avx2::PlaneToPixels, avx2::PixelsToPlane}, avx2::Runs()});
#endif
    return forms;
}

bool SamePixels(const std::vector<YcPixel>& a, const std::vector<YcPixel>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0;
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
            const PlaneMove move{&scale, bytes, field};
            std::vector<YcPixel> want(count, YcPixel{1, 2, 3});
            portable::PlaneToPixels(move, plane.data(), count, want.data());
            for (size_t i = 0; i < count; ++i) {
                const int16_t* w = &want[i].y;
                ASSERT_EQ(w[field], scale.ToHost(LoadSample(plane.data(), i, bytes))) << i;
                ASSERT_EQ(w[0] | w[1] | w[2], w[field]) << "other fields not cleared at " << i;
            }
            for (const Form& form : Forms()) {
                if (!form.runs) continue;
                std::vector<YcPixel> got(count, YcPixel{1, 2, 3});
                form.moves.toPixels(move, plane.data(), count, got.data());
                ASSERT_TRUE(SamePixels(got, want)) << form.name;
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
            const PlaneMove move{&scale, bytes, field};
            std::vector<YcPixel> pixels(count, YcPixel{-7, -7, -7});
            for (size_t i = 0; i < count; ++i) {
                int16_t* w = &pixels[i].y;
                w[field] = i < 65536 ? int16_t(uint16_t(i))
                                     : scale.ToHost(LoadSample(plane.data(), i, bytes));
            }
            std::vector<uint8_t> want = plane;
            portable::PixelsToPlane(move, pixels.data(), count, want.data());
            for (size_t i = 0; i < count; ++i) {
                const int16_t value = (&pixels[i].y)[field];
                const uint32_t before = LoadSample(plane.data(), i, bytes);
                const uint32_t after = LoadSample(want.data(), i, bytes);
                ASSERT_EQ(after, value == scale.ToHost(before) ? before : scale.FromHost(value))
                    << i;
            }
            for (const Form& form : Forms()) {
                if (!form.runs) continue;
                std::vector<uint8_t> got = plane;
                form.moves.toPlane(move, pixels.data(), count, got.data());
                ASSERT_EQ(got, want) << form.name;
            }
        }
    }
}

}  // namespace
}  // namespace skarvel::video
