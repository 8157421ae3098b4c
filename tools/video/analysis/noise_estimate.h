// The noise of a chroma plane, estimated from the footage band by band: the
// one full account of how (the settings made from it: settings.h; the
// level followed over a clip: noise_tracker.h).
//
// The filter thresholds the detail of each decomposition level of each pass
// (rows, then columns) on its own, so the noise is measured the same way:
// sampled rows and columns are decomposed with the filter's Daubechies-4
// wavelet, and the two finest levels' deviations are read from their detail.
// Noise a camera leaves is not white: the demosaic spreads it over
// neighbouring pixels, 4:2:0 subsampling and encoders smooth it, so it is
// weaker at the finest level than at coarser ones, and not the same along
// rows and columns. For white noise every level reads the same deviation.
//
// Pictures have detail of their own, most of it at edges and in texture, and
// more of it the coarser the level. The detail is cut into stretches of 8
// coefficients; each stretch's figure is its fifth smallest magnitude, which
// a coefficient or two beside an edge hardly move. With the frame's luma
// plane, each stretch also takes the mean luma detail beside it at the same
// scale: chroma detail of the picture mostly comes with luma structure,
// noise does not. The calmest 40 % by the luma are read, and the level's
// deviation comes from the 80th percentile of their figures: an encoder
// flattens the noise of some calm areas and leaves it in others, and the
// thresholds must suit it where it is left (where it was flattened they take
// nothing the picture has). Where that percentile lies far above what the
// median reads (more than 1.6 times), the calm stretches are mostly clean
// with a few of colour detail, and the median's reading counts instead.
// Without a luma plane the chroma's own flattest stretches are read (the
// 30th percentile, stretches an encoder flattened left out while under a
// quarter). For Gaussian noise each percentile is a known multiple of the
// deviation. The coarser levels hold too much picture to be read so: they
// are taken to grow as the second grew from the first, by no more than noise
// from cameras, 4:2:0 and encoders does (1.1 and 1.05 times a level). The RMS
// is the levels' energy added up as the wavelet splits it (half the
// samples' energy at the finest level, a quarter at the next ...), along the
// rows and down the columns, averaged.
//
// Where an encoder flattened the noise, what it left reads too low: two
// marks of it in the calm stretches raise every figure. Its deblocking
// smooths the small steps across its 4-sample chroma blocks (the detail
// straddling a block edge reads lower than inside a block), and stretches
// the noise no longer reaches at all grow to a share of the calm ones. A
// level read under a step is not raised: an encoder flattens noise that weak
// altogether, and what reads so is a clean picture's own detail.
//
// It assumes noise Gaussian within a level, and calm luma over at least a
// few of the lines. Where the noise is weaker in some areas than others (a
// camera's in dark areas, an encoder's in flat ones) it reads the stronger.
// Colour detail as fine as the noise with no luma structure beside it reads
// as noise.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace skarvel::video {

constexpr int kNoiseLevels = 4;  // decomposition levels given; coarser ones take the last

// The noise of one plane, in 8-bit sample steps (a sample step times
// 2^(8-bits) at other depths).
struct BandNoise {
    double level = 0.0;  // deviation per sample: the noise's RMS
    // Deviation of the detail at each decomposition level, finest first,
    // along the rows (what the horizontal pass sees) and down the columns.
    std::array<double, kNoiseLevels> rows{};
    std::array<double, kNoiseLevels> columns{};
    // How much higher the figures above are than the detail read, for the
    // noise an encoder flattened (1: no marks of one).
    double raise = 1.0;
    // How much higher one picture read the level than the frames did over
    // time (1: as high, or no reading over time): the share of the picture's
    // own colour texture in what one picture reads.
    double texture = 1.0;

    // White noise of deviation sigma: the same at every level both ways.
    static BandNoise White(double sigma);
};

// One plane of samples: rowPitch samples from the start of one row to the
// next (the width, or twice it for one field of an interlaced frame).
struct PlaneView {
    const uint8_t* data;
    int width;
    int height;
    size_t rowPitch;
    int bytesPerSample;
    int bits;
};

// The noise of one plane; all zero for a plane without detail and one too
// small to measure (fewer than 18 samples both ways; a plane measurable one
// way only takes those figures for the other way too).
// With the frame's luma plane (the same field) the estimate reads the
// chroma where the luma is calm; without, where the chroma itself is.
BandNoise EstimateBandNoise(const PlaneView& plane, const PlaneView* luma = nullptr);
// Its RMS alone, for a plane whose rows follow each other.
double EstimateNoise(const uint8_t* plane, int width, int height, int bytesPerSample, int bits);
// Estimates of parts of one picture (the fields of a frame) pooled into one:
// each figure the root of the mean of the squares.
BandNoise PoolNoise(const std::vector<BandNoise>& parts);
// Every figure (the level, each band's deviation) times share.
BandNoise ScaleNoise(const BandNoise& noise, double share);
// The two chroma planes of one picture carry about the same noise (a
// camera's, an encoder's, a tape's within a third): a plane reading more
// than kPlanesApart times the other has colour texture in its reading, and
// is held to that (every figure alike). Planes reading nothing are left be.
constexpr double kPlanesApart = 1.5;
void HoldPlanesTogether(std::vector<BandNoise>* planes);

}  // namespace skarvel::video
