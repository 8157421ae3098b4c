/*
 * Runs one stream from start to end. It opens the input, reads the Y4M header and opens the
 * denoiser on that format before it opens the output, so a bad input or bad settings never create
 * the output file. The denoising stages and the writer go into a pipeline that the reader feeds.
 * After each frame comes out, the progress line on a terminal is redrawn from the frame count and
 * the bytes read. A fault in the stages is reported ahead of one in the input, and either ends the
 * run with status 1. Otherwise the summary follows unless the run is quiet.
 */
#include "tools/video/pipeline/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/pipeline.h"
#include "tools/video/pipeline/report.h"
#include "tools/video/pipeline/stage_order.h"
#include "tools/video/pipeline/stages/writer.h"

namespace skarvel::video {

namespace {

using Clock = std::chrono::steady_clock;

void Say(const std::string& text) {
    std::fprintf(stderr, "skarvel: %s\n", text.c_str());
}

// Returns the exit status so that callers can end with return Fail(...).
int Fail(const std::string& message) {
    Say(message);
    return 1;
}

// Progress on a terminal: frames, speed, and with a known input size the share
// done and the time left.
class Progress {
public:
    Progress(bool enabled, uint64_t totalBytes) : enabled_(enabled), total_(totalBytes) {}

    void Update(int64_t frames, uint64_t bytesRead) {
        if (!enabled_) return;
        const Clock::time_point now = Clock::now();
        // Draws at most every 250 ms; last_ starts at construction, so the first line shows only
        // after that long.
        if (now - last_ < std::chrono::milliseconds(250)) return;
        last_ = now;
        const double seconds = std::chrono::duration<double>(now - start_).count();
        char line[160];
        int n = std::snprintf(line, sizeof line, "\rskarvel: %lld frames, %.1f fps",
                              static_cast<long long>(frames), seconds > 0 ? frames / seconds : 0.0);
        if (total_ > 0 && bytesRead > 0) {
            const double share = std::min(1.0, double(bytesRead) / double(total_));
            // The time left scales the elapsed time by the share still unread over the share read:
            // 30 s with a quarter read gives 30 * 0.75 / 0.25 = 90 s, shown as 1:30.
            const long left = static_cast<long>(seconds * (1.0 - share) / share + 0.5);
            n += std::snprintf(line + n, sizeof line - n, ", %.0f%%, %ld:%02ld left", share * 100.0,
                               left / 60, left % 60);
        }
        // The \r returns to the start of the line so each update overwrites the last, and the
        // trailing spaces cover the end of a longer line before.
        std::fprintf(stderr, "%s   ", line);
        shown_ = true;
    }
    void Clear() {
        // Blanks 60 columns so that a later message starts on a clean line, and does so only when
        // something was drawn.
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

// The input and output streams and their names for messages; false with
// *error set when either cannot be opened. The output is opened only once
// the modules have started.
struct Streams {
    std::FILE* in = stdin;
    std::FILE* out = stdout;
    std::string inName = "standard input", outName = "standard output";
    uint64_t inBytes = 0;  // the input's size, when it is a file

    bool OpenInput(const RunOptions& paths, std::string* error) {
        std::error_code ignored;
        // The paths are compared as files, so two spellings of one file are caught; an error from
        // equivalent, such as an output that does not exist yet, counts as different.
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
        // inBytes stays 0 for a pipe or any other non-regular file, which leaves out the share
        // done and the time left.
        if (fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode)) inBytes = uint64_t(st.st_size);
        return true;
    }
    bool OpenOutput(const RunOptions& paths, std::string* error) {
        if (paths.out == "-") return true;
        outName = paths.out;
        out = std::fopen(paths.out.c_str(), "wb");
        // Fault always returns false, so this is true only when the file opened.
        return out != nullptr || Fault("cannot write " + paths.out, error);
    }
    static bool Fault(const std::string& what, std::string* error) {
        *error = what + ": " + std::strerror(errno);
        return false;
    }
};

}  // namespace

int RunStream(const RunOptions& options) {
    Streams streams;
    std::string error;
    if (!streams.OpenInput(options, &error)) return Fail(error);
    FileSource source(streams.in);
    Reader reader(&source);
    StreamHeader header;
    Denoiser denoiser;
    if (!reader.ReadHeader(&header, &error) ||
        !denoiser.Open(options.settings, header.format, &error)) {
        return Fail(streams.inName + ": " + error);
    }
    if (!streams.OpenOutput(options, &error)) return Fail(error);
    auto writer = std::make_unique<WriterStage>(streams.out, streams.outName);
    if (!writer->WriteHeader(header, &error)) return Fail(error);

    // Progress shows only on a terminal, and the lead-in callback checks the same flag, so with
    // stderr redirected the automatic settings appear only in the summary.
    const bool showProgress = !options.quiet && isatty(fileno(stderr));
    Progress progress(showProgress, streams.inBytes);
    const Clock::time_point start = Clock::now();
    // The settings in force show before the progress they hold for.
    TimeReport time;
    std::vector<std::unique_ptr<Stage>> stages = DenoisingStages(
        &denoiser,
        [&](int held) {
            if (showProgress && denoiser.AutoSettingsMade()) {
                Say(DescribeAuto(denoiser.AutoReports(), held));
            }
        },
        &time);
    // The writer goes last and its ownership passes to the pipeline.
    stages.push_back(std::move(writer));
    Pipeline pipeline(std::move(stages));
    pipeline.OnFrameOut([&](int64_t frames) { progress.Update(frames, reader.BytesRead()); });
    pipeline.Run(&reader);
    progress.Clear();
    const int64_t frames = pipeline.FramesOut();
    if (!pipeline.Error().empty()) return Fail(pipeline.Error());
    if (!pipeline.InputError().empty()) {
        return Fail(streams.inName + ": " + pipeline.InputError() + "; the " +
                    std::to_string(frames) + " whole frame" + (frames == 1 ? "" : "s") +
                    " before it went to " + streams.outName);
    }
    // A quiet run ends here, with no summary.
    if (options.quiet) return 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    Say(DescribeRun(header.format, denoiser, frames, seconds));
    // Only a run that averaged over time has a radius above 0; reading the noise alone leaves it
    // at 0.
    if (time.radius > 0) Say(DescribeTime(time));
    if (denoiser.AutoSettingsMade()) {
        Say(DescribeAuto(denoiser.AutoReports(), -1));
        const std::string guard = DescribeGuard(denoiser.AutoReports(), options.verbose);
        if (!guard.empty()) Say(guard);
        if (options.verbose) Say(DescribeBands(denoiser.AutoReports()));
    }
    return 0;
}

}  // namespace skarvel::video
