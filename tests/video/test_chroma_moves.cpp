// Chroma moves: the portable form gives, bit for bit, a scalar float model
// of the stated order of arithmetic, and every form this processor runs gives
// the portable form's floats, for every phase, bytes and words, block widths
// of one to nine vectors of four, pitches of either sign, reading nothing
// outside the (h + 3) x (w + 4) samples it is given; the same for the sums
// the averaging makes over moved blocks, whole and in parts; the name a user
// gives stops the choice.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/chroma_moves.h"
#include "kernels/registry.h"
#include "tests/guarded_region.h"

namespace skarvel {
namespace {

std::vector<const ChromaMoveImplementation*> Runnable() {
    std::vector<const ChromaMoveImplementation*> forms;
    for (const ChromaMoveImplementation& form : kChromaMoveImplementations) {
        if ((form.features & ~DetectFeatures()) == 0) forms.push_back(&form);
    }
    return forms;
}

// The samples a move reads, rows `pitch` samples apart (upward where
// negative), in an allocation of exactly the bytes they span.
struct Region {
    std::vector<uint8_t> bytes;
    ptrdiff_t pitch;  // in bytes
    int rows;
    size_t OriginOffset() const { return pitch > 0 ? 0 : size_t(rows - 1) * size_t(-pitch); }
    const uint8_t* Origin() const { return bytes.data() + OriginOffset(); }
};

uint32_t SampleAt(const Region& r, int bytes, int x, int y) {
    const uint8_t* p = r.Origin() + y * r.pitch + ptrdiff_t(x) * bytes;
    return bytes == 1 ? p[0] : uint32_t(p[0] | (p[1] << 8));
}

Region MakeRegion(int columns, int rows, int bytes, int gap, bool upward, int largest,
                  std::mt19937& rng) {
    const ptrdiff_t size = ptrdiff_t(columns + gap) * bytes;
    const ptrdiff_t pitch = upward ? -size : size;
    Region r{std::vector<uint8_t>(size_t(rows - 1) * size + size_t(columns) * bytes), pitch, rows};
    for (uint8_t& b : r.bytes) b = static_cast<uint8_t>(rng());  // between rows: noise
    uint8_t* origin = r.bytes.data() + r.OriginOffset();
    const int pattern = int(rng() % 4);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < columns; ++x) {
            uint32_t v = rng() % uint32_t(largest + 1);
            if (pattern == 1) v = uint32_t(largest);                    // saturated
            if (pattern == 2) v = (x + y) & 1 ? uint32_t(largest) : 0;  // checkerboard
            uint8_t* p = origin + y * pitch + ptrdiff_t(x) * bytes;
            p[0] = static_cast<uint8_t>(v);
            if (bytes == 2) p[1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return r;
}

// One product and one sum at a time, each rounded to float, in the order the
// forms promise.
float Taps(int phase, float s0, float s1, float s2, float s3) {
    const int* t = kEighthTaps[phase];
    float sum = (float(t[0]) / 64.0f) * s0;
    sum = sum + (float(t[1]) / 64.0f) * s1;
    sum = sum + (float(t[2]) / 64.0f) * s2;
    return sum + (float(t[3]) / 64.0f) * s3;
}

std::vector<float> Model(const Region& r, int bytes, int w, int h, int fx, int fy) {
    std::vector<float> across(size_t(h + 3) * w), out(size_t(w) * h);
    auto s = [&](int x, int y) { return float(SampleAt(r, bytes, x, y)); };
    for (int y = 0; y < h + 3; ++y) {
        for (int k = 0; k < w; ++k) {
            across[size_t(y) * w + k] = Taps(fx, s(k, y), s(k + 1, y), s(k + 2, y), s(k + 3, y));
        }
    }
    for (int y = 0; y < h; ++y) {
        for (int k = 0; k < w; ++k) {
            auto a = [&](int row) { return across[size_t(row) * w + k]; };
            out[size_t(y) * w + k] = Taps(fy, a(y), a(y + 1), a(y + 2), a(y + 3));
        }
    }
    return out;
}

std::vector<float> Moved(const ChromaMoveSet& moves, const uint8_t* origin, ptrdiff_t pitch,
                         int bytes, int w, int h, int fx, int fy) {
    std::vector<float> out(size_t(w) * h, -1.0f), scratch(ChromaMoveScratch(w, h));
    (bytes == 1 ? moves.bytes : moves.words)(origin, pitch, w, h, fx, fy, out.data(),
                                             scratch.data());
    return out;
}

TEST(ChromaMoves, EveryFormGivesTheModelsFloats) {
    const std::vector<const ChromaMoveImplementation*> forms = Runnable();
    std::mt19937 rng(45);
    // Every pair of phases (each form has its own ways for a whole sample
    // across, down or both), for bytes and words, on a few random shapes.
    for (int trial = 0; trial < 64 * 2 * 3; ++trial) {
        const int fx = trial / 6 % 8, fy = trial / 48;
        const int bytes = trial % 2 ? 2 : 1;
        const int largest = bytes == 1 ? 255 : (trial / 2 % 2 ? 1023 : 65535);
        const int w = 4 * (1 + int(rng() % 9)), h = 1 + int(rng() % 20);
        const Region r =
            MakeRegion(w + 4, h + 3, bytes, int(rng() % 9), rng() % 4 == 0, largest, rng);
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(w) + "x" +
                     std::to_string(h) + ", phase " + std::to_string(fx) + "," +
                     std::to_string(fy) + ", bytes " + std::to_string(bytes));
        const std::vector<float> want = Model(r, bytes, w, h, fx, fy);
        for (const ChromaMoveImplementation* form : forms) {
            const std::vector<float> got =
                Moved(form->moves, r.Origin(), r.pitch, bytes, w, h, fx, fy);
            ASSERT_EQ(0, std::memcmp(got.data(), want.data(), want.size() * sizeof(float)))
                << form->name;
#ifdef __linux__
            GuardedRegion guard(r.bytes.size());
            uint8_t* copy = guard.Ending<uint8_t>(r.bytes.size());
            std::memcpy(copy, r.bytes.data(), r.bytes.size());
            const std::vector<float> atGuard =
                Moved(form->moves, copy + r.OriginOffset(), r.pitch, bytes, w, h, fx, fy);
            ASSERT_EQ(0, std::memcmp(atGuard.data(), want.data(), want.size() * sizeof(float)))
                << form->name << " against a guard page";
#endif
        }
    }
}

// The blend's sums in their stated order, as plain floats: squared
// differences group by group of four into two sets of lanes taken in turn,
// the sets added, the lanes added in double; weighted sums sample by sample.
double ModelSquaredDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float sets[2][4] = {};
    for (size_t g = 0; g * 4 < a.size(); ++g) {
        for (size_t j = 0; j < 4; ++j) {
            const float d = a[g * 4 + j] - b[g * 4 + j];
            const float square = d * d;
            sets[g % 2][j] = sets[g % 2][j] + square;
        }
    }
    double total = 0;
    for (int j = 0; j < 4; ++j) total += double(sets[0][j] + sets[1][j]);
    return total;
}

TEST(ChromaMoves, EveryFormSumsMovedBlocksAsTheModel) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> sample(-40.0f, 300.0f), weight(0.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        // The blend's blocks (12 x 12, 16 x 16, ...) and every other count
        // of groups of four, even and odd.
        const int count = 4 * (1 + int(rng() % 80));
        std::vector<float> a(static_cast<size_t>(count)), b(a.size()), sum(a.size());
        for (size_t k = 0; k < a.size(); ++k) {
            a[k] = sample(rng);
            b[k] = trial % 5 == 0 ? a[k] : sample(rng);
            sum[k] = sample(rng);
        }
        const float w = weight(rng);
        const double want = ModelSquaredDifference(a, b);
        std::vector<float> added = sum;
        for (size_t k = 0; k < added.size(); ++k) {
            const float product = w * a[k];
            added[k] = added[k] + product;
        }
        for (const ChromaMoveImplementation* form : Runnable()) {
            SCOPED_TRACE(std::string(form->name) + ", " + std::to_string(count) + " floats");
            EXPECT_EQ(form->moves.squaredDifference(a.data(), b.data(), count), want);
            // One block of count floats as one row, one part.
            std::vector<float> got = sum;
            const float weights[kMostBlockParts] = {w};
            form->moves.addWeighted(BlockParts{1, 1, count, 1}, got.data(), a.data(), 0, weights, 1,
                                    count, 1);
            ASSERT_EQ(0, std::memcmp(got.data(), added.data(), added.size() * sizeof(float)));
        }
    }
}

