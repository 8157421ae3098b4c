// Block matching: the portable sums and the choice between the forms.
#include "kernels/block_match.h"

#include <cstdlib>

namespace skarvel {

namespace portable {

uint32_t BlockSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch) {
    uint32_t sum = 0;
    for (int y = 0; y < kMatchBlock; ++y, a += aPitch, b += bPitch) {
        for (int x = 0; x < kMatchBlock; ++x) sum += uint32_t(std::abs(int(a[x]) - int(b[x])));
    }
    return sum;
}

uint32_t SubpelSad(const uint8_t* a, ptrdiff_t aPitch, const uint8_t* b, ptrdiff_t bPitch, int fx,
                   int fy) {
    const int w00 = (4 - fx) * (4 - fy), w01 = fx * (4 - fy), w10 = (4 - fx) * fy, w11 = fx * fy;
    uint32_t sum = 0;
    for (int y = 0; y < kMatchBlock; ++y, a += aPitch, b += bPitch) {
        const uint8_t* below = b + bPitch;
        for (int x = 0; x < kMatchBlock; ++x) {
            const int mixed =
                (w00 * b[x] + w01 * b[x + 1] + w10 * below[x] + w11 * below[x + 1] + 8) >> 4;
            sum += uint32_t(std::abs(int(a[x]) - mixed));
        }
    }
    return sum;
}

}  // namespace portable

const BlockMatchImplementation& ChooseBlockMatch(uint32_t features) {
    const BlockMatchImplementation* chosen = &kBlockMatchImplementations[0];
    for (const BlockMatchImplementation& i : kBlockMatchImplementations) {
        if ((i.features & ~features) == 0) chosen = &i;
    }
    return *chosen;
}

}  // namespace skarvel
