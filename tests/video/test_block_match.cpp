// Block matching: every form this processor runs gives the portable form's
// sums, whole and at every quarter-sample position, at pitches of either sign,
// on random and saturated blocks, reading nothing past the block it was given;
// the sums of patterns worked out by hand; and the name a user gives stops the
// choice as it stops the kernels'.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kernels/block_match.h"
#include "kernels/registry.h"
#include "tests/guarded_region.h"

namespace skarvel {
namespace {

// The forms this processor runs, the portable one first.
std::vector<const BlockMatchImplementation*> Runnable() {
    std::vector<const BlockMatchImplementation*> forms;
    for (const BlockMatchImplementation& form : kBlockMatchImplementations) {
        if ((form.features & ~DetectFeatures()) == 0) forms.push_back(&form);
    }
    return forms;
}

enum class Fill { kRandom, kZero, kFull, kExtremes, kChecker, kInverseChecker, kColumns, kEdge };

uint8_t SampleOf(Fill fill, int x, int y, std::mt19937& rng) {
    switch (fill) {
        case Fill::kRandom:
            return static_cast<uint8_t>(rng());
        case Fill::kZero:
            return 0;
        case Fill::kFull:
            return 255;
        case Fill::kExtremes:
            return rng() & 1 ? 255 : 0;
        case Fill::kChecker:
            return (x + y) & 1 ? 0 : 255;
        case Fill::kInverseChecker:
            return (x + y) & 1 ? 255 : 0;
        case Fill::kColumns:
            return x & 1;
        case Fill::kEdge:  // near either end, where a sum or a mix would overflow
            return static_cast<uint8_t>(rng() & 1 ? 255 - rng() % 3 : rng() % 3);
    }
    return 0;
}

// A block of `width` x `rows` samples, rows `pitch` bytes apart (upward where
// negative), in an allocation of exactly the bytes it spans: a read past its
// first or last sample is one AddressSanitizer reports. The bytes between
// rows are noise no sum may depend on.
struct Block {
    std::vector<uint8_t> bytes;
    ptrdiff_t pitch;
    int rows;

    size_t OriginOffset() const { return pitch > 0 ? 0 : size_t(rows - 1) * size_t(-pitch); }
    const uint8_t* Origin() const { return bytes.data() + OriginOffset(); }
};

Block MakeBlock(int width, int rows, ptrdiff_t pitch, Fill fill, std::mt19937& rng) {
    const size_t span = size_t(rows - 1) * size_t(pitch < 0 ? -pitch : pitch) + size_t(width);
    Block block{std::vector<uint8_t>(span), pitch, rows};
    for (uint8_t& byte : block.bytes) byte = static_cast<uint8_t>(rng());
    uint8_t* origin = block.bytes.data() + block.OriginOffset();
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) origin[y * pitch + x] = SampleOf(fill, x, y, rng);
    }
    return block;
}

struct Sums {
    uint32_t whole;
    uint32_t subpel[4][4];  // by fy, fx
    bool operator==(const Sums& o) const {
        return whole == o.whole && std::memcmp(subpel, o.subpel, sizeof subpel) == 0;
    }
};

Sums SumsOf(const BlockMatchSet& match, const uint8_t* a, ptrdiff_t aPitch, const uint8_t* whole,
            const uint8_t* subpel, ptrdiff_t bPitch) {
    Sums sums{match.sad(a, aPitch, whole, bPitch), {}};
    for (int fy = 0; fy < 4; ++fy) {
        for (int fx = 0; fx < 4; ++fx) {
            sums.subpel[fy][fx] = match.subpelSad(a, aPitch, subpel, bPitch, fx, fy);
        }
    }
    return sums;
}

std::string Describe(const Sums& s) {
    std::string text = "whole " + std::to_string(s.whole) + ", by fy then fx:";
    for (const auto& row : s.subpel) {
        for (uint32_t sum : row) text += " " + std::to_string(sum);
        text += " |";
    }
    return text;
}

