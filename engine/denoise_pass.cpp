// One pass of the denoiser: gather each line into floats, decompose it with
// edge marking, shrink the detail bands, rebuild, average the shifted copies
// and write the samples back before the next line is gathered.
#include "engine/denoise_pass.h"

#include <algorithm>
#include <cstring>

#include "engine/engine_internal.h"

namespace skarvel {

namespace {

LineAccess LineOf(const PassDescription& pass, const FrameInfo* frame, int32_t index) {
    if (pass.horizontal) {
        return {frame->pixels + static_cast<ptrdiff_t>(index) * frame->pitch,
                pass.halveWidth ? 2 : 1, pass.halveWidth};
    }
    // Under half width the vertical pass visits the even columns only.
    return {frame->pixels + (pass.halveWidth ? 2 * static_cast<ptrdiff_t>(index) : index),
            frame->pitch, false};
}

// The line's samples, in order, as floats in shift line 0. A row of whole
// pixels is one field, which the sample kernels read straight; other lines
// are gathered into 16-bit samples first.
void GatherLine(const PassDescription& pass, const LineAccess& line, int32_t length,
                int16_t* samples) {
    int16_t YcPixel::*const chroma = pass.chroma;
    float* const s0 = pass.buffers.shiftLines[0];
    const YcPixel* pixel = line.first;
    const ptrdiff_t step = line.step;
    if (step == 1 && !line.pairs) {
        pass.samples.fieldToFloats(&(pixel->*chroma), length, s0);
        return;
    }
    if (line.pairs && pass.averagePairs) {
        for (int32_t j = 0; j < length; ++j, pixel += step) {
            // Arithmetic shift: the average rounds toward minus infinity.
            samples[j] = static_cast<int16_t>((int32_t{pixel[0].*chroma} + pixel[1].*chroma) >> 1);
        }
    } else {
        for (int32_t j = 0; j < length; ++j, pixel += step) samples[j] = pixel->*chroma;
    }
    pass.samples.toFloats(samples, length, s0);
}

// The rebuilt copies shifted back and averaged, as samples. The first
// positions of a shifted copy take their partners from the end of the padded
// line; the rest are straight runs for the sample kernels.
void AverageShiftedBack(const PassDescription& pass, int32_t length, int16_t* samples) {
    float* const* s = pass.buffers.shiftLines;
    const float* s0 = s[0];
    const int32_t wrap = pass.paddedLength - 1;
    if (pass.shiftMode == 1) {
        const float* s2 = s[2];
        const int32_t head = std::min(length, 2);
        for (int32_t k = 0; k < head; ++k) {
            samples[k] = SampleFromValue((double(s0[k]) + s2[(k - 2) & wrap]) * 0.5);
        }
        pass.samples.samples2(s0 + head, s2 + head - 2, length - head, samples + head);
    } else if (pass.shiftMode == 2) {
        const float *s1 = s[1], *s2 = s[2], *s3 = s[3];
        const int32_t head = std::min(length, 3);
        for (int32_t k = 0; k < head; ++k) {
            samples[k] = SampleFromValue(
                (double(s0[k]) + s1[(k - 1) & wrap] + s2[(k - 2) & wrap] + s3[(k - 3) & wrap]) *
                0.25);
        }
        pass.samples.samples4(s0 + head, s1 + head - 1, s2 + head - 2, s3 + head - 3, length - head,
                              samples + head);
    } else {
        pass.samples.samples1(s0, length, samples);
    }
}

void StoreLine(const PassDescription& pass, const LineAccess& line, int32_t length,
               const int16_t* samples) {
    int16_t YcPixel::*const chroma = pass.chroma;
    YcPixel* pixel = line.first;
    const ptrdiff_t step = line.step;
    if (step == 1 && !line.pairs) {
        pass.samples.samplesToField(samples, length, &(pixel->*chroma));
        return;
    }
    if (line.pairs) {
        for (int32_t k = 0; k < length; ++k, pixel += step) {
            pixel[0].*chroma = samples[k];
            pixel[1].*chroma = samples[k];
        }
        return;
    }
    for (int32_t k = 0; k < length; ++k, pixel += step) pixel->*chroma = samples[k];
}

// The buffers a mode transforms, in the order they are analysed and rebuilt.
// Level k of line l lives in at[k & 1][l]: the line itself holds the samples
// and the even levels, its partner the odd ones, so every analysis and
// synthesis writes a buffer other than the one it reads.
struct ModeLines {
    int32_t count;
    float* at[2][4];
    float* const* Level(int32_t k) const { return at[k & 1]; }
};

ModeLines LinesOfMode(const PassDescription& pass) {
    const LineBuffers& b = pass.buffers;
    ModeLines lines{};
    auto use = [&](int32_t shift) {
        lines.at[0][lines.count] = b.shiftLines[shift];
        lines.at[1][lines.count] = b.partnerLines[shift];
        ++lines.count;
    };
    use(0);
    if (pass.shiftMode == 1 || pass.shiftMode == 3) use(2);
    if (pass.shiftMode == 2) {
        use(1);
        use(2);
        use(3);
    }
    if (pass.shiftMode == 3) {
        // The odd-phase mode keeps both phases' coefficients in place.
        lines.at[1][0] = lines.at[0][0];
        lines.at[1][1] = lines.at[0][1];
    }
    return lines;
}

void MakeShiftedCopies(const PassDescription& pass) {
    float* const* s = pass.buffers.shiftLines;
    const int32_t padded = pass.paddedLength;
    auto rotate = [&](int32_t shift) {
        std::memcpy(s[shift], s[0] + shift, sizeof(float) * (padded - shift));
        std::memcpy(s[shift] + padded - shift, s[0], sizeof(float) * shift);
    };
    if (pass.shiftMode == 1) {
        rotate(2);
    } else if (pass.shiftMode == 2) {
        rotate(1);
        rotate(2);
        rotate(3);
    }
}

void Decompose(const PassDescription& pass, const ModeLines& lines, int32_t levels,
               int32_t smallFrame) {
    const AnalyzeD4Function analyze = pass.kernels.analyzeD4;
    const MarkEdgesFunction markEdges = pass.kernels.markEdges;
    for (int32_t k = 1; k <= levels; ++k) {
        const int32_t n = pass.paddedLength >> (k - 1);
        const float edge = EdgeThresholdOfLevel(pass, k, smallFrame);
        float* const* in = lines.Level(k - 1);
        float* const* out = lines.Level(k);
        for (int32_t l = 0; l < lines.count; ++l) {
            analyze(in[l], static_cast<uint32_t>(n), out[l]);
            markEdges(pass.buffers.edgeMask, n / 2, out[l], edge);
        }
    }
}

void Shrink(const PassDescription& pass, const ModeLines& lines, int32_t levels) {
    const int32_t padded = pass.paddedLength;
    const float* mask = pass.buffers.edgeMask;
    const float* t = pass.thresholds;
    for (int band = 0; band < kBandCount; ++band) {
        const int32_t start = BandBase(padded) << band, end = 2 * start;
        // The finest band only when its threshold is above zero; never past the line.
        if (band == kBandCount - 1 && !(t[band] > 0.0f)) break;
        if (end > padded) break;
        // The level whose detail the band is; coarser than the last level
        // decomposed, it lies inside the approximation, where its zero
        // threshold changes nothing.
        int32_t level = 1;
        while ((padded >> level) > start) ++level;
        float* const* v = lines.Level(std::min(level, levels));
        switch (lines.count) {
            case 1:
                pass.kernels.shrinkBand1(v[0], start, end, t[band], mask);
                break;
            case 2:  // two shifts, or the two phases of the odd-phase mode
                pass.kernels.shrinkBand2(v[0], v[1], start, end, t[band], mask);
                break;
            default:
                pass.kernels.shrinkBand4(v[0], v[1], v[2], v[3], start, end, t[band], mask);
                break;
        }
    }
}

// Brings the bands that live in the partners back into the lines, so that
// each line holds its whole transform, as the coefficient display reads it.
void GatherCoefficients(const PassDescription& pass, const ModeLines& lines, int32_t levels) {
    if (lines.at[1][0] == lines.at[0][0]) return;  // the odd-phase mode's stay in place
    const int32_t padded = pass.paddedLength;
    for (int32_t k = 1; k <= levels; k += 2) {
        const int32_t from = k == levels ? 0 : padded >> k;
        for (int32_t l = 0; l < lines.count; ++l) {
            std::memcpy(lines.at[0][l] + from, lines.at[1][l] + from,
                        sizeof(float) * ((padded >> (k - 1)) - from));
        }
    }
}

void Reconstruct(const PassDescription& pass, const ModeLines& lines, int32_t levels) {
    const SynthesizeD4Function synthesize = pass.kernels.synthesizeD4;
    for (int32_t l = 0; l < lines.count; ++l) {
        for (int32_t k = levels; k >= 1; --k) {
            const int32_t m = pass.paddedLength >> k;
            const float* x = lines.Level(k)[l];
            synthesize(x, x + m, m, lines.Level(k - 1)[l]);
        }
    }
}

// A padded line of 1.0, copied over the mask as one block: a fill loop is an
// x87 store per entry in the 32-bit builds, a block copy is the C library's
// widest.
struct OnesLine {
    float entries[kMaxLineLength];
};
constexpr OnesLine MakeOnes() {
    OnesLine line{};
    for (float& e : line.entries) e = 1.0f;
    return line;
}
constexpr OnesLine kOnes = MakeOnes();

void FillWithOnes(float* mask, int32_t count) {
    std::memcpy(mask, kOnes.entries, sizeof(float) * count);
}

// What stays fixed over the lines of a pass.
struct LineWork {
    const PassDescription& pass;
    ModeLines lines;
    int32_t levels;
    int32_t smallFrame;
    int32_t lineLength;
};

// From the gathered samples in shift line 0 to the shrunk coefficients.
void TransformLine(const LineWork& work) {
    const PassDescription& pass = work.pass;
    float* const s0 = pass.buffers.shiftLines[0];
    std::memset(s0 + work.lineLength, 0, sizeof(float) * (pass.paddedLength - work.lineLength));
    MakeShiftedCopies(pass);
    FillWithOnes(pass.buffers.edgeMask, pass.paddedLength);
    if (pass.shiftMode == 3) {
        DecomposeOddPhase(pass, work.levels, work.smallFrame);
    } else {
        Decompose(pass, work.lines, work.levels, work.smallFrame);
    }
    Shrink(pass, work.lines, work.levels);
}

// From the shrunk coefficients to the line's samples.
void RebuildLine(const LineWork& work, int16_t* samples) {
    if (work.pass.shiftMode == 3) {
        ReconstructOddPhase(work.pass, work.levels);
    } else {
        Reconstruct(work.pass, work.lines, work.levels);
    }
    AverageShiftedBack(work.pass, work.lineLength, samples);
}

// Copies columns first .. first + count - 1 of the pass (the even frame
// columns under half width) into the block, one column after another, or
// back from it into the frame.
void MoveColumns(const PassDescription& pass, FrameInfo* frame, int32_t first, int32_t count,
                 int16_t* block, bool intoBlock) {
    const ptrdiff_t step = pass.halveWidth ? 2 : 1;
    int16_t* const field = &(frame->pixels[first * step].*pass.chroma);
    const ptrdiff_t rowWords = 3 * static_cast<ptrdiff_t>(frame->pitch);
    const int32_t sampleWords = static_cast<int32_t>(3 * step);
    if (intoBlock) {
        pass.samples.fieldColumnsToBlock(field, rowWords, sampleWords, frame->height, count, block);
    } else {
        pass.samples.blockToFieldColumns(block, frame->height, count, field, rowWords, sampleWords);
    }
}

bool ColumnBlocksOf(const PassDescription& pass) {
    return !pass.horizontal && pass.displayValue == 0 && pass.buffers.columnBlock != nullptr;
}

}  // namespace

int32_t LevelsToDecompose(const float* thresholds, int32_t levelCount) {
    int32_t zeros = 0;
    while (zeros < levelCount - 1 && thresholds[zeros] == 0.0f) ++zeros;
    return levelCount - zeros;
}

int32_t LinesOfPass(const PassDescription& pass, const FrameInfo* frame) {
    return pass.horizontal ? frame->height : frame->width;
}

int32_t LineGrain(const PassDescription& pass) {
    return ColumnBlocksOf(pass) ? kColumnBlock : 1;
}

bool LinesIndependent(const PassDescription& pass) {
    // The vertical display under half width shows column i from column 2i:
    // line i overwrites what line i / 2 reads, so only their order gives the frame.
    return pass.horizontal || pass.displayValue == 0 || !pass.halveWidth;
}

void DenoisePass(const PassDescription& pass, FrameInfo* frame) {
    DenoiseLines(pass, frame, 0, LinesOfPass(pass, frame));
}

void DenoiseLines(const PassDescription& pass, FrameInfo* frame, int32_t first, int32_t end) {
    // Any other mode gathers and pads each line and then does nothing with
    // it, so the frame is left as it is.
    if (pass.shiftMode < 0 || pass.shiftMode > 3) return;

    const int32_t lineCount = LinesOfPass(pass, frame);
    const int32_t lineLength = pass.horizontal ? frame->width : frame->height;
    first = std::max(first, 0);
    end = std::min(end, lineCount);
    if (first >= end) return;
    const LineWork work{pass, LinesOfMode(pass),
                        LevelsToDecompose(pass.thresholds, pass.levelCount),
                        frame->width <= 512 && frame->height <= 512 ? 1 : 0, lineLength};

    int16_t* const block = pass.buffers.columnBlock;
    if (ColumnBlocksOf(pass)) {
        // Columns are independent lines: a block of them is read from the
        // frame row by row, denoised one by one and written back row by row.
        for (int32_t from = first; from < end; from += kColumnBlock) {
            const int32_t count = std::min(kColumnBlock, end - from);
            MoveColumns(pass, frame, from, count, block, true);
            for (int32_t c = 0; c < count; ++c) {
                int16_t* column = block + static_cast<ptrdiff_t>(c) * lineLength;
                pass.samples.toFloats(column, lineLength, pass.buffers.shiftLines[0]);
                TransformLine(work);
                RebuildLine(work, column);
            }
            MoveColumns(pass, frame, from, count, block, false);
        }
        return;
    }

    int16_t samples[kMaxLineLength];
    for (int32_t i = first; i < end; ++i) {
        const LineAccess line = LineOf(pass, frame, i);
        GatherLine(pass, line, lineLength, samples);
        TransformLine(work);
        if (pass.displayValue != 0) {
            GatherCoefficients(pass, work.lines, work.levels);
            ShowCoefficients(pass, frame, i);
            continue;
        }
        RebuildLine(work, samples);
        StoreLine(pass, line, lineLength, samples);
    }
}

}  // namespace skarvel
