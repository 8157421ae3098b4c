// Fuzzes the video tool's whole pipeline: small Y4M streams of every format
// the tool takes (4:2:0, 4:2:2, 4:4:4 and 444alpha, 8 to 16 bits, odd sizes,
// progressive, interlaced and mixed, 1 to 40 frames, sometimes cut short)
// with the options a user may give (mode, edge levels, band strengths,
// strength, vertical, display, halving, channels, raw tracks, automatic
// settings estimated or given, the filter's own, threads), read and run
// through the stages as the tool runs them: the noise estimate and the
// lead-in, the filter modules field by field, the writer. Whatever the
// stream and the options:
//   - no stage fails, and a cut stream is reported as the input's fault
//     after exactly its whole frames;
//   - what is written reads back as the same stream: header, frame count,
//     frame parameters and interlace flags;
//   - luma and alpha, and a chroma plane not chosen, are written as read
//     (but under the coefficient display, which paints the picture);
//   - one thread a module gives the same bytes as several.
// The input's first bytes choose the stream and the options (see Choice);
// the rest seeds the pictures.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/parameters.h"
#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/pipeline.h"
#include "tools/video/pipeline/plane_filter.h"
#include "tools/video/pipeline/stage_order.h"
#include "tools/video/pipeline/stages/writer.h"

namespace {

namespace video = skarvel::video;

using skarvel::fuzz::Fail;
using Bytes = skarvel::fuzz::FuzzInput;

uint64_t SplitMix(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The stream: its header line, its frames' bytes, and where it is cut.
struct Stream {
    std::string bytes;
    int64_t wholeFrames = 0;  // before the cut
    bool cut = false;         // the cut falls inside a frame
};

const int kBits[] = {8, 9, 10, 12, 14, 16};
const char* const kLayouts[] = {"420", "422", "444"};

// Pictures the estimate and the filter have something to do with: a ramp
// with edges, noise of a chosen amplitude, now and then any word at all.
uint32_t Sample(uint64_t& rng, int x, int y, int frame, int plane, int bits, uint8_t amplitude,
                bool wild) {
    const uint32_t top = (uint32_t(1) << bits) - 1;
    const uint64_t r = SplitMix(rng);
    if (wild && (r & 63) == 0) return uint32_t(r >> 8) & (bits > 8 ? 0xFFFF : 0xFF);
    const int64_t base = ((x * 7 + y * 5 + frame * 3 + plane * 50) % 200) * int64_t(top) / 255 +
                         ((x / 8 + y / 8) % 2 ? int64_t(top) / 6 : 0);
    const int64_t noise =
        amplitude == 0 ? 0 : int64_t((r >> 16) % (2 * uint64_t(amplitude) + 1)) - amplitude;
    const int64_t v = base + noise * (int64_t(1) << (bits - 8));
    return uint32_t(v < 0 ? 0 : v > int64_t(top) ? top : v);
}

Stream MakeStream(Bytes& in) {
    const uint8_t kind = in.Byte();
    const bool alpha = kind % 4 == 3;
    const char* layout = kLayouts[alpha ? 2 : kind % 4];
    const int bits = alpha ? 8 : kBits[in.Byte() % 6];
    const int width = 1 + in.Byte() % 72, height = 1 + in.Byte() % 56;
    const uint8_t interlace = in.Byte() % 5;  // p t b m, or no I field
    const int frames = 1 + in.Byte() % 40;
    const uint8_t cut = in.Byte(), cutAt = in.Byte();
    const uint8_t amplitude = in.Byte() % 40;
    const bool wild = (in.Byte() & 7) == 0;
    uint64_t rng = uint64_t(uint32_t(in.I32())) << 32 | uint32_t(in.I32());

    std::string colour = std::string(layout) + (alpha ? "alpha" : "");
    if (bits > 8) colour += "p" + std::to_string(bits);
    std::string header =
        "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F25:1 A1:1";
    if (interlace < 4) header += std::string(" I") + "ptbm"[interlace];
    // 8-bit 4:2:0 without a C field is 420jpeg.
    if (!(colour == "420" && (kind & 0x80))) header += " C" + colour;
    Stream stream;
    stream.bytes = header + "\n";

    video::StreamHeader parsed;
    std::string error;
    if (!video::ParseStreamHeader(header, &parsed, &error))
        Fail("own header refused:", error.c_str());
    const video::Format& format = parsed.format;
    const int word = format.BytesPerSample();
    std::vector<size_t> ends;
    for (int n = 0; n < frames; ++n) {
        std::string line = "FRAME";
        if (interlace == 3) {
            // Mixed: each frame says how it was taken; unknown chroma sampling only beyond 4:2:0.
            const uint64_t r = SplitMix(rng);
            line += std::string(" I") + "tTbB123"[r % 7] + "pi"[(r >> 8) % 2] +
                    "pi?"[(r >> 16) % (format.layout == video::ChromaLayout::k420 ? 2 : 3)];
        }
        stream.bytes += line + "\n";
        for (int plane = 0; plane < format.PlaneCount(); ++plane) {
            const int w = format.PlaneWidth(plane), h = format.PlaneHeight(plane);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const uint32_t v = Sample(rng, x, y, n, plane, bits, amplitude, wild);
                    stream.bytes += char(v & 0xFF);
                    if (word == 2) stream.bytes += char(v >> 8);
                }
            }
        }
        ends.push_back(stream.bytes.size());
    }
    stream.wholeFrames = frames;
    if (cut < 0x40) {
        // Anywhere after the header: inside a frame line, inside the planes,
        // or just between two frames.
        const size_t first = header.size() + 1;
        const size_t at = first + (stream.bytes.size() - first) * cutAt / 256;
        stream.bytes.resize(at);
        stream.wholeFrames = 0;
        while (stream.wholeFrames < frames && ends[stream.wholeFrames] <= at) ++stream.wholeFrames;
        stream.cut = at != header.size() + 1 &&
                     (stream.wholeFrames == 0 || ends[stream.wholeFrames - 1] != at);
    }
    return stream;
}

