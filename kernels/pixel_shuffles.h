// Byte shuffles between eight consecutive 16-bit samples and one word of each
// of eight pixels (three words a pixel): the one construction behind every
// vector move between samples and pixels, the engine's field rows and column
// blocks and the video tool's plane moves.
#pragma once

#include <cstdint>

namespace skarvel {

// The eight pixels' 24 words go as three 8-word pieces starting at words 0, 8
// and `lastPiece` (16, or 14 where nothing after the eighth sample's word may
// be read). Sample k sits at word 3k + field, in the first piece that holds
// it. spread[p] puts the eight samples at their words of piece p (-1: zero
// elsewhere); pick[p] takes them from piece p to their places among the eight
// (-1 elsewhere), so that the three picks or'ed give all eight.
struct PixelShuffles {
    int8_t spread[3][16];
    int8_t pick[3][16];
};

constexpr PixelShuffles MakePixelShuffles(int field, int lastPiece = 16) {
    PixelShuffles s{};
    const int start[3] = {0, 8, lastPiece};
    for (int p = 0; p < 3; ++p) {
        for (int b = 0; b < 16; ++b) {
            s.spread[p][b] = -1;
            s.pick[p][b] = -1;
        }
    }
    for (int k = 0; k < 8; ++k) {
        const int word = 3 * k + field;
        int p = 0;
        while (word >= start[p] + 8) ++p;
        const int at = word - start[p];
        s.spread[p][2 * at] = static_cast<int8_t>(2 * k);
        s.spread[p][2 * at + 1] = static_cast<int8_t>(2 * k + 1);
        s.pick[p][2 * k] = static_cast<int8_t>(2 * at);
        s.pick[p][2 * k + 1] = static_cast<int8_t>(2 * at + 1);
    }
    return s;
}

}  // namespace skarvel