// Random contents and pitches, the saturated patterns among them: the block
// against 16x16 samples of b for the whole sum and 17x17 for the mixes, each
// allocation ending where the read ends. On Linux the blocks are run once
// more ending at a guard page, so that an overread faults in any build.
TEST(BlockMatch, EveryFormGivesThePortableSums) {
    const std::vector<const BlockMatchImplementation*> forms = Runnable();
    if (forms.size() < 2) GTEST_SKIP() << "no form besides the portable one runs here";
    const Fill kFills[] = {Fill::kRandom,  Fill::kZero,           Fill::kFull,    Fill::kExtremes,
                           Fill::kChecker, Fill::kInverseChecker, Fill::kColumns, Fill::kEdge};
    std::mt19937 rng(27);
    auto pitch = [&rng]() {
        const ptrdiff_t size = 17 + ptrdiff_t(rng() % 112);
        return rng() % 4 == 0 ? -size : size;
    };
    for (int trial = 0; trial < 400; ++trial) {
        const Fill aFill = kFills[rng() % 8], bFill = kFills[rng() % 8];
        const ptrdiff_t aPitch = pitch(), bPitch = pitch();
        const Block a = MakeBlock(kMatchBlock, kMatchBlock, aPitch, aFill, rng);
        const Block sub = MakeBlock(kMatchBlock + 1, kMatchBlock + 1, bPitch, bFill, rng);
        // The whole block of b is the top left of the subpel one.
        Block whole = MakeBlock(kMatchBlock, kMatchBlock, bPitch, bFill, rng);
        for (int y = 0; y < kMatchBlock; ++y) {
            std::memcpy(whole.bytes.data() + whole.OriginOffset() + y * bPitch,
                        sub.Origin() + y * bPitch, kMatchBlock);
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ", fills " + std::to_string(int(aFill)) +
                     " and " + std::to_string(int(bFill)) + ", pitches " + std::to_string(aPitch) +
                     " and " + std::to_string(bPitch));
        const Sums want =
            SumsOf(forms[0]->match, a.Origin(), aPitch, whole.Origin(), sub.Origin(), bPitch);
        ASSERT_EQ(want.subpel[0][0], want.whole) << "a whole-sample mix is the sample itself";
        for (size_t f = 1; f < forms.size(); ++f) {
            const Sums got =
                SumsOf(forms[f]->match, a.Origin(), aPitch, whole.Origin(), sub.Origin(), bPitch);
            ASSERT_EQ(got, want) << forms[f]->name << ": " << Describe(got)
                                 << "\nportable: " << Describe(want);
#ifdef __linux__
            GuardedRegion aRegion(a.bytes.size()), wholeRegion(whole.bytes.size()),
                subRegion(sub.bytes.size());
            auto guarded = [](GuardedRegion& region, const Block& block) {
                uint8_t* copy = region.Ending<uint8_t>(block.bytes.size());
                std::memcpy(copy, block.bytes.data(), block.bytes.size());
                return copy + block.OriginOffset();
            };
            const Sums atGuard =
                SumsOf(forms[f]->match, guarded(aRegion, a), aPitch, guarded(wholeRegion, whole),
                       guarded(subRegion, sub), bPitch);
            ASSERT_EQ(atGuard, want) << forms[f]->name << " against guard pages";
#endif
        }
    }
}