// The options, as the command line would make them (main.cpp's MakeSettings).
struct Options {
    video::Settings settings;
    bool display = false;
};

Options MakeOptions(Bytes& in) {
    Options o;
    video::Settings& s = o.settings;
    s.moduleDirectory = video::ExecutableDirectory();
    bool explicitSettings = false;
    const uint8_t mode = in.Byte();
    if (mode % 5 < 4) s.tracks.push_back({skarvel::kTrackMode, mode % 5});
    // The six-valued ones: one value for all or six.
    const struct {
        int first, high;
    } sixes[] = {{skarvel::kTrackEdge0, 150}, {skarvel::kTrackBand0, 100}};
    for (const auto& six : sixes) {
        const uint8_t b = in.Byte();
        if (b < 0x80) continue;
        for (int k = 0; k < 6; ++k) {
            const int v = (b & 1) ? b % (six.high + 1) : in.Byte() % (six.high + 1);
            s.tracks.push_back({six.first + k, v});
        }
        explicitSettings = true;
    }
    for (int track : {skarvel::kTrackStrength, skarvel::kTrackVertical}) {
        const uint8_t b = in.Byte();
        if (b < 0x80) continue;
        s.tracks.push_back({track, (b * 3) % 201});
        explicitSettings = true;
    }
    const uint8_t display = in.Byte();
    if (display >= 0xF0) {
        s.tracks.push_back({skarvel::kTrackDisplay, 1 + display % 4});
        explicitSettings = true;
    }
    const uint8_t checks = in.Byte();
    if (checks & 1) s.checks.push_back({skarvel::kCheckHalve, 1});
    if (checks & 2) s.checks.push_back({skarvel::kCheckAveragePairs, 1});
    s.cb = (checks >> 2) % 4 != 3;
    s.cr = (checks >> 2) % 4 != 2;
    const int source = (checks >> 4) % 4;  // 0 as given, 1 --auto, 2 --noise, 3 --module-defaults
    s.threads = 1 + (checks >> 6);
    const uint8_t noise = in.Byte();
    // Raw tracks, as --track sets them: any value at all.
    const uint8_t raw = in.Byte();
    if (raw >= 0xE0) {
        s.tracks.push_back({raw % skarvel::kTrackCount, in.I32()});
        explicitSettings = true;
    }
    s.givenNoise = source == 2 ? noise / 2.0 : -1.0;
    s.autoSettings = source == 1 || source == 2 || (source == 0 && !explicitSettings);
    // Averaging over time, 0 to 3 frames each side; without it, the noise
    // read over time or not (the default, or --temporal 0).
    const uint8_t time = in.Byte();
    s.temporal = time % 4;
    s.readNoiseOverTime = (time & 4) != 0;
    // The display, as the module takes it: the last display track set.
    for (auto [index, value] : s.tracks) {
        if (index == skarvel::kTrackDisplay) o.display = value != 0;
    }
    return o;
}

