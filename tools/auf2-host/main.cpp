// skarvel-auf2-host: loads one AviUtl2 filter module (.auf2) and runs RGBA
// pictures through its video callback, the way AviUtl2 would.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "skarvel_version.h"
#include "tools/cli/arguments.h"
#include "tools/standin/auf2_host.h"
#include "tools/standin/filter_times.h"
#include "tools/standin/raw_frames.h"

#ifdef SKARVEL_HAVE_PNG
#include "tools/standin/png_rgba.h"
#endif

using skarvel::auf2::PixelRgba;
using skarvel::standin::Auf2Host;

namespace {

// Loads one .auf2 filter module and runs RGBA pictures through its Process callback. ParseOptions
// checks the arguments and returns either an exit status or -1 to carry on. main then loads the
// module, prints its description and stops if --describe is given, applies the --item values, and
// starts the module. After that it either filters one PNG picture, or streams raw RGBA frames of
// the --size from input to output, timing every call. Faults exit with status 2 through Fail; if
// the filter returned false for any frame, the program exits with 1 after printing the run
// summary.
struct Options {
    std::string plugin;
    bool describe = false;
    std::string size;
    int width = 0, height = 0;
    std::vector<std::string> items;
    std::vector<std::string> files;
    int threads = 0;
    std::string cpu;
};

// Returns 2 so that callers can write return Fail(...) directly as their exit status.
int Fail(const std::string& message) {
    std::fprintf(stderr, "skarvel-auf2-host: %s\n", message.c_str());
    return 2;
}

// The match is case-sensitive and needs at least one character before ".png", so "A.PNG" and
// ".png" on its own are both treated as raw.
bool IsPng(const std::string& path) {
    return path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
}

#ifdef SKARVEL_HAVE_PNG
bool ReadPng(const std::string& path, std::vector<PixelRgba>* pixels, int* width, int* height,
             std::string* error) {
    return skarvel::standin::ReadPngRgba(path, pixels, width, height, error);
}
bool WritePng(const std::string& path, const std::vector<PixelRgba>& pixels, int width, int height,
              std::string* error) {
    return skarvel::standin::WritePngRgba(path, pixels, width, height, error);
}
#else
// Without PNG support these stubs fail at run time with an error naming the path, so PNG arguments
// are still accepted by the parser.
bool ReadPng(const std::string& path, std::vector<PixelRgba>*, int*, int*, std::string* error) {
    *error = path + ": this build reads raw RGBA only (PNG needs zlib)";
    return false;
}
bool WritePng(const std::string& path, const std::vector<PixelRgba>&, int, int,
              std::string* error) {
    *error = path + ": this build writes raw RGBA only (PNG needs zlib)";
    return false;
}
#endif

// Returns 0 or more when the program should exit with that status (help, version or an error), and
// -1 when main should go on.
int ParseOptions(int argc, char** argv, Options* o) {
    CLI::App app(
        "Loads one AviUtl2 filter module (.auf2) and runs pictures through it, the way\n"
        "AviUtl2 would. Pictures: a PNG file each (IN.png OUT.png), or raw RGBA, 4 bytes\n"
        "(r, g, b, a) per pixel, --size WxH, frames back to back.",
        "skarvel-auf2-host");
    app.set_version_flag("--version", std::string("skarvel-auf2-host " SKARVEL_VERSION));
    app.allow_windows_style_options(false);
    app.add_option("--plugin", o->plugin, "The .auf2 module to load")
        ->required()
        ->option_text("PATH");
    app.add_flag("--describe", o->describe, "Print the filter's table and setting items");
    app.add_option("--size", o->size, "Size of raw frames")->option_text("WxH");
    app.add_option("--item", o->items,
                   "Set item NAME (or index I) to V as it is, before every frame: a track's\n"
                   "real number, a check's 0 or 1, a select's value")
        ->option_text("NAME=V")
        ->allow_extra_args(false);
    app.add_option("--threads", o->threads,
                   "Run the filter on N threads (1: the host's thread alone)")
        ->transform(skarvel::cli::Number(1, 64))
        ->option_text("N");
    skarvel::cli::AddCpuOption(app, &o->cpu);
    app.add_option("files", o->files,
                   "IN and OUT: PNG files, or raw files (- for standard input and output)");
    const int done = skarvel::cli::Parse(app, argc, argv);
    // --describe reads no pictures, so it skips the checks on the file arguments.
    if (done >= 0 || o->describe) return done;
    if (o->files.size() != 2) return Fail("expected IN and OUT (--help tells more)");
    if (IsPng(o->files[0]) != IsPng(o->files[1]))
        return Fail("IN and OUT are both PNG or both raw");
    // A PNG file brings its own size. Raw frames need --size so that main knows how many bytes
    // make one frame.
    if (!IsPng(o->files[0]) && !skarvel::cli::ParseSize(o->size, &o->width, &o->height))
        return Fail("--size WxH is required for raw frames");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int done = ParseOptions(argc, argv, &o);
    if (done >= 0) return done;
    std::string error;
    std::unique_ptr<Auf2Host> host = Auf2Host::Load(o.plugin, &error);
    if (!host) return Fail(error);
    if (o.describe) {
        std::fputs(host->Describe().c_str(), stdout);
        return 0;
    }
    for (const std::string& assignment : o.items) {
        // The last '=' splits the text, so a name may contain '=' itself: "a=b=3" sets item "a=b"
        // to 3.
        const size_t equals = assignment.rfind('=');
        double value;
        const int index =
            equals == std::string::npos ? -1 : host->FindItem(assignment.substr(0, equals));
        // With no '=' the index stays -1, and substr(0, npos) quotes the whole argument in the
        // message.
        if (index < 0)
            return Fail("no item '" + assignment.substr(0, equals) + "' (--describe lists them)");
        // "nan" is allowed separately because ParseReal refuses any value that is not finite.
        if (!skarvel::cli::ParseReal(assignment.substr(equals + 1), -1e300, 1e300, &value) &&
            assignment.substr(equals + 1) != "nan")
            return Fail("bad --item '" + assignment + "' (expected NAME=V, V a number or nan)");
        if (assignment.substr(equals + 1) == "nan") value = std::nan("");
        if (!host->SetItem(index, value, &error))
            return Fail("--item " + assignment + ": " + error);
    }
    // The items are set before the module is started.
    if (!skarvel::standin::StartModule(*host, o.plugin, o.threads, o.cpu, &error))
        return Fail(error);

    std::vector<PixelRgba> pixels;
    long frames = 0, refused = 0;
    skarvel::standin::FilterTimes times;
    // A frame the filter refuses is still counted and written. The refusals only change the exit
    // status at the end.
    auto run = [&]() {
        if (!times.Time([&] { return host->Process(pixels.data(), o.width, o.height); })) ++refused;
        ++frames;
    };
    if (IsPng(o.files[0])) {
        if (!ReadPng(o.files[0], &pixels, &o.width, &o.height, &error)) return Fail(error);
        run();
        if (!WritePng(o.files[1], pixels, o.width, o.height, &error)) return Fail(error);
    } else {
        std::FILE* in = skarvel::standin::OpenInput(o.files[0], &error);
        if (in == nullptr) return Fail(error);
        skarvel::standin::SafeOutput out;
        if (!out.Open(o.files[1], &error)) return Fail(error);
        // The product is taken in size_t, so a large width times height does not overflow int.
        const size_t count = static_cast<size_t>(o.width) * o.height;
        pixels.resize(count);
        for (;;) {
            const size_t got = std::fread(pixels.data(), sizeof(PixelRgba), count, in);
            if (got == 0) break;
            // frames counts the frames already done, so numbering starts at 0. For 2x2 input of 20
            // bytes, the second read gets 1 pixel and the message says "frame 1".
            if (got != count) return Fail("frame " + std::to_string(frames) + ": partial frame");
            run();
            if (std::fwrite(pixels.data(), sizeof(PixelRgba), count, out.Stream()) != count)
                return Fail("cannot write output");
        }
        // Commit is called only after every frame has been written; each earlier return skips it.
        if (!out.Commit(&error)) return Fail(error);
    }
    skarvel::standin::PrintRunSummary("skarvel-auf2-host", frames, o.width, o.height,
                                      skarvel::standin::Utf16ToUtf8(host->Table().name), times);
    if (refused > 0) {
        std::fprintf(stderr, "skarvel-auf2-host: the filter returned false for %ld frame%s\n",
                     refused, refused == 1 ? "" : "s");
        return 1;
    }
    return 0;
}
