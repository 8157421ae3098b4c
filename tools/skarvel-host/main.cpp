// skarvel-host: loads one filter module and runs raw frames through it, the
// way the editor would.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "skarvel_version.h"
#include "tools/cli/arguments.h"
#include "tools/standin/filter_times.h"
#include "tools/standin/parameter_messages.h"
#include "tools/standin/plugin_host.h"
#include "tools/standin/raw_frames.h"

namespace cli = skarvel::cli;
using skarvel::YcPixel;
using skarvel::standin::PluginHost;

namespace {

// The texts of --track, --check, --message and --message-at are kept as CLI11 stores them, one
// vector per option, and are turned into tracks, checks and messages once parsing has succeeded;
// width and height come from size, and a pitch of 0 means none was given.
struct Options {
    std::string plugin;
    bool describe = false;
    std::string size;
    int width = 0, height = 0, pitch = 0;
    std::vector<std::string> rawTracks, rawChecks, rawMessages, rawMessagesAt;
    std::vector<std::pair<int, int>> tracks, checks;
    std::vector<std::string> files;
    std::vector<std::pair<long, skarvel::standin::ParameterMessage>> messages;  // before frame K
    bool viaMessages = false;
    int threads = 0;  // 0: the module's own choice
    std::string cpu;  // empty: the module's own choice
};

// A refused value as this program has always worded it, which scripts may
// match: "bad --pitch '0' (expected a whole number from 1 to 65536)" for
// CLI11's "--pitch: '0' is not a whole number from 1 to 65536".
std::string Wording(const CLI::App* app, const CLI::Error& e) {
    // An ExtrasError becomes "unknown option" with the words CLI11 left over; any other error that
    // is not a ValidationError shaped "NAME: 'TEXT' is not EXPECTED" passes through unchanged.
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        std::string words;
        for (const std::string& extra : app->remaining()) words += " " + extra;
        return "unknown option" + words;
    }
    // find takes the first ": '" after the option's name and rfind the last "' is not ", so a
    // quote inside the value stays part of the quoted text.
    const size_t colon = what.find(": '");
    const size_t isNot = what.rfind("' is not ");
    if (dynamic_cast<const CLI::ValidationError*>(&e) == nullptr || colon == std::string::npos ||
        isNot == std::string::npos || isNot <= colon) {
        return what;
    }
    return "bad " + what.substr(0, colon) + " " + what.substr(colon + 2, isNot + 1 - colon - 2) +
           " (expected " + what.substr(isNot + 9) + ")";
}

// Exit code 2, as for a usage error, but without the --help hint: used for failures after the
// command line was accepted.
int Fail(const std::string& message) {
    std::fprintf(stderr, "skarvel-host: %s\n", message.c_str());
    return 2;
}

// --message-at K:NUM:LPARAM, or --message NUM:LPARAM for frame 0.
bool ParseMessageAt(const std::string& text, bool at, long* frame,
                    skarvel::standin::ParameterMessage* m) {
    // K is kept to INT32_MAX so that it fits a long, which may be only 32 bits; without at the
    // frame is 0 and the whole text is NUM:LPARAM.
    long long k = 0;
    std::string rest = text;
    if (at) {
        // Split at the first colon: "5:0x10:3" gives K = 5 and leaves "0x10:3" for the message
        // parser.
        const size_t colon = text.find(':');
        if (colon == std::string::npos || !cli::ParseWhole(text.substr(0, colon), 0, INT32_MAX, &k))
            return false;
        rest = text.substr(colon + 1);
    }
    *frame = static_cast<long>(k);
    return skarvel::standin::ParseParameterMessage(rest, m);
}

