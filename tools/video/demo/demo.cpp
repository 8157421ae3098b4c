/*
 * Demonstrates the denoiser on a synthetic clip. Each drawn frame goes through a simulated camera
 * twice, once without noise and once with it, giving matching clean and noisy clips. The noisy
 * clip is denoised twice: directly with the modules' defaults, and through the tool's denoising
 * stages with automatic settings, collected into a list. The defaults denoiser is released before
 * the automatic one opens. Chroma PSNR of each clip against the clean one is printed. Four Y4M
 * files and a PNG with three side-by-side chroma panels of one frame are written.
 */
#include "tools/video/demo/demo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "tools/video/demo/gaussian.h"
#include "tools/video/io/png.h"
#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/pipeline.h"
#include "tools/video/pipeline/plane_filter.h"
#include "tools/video/pipeline/report.h"
#include "tools/video/pipeline/stage_order.h"
#include "tools/video/pipeline/stages/collect.h"

namespace skarvel::video {

namespace {

// At 4:2:0 the chroma planes are 320x240.
constexpr int kWidth = 640, kHeight = 480, kFrames = 10;
// Camera noise as the quality benchmark's middle level: variance kShot x +
// read^2 in linear raw (x from 0 to 1), read from shot as Brooks et al.
// relate them on average; about 4 8-bit steps of chroma RMS in the end.
constexpr double kShot = 0.0075;
// The seed goes to the noise generator and is printed with the results.
constexpr uint64_t kSeed = 20240607;
constexpr double kPi = 3.14159265358979323846;

// Rounds, then clamps: 255.6 gives 255, and -3 gives 0.
uint8_t Clamp8(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

// One frame of the clean clip: smooth gradients, flat patches with sharp
// borders, colour bars and a disc that moves from frame to frame.
void DrawFrame(const Format& f, int t, Frame* frame) {
    frame->parameters.clear();
    // The whole frame is zero-filled first, and its parameters are cleared.
    frame->data.assign(static_cast<size_t>(f.FrameBytes()), 0);
    const int cw = f.ChromaWidth(), ch = f.ChromaHeight();
    // The disc's centre moves 0.06 of the width per frame: from 0.2 at frame 0 to 0.74 at frame 9.
    const double discX = 0.2 + 0.06 * t, discY = 0.55, radius = 0.16;
    // Chroma at a point given in frame fractions; also says which shape it is in.
    auto chroma = [&](double x, double y, int* shape) {
        *shape = 0;
        // The background: gradients with a fine colour weave over them, as
        // fabric, foliage or brickwork have.
        const double px = x * f.width, py = y * f.height;
        // The weave has periods of 9, 11 and 17 pixels and reaches up to 10 steps. It is added to
        // U and subtracted from V.
        const double weave = 6 * std::sin(2 * kPi * px / 9.0) * std::sin(2 * kPi * py / 11.0) +
                             4 * std::sin(2 * kPi * (px + py) / 17.0);
        double u = 128 + 60 * (x - 0.5) + weave, v = 128 + 50 * std::sin(kPi * (y - 0.5)) - weave;
        // Later tests overwrite earlier ones, so the disc lies over the patches and the bars lie
        // over everything.
        if (x >= 0.06 && x < 0.36 && y >= 0.08 && y < 0.40) u = 96, v = 176, *shape = 1;
        if (x >= 0.60 && x < 0.94 && y >= 0.12 && y < 0.48) u = 178, v = 104, *shape = 2;
        // dx is scaled by 640/480 so that the disc is round in pixels, not in frame fractions.
        const double dx = (x - discX) * f.width / f.height, dy = y - discY;
        if (dx * dx + dy * dy < radius * radius) u = 70, v = 84, *shape = 3;
        if (y >= 0.82) {
            static const int kBars[8][2] = {{128, 128}, {44, 142},  {156, 44},  {72, 58},
                                            {184, 198}, {212, 114}, {100, 212}, {128, 128}};
            // Eight bars run across the bottom: x 0.9 falls in bar 7.
            const int bar = std::min(7, int(x * 8));
            u = kBars[bar][0], v = kBars[bar][1], *shape = 4 + bar;
        }
        return std::pair<double, double>(u, v);
    };
    uint8_t* luma = frame->Plane(f, 0);
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            int shape;
            chroma((x + 0.5) / f.width, (y + 0.5) / f.height, &shape);
            // The background luma runs from 60 at the top to 180 at the bottom. Shapes are flat at
            // 90 + 14 x shape: 132 for the disc, up to 244 for the last bar.
            luma[size_t(y) * f.width + x] =
                Clamp8(shape == 0 ? 60 + 120.0 * y / f.height : 90 + 14 * shape);
        }
    }
    uint8_t* planeU = frame->Plane(f, 1);
    uint8_t* planeV = frame->Plane(f, 2);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            int shape;
            // Chroma is sampled at each chroma sample's centre, so shape borders fall on the
            // chroma grid's own positions.
            const auto [u, v] = chroma((x + 0.5) / cw, (y + 0.5) / ch, &shape);
            planeU[size_t(y) * cw + x] = Clamp8(u);
            planeV[size_t(y) * cw + x] = Clamp8(v);
        }
    }
}