// A block weighed in parts, each part's sums as the stated order gives them:
// four lanes per part, row by row, then the lanes in double; and each sample
// weighed in by its own part's weight of each moved block, block by block
// (up to nine blocks and 72 floats a row: past what the vector forms keep
// at hand).
TEST(ChromaMoves, EveryFormSumsBlockPartsAsTheModel) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> sample(-40.0f, 300.0f), weight(0.0f, 1.0f);
    for (int trial = 0; trial < 300; ++trial) {
        const int across = 1 + int(rng() % 2), down = 1 + int(rng() % 2);
        const BlockParts parts{across * down, across, 4 * (1 + int(rng() % 9)),
                               1 + int(rng() % 12)};
        const int w = across * parts.width, h = down * parts.height;
        const int blocks = 1 + int(rng() % 9);
        const size_t area = size_t(w) * h, apart = area + rng() % 5;
        std::vector<float> moved(apart * blocks), own(area), sum(area);
        for (float& x : moved) x = sample(rng);
        for (size_t k = 0; k < area; ++k) {
            own[k] = trial % 7 == 0 ? moved[k] : sample(rng);
            sum[k] = sample(rng);
        }
        std::vector<float> weights(size_t(blocks) * kMostBlockParts);
        for (float& x : weights) x = trial % 5 == 0 ? 0.5f : weight(rng);
        double want[4] = {0.25, 0.5, 1.0, 2.0};  // added to what is there
        std::vector<float> added = sum;
        for (int q = 0; q < parts.count; ++q) {
            const int top = q / across * parts.height, left = q % across * parts.width;
            float lanes[4] = {};
            for (int r = top; r < top + parts.height; ++r) {
                for (int k = left; k < left + parts.width; ++k) {
                    const size_t at = size_t(r) * w + k;
                    const float d = moved[at] - own[at];
                    const float square = d * d;
                    lanes[k % 4] = lanes[k % 4] + square;
                    for (int b = 0; b < blocks; ++b) {
                        const float product =
                            weights[size_t(b) * kMostBlockParts + q] * moved[b * apart + at];
                        added[at] = added[at] + product;
                    }
                }
            }
            want[q] += (double(lanes[0]) + lanes[1]) + (double(lanes[2]) + lanes[3]);
        }
        for (const ChromaMoveImplementation* form : Runnable()) {
            SCOPED_TRACE(std::string(form->name) + ", " + std::to_string(across) + " x " +
                         std::to_string(down) + " parts of " + std::to_string(parts.width) + " x " +
                         std::to_string(parts.height) + ", " + std::to_string(blocks) + " blocks");
            double got[4] = {0.25, 0.5, 1.0, 2.0};
            form->moves.partDifferences(parts, moved.data(), own.data(), w, got);
            for (int q = 0; q < 4; ++q) EXPECT_EQ(got[q], want[q]) << "part " << q;
            std::vector<float> weighed = sum;
            form->moves.addWeighted(parts, weighed.data(), moved.data(), ptrdiff_t(apart),
                                    weights.data(), blocks, w, h);
            ASSERT_EQ(0, std::memcmp(weighed.data(), added.data(), area * sizeof(float)));
        }
    }
}

