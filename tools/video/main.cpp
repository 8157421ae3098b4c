// skarvel: denoises the chroma of YUV4MPEG2 video with the two filter modules.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "skarvel_version.h"
#include "tools/cli/arguments.h"
#include "tools/video/analysis/settings.h"
#include "tools/video/demo/demo.h"
#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/async_writer.h"
#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/lead_in.h"
#include "tools/video/pipeline/report.h"

namespace cli = skarvel::cli;
namespace video = skarvel::video;

namespace {

using Clock = std::chrono::steady_clock;

int Fail(const std::string& message) {
    std::fprintf(stderr, "skarvel: %s\n", message.c_str());
    return 1;
}

// "V" or six comma-separated values, each from 0 to high.
bool ParseSix(const std::string& text, int high, std::vector<int>* values, std::string* error) {
    values->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma - start);
        long long v;
        if (!cli::ParseWhole(part, 0, high, &v)) {
            *error = "'" + part + "' is not a whole number from 0 to " + std::to_string(high);
            return false;
        }
        values->push_back(int(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values->size() == 1) values->assign(6, values->front());
    if (values->size() != 6) {
        *error = "give one value for all six or six values, not " + std::to_string(values->size());
        return false;
    }
    return true;
}

// Progress on a terminal: frames, speed, and with a known input size the share
// done and the time left.
class Progress {
public:
    Progress(bool enabled, uint64_t totalBytes) : enabled_(enabled), total_(totalBytes) {}

    void Update(int64_t frames, uint64_t bytesRead) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[160];
        int n = std::snprintf(line, sizeof line, "\rskarvel: %lld frames, %.1f fps",
                              static_cast<long long>(frames), seconds > 0 ? frames / seconds : 0.0);
        if (total_ > 0 && bytesRead > 0) {
            const double share = std::min(1.0, double(bytesRead) / double(total_));
            const long left = static_cast<long>(seconds * (1.0 - share) / share + 0.5);
            n += std::snprintf(line + n, sizeof line - n, ", %.0f%%, %ld:%02ld left", share * 100.0,
                               left / 60, left % 60);
        }
        std::fprintf(stderr, "%s   ", line);
        shown_ = true;
    }
    void Clear() {
        if (shown_) std::fprintf(stderr, "\r%60s\r", "");
        shown_ = false;
    }

private:
    bool enabled_;
    uint64_t total_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = Clock::now();
    bool shown_ = false;
};

struct Paths {
    std::string in, out;
};

// The input and output streams and their names for messages; nullptr with
// *error set when either cannot be opened. The output is opened only once
// the modules have started.
struct Streams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::string inName = "standard input", outName = "standard output";
    uint64_t inBytes = 0;  // the input's size, when it is a file

    bool OpenInput(const Paths& paths, std::string* error) {
        std::error_code ignored;
        if (paths.in != "-" && paths.out != "-" &&
            std::filesystem::equivalent(paths.in, paths.out, ignored)) {
            *error = paths.in + " is both input and output";
            return false;
        }
        if (paths.in != "-") {
            inName = paths.in;
            in = std::fopen(paths.in.c_str(), "rb");
            if (in == nullptr) return Fault("cannot open " + paths.in, error);
        }
        struct stat st;
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) inBytes = uint64_t(st.st_size);
        return true;
    }
    bool OpenOutput(const Paths& paths, std::string* error) {
        if (paths.out == "-") return true;
        outName = paths.out;
        out = std::fopen(paths.out.c_str(), "wb");
        return out != nullptr || Fault("cannot write " + paths.out, error);
    }
    // Flushes and closes the output; false with *error set on a fault.
    bool CloseOutput(video::Writer* writer, std::string* error) {
        if (!writer->Flush() || (out != stdout && std::fclose(out) != 0)) return WriteFault(error);
        return true;
    }
    bool WriteFault(std::string* error) const { return Fault("cannot write " + outName, error); }
    static bool Fault(const std::string& what, std::string* error) {
        *error = what + ": " + std::strerror(errno);
        return false;
    }
};