// These are the sRGB transfer curve and its inverse.
double SrgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double LinearToSrgb(double c) {
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// A drawn frame as a camera records it (after Brooks et al., "Unprocessing
// Images for Learned Raw Denoising"): linear light, an RGGB mosaic with one
// colour a pixel, noise there (none without a generator), a bilinear
// demosaic, the sRGB curve, BT.601 limited range, chroma averaged two by two.
// The noise so comes out as cameras leave it: spread over neighbours, weaker
// at the finest detail, stronger in bright parts.
void ThroughCamera(const Format& f, const Frame& drawn, Gaussian* noise, Frame* out) {
    const int w = f.width, h = f.height, cw = f.ChromaWidth();
    // Read noise follows from kShot: exp(2.18 ln 0.0075 + 1.20) is about 7.7e-5, so shot noise
    // dominates except near black.
    const double read = std::exp(2.18 * std::log(kShot) + 1.20);
    const uint8_t* luma = drawn.Plane(f, 0);
    const uint8_t* planeU = drawn.Plane(f, 1);
    const uint8_t* planeV = drawn.Plane(f, 2);
    std::vector<double> raw(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t c = size_t(y / 2) * cw + x / 2;
            // Limited range is undone: luma 16..235 maps to 0..1, and chroma 16..240 maps to about
            // -0.5..0.5.
            const double yy = (luma[size_t(y) * w + x] - 16) / 219.0;
            const double pb = (planeU[c] - 128) / 224.0, pr = (planeV[c] - 128) / 224.0;
            // The mosaic keeps red on even rows and even columns and blue on odd rows and odd
            // columns; green sits on the other two sites. Each site takes its colour through the
            // BT.601 inverse.
            const double colour =
                y % 2 == 0   ? (x % 2 == 0 ? yy + 1.402 * pr : yy - 0.344136 * pb - 0.714136 * pr)
                : x % 2 == 0 ? yy - 0.344136 * pb - 0.714136 * pr
                             : yy + 1.772 * pb;
            double v = SrgbToLinear(std::clamp(colour, 0.0, 1.0));
            // The deviation is sqrt(kShot v + read^2): at v 0.5 that is about 0.061 in linear
            // light. Brighter parts are therefore noisier.
            if (noise != nullptr) v += noise->Next() * std::sqrt(kShot * v + read * read);
            raw[size_t(y) * w + x] = std::clamp(v, 0.0, 1.0);
        }
    }
    // Beyond the edge the mosaic is mirrored, which keeps its colours in place.
    auto at = [&](int x, int y) {
        // Mirroring skips the edge sample: x -1 reads x 1, and x w reads w - 2. This keeps each
        // site's mosaic colour.
        x = x < 0 ? -x : x >= w ? 2 * w - 2 - x : x;
        y = y < 0 ? -y : y >= h ? 2 * h - 2 - y : y;
        return raw[size_t(y) * w + x];
    };
    *out = drawn;
    uint8_t* outLuma = out->Plane(f, 0);
    std::vector<double> u(size_t(w) * h), v(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double here = at(x, y);
            const double cross = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) / 4;
            const double corners =
                (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1)) / 4;
            const double across = (at(x - 1, y) + at(x + 1, y)) / 2;
            const double down = (at(x, y - 1) + at(x, y + 1)) / 2;
            double r, g, b;
            // Bilinear demosaic: a red site takes green from its four neighbours across and down
            // and blue from its four corners. Green sites take red and blue from the pair across
            // or the pair down, by row parity.
            if (y % 2 == 0 && x % 2 == 0) {
                r = here, g = cross, b = corners;
            } else if (y % 2 == 1 && x % 2 == 1) {
                r = corners, g = cross, b = here;
            } else if (y % 2 == 0) {
                r = across, g = here, b = down;
            } else {
                r = down, g = here, b = across;
            }
            r = LinearToSrgb(r), g = LinearToSrgb(g), b = LinearToSrgb(b);
            // BT.601 weights apply. U and V are kept at full resolution until the 2x2 average
            // below.
            const double yy = 0.299 * r + 0.587 * g + 0.114 * b;
            outLuma[size_t(y) * w + x] = Clamp8(16 + 219 * yy);
            u[size_t(y) * w + x] = 128 + 224 * (b - yy) / 1.772;
            v[size_t(y) * w + x] = 128 + 224 * (r - yy) / 1.402;
        }
    }
    uint8_t* outU = out->Plane(f, 1);
    uint8_t* outV = out->Plane(f, 2);
    for (int y = 0; y < f.ChromaHeight(); ++y) {
        for (int x = 0; x < cw; ++x) {
            // a is the top-left sample of the 2x2 block, and b is the one below it.
            const size_t a = size_t(2 * y) * w + 2 * x, b = a + w;
            outU[size_t(y) * cw + x] = Clamp8((u[a] + u[a + 1] + u[b] + u[b + 1]) / 4);
            outV[size_t(y) * cw + x] = Clamp8((v[a] + v[a + 1] + v[b] + v[b + 1]) / 4);
        }
    }
}

