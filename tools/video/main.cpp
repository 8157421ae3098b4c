// skarvel: denoises the chroma of YUV4MPEG2 video with the two filter modules.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "host/parameters.h"
#include "skarvel_version.h"
#include "tools/cli/arguments.h"
#include "tools/video/demo/demo.h"
#include "tools/video/pipeline/run.h"
#include "tools/video/pipeline/stages/temporal.h"
#include "tools/video/settings_for.h"

namespace cli = skarvel::cli;
namespace video = skarvel::video;

namespace {

// Text shown at the top of --help as the app's description; main passes it to CLI::App.
constexpr const char* kAbout =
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
    "at a time.\n";

// Shown at the end of --help through app.footer in AddOptions. The exit codes it lists match
// main's returns: 2 for a parse or usage error, the rest from RunStream.
constexpr const char* kFooter =
    "Progress shows on standard error when it is a terminal (after a line\n"
    "naming the automatic settings); a summary follows at the end. Exit\n"
    "status: 0 done, 1 a fault in the input, the modules or the output\n"
    "(frames written before it stay valid), 2 a usage error.";

// The filter's settings as options, in the order --help shows them: each
// sets one track, or six in a row from the first (one value for all six, or
// six values), within the range the modules register (host/parameters.h).
struct TrackOption {
    const char* name;
    // Index into the skarvel track tables (kTrackDefaults, kTrackMinima, kTrackMaxima). When
    // values is 6, it is the first of six consecutive tracks, set in order track..track+5.
    int track;
    int values;       // 1 or 6
    // MakeSettings turns automatic settings off when an option with this flag is given without
    // --auto. --mode has it false, so giving only --mode still leaves the automatic settings on.
    bool leavesAuto;  // given without --auto, the filter's own settings are used
    // {default} and {range} stand for the track's (HelpText).
    const char* help;
};

// Entry i pairs with Options::options[i] and Options::given[i], so the table order fixes both the
// --help order and the order tracks are appended to the settings.
const TrackOption kTrackOptions[] = {
    {"--mode", skarvel::kTrackMode, 1, false,
     "How each line is transformed (default {default}): 0 once, fastest;\n"
     "1 two shifted copies averaged; 2 four shifted copies averaged,\n"
     "fewest artefacts; 3 odd-phase transform"},
    {"--edge", skarvel::kTrackEdge0, 6, true,
     "Edge detection per wavelet level (default {default}, range {range}): one\n"
     "value for all, or six from the coarsest level (Lv0) to the\n"
     "finest (Lv5). Detail beside a colour change steeper than this\n"
     "is kept; lower keeps more detail, 0 keeps everything"},
    {"--nr", skarvel::kTrackBand0, 6, true,
     "Noise reduction per band (default {default}, range {range}): one value\n"
     "for all, or six from the coarsest band (NR0L) to the finest\n"
     "(NR5H). Higher removes more"},
    {"--strength", skarvel::kTrackStrength, 1, true,
     "Overall strength in percent, scales every band (default {default})"},
    {"--vertical", skarvel::kTrackVertical, 1, true,
     "Strength of the pass down the columns in percent of the pass\n"
     "along the rows (default {default}); 0 filters along rows only"},
    {"--display", skarvel::kTrackDisplay, 1, true,
     "Show the wavelet coefficients as a grey picture instead of\n"
     "denoising (default {default}, denoise): 1 of the rows, 2 of the rows\n"
     "centred, 3 of the columns, 4 of the columns centred. Shows the\n"
     "U plane's, the V plane's with --channels cr"},
};
constexpr int kTrackOptionCount = sizeof kTrackOptions / sizeof kTrackOptions[0];

// The option's help with the track's default and range from the settings
// list, the numbers the option checks against.
std::string HelpText(const TrackOption& t) {
    std::string text = t.help;
    // Replaces every occurrence of key. Each search starts again from the front, which ends
    // because no replacement value contains the braces of a key.
    const auto put = [&text](const std::string& key, const std::string& value) {
        for (size_t at; (at = text.find(key)) != std::string::npos;)
            text.replace(at, key.size(), value);
    };
    put("{default}", std::to_string(skarvel::kTrackDefaults[t.track]));
    // With a minimum of 0 and a maximum of 100, "{range}" would become "0-100".
    put("{range}", std::to_string(skarvel::kTrackMinima[t.track]) + "-" +
                       std::to_string(skarvel::kTrackMaxima[t.track]));
    return text;
}

// The six edge levels share one range, as do the six bands.
constexpr bool SixShareTheRange(int first) {
    // Compares tracks first+1 to first+5 with track first, both minimum and maximum.
    for (int i = 1; i < 6; ++i) {
        if (skarvel::kTrackMinima[first + i] != skarvel::kTrackMinima[first] ||
            skarvel::kTrackMaxima[first + i] != skarvel::kTrackMaxima[first])
            return false;
    }
    return true;
}
// ParseValues checks all six values against the first track's range only. This keeps that check
// equal to checking each track, and fails the build if the module tables ever give the six
// different ranges.
static_assert(SixShareTheRange(skarvel::kTrackEdge0) && SixShareTheRange(skarvel::kTrackBand0));

// "V" or count comma-separated values, each within the range of the tracks
// from `first` on.
bool ParseValues(const std::string& text, int count, int first, std::vector<int>* values,
                 std::string* error) {
    // The range of track `first` stands for all six, as the static_assert above guarantees.
    const int low = skarvel::kTrackMinima[first], high = skarvel::kTrackMaxima[first];
    values->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last part comma is npos, so comma - start wraps to a huge count and substr takes
        // the rest of the text.
        const std::string part = text.substr(start, comma - start);
        long long v;
        if (!cli::ParseWhole(part, low, high, &v)) {
            *error = "'" + part + "' is not a whole number from " + std::to_string(low) + " to " +
                     std::to_string(high);
            return false;
        }
        values->push_back(int(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // A single value is copied to every track. For example "7" with count 6 becomes six 7s, while
    // "1,2" stays two values and fails below with "not 2".
    if (values->size() == 1) values->assign(count, values->front());
    if (int(values->size()) != count) {
        *error = "give one value for all six or six values, not " + std::to_string(values->size());
        return false;
    }
    return true;
}

// The command line as the tool reads it, before it becomes settings.
struct Options {
    // Filled by AddOptions. MakeSettings asks count() to tell a given option from an untouched
    // one, since the strings in given start empty either way.
    CLI::Option* options[kTrackOptionCount];  // of the filter's settings
    // Kept as text because --edge and --nr take a comma list that CLI11 does not split here;
    // ParseValues reads it in MakeSettings.
    std::string given[kTrackOptionCount];     // their values as written
    std::string channels = "cb,cr";
    bool halve = false, averagePairs = false, autoSettings = false, moduleDefaults = false;
    // -1 means not given. The --noise transform admits only 0 to 128, so MakeSettings can test
    // noise >= 0 for "given".
    double noise = -1.0;
    std::vector<std::string> tracks, checks;
    // Kept so MakeSettings can tell whether --temporal was given at all, which the value alone
    // cannot show once it has a default.
    CLI::Option* temporal = nullptr;
};

// Binds every option to a field of o or run, which CLI11 writes during app.parse. It must
// therefore run before parsing, and both objects must outlive it.
void AddOptions(CLI::App& app, Options* o, video::RunOptions* run) {
    app.add_option("IN", run->in, "Input Y4M file, or - for standard input");
    app.add_option("OUT", run->out, "Output Y4M file, or - for standard output");
    for (int i = 0; i < kTrackOptionCount; ++i) {
        const TrackOption& t = kTrackOptions[i];
        // The option pointer is stored so its count() can be read after parsing.
        CLI::Option* option = o->options[i] = app.add_option(t.name, o->given[i], HelpText(t));
        // Single-value options are range-checked by CLI11 at parse time. Six-value lists are only
        // checked in MakeSettings, with the error printed there.
        if (t.values == 1) {
            const int low = skarvel::kTrackMinima[t.track], high = skarvel::kTrackMaxima[t.track];
            option->transform(cli::Number(low, high))
                ->option_text(std::to_string(low) + "-" + std::to_string(high));
        } else {
            option->option_text("V|V0,..,V5");
        }
    }
    video::Settings& s = run->settings;
    app.add_flag("--halve", o->halve,
                 "Filter the rows at half width (faster, softer): every second\n"
                 "sample, or each pair's average with --average-pairs");
    app.add_flag("--average-pairs", o->averagePairs,
                 "With --halve, average each pair instead of taking the first");
    // Only these three spellings pass, so the find calls in MakeSettings see "cb", "cr" or both.
    app.add_option("--channels", o->channels, "Chroma planes to clean (default cb,cr)")
        ->check(CLI::IsMember({"cb,cr", "cb", "cr"}))
        ->option_text("cb,cr|cb|cr");
    // Each occurrence takes one I=V argument, so repeated --track options do not swallow the
    // positional IN and OUT.
    app.add_option("--track", o->tracks,
                   "Set the filter's track I (0-15) to V as it is, after the options\n"
                   "above, without range check: 0 mode, 1-6 edge levels, 7-12 band\n"
                   "strengths, 13 strength, 14 vertical, 15 display")
        ->check(cli::Assignment(skarvel::kTrackCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    app.add_option("--check", o->checks,
                   "Set the filter's check box I to V as it is: 0 halve,\n"
                   "1 average pairs (1 is ticked)")
        ->check(cli::Assignment(skarvel::kCheckCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    // Its default is set in main before AddOptions, so giving --modules overrides it.
    app.add_option("--modules", s.moduleDirectory,
                   "Directory of the filter modules " SKARVEL_CB_MODULE_NAME
                   " and " SKARVEL_CR_MODULE_NAME
                   "\n(default: this program's directory, else ../lib/skarvel from it)")
        ->option_text("DIR");
    app.add_option("--threads", s.threads,
                   "Threads each plane's module filters on (1: one, as in the\n"
                   "editor); default: every core once, U and V at once with the\n"
                   "cores shared between their modules")
        ->transform(cli::Number(1, 64))
        ->option_text("N");
    cli::AddCpuOption(app, &s.cpu);
    app.add_flag("--auto", o->autoSettings,
                 "Choose the settings from the noise of each chroma plane (the\n"
                 "default when no setting above is given): its level is estimated\n"
                 "band by band over the first frames and followed over the clip;\n"
                 "band strengths, strength, vertical factor and edge levels are\n"
                 "made for it and may go beyond the ranges above. Settings given\n"
                 "beside --auto win over what it chooses");
    app.add_flag("--module-defaults", o->moduleDefaults,
                 "No automatic settings: the filter's own defaults, as the\n"
                 "plug-in has them, under any setting given. Any of --edge, --nr,\n"
                 "--strength, --vertical, --display or --track without --auto\n"
                 "does the same");
    app.add_option("--noise", o->noise,
                   "With --auto (implied): take this noise level, the standard\n"
                   "deviation in 8-bit steps at any bit depth, instead of estimating it")
        ->transform(cli::Number(0, 128, false))
        ->option_text("SIGMA");
    // Its pointer is kept for MakeSettings, which reads whether the option was given.
    o->temporal =
        app.add_option("--temporal", s.temporal,
                       "Average each frame's chroma with where its blocks went in up to\n"
                       "R frames on each side (one more, up to 3, where the other side\n"
                       "is cut short; motion found on the luma) before the filter; frames\n"
                       "across a scene cut are kept apart. Default: each frame alone,\n"
                       "the automatic settings reading the noise between frames too;\n"
                       "0: each frame alone in every way. " +
                           std::to_string(video::kSuggestedTimeRadius) +
                           " suits most clips,\nat about half the speed")
            ->transform(cli::Number(0, video::kLargestTimeRadius))
            ->option_text("R");
    app.add_flag("--quiet,-q", run->quiet, "No progress and no summary on standard error");
    app.add_flag("--verbose", run->verbose,
                 "With automatic settings, the summary also gives the noise by\n"
                 "decomposition level along the rows and down the columns");
    app.footer(kFooter);
}

// The options as the modules' tracks and checks and the choice of automatic
// settings; false with a message on standard error for a usage error.
bool MakeSettings(const Options& o, video::Settings* s) {
    // Raw --track assignments count as explicit settings, as the --module-defaults help says.
    bool explicitSettings = !o.tracks.empty();
    for (int i = 0; i < kTrackOptionCount; ++i) {
        const TrackOption& t = kTrackOptions[i];
        if (o.options[i]->count() == 0) continue;
        std::vector<int> values;
        std::string error;
        if (!ParseValues(o.given[i], t.values, t.track, &values, &error)) {
            std::fprintf(stderr, "skarvel: %s: %s\n", t.name, error.c_str());
            return false;
        }
        // For example, --nr 5 appends six entries, tracks kTrackBand0 to kTrackBand0+5, each with
        // value 5.
        for (int k = 0; k < t.values; ++k) s->tracks.push_back({t.track + k, values[k]});
        // Only options with leavesAuto count, so --mode alone does not turn off the automatic
        // settings.
        explicitSettings = explicitSettings || t.leavesAuto;
    }
    // The checks from flags come before raw --check entries, and the option tracks before raw
    // --track entries. The raw ones are therefore appended later, matching the help's "after the
    // options above".
    if (o.halve) s->checks.push_back({skarvel::kCheckHalve, 1});
    if (o.averagePairs) s->checks.push_back({skarvel::kCheckAveragePairs, 1});
    for (const std::string& t : o.tracks) {
        s->tracks.emplace_back();
        // The text was already accepted by the cli::Assignment check at parse time, so the result
        // is not examined here.
        cli::ParseAssignment(t, skarvel::kTrackCount, &s->tracks.back());
    }
    for (const std::string& c : o.checks) {
        s->checks.emplace_back();
        cli::ParseAssignment(c, skarvel::kCheckCount, &s->checks.back());
    }
    // Rejected because --module-defaults asks for no automatic settings, while --auto or --noise
    // asks for them.
    if (o.moduleDefaults && (o.autoSettings || o.noise >= 0)) {
        std::fprintf(stderr, "skarvel: --module-defaults: cannot be given with %s\n",
                     o.autoSettings ? "--auto" : "--noise");
        return false;
    }
    // Automatic settings unless the user chose the filter's own, by name or
    // by giving one of the settings they would make.
    s->autoSettings = o.autoSettings || o.noise >= 0 || !(o.moduleDefaults || explicitSettings);
    s->givenNoise = o.noise;
    // True only when --temporal is absent. Giving "--temporal 0" makes it false, as the help's "0:
    // each frame alone in every way" promises.
    s->readNoiseOverTime = o.temporal->count() == 0;
    // "cb,cr" sets both flags; "cb" or "cr" sets one.
    s->cb = o.channels.find("cb") != std::string::npos;
    s->cr = o.channels.find("cr") != std::string::npos;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app(kAbout, "skarvel");
    app.set_version_flag("--version", std::string("skarvel " SKARVEL_VERSION));
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("skarvel: ") + e.what() + " (--help tells more)\n";
    });
    Options options;
    video::RunOptions run;
    // Set before AddOptions binds --modules to this field, so the default only survives when the
    // option is not given.
    run.settings.moduleDirectory = video::DefaultModuleDirectory();
    AddOptions(app, &options, &run);
    video::DemoOptions demo;
    CLI::App* demoCommand = video::AddDemoCommand(&app, &demo);
    video::SettingsQuery query;
    CLI::App* settingsCommand = video::AddSettingsForCommand(&app, &query);
    try {
        // Parsing fills options, run, demo and query, and marks whichever subcommand was used.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, version or error message and returns its code. --help and
        // --version give 0; every other parse error maps to 2, the usage-error status.
        return app.exit(e) == 0 ? 0 : 2;
    }

    // The subcommands are handled before the IN and OUT check, so they need no files.
    if (settingsCommand->parsed()) return video::PrintSettings(query);
    if (demoCommand->parsed()) return video::RunDemo(demo);
    // IN and OUT are not marked required in CLI11, so they are checked here after the subcommands
    // have had their turn.
    if (run.in.empty() || run.out.empty()) {
        std::fprintf(stderr, "skarvel: give IN and OUT (- for a pipe); --help tells more\n");
        return 2;
    }
    // MakeSettings has already printed its message, so only the usage status is returned.
    if (!MakeSettings(options, &run.settings)) return 2;
    return video::RunStream(run);
}