void Say(const std::string& text) {
    std::fprintf(stderr, "skarvel: %s\n", text.c_str());
}

int Run(const Paths& paths, const video::Settings& settings, bool quiet, bool verbose) {
    Streams streams;
    std::string error;
    if (!streams.OpenInput(paths, &error)) return Fail(error);
    video::FileSource source(streams.in);
    video::Reader reader(&source);
    video::StreamHeader header;
    video::Denoiser denoiser;
    if (!reader.ReadHeader(&header, &error) || !denoiser.Open(settings, header.format, &error)) {
        return Fail(streams.inName + ": " + error);
    }
    if (!streams.OpenOutput(paths, &error)) return Fail(error);
    video::Writer writer(streams.out);
    if (!writer.WriteHeader(header)) return Fail("cannot write " + streams.outName);

    const bool showProgress = !quiet && isatty(fileno(stderr));
    Progress progress(showProgress, streams.inBytes);
    const Clock::time_point start = Clock::now();
    int64_t frames = 0;
    video::AsyncWriter frameWriter(&writer);
    // The settings in force show before the progress they hold for.
    video::LeadIn leadIn(
        &denoiser,
        [&](video::Frame* f) {
            if (!frameWriter.Submit(f)) return false;
            progress.Update(++frames, reader.BytesRead());
            return true;
        },
        [&](int held) {
            if (showProgress && denoiser.AutoSettingsMade()) {
                Say(video::DescribeAuto(denoiser.AutoReports(), held));
            }
        });
    video::Frame frame;
    video::Reader::Status status = video::Reader::Status::kEnd;
    bool flowing = true;
    while (flowing &&
           (status = reader.ReadFrame(&frame, &error)) == video::Reader::Status::kFrame) {
        flowing = leadIn.Add(&frame);
    }
    // The whole frames before a fault in the input still go out.
    flowing = flowing && leadIn.Finish() && frameWriter.Finish();
    progress.Clear();
    std::string writeError;
    if (!(flowing ? streams.CloseOutput(&writer, &writeError) : streams.WriteFault(&writeError))) {
        return Fail(writeError);
    }
    if (status == video::Reader::Status::kError) {
        return Fail(streams.inName + ": " + error + "; the " + std::to_string(frames) +
                    " whole frame" + (frames == 1 ? "" : "s") + " before it went to " +
                    streams.outName);
    }
    if (quiet) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Say(video::DescribeRun(header.format, denoiser, frames, seconds));
    if (denoiser.AutoSettingsMade()) {
        Say(video::DescribeAuto(denoiser.AutoReports(), -1));
        const std::string guard = video::DescribeGuard(denoiser.AutoReports(), verbose);
        if (!guard.empty()) Say(guard);
        if (verbose) Say(video::DescribeBands(denoiser.AutoReports()));
    }
    return 0;
}

// What the hidden settings-for command is asked: a noise level (and its
// deviations by decomposition level, finest first, along the rows and down
// the columns; white noise when not given), the lines' lengths, the mode, and
// a table of settings to use instead of the built-in one.
struct SettingsQuery {
    double level = 0.0;
    std::vector<double> rows, columns;
    int width = 0, height = 0, mode = 2;
    std::string table;
};