// A whole-sample phase is the samples themselves; half way up a step from 0
// to 64 is 32, and beside it the cubic's negative lobes overshoot by 4.
TEST(ChromaMoves, WholeAndHalfPhases) {
    std::mt19937 rng(2);
    const Region r = MakeRegion(12, 7, 1, 0, false, 255, rng);
    for (const ChromaMoveImplementation* form : Runnable()) {
        const std::vector<float> whole = Moved(form->moves, r.Origin(), r.pitch, 1, 8, 4, 0, 0);
        for (int y = 0; y < 4; ++y) {
            for (int k = 0; k < 8; ++k) {
                ASSERT_EQ(whole[size_t(y) * 8 + k], float(SampleAt(r, 1, k + 1, y + 1)))
                    << form->name;
            }
        }
        Region steps{std::vector<uint8_t>(12 * 7), 12, 7};
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 12; ++x) steps.bytes[size_t(y) * 12 + x] = x < 2 ? 0 : 64;
        }
        const std::vector<float> half = Moved(form->moves, steps.Origin(), 12, 1, 4, 4, 4, 0);
        EXPECT_EQ(half[0], 32.0f) << form->name;  // (-4 * 0 + 36 * 0 + 36 * 64 - 4 * 64) / 64
        EXPECT_EQ(half[1], 68.0f) << form->name;  // (36 + 36 - 4) * 64 / 64
        EXPECT_EQ(half[2], 64.0f) << form->name;
    }
}

TEST(ChromaMoves, TheNamedSetStopsTheChoice) {
    EXPECT_STREQ(ChooseChromaMoves(NamedFeatures("reference")).name, "portable");
    EXPECT_STREQ(ChooseChromaMoves(NamedFeatures("sse")).name, "portable");
    EXPECT_STREQ(ChooseChromaMoves(0).name, "portable");
    if (DetectFeatures() & kFeatureAvx2) {
        EXPECT_STREQ(ChooseChromaMoves(NamedFeatures("avx2")).name, "avx2");
    }
}

}  // namespace
}  // namespace skarvel
