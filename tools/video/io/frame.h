// The frames the video tool passes around, whatever their input format: a
// picture's format (size, chroma layout, depth, interlacing) and the planes of
// one frame back to back, Y, U, V (and alpha), with the accessors for their
// samples. Readers and writers of each file format fill and take these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skarvel::video {

enum class ChromaLayout { k420, k422, k444 };

// The stream header's I field. Interlaced frames hold two fields, every other
// row each (in 4:2:0 every other chroma row too), taken apart in time; mixed
// streams say so per frame.
enum class Interlacing { kProgressive, kTopFirst, kBottomFirst, kMixed, kUnknown };

// What a stream's pictures are: size, chroma layout, depth, planes.
struct Format {
    int width = 0;
    int height = 0;
    ChromaLayout layout = ChromaLayout::k420;
    int bits = 8;                                         // 8 to 16
    bool alpha = false;                                   // 444alpha: a fourth, full-size plane
    Interlacing interlacing = Interlacing::kProgressive;  // no I field: progressive

    int ChromaWidth() const;
    int ChromaHeight() const;
    int BytesPerSample() const { return bits > 8 ? 2 : 1; }
    int PlaneCount() const { return alpha ? 4 : 3; }
    int PlaneWidth(int plane) const;
    int PlaneHeight(int plane) const;
    size_t PlaneBytes(int plane) const;
    size_t PlaneOffset(int plane) const;  // within the frame data
    uint64_t FrameBytes() const;
};

struct Frame {
    std::string parameters;     // whatever followed "FRAME" on its line, kept verbatim
    std::vector<uint8_t> data;  // all planes, back to back
    bool interlaced = false;    // two fields taken apart in time, each a picture of its own
    // U and V as a stage computed them before rounding to the stream's
    // depth, as 16-bit samples (little-endian words), where that kept more
    // than the samples hold (averaging over time does): the filter starts
    // from these. Empty: the planes' samples are all there is.
    std::vector<uint8_t> fineChroma[2];

    uint8_t* Plane(const Format& format, int plane) {
        return data.data() + format.PlaneOffset(plane);
    }
    const uint8_t* Plane(const Format& format, int plane) const {
        return data.data() + format.PlaneOffset(plane);
    }
};

// Lets a frame's finer chroma go, its memory too: a frame held or reused
// would keep it for nothing.
inline void DropFineChroma(Frame* frame) {
    for (std::vector<uint8_t>& fine : frame->fineChroma) std::vector<uint8_t>().swap(fine);
}

// One sample of a plane (little-endian words above 8 bits).
inline uint32_t LoadSample(const uint8_t* plane, size_t index, int bytesPerSample) {
    if (bytesPerSample == 1) return plane[index];
    return uint32_t(plane[2 * index]) | uint32_t(plane[2 * index + 1]) << 8;
}
inline void StoreSample(uint8_t* plane, size_t index, int bytesPerSample, uint32_t value) {
    if (bytesPerSample == 1) {
        plane[index] = static_cast<uint8_t>(value);
    } else {
        plane[2 * index] = static_cast<uint8_t>(value);
        plane[2 * index + 1] = static_cast<uint8_t>(value >> 8);
    }
}

}  // namespace skarvel::video