// Accumulates squared chroma differences over frames, so that Psnr is taken over the whole clip.
struct ErrorSum {
    double squares = 0;
    uint64_t count = 0;
    void Add(const Format& f, const Frame& a, const Frame& b) {
        for (int plane : {1, 2}) {
            const uint8_t* p = a.Plane(f, plane);
            const uint8_t* q = b.Plane(f, plane);
            // Only planes 1 and 2 are compared; luma is left out.
            for (size_t i = 0; i < f.PlaneBytes(plane); ++i) {
                const double d = double(p[i]) - double(q[i]);
                squares += d * d;
            }
            count += f.PlaneBytes(plane);
        }
    }
    double Psnr() const {
        const double mse = squares / double(count);
        // Identical chroma gives infinity. Otherwise the peak is 255.
        return mse == 0 ? INFINITY : 10.0 * std::log10(255.0 * 255.0 / mse);
    }
};

// The chroma of a frame as colour at a middle grey, two display pixels per sample.
void PaintChroma(const Format& f, const Frame& frame, int left, int pictureWidth,
                 std::vector<uint8_t>* rgb) {
    const int cw = f.ChromaWidth(), ch = f.ChromaHeight();
    const uint8_t* planeU = frame.Plane(f, 1);
    const uint8_t* planeV = frame.Plane(f, 2);
    for (int y = 0; y < 2 * ch; ++y) {
        for (int x = 0; x < 2 * cw; ++x) {
            // Each chroma sample fills 2x2 display pixels, so a 320x240 plane paints 640x480.
            const size_t s = size_t(y / 2) * cw + x / 2;
            const double u = planeU[s] - 128.0, v = planeV[s] - 128.0, grey = 128.0;
            uint8_t* px = &(*rgb)[(size_t(y) * pictureWidth + left + x) * 3];
            // Chroma is doubled around the grey so that faint noise shows.
            px[0] = Clamp8(grey + 1.402 * 2.0 * v);
            px[1] = Clamp8(grey - (0.344 * u + 0.714 * v) * 2.0);
            px[2] = Clamp8(grey + 1.772 * 2.0 * u);
        }
    }
}

bool MakeDirectory(const std::string& path, std::string* error) {
    std::error_code fault;
    // An existing directory counts as success; only a reported error fails.
    std::filesystem::create_directory(path, fault);
    if (!fault) return true;
    *error = "cannot make " + path + ": " + fault.message();
    return false;
}