// Parses the command line; an exit code when the program is done (help,
// version, a usage error), -1 to go on.
int ParseOptions(int argc, char** argv, Options* o) {
    CLI::App app(
        "Loads one filter module and runs raw frames through it, the way the editor\n"
        "would. Raw frames: little-endian int16 (y, cb, cr) per pixel, --pitch pixels\n"
        "per row, H rows, frames back to back.",
        "skarvel-host");
    app.set_version_flag("--version", std::string("skarvel-host " SKARVEL_VERSION));
    // A path may begin with a slash on Windows too (Wine passes Unix paths):
    // no /option forms.
    app.allow_windows_style_options(false);
    // Replaces CLI11's own failure text with the wording built by Wording.
    app.failure_message([](const CLI::App* a, const CLI::Error& e) {
        return "skarvel-host: " + Wording(a, e) + " (--help tells more)\n";
    });
    app.add_option("--plugin", o->plugin, "The filter module to load")
        ->required()
        ->option_text("PATH");
    app.add_flag("--describe", o->describe, "Print the filter's name, tracks and check boxes");
    // The size is only validated here and stored as text, because it is needed only to process
    // frames: --describe may leave it out.
    app.add_option("--size", o->size, "Frame size, each side from 1 to 65536")
        ->check(cli::Accepting(
            [](const std::string& t) {
                int w, h;
                return cli::ParseSize(t, &w, &h);
            },
            "WxH, each from 1 to 65536, for example 720x480"))
        ->option_text("WxH");
    app.add_option("--pitch", o->pitch, "Pixels per row in the files (default: the width)")
        ->transform(cli::Number(1, cli::kMaxSide))
        ->option_text("N");
    app.add_option("--track", o->rawTracks, "Set track I to V as it is")
        ->check(cli::Assignment(skarvel::kTrackCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    app.add_option("--check", o->rawChecks, "Set check box I to V as it is")
        ->check(cli::Assignment(skarvel::kCheckCount))
        ->option_text("I=V")
        ->allow_extra_args(false);
    const std::string messageForm =
        "NUM:LPARAM, decimal or 0x hex: NUM from 0 to 0xFFFFFFFF, LPARAM from -2147483648 to "
        "0xFFFFFFFF";
    // The two message options are kept by pointer so they can be told apart in parse_order below.
    const CLI::Option* message =
        app.add_option("--message", o->rawMessages,
                       "Deliver a window message to the filter before the first frame")
            ->check(cli::Accepting(
                [](const std::string& t) {
                    skarvel::standin::ParameterMessage m;
                    return skarvel::standin::ParseParameterMessage(t, &m);
                },
                messageForm))
            ->option_text("NUM:LPARAM")
            ->allow_extra_args(false);
    const CLI::Option* messageAt =
        app.add_option("--message-at", o->rawMessagesAt,
                       "Deliver a window message before frame K (from 0)")
            ->check(cli::Accepting(
                [](const std::string& t) {
                    long k;
                    skarvel::standin::ParameterMessage m;
                    return ParseMessageAt(t, true, &k, &m);
                },
                "K:NUM:LPARAM with K from 0 to 2147483647"))
            ->option_text("K:NUM:LPARAM")
            ->allow_extra_args(false);
    app.add_flag("--via-messages", o->viaMessages,
                 "Set tracks 0 to 13 by the messages another program would send, not directly");
    app.add_option("--threads", o->threads,
                   "Run the filter on N threads (1: the editor's thread alone; default: one per\n"
                   "logical processor)")
        ->transform(cli::Number(1, 64))
        ->option_text("N");
    cli::AddCpuOption(app, &o->cpu);
    app.add_option("files", o->files,
                   "IN and OUT: raw frame files, - for standard input and output");
    // A value given twice: the last one counts, as it always has here.
    for (const char* single : {"--plugin", "--size", "--pitch", "--threads", "--cpu"}) {
        app.get_option(single)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    // Returns at once after --help, --version or a usage error; -1 goes on.
    if (const int done = cli::Parse(app, argc, argv); done >= 0) return done;

    auto usage = [](const std::string& message) {
        std::fprintf(stderr, "skarvel-host: %s (--help tells more)\n", message.c_str());
        return 2;
    };
    // The results are not checked: the Assignment validator has already accepted each text with
    // the same count.
    for (const std::string& t : o->rawTracks) {
        o->tracks.emplace_back();
        cli::ParseAssignment(t, skarvel::kTrackCount, &o->tracks.back());
    }
    for (const std::string& c : o->rawChecks) {
        o->checks.emplace_back();
        cli::ParseAssignment(c, skarvel::kCheckCount, &o->checks.back());
    }
    // Messages for the same frame go in the order given.
    size_t next[2] = {0, 0};
    // parse_order lists an option once per occurrence, so walking it takes the two vectors in
    // command-line order; next[0] indexes rawMessages and next[1] rawMessagesAt. Given
    // --message-at 3:1:2 --message 4:5, messages[0] is for frame 3 and messages[1] for frame 0.
    for (const CLI::Option* option : app.parse_order()) {
        const bool at = option == messageAt;
        if (option != message && !at) continue;
        o->messages.emplace_back();
        ParseMessageAt((at ? o->rawMessagesAt : o->rawMessages)[next[at]++], at,
                       &o->messages.back().first, &o->messages.back().second);
    }
    // --describe needs neither the size nor the files, so it returns before their checks.
    if (o->describe) return -1;
    if (!cli::ParseSize(o->size, &o->width, &o->height)) {
        return usage("--size WxH is required to process frames");
    }
    if (o->files.size() != 2) return usage("expected IN and OUT");
    if (o->pitch == 0) o->pitch = o->width;
    // A pitch below the width is refused, for example --size 720x480 --pitch 700.
    if (o->pitch < o->width) return usage("--pitch must be at least the width");
    return -1;
}

void Describe(PluginHost& host) {
    // Names and labels come from the module in Shift-JIS and are converted for printing;
    // information may be null and then prints empty.
    const skarvel::FilterRegistration& r = host.Registration();
    std::printf("filter: %s\n", skarvel::standin::ShiftJisToUtf8(r.name).c_str());
    std::printf("information: %s\n",
                r.information ? skarvel::standin::ShiftJisToUtf8(r.information).c_str() : "");
    for (int i = 0; i < r.trackCount; ++i) {
        std::printf("track %d: %s default %d min %d max %d\n", i,
                    skarvel::standin::ShiftJisToUtf8(r.trackLabels[i]).c_str(), r.trackDefaults[i],
                    r.trackMinima[i], r.trackMaxima[i]);
    }
    for (int i = 0; i < r.checkCount; ++i) {
        std::printf("check %d: %s default %d\n", i,
                    skarvel::standin::ShiftJisToUtf8(r.checkLabels[i]).c_str(), r.checkDefaults[i]);
    }
}

}  // namespace

// Parses the options, loads the module, then either describes it or sets tracks and checks, opens
// both files, starts the module, and runs every frame through it before committing the output.
int main(int argc, char** argv) {
    Options o;
    const int done = ParseOptions(argc, argv, &o);
    if (done >= 0) return done;
    std::string error;
    std::unique_ptr<PluginHost> host = PluginHost::Load(o.plugin, &error);
    if (!host) return Fail(error);
    if (o.describe) {
        Describe(*host);
        return 0;
    }
    // With --via-messages tracks 0 to 13 start at their defaults and reach
    // the filter as the messages another program would send.
    std::vector<int32_t> wanted = host->Tracks();
    for (auto [index, value] : o.tracks) wanted[index] = value;
    std::vector<skarvel::standin::ParameterMessage> trackMessages;
    if (o.viaMessages) {
        // Turns the wanted values into the messages another program would send; they are delivered
        // once the module has started.
        if (!skarvel::standin::MessagesForTracks(wanted, &trackMessages, &error))
            return Fail(error);
        // No message carries the tracks after the strength.
        for (int i = skarvel::kTrackStrength + 1; i < skarvel::kTrackCount; ++i) {
            host->Tracks()[i] = wanted[i];
        }
    } else {
        host->Tracks() = wanted;
    }
    for (auto [index, value] : o.checks) host->Checks()[index] = value;

    // Both files are opened before the module starts, so a bad file is reported without starting
    // it.
    std::FILE* in = skarvel::standin::OpenInput(o.files[0], &error);
    if (in == nullptr) return Fail(error);
    skarvel::standin::SafeOutput out;
    if (!out.Open(o.files[1], &error)) return Fail(error);
    if (!skarvel::standin::StartModule(*host, o.plugin, o.threads, o.cpu, &error))
        return Fail(error);
    // Track messages go first, before any frame and before the --message values for frame 0.
    for (const auto& m : trackMessages) host->Message(m.number, m.lParam);
    // Scans all messages for each frame; a message for a frame past the last one read is never
    // delivered.
    auto deliver = [&](long frame) {
        for (const auto& [at, m] : o.messages)
            if (at == frame) host->Message(m.number, m.lParam);
    };

    const uint64_t count = static_cast<uint64_t>(o.pitch) * o.height;  // beyond size_t on 32 bits
    std::vector<YcPixel> pixels;
    long frames = 0;
    skarvel::standin::FilterTimes times;
    try {
        for (;;) {
            // Below 0 is an error, 0 the end of the input, above 0 a frame read into pixels.
            const int got = skarvel::standin::ReadRawFrame(in, count, &pixels, &error);
            if (got < 0) return Fail("frame " + std::to_string(frames) + ": " + error);
            if (got == 0) break;
            deliver(frames);
            // Only the filter call is timed, not reading and writing; its result is not used.
            times.Time([&] { return host->Process(pixels.data(), o.width, o.height, o.pitch); });
            if (!skarvel::standin::WriteRawFrame(out.Stream(), pixels))
                return Fail("cannot write output");
            ++frames;
        }
    } catch (const std::bad_alloc&) {
        return Fail("frame " + std::to_string(frames) + ": frames of " + std::to_string(o.pitch) +
                    "x" + std::to_string(o.height) + " pixels (" + std::to_string(count * 6) +
                    " bytes) do not fit in memory");
    }
    // The output is committed only after every frame was written; each earlier return leaves it
    // uncommitted.
    if (!out.Commit(&error)) return Fail(error);
    if (host->RefreshCount() > 0)
        std::fprintf(stderr, "skarvel-host: the filter asked for %d window refresh%s\n",
                     host->RefreshCount(), host->RefreshCount() == 1 ? "" : "es");
    skarvel::standin::PrintRunSummary("skarvel-host", frames, o.width, o.height,
                                      host->Registration().name, times);
    return 0;
}
