/*
 * Derives each plane's size and position from a Format: chroma halves per layout, rounding up, and
 * a plane's offset is the sum of the byte sizes of the planes before it, so planes lie back to
 * back in Y, U, V, alpha order.
 */
#include "tools/video/io/frame.h"

namespace skarvel::video {

int Format::ChromaWidth() const {
    // Odd sizes round up: a width of 5 gives 3 chroma columns.
    return layout == ChromaLayout::k444 ? width : (width + 1) / 2;
}
int Format::ChromaHeight() const {
    return layout == ChromaLayout::k420 ? (height + 1) / 2 : height;
}
int Format::PlaneWidth(int plane) const {
    return plane == 1 || plane == 2 ? ChromaWidth() : width;
}
int Format::PlaneHeight(int plane) const {
    return plane == 1 || plane == 2 ? ChromaHeight() : height;
}
size_t Format::PlaneBytes(int plane) const {
    return size_t(PlaneWidth(plane)) * size_t(PlaneHeight(plane)) * size_t(BytesPerSample());
}
size_t Format::PlaneOffset(int plane) const {
    size_t offset = 0;
    for (int p = 0; p < plane; ++p) offset += PlaneBytes(p);
    return offset;
}
uint64_t Format::FrameBytes() const {
    uint64_t total = 0;
    for (int p = 0; p < PlaneCount(); ++p) {
        total += uint64_t(PlaneWidth(p)) * uint64_t(PlaneHeight(p)) * uint64_t(BytesPerSample());
    }
    return total;
}

}  // namespace skarvel::video