struct Outcome {
    std::string written;
    int64_t framesOut = 0;
    std::string error, inputError;
};

// The stream through the stages as the tool runs it, written to memory.
Outcome RunStages(const Stream& stream, const video::Settings& settings) {
    Outcome outcome;
    video::MemorySource source(stream.bytes.data(), stream.bytes.size());
    video::Reader reader(&source);
    video::StreamHeader header;
    std::string error;
    if (!reader.ReadHeader(&header, &error)) Fail("own stream refused:", error.c_str());
    video::Denoiser denoiser;
    if (!denoiser.Open(settings, header.format, &error)) Fail("modules refused:", error.c_str());
    char* buffer = nullptr;
    size_t length = 0;
    std::FILE* file = open_memstream(&buffer, &length);
    CHECK(file != nullptr);
    {
        auto writer = std::make_unique<video::WriterStage>(file, "memory");
        CHECK(writer->WriteHeader(header, &error));
        int settled = 0;
        std::vector<std::unique_ptr<video::Stage>> stages =
            video::DenoisingStages(&denoiser, [&](int) { ++settled; });
        stages.push_back(std::move(writer));
        video::Pipeline pipeline(std::move(stages));
        pipeline.Run(&reader);
        outcome.framesOut = pipeline.FramesOut();
        outcome.error = pipeline.Error();
        outcome.inputError = pipeline.InputError();
        CHECK(settled <= 1);
    }
    outcome.written.assign(buffer, length);
    std::free(buffer);
    return outcome;
}

struct Read {
    video::StreamHeader header;
    std::vector<video::Frame> frames;
};

Read ReadAll(const std::string& bytes, size_t limit) {
    Read read;
    video::MemorySource source(bytes.data(), bytes.size());
    video::Reader reader(&source);
    std::string error;
    CHECK(reader.ReadHeader(&read.header, &error));
    video::Frame frame;
    while (read.frames.size() < limit &&
           reader.ReadFrame(&frame, &error) == video::Reader::Status::kFrame) {
        read.frames.push_back(std::move(frame));
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The modules stay loaded from here on: the instrumented code the fuzzer
    // counts must not be unloaded between runs. Each run starts them anew.
    for (video::Channel channel : {video::Channel::kCb, video::Channel::kCr}) {
        const std::string path = video::ModulePath(video::ExecutableDirectory(), channel);
        if (dlopen(path.c_str(), RTLD_NOW) == nullptr) Fail("cannot load", dlerror());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const Stream stream = MakeStream(in);
    Options options = MakeOptions(in);
    const bool alsoOneThread = (in.Byte() & 3) == 0 && options.settings.threads > 1;

    const Outcome outcome = RunStages(stream, options.settings);
    if (!outcome.error.empty()) Fail("a stage failed:", outcome.error.c_str());
    CHECK(outcome.framesOut == stream.wholeFrames);
    CHECK(outcome.inputError.empty() == !stream.cut);

    const Read given = ReadAll(stream.bytes, size_t(stream.wholeFrames));
    const Read written = ReadAll(outcome.written, SIZE_MAX);
    CHECK(written.header.fields == given.header.fields);
    CHECK(written.frames.size() == given.frames.size());
    const video::Format& format = given.header.format;
    for (size_t n = 0; n < given.frames.size(); ++n) {
        const video::Frame& a = given.frames[n];
        const video::Frame& b = written.frames[n];
        CHECK(a.parameters == b.parameters && a.interlaced == b.interlaced);
        CHECK(a.data.size() == b.data.size());
        if (options.display) continue;
        for (int plane = 0; plane < format.PlaneCount(); ++plane) {
            const bool filtered =
                (plane == 1 && options.settings.cb) || (plane == 2 && options.settings.cr);
            if (filtered) continue;
            CHECK(std::memcmp(a.Plane(format, plane), b.Plane(format, plane),
                              format.PlaneBytes(plane)) == 0);
        }
    }
    if (alsoOneThread) {
        options.settings.threads = 1;
        const Outcome again = RunStages(stream, options.settings);
        CHECK(again.written == outcome.written);
    }
    return 0;
}