class ClipFile {
public:
    bool Open(const std::string& path, const StreamHeader& header, std::string* error) {
        path_ = path;
        file_ = std::fopen(path.c_str(), "wb");
        // A fopen failure or a failed header both end in Fault, which reads errno for the message.
        if (file_ == nullptr || !Writer(file_).WriteHeader(header)) return Fault(error);
        return true;
    }
    bool Write(const Frame& frame, std::string* error) {
        // Succeeds when the frame is written; otherwise Fault fills *error and returns false.
        return Writer(file_).WriteFrame(frame) || Fault(error);
    }
    bool Close(std::string* error) {
        const bool ok = std::fclose(file_) == 0;
        // Clearing file_ stops the destructor from closing it a second time.
        file_ = nullptr;
        return ok || Fault(error);
    }
    ~ClipFile() {
        // On early returns the file is closed here, with no error reported.
        if (file_ != nullptr) std::fclose(file_);
    }

private:
    bool Fault(std::string* error) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    std::string path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

CLI::App* AddDemoCommand(CLI::App* app, DemoOptions* options) {
    CLI::App* command =
        app->add_subcommand("demo",
                            "Make a test clip with edges, gradients and flat areas, put\n"
                            "it through a camera's road with its noise (raw mosaic,\n"
                            "demosaic, 4:2:0), denoise it with the automatic settings and\n"
                            "with the filter's own defaults and report the chroma PSNR.\n"
                            "Writes clean.y4m, noisy.y4m, denoised-auto.y4m, denoised.y4m\n"
                            "and chroma.png (noisy, automatic, filter's defaults)");
    command->footer("");
    command->add_option("DIR", options->directory, "Where to write (default skarvel-demo)");
    command->add_option("--modules", options->moduleDirectory, "Directory of the filter modules")
        ->option_text("DIR");
    return command;
}

int RunDemo(const DemoOptions& options) {
    std::string error;
    auto fail = [&] {
        std::fprintf(stderr, "skarvel demo: %s\n", error.c_str());
        return 1;
    };
    StreamHeader header;
    // The demo's format comes from a header text parsed like any input stream's.
    if (!ParseStreamHeader("YUV4MPEG2 W" + std::to_string(kWidth) + " H" + std::to_string(kHeight) +
                               " F25:1 Ip A1:1 C420mpeg2",
                           &header, &error)) {
        return fail();
    }
    const Format& f = header.format;
    Settings settings;
    settings.moduleDirectory =
        options.moduleDirectory.empty() ? DefaultModuleDirectory() : options.moduleDirectory;
    Settings automatic = settings;
    automatic.autoSettings = true;
    automatic.readNoiseOverTime = true;  // as the tool's default
    // The two runs one after the other: both load the same modules, whose
    // state is one per process.
    auto denoiser = std::make_unique<Denoiser>();
    // The directory is made only after the defaults denoiser opens, so a module failure writes
    // nothing.
    if (!denoiser->Open(settings, f, &error) || !MakeDirectory(options.directory, &error)) {
        return fail();
    }

    const std::string dir = options.directory + "/";
    ClipFile clean, noisy, denoised, autoDenoised;
    if (!clean.Open(dir + "clean.y4m", header, &error) ||
        !noisy.Open(dir + "noisy.y4m", header, &error) ||
        !denoised.Open(dir + "denoised.y4m", header, &error) ||
        !autoDenoised.Open(dir + "denoised-auto.y4m", header, &error)) {
        return fail();
    }
    // The clip first, so that --auto can look at its first frames before
    // filtering them, as the tool does.
    Gaussian noise(kSeed);
    std::vector<Frame> cleanFrames(kFrames), noisyFrames(kFrames);
    for (int t = 0; t < kFrames; ++t) {
        Frame drawn;
        DrawFrame(f, t, &drawn);
        // Clean and noisy share one drawn frame and one camera road; they differ only in the
        // noise.
        ThroughCamera(f, drawn, nullptr, &cleanFrames[t]);
        ThroughCamera(f, drawn, &noise, &noisyFrames[t]);
    }
    std::vector<Frame> denoisedFrames = noisyFrames, autoFrames;
    // The defaults run filters copies in place, leaving noisyFrames as they were.
    for (Frame& frame : denoisedFrames) denoiser->Process(&frame);
    // Releasing this denoiser before autoDenoiser opens keeps the two from sharing the modules'
    // per-process state.
    denoiser.reset();
    Denoiser autoDenoiser;
    if (!autoDenoiser.Open(automatic, f, &error)) return fail();
    // Through the tool's stages, into a list.
    int leadIn = 0;
    std::vector<std::unique_ptr<Stage>> stages =
        DenoisingStages(&autoDenoiser, [&](int held) { leadIn = held; });
    stages.push_back(std::make_unique<CollectStage>(&autoFrames));
    Pipeline autoRun(std::move(stages));
    // Each noisy frame is passed as a copy, so noisyFrames stays intact for the PSNR below.
    for (Frame frame : noisyFrames) autoRun.Add(&frame);
    // Finish drains the pipeline before autoFrames is read.
    autoRun.Finish();

    ErrorSum noisyError, denoisedError, autoError;
    // Index 5 is shown; it is printed as frame 6.
    const int shown = kFrames / 2;
    const int panel = 2 * f.ChromaWidth() + 8;
    // Each panel is 640 wide plus an 8-pixel gap. Three panels come to 1936 by 480.
    const int pictureWidth = 3 * panel - 8, pictureHeight = 2 * f.ChromaHeight();
    // The fill of 255 leaves the gaps between panels white.
    std::vector<uint8_t> picture(size_t(pictureWidth) * pictureHeight * 3, 255);
    for (int t = 0; t < kFrames; ++t) {
        noisyError.Add(f, noisyFrames[t], cleanFrames[t]);
        denoisedError.Add(f, denoisedFrames[t], cleanFrames[t]);
        autoError.Add(f, autoFrames[t], cleanFrames[t]);
        if (!clean.Write(cleanFrames[t], &error) || !noisy.Write(noisyFrames[t], &error) ||
            !denoised.Write(denoisedFrames[t], &error) ||
            !autoDenoised.Write(autoFrames[t], &error)) {
            return fail();
        }
    }
    PaintChroma(f, noisyFrames[shown], 0, pictureWidth, &picture);
    PaintChroma(f, autoFrames[shown], panel, pictureWidth, &picture);
    PaintChroma(f, denoisedFrames[shown], 2 * panel, pictureWidth, &picture);
    // The clips are closed before the PNG is written; any failure stops the run with its message.
    if (!clean.Close(&error) || !noisy.Close(&error) || !denoised.Close(&error) ||
        !autoDenoised.Close(&error) ||
        !WritePng(dir + "chroma.png", pictureWidth, pictureHeight, picture, &error)) {
        return fail();
    }
    std::printf(
        "skarvel demo: %d frames of %dx%d 4:2:0 with camera noise (raw mosaic, demosaic, "
        "4:2:0; chroma RMS %.2f 8-bit steps, seed %llu), denoised with the automatic settings "
        "and with the filter's own defaults (--module-defaults)\n",
        kFrames, kWidth, kHeight, 255.0 / std::pow(10.0, noisyError.Psnr() / 20.0),
        static_cast<unsigned long long>(kSeed));
    std::printf(
        "chroma PSNR against the clean clip: noisy %.2f dB, automatic %.2f dB (%+.2f dB), "
        "--module-defaults %.2f dB (%+.2f dB)\n",
        noisyError.Psnr(), autoError.Psnr(), autoError.Psnr() - noisyError.Psnr(),
        denoisedError.Psnr(), denoisedError.Psnr() - noisyError.Psnr());
    // DescribeAuto summarises the automatic run's reports, given the frames it held at the start.
    std::printf("automatic: %s\n", DescribeAuto(autoDenoiser.AutoReports(), leadIn).c_str());
    std::printf(
        "wrote %sclean.y4m, noisy.y4m, denoised-auto.y4m, denoised.y4m (--module-defaults) and "
        "chroma.png (frame %d's chroma: noisy, automatic, --module-defaults)\n",
        dir.c_str(), shown + 1);
    return 0;
}

}  // namespace skarvel::video