// The settings the automatic mode makes for a level, as one line of JSON on
// standard output: the quality benchmark asks the tool for them rather than
// keeping the rules a second time.
int PrintSettings(const SettingsQuery& query) {
    video::SettingsTable table = video::BuiltInSettingsTable();
    if (!query.table.empty()) {
        std::FILE* file = std::fopen(query.table.c_str(), "rb");
        if (file == nullptr)
            return Fail("cannot open " + query.table + ": " + std::strerror(errno));
        std::string text;
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
        const bool readFault = std::ferror(file) != 0;
        std::fclose(file);
        if (readFault) return Fail("cannot read " + query.table);
        std::string error;
        if (!video::ParseSettingsTable(text, &table, &error))
            return Fail(query.table + ": " + error);
    }
    if (query.rows.empty() != query.columns.empty()) {
        std::fprintf(stderr, "skarvel: settings-for: give --rows and --columns together\n");
        return 2;
    }
    video::BandNoise noise = video::BandNoise::White(query.level);
    if (!query.rows.empty()) {
        std::copy(query.rows.begin(), query.rows.end(), noise.rows.begin());
        std::copy(query.columns.begin(), query.columns.end(), noise.columns.begin());
    }
    const video::AutoSettings s =
        video::SettingsForNoise(noise, query.width, query.height, query.mode, table);
    auto list = [](const std::array<int, 6>& v) {
        std::string text;
        for (int x : v) text += (text.empty() ? "" : ", ") + std::to_string(x);
        return "[" + text + "]";
    };
    std::printf("{\"bands\": %s, \"strength\": %d, \"vertical\": %d, \"edges\": %s}\n",
                list(s.bands).c_str(), s.strength, s.vertical, list(s.edges).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(
        "Reduces colour noise in video. Reads YUV4MPEG2 (Y4M) video, cleans the two chroma\n"
        "planes with the Skarvel filter (the Cb build for U, the Cr build for V) and writes\n"
        "Y4M again; brightness (luma) is passed through untouched. The settings are\n"
        "chosen from the noise each chroma plane carries (--auto) unless filter\n"
        "settings are given or --module-defaults asks for the filter's own (the\n"
        "defaults named below). Use - for a pipe:\n"
        "  ffmpeg -i clip.mkv -f yuv4mpegpipe - | skarvel - - | ffmpeg -i - out.mkv\n"
        "Takes 4:2:0, 4:2:2 and 4:4:4 at 8 to 16 bits (ffmpeg needs -strict -1 to write\n"
        "Y4M above 8 bits); chroma planes up to 4096x4096: 1080p and 2160p in any\n"
        "chroma format, 4320p in 4:2:0. Interlaced streams are filtered one field\n"
        "at a time.\n",
        "skarvel");
    app.set_version_flag("--version", std::string("skarvel " SKARVEL_VERSION));
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("skarvel: ") + e.what() + " (--help tells more)\n";
    });

    Paths paths;
    app.add_option("IN", paths.in, "Input Y4M file, or - for standard input");
    app.add_option("OUT", paths.out, "Output Y4M file, or - for standard output");

    int mode = -1, strength = -1, vertical = -1, display = -1;
    std::string edge, nr, channels = "cb,cr";
    bool halve = false, averagePairs = false, quiet = false, verbose = false;
    std::vector<std::string> rawTracks, rawChecks;
    video::Settings settings;
    settings.moduleDirectory = video::DefaultModuleDirectory();

    app.add_option("--mode", mode,
                   "How each line is transformed (default 2): 0 once, fastest;\n"
                   "1 two shifted copies averaged; 2 four shifted copies averaged,\n"
                   "fewest artefacts; 3 odd-phase transform")
        ->transform(cli::Number(0, 3))
        ->option_text("0-3");
    app.add_option("--edge", edge,
                   "Edge detection per wavelet level (default 75, range 0-150): one\n"
                   "value for all, or six from the coarsest level (Lv0) to the\n"
                   "finest (Lv5). Detail beside a colour change steeper than this\n"
                   "is kept; lower keeps more detail, 0 keeps everything")
        ->option_text("V|V0,..,V5");
    app.add_option("--nr", nr,
                   "Noise reduction per band (default 50, range 0-100): one value\n"
                   "for all, or six from the coarsest band (NR0L) to the finest\n"
                   "(NR5H). Higher removes more")
        ->option_text("V|V0,..,V5");
    app.add_option("--strength", strength,
                   "Overall strength in percent, scales every band (default 200)")
        ->transform(cli::Number(0, 200))
        ->option_text("0-200");
    app.add_option("--vertical", vertical,
                   "Strength of the pass down the columns in percent of the pass\n"
                   "along the rows (default 100); 0 filters along rows only")
        ->transform(cli::Number(0, 200))
        ->option_text("0-200");
    app.add_option("--display", display,
                   "Show the wavelet coefficients as a grey picture instead of\n"
                   "denoising (default 0, denoise): 1 of the rows, 2 of the rows\n"
                   "centred, 3 of the columns, 4 of the columns centred. Shows the\n"
                   "U plane's, the V plane's with --channels cr")
        ->transform(cli::Number(0, 4))
        ->option_text("0-4");
    app.add_flag("--halve", halve,
                 "Filter the rows at half width (faster, softer): every second\n"
                 "sample, or each pair's average with --average-pairs");
    app.add_flag("--average-pairs", averagePairs,
                 "With --halve, average each pair instead of taking the first");
    app.add_option("--channels", channels, "Chroma planes to clean (default cb,cr)")
        ->check(CLI::IsMember({"cb,cr", "cb", "cr"}))
        ->option_text("cb,cr|cb|cr");
    app.add_option("--track", rawTracks,
                   "Set the filter's track I (0-15) to V as it is, after the options\n"
                   "above, without range check: 0 mode, 1-6 edge levels, 7-12 band\n"
                   "strengths, 13 strength, 14 vertical, 15 display")
        ->check(cli::Assignment(skarvel::kTrackCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    app.add_option("--check", rawChecks,
                   "Set the filter's check box I to V as it is: 0 halve,\n"
                   "1 average pairs (1 is ticked)")
        ->check(cli::Assignment(skarvel::kCheckCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    app.add_option("--modules", settings.moduleDirectory,
                   "Directory of the filter modules " SKARVEL_CB_MODULE_NAME
                   " and " SKARVEL_CR_MODULE_NAME
                   "\n(default: this program's directory, else ../lib/skarvel from it)")
        ->option_text("DIR");
    app.add_option("--threads", settings.threads,
                   "Threads each plane's module filters on (1: one, as in the\n"
                   "editor); default: every core once, U and V at once with the\n"
                   "cores shared between their modules")
        ->transform(cli::Number(1, 64))
        ->option_text("N");
    cli::AddCpuOption(app, &settings.cpu);
    bool autoSettings = false, moduleDefaults = false;
    double givenNoise = -1.0;
    app.add_flag("--auto", autoSettings,
                 "Choose the settings from the noise of each chroma plane (the\n"
                 "default when no setting above is given): its level is estimated\n"
                 "band by band over the first frames and followed over the clip;\n"
                 "band strengths, strength, vertical factor and edge levels are\n"
                 "made for it and may go beyond the ranges above. Settings given\n"
                 "beside --auto win over what it chooses");
    app.add_flag("--module-defaults", moduleDefaults,
                 "No automatic settings: the filter's own defaults, as the\n"
                 "plug-in has them, under any setting given. Any of --edge, --nr,\n"
                 "--strength, --vertical, --display or --track without --auto\n"
                 "does the same");
    app.add_option("--noise", givenNoise,
                   "With --auto (implied): take this noise level, the standard\n"
                   "deviation in 8-bit steps at any bit depth, instead of estimating it")
        ->transform(cli::Number(0, 128, false))
        ->option_text("SIGMA");
    app.add_flag("--quiet,-q", quiet, "No progress and no summary on standard error");
    app.add_flag("--verbose", verbose,
                 "With automatic settings, the summary also gives the noise by\n"
                 "decomposition level along the rows and down the columns");
    app.footer(
        "Progress shows on standard error when it is a terminal (after a line\n"
        "naming the automatic settings); a summary follows at the end. Exit\n"
        "status: 0 done, 1 a fault in the input, the modules or the output\n"
        "(frames written before it stay valid), 2 a usage error.");

    video::DemoOptions demo;
    CLI::App* demoCommand =
        app.add_subcommand("demo",
                           "Make a test clip with edges, gradients and flat areas, put\n"
                           "it through a camera's road with its noise (raw mosaic,\n"
                           "demosaic, 4:2:0), denoise it with the automatic settings and\n"
                           "with the filter's own defaults and report the chroma PSNR.\n"
                           "Writes clean.y4m, noisy.y4m, denoised-auto.y4m, denoised.y4m\n"
                           "and chroma.png (noisy, automatic, filter's defaults)");
    demoCommand->footer("");
    demoCommand->add_option("DIR", demo.directory, "Where to write (default skarvel-demo)");
    demoCommand->add_option("--modules", demo.moduleDirectory, "Directory of the filter modules")
        ->option_text("DIR");

    SettingsQuery query;
    CLI::App* settingsCommand = app.add_subcommand("settings-for", "");
    settingsCommand->group("");  // for the quality benchmark, not in --help
    settingsCommand->add_option("--level", query.level)
        ->required()
        ->transform(cli::Number(0, 128, false));
    settingsCommand->add_option("--rows", query.rows)
        ->delimiter(',')
        ->expected(video::kNoiseLevels);
    settingsCommand->add_option("--columns", query.columns)
        ->delimiter(',')
        ->expected(video::kNoiseLevels);
    settingsCommand->add_option("--width", query.width)
        ->required()
        ->transform(cli::Number(1, 1 << 16));
    settingsCommand->add_option("--height", query.height)
        ->required()
        ->transform(cli::Number(1, 1 << 16));
    settingsCommand->add_option("--mode", query.mode)->transform(cli::Number(0, 3));
    settingsCommand->add_option("--table", query.table);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    if (settingsCommand->parsed()) return PrintSettings(query);
    if (demoCommand->parsed()) {
        if (demo.moduleDirectory.empty()) demo.moduleDirectory = video::DefaultModuleDirectory();
        return video::RunDemo(demo);
    }
    if (paths.in.empty() || paths.out.empty()) {
        std::fprintf(stderr, "skarvel: give IN and OUT (- for a pipe); --help tells more\n");
        return 2;
    }

    std::string error;
    auto usage = [&](const std::string& option) {
        std::fprintf(stderr, "skarvel: %s: %s\n", option.c_str(), error.c_str());
        return 2;
    };
    if (mode >= 0) settings.tracks.push_back({skarvel::kTrackMode, mode});
    std::vector<int> six;
    if (app.count("--edge") > 0) {
        if (!ParseSix(edge, 150, &six, &error)) return usage("--edge");
        for (int i = 0; i < 6; ++i) settings.tracks.push_back({skarvel::kTrackEdge0 + i, six[i]});
    }
    if (app.count("--nr") > 0) {
        if (!ParseSix(nr, 100, &six, &error)) return usage("--nr");
        for (int i = 0; i < 6; ++i) settings.tracks.push_back({skarvel::kTrackBand0 + i, six[i]});
    }
    if (strength >= 0) settings.tracks.push_back({skarvel::kTrackStrength, strength});
    if (vertical >= 0) settings.tracks.push_back({skarvel::kTrackVertical, vertical});
    if (display >= 0) settings.tracks.push_back({skarvel::kTrackDisplay, display});
    if (halve) settings.checks.push_back({skarvel::kCheckHalve, 1});
    if (averagePairs) settings.checks.push_back({skarvel::kCheckAveragePairs, 1});
    for (const std::string& t : rawTracks) {
        settings.tracks.emplace_back();
        cli::ParseAssignment(t, skarvel::kTrackCount, &settings.tracks.back());
    }
    for (const std::string& c : rawChecks) {
        settings.checks.emplace_back();
        cli::ParseAssignment(c, skarvel::kCheckCount, &settings.checks.back());
    }
    if (moduleDefaults && (autoSettings || givenNoise >= 0)) {
        std::fprintf(stderr, "skarvel: --module-defaults: cannot be given with %s\n",
                     autoSettings ? "--auto" : "--noise");
        return 2;
    }
    // Automatic settings unless the user chose the filter's own, by name or
    // by giving one of the settings they would make.
    const bool explicitSettings = !edge.empty() || !nr.empty() || strength >= 0 || vertical >= 0 ||
                                  display >= 0 || !rawTracks.empty();
    settings.autoSettings =
        autoSettings || givenNoise >= 0 || !(moduleDefaults || explicitSettings);
    settings.givenNoise = givenNoise;
    settings.cb = channels.find("cb") != std::string::npos;
    settings.cr = channels.find("cr") != std::string::npos;
    return Run(paths, settings, quiet, verbose);
}