// Sums worked out by hand, each (fx, fy) or the whole sum where fx is -1: a
// mix of samples all alike is that sample, so saturated blocks give the
// largest sum there is; a checkerboard mixes to the halves and quarters of
// its weights, and a half between 0 and 1 rounds up.
TEST(BlockMatch, SumsOfPatterns) {
    struct Case {
        const char* what;
        Fill a, b;
        int fx, fy;
        uint32_t sum;
    };
    const uint32_t kLargest = 16 * 16 * 255;
    const Case kCases[] = {
        {"0 against 255, whole", Fill::kZero, Fill::kFull, -1, 0, kLargest},
        {"255 against 0, whole", Fill::kFull, Fill::kZero, -1, 0, kLargest},
        {"checkerboard against its inverse", Fill::kChecker, Fill::kInverseChecker, -1, 0,
         kLargest},
        {"checkerboard against itself", Fill::kChecker, Fill::kChecker, -1, 0, 0},
        // (8 * 255 + 8) >> 4 = 128 everywhere
        {"checkerboard, half across", Fill::kZero, Fill::kChecker, 2, 0, 128 * 256},
        {"checkerboard, half down", Fill::kZero, Fill::kChecker, 0, 2, 128 * 256},
        // (4 * 510 + 8) >> 4 = 128
        {"checkerboard, half both ways", Fill::kZero, Fill::kChecker, 2, 2, 128 * 256},
        // (12 * 255 + 8) >> 4 = 191 and (4 * 255 + 8) >> 4 = 64, half each
        {"checkerboard, quarter across", Fill::kZero, Fill::kChecker, 1, 0, 128 * (191 + 64)},
        // (10 * 255 + 8) >> 4 = 159 and (6 * 255 + 8) >> 4 = 96, against 255
        {"checkerboard, quarter both ways", Fill::kFull, Fill::kChecker, 1, 1,
         128 * (255 - 159) + 128 * (255 - 96)},
        // columns 0, 1, 0, 1: (8 + 8) >> 4 = 1 everywhere
        {"half between 0 and 1", Fill::kZero, Fill::kColumns, 2, 0, 256},
        // (4 + 8) >> 4 = 0 and (12 + 8) >> 4 = 1, half each
        {"quarter between 0 and 1", Fill::kZero, Fill::kColumns, 1, 0, 128},
    };
    std::mt19937 rng(3);
    for (const Case& c : kCases) {
        for (const BlockMatchImplementation* form : Runnable()) {
            for (ptrdiff_t pitch : {ptrdiff_t(17), ptrdiff_t(-40)}) {
                const Block a = MakeBlock(kMatchBlock, kMatchBlock, pitch, c.a, rng);
                const int side = c.fx < 0 ? kMatchBlock : kMatchBlock + 1;
                const Block b = MakeBlock(side, side, pitch, c.b, rng);
                const uint32_t got =
                    c.fx < 0
                        ? form->match.sad(a.Origin(), pitch, b.Origin(), pitch)
                        : form->match.subpelSad(a.Origin(), pitch, b.Origin(), pitch, c.fx, c.fy);
                EXPECT_EQ(got, c.sum) << c.what << ", " << form->name << ", pitch " << pitch;
            }
        }
    }
    // Saturated blocks at every position between samples.
    for (const BlockMatchImplementation* form : Runnable()) {
        for (int fy = 0; fy < 4; ++fy) {
            for (int fx = 0; fx < 4; ++fx) {
                const Block zero = MakeBlock(kMatchBlock, kMatchBlock, 16, Fill::kZero, rng);
                const Block full =
                    MakeBlock(kMatchBlock + 1, kMatchBlock + 1, 17, Fill::kFull, rng);
                EXPECT_EQ(form->match.subpelSad(zero.Origin(), 16, full.Origin(), 17, fx, fy),
                          kLargest)
                    << form->name << " at " << fx << ", " << fy;
            }
        }
    }
}

// --cpu governs block matching as it does the kernels: the vector form only
// under a name whose set has eight lanes or more, on a processor with AVX2.
TEST(BlockMatch, TheNamedSetStopsTheChoice) {
    const bool avx2 =
        Runnable().size() > 1;  // this build has the AVX2 form, this processor runs it
    for (const KernelImplementation& named : kImplementations) {
        const BlockMatchImplementation& chosen = ChooseBlockMatch(NamedFeatures(named.name));
        EXPECT_EQ(chosen.features != 0, avx2 && named.lanes >= 8) << named.name;
    }
    EXPECT_EQ(ChooseBlockMatch(NamedFeatures(nullptr)).features != 0, avx2);
    EXPECT_STREQ(ChooseBlockMatch(0).name, "portable");
}

}  // namespace
}  // namespace skarvel
