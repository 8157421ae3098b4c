/*
 * Builds the one-line summaries of a run. They cover its speed and format, with the denoiser's
 * threads and field handling, then the automatic noise levels and settings, the guard's counts,
 * the noise by level, and the averaging over time. Each function only formats the values it is
 * given; none changes the denoiser or the reports.
 */
#include "tools/video/pipeline/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skarvel::video {

namespace {

std::string LayoutName(ChromaLayout layout) {
    switch (layout) {
        case ChromaLayout::k420:
            return "4:2:0";
        case ChromaLayout::k422:
            return "4:2:2";
        // Any layout other than 4:2:0 and 4:2:2 reads as 4:4:4.
        default:
            return "4:4:4";
    }
}

// How the frames were taken apart, for the summary: nothing for progressive
// streams.
std::string DescribeFields(Interlacing interlacing, int64_t fieldFrames, int64_t frames) {
    switch (interlacing) {
        case Interlacing::kTopFirst:
            return ", each field on its own: interlaced, top field first";
        case Interlacing::kBottomFirst:
            return ", each field on its own: interlaced, bottom field first";
        case Interlacing::kMixed:
            return ", each field on its own in " + std::to_string(fieldFrames) + " of " +
                   std::to_string(frames) + " frames: mixed interlacing";
        case Interlacing::kUnknown:
            return ", whole frames: interlacing unknown (I?)";
        // Any other interlacing value adds nothing to the line.
        default:
            return "";
    }
}

}  // namespace

std::string DescribeRun(const Format& format, const Denoiser& denoiser, int64_t frames,
                        double seconds) {
    const Format& f = format;
    std::string threads;
    for (int n : denoiser.ModuleThreads()) {
        // Counts are joined with +, e.g. threads {3, 2} give "3+2".
        threads += (threads.empty() ? "" : "+") + std::to_string(n);
    }
    char line[512];
    // fps is 0 when seconds is 0 or less, which avoids a division by zero; e.g. 250 frames in 10 s
    // give 25.0 fps. A line longer than 512 bytes is cut short by snprintf.
    std::snprintf(
        line, sizeof line,
        "%lld frame%s in %.2f s, %.1f fps (%dx%d %s %d-bit, %s%s%s; module threads %s)",
        static_cast<long long>(frames), frames == 1 ? "" : "s", seconds,
        seconds > 0 ? frames / seconds : 0.0, f.width, f.height, LayoutName(f.layout).c_str(),
        f.bits, denoiser.DisplayMode() != 0 ? "coefficients of " : "",
        denoiser.ChannelNames().c_str(),
        DescribeFields(f.interlacing, denoiser.FieldFrames(), frames).c_str(), threads.c_str());
    return line;
}

// A positive leadIn names how many frames the estimate came from. A negative one adds, for each
// channel whose settings changed, its lowest and highest level and its count of changes.
std::string DescribeAuto(const std::vector<AutoReport>& reports, int leadIn) {
    std::string text = "noise";
    char number[64];
    for (const AutoReport& r : reports) {
        std::snprintf(number, sizeof number, " %s %.2f", r.channel.c_str(), r.level);
        text += (&r == &reports.front() ? "" : ",") + std::string(number);
        if (leadIn < 0 && r.changes > 0) {
            std::snprintf(number, sizeof number, " (%.2f to %.2f, %d change%s)", r.lowest,
                          r.highest, r.changes, r.changes == 1 ? "" : "s");
            text += number;
        }
    }
    // Whether the level was given is read from the first report alone.
    const bool given = !reports.empty() && reports.front().given;
    // Given wins over any lead-in, e.g. leadIn 30 reads "estimated over frames 1-30", and 0 reads
    // just "estimated".
    text += std::string(" in 8-bit steps, ") +
            (given         ? "given"
             : leadIn > 1  ? "estimated over frames 1-" + std::to_string(leadIn)
             : leadIn == 1 ? "estimated over frame 1"
                           : "estimated");
    text += "; settings";
    for (size_t i = 0; i < reports.size(); ++i) {
        const std::string words = DescribeSettings(reports[i].settings);
        // Two neighbouring channels with the same settings text share one entry, "Cb and Cr: ...",
        // and the index then steps past the second.
        if (i + 1 < reports.size() && words == DescribeSettings(reports[i + 1].settings)) {
            text += " " + reports[i].channel + " and " + reports[i + 1].channel + ": " + words;
            ++i;
        } else {
            text += std::string(i == 0 ? " " : "; ") + reports[i].channel + ": " + words;
        }
    }
    return text;
}

std::string DescribeGuard(const std::vector<AutoReport>& reports, bool verbose) {
    std::string text;
    char words[160];
    // Both counts take the largest value over the channels, not their sum.
    int still = 0, lowered = 0;
    for (const AutoReport& r : reports) {
        still = std::max(still, r.stillFrames);
        lowered = std::max(lowered, r.loweredFrames);
    }
    // The held-to-still count shows only when verbose; the lowered part shows whenever any channel
    // lowered, returning the text so far otherwise.
    if (verbose && still > 0) {
        std::snprintf(words, sizeof words, "level held to the still picture on %d frame%s", still,
                      still == 1 ? "" : "s");
        text += words;
    }
    if (lowered == 0) return text;
    std::snprintf(words, sizeof words, "%scolour detail kept: settings lowered on %d frame%s (",
                  text.empty() ? "" : "; ", lowered, lowered == 1 ? "" : "s");
    text += words;
    bool first = true;
    for (const AutoReport& r : reports) {
        if (r.loweredFrames == 0) continue;
        // Each channel that lowered gets its own detail, e.g. a lowestShare of 0.6 prints as 60 %.
        std::snprintf(words, sizeof words,
                      "%s%s to %.0f %% of the level: what they took out followed the luma %.2f, "
                      "RMS %.2f",
                      first ? "" : "; ", r.channel.c_str(), 100.0 * r.lowestShare,
                      r.removed.followsLuma, r.removed.rms);
        text += words;
        first = false;
    }
    return text + ")";
}

std::string DescribeBands(const std::vector<AutoReport>& reports) {
    // Values are joined with commas at two decimals, e.g. 1.5 and 0.25 give "1.50,0.25".
    auto list = [](const std::array<double, kNoiseLevels>& values) {
        std::string text;
        char number[32];
        for (double v : values) {
            std::snprintf(number, sizeof number, "%s%.2f", text.empty() ? "" : ",", v);
            text += number;
        }
        return text;
    };
    std::string text = "noise by level, finest first:";
    for (const AutoReport& r : reports) {
        // Each channel lists its row values and then its column values, with channels separated by
        // semicolons.
        text += (&r == &reports.front() ? " " : "; ") + r.channel + " rows " + list(r.noise.rows) +
                " columns " + list(r.noise.columns);
    }
    return text;
}

std::string DescribeTime(const TimeReport& time) {
    char text[200];
    // With no pairs, the matched share is 0 rather than a division by zero.
    const double matched = time.pairs > 0 ? 100.0 * double(time.matched) / double(time.pairs) : 0;
    int n = std::snprintf(
        text, sizeof text, "time: %d frame%s each side, %.0f %% of blocks matched, %d scene cut%s",
        time.radius, time.radius == 1 ? "" : "s", matched, time.cuts, time.cuts == 1 ? "" : "s");
    // The noise part is added only when the noise was read and there were frames. It appends at
    // offset n, and the share left is the root of the mean remaining value, e.g. remaining 16 over
    // 100 frames gives sqrt(0.16) = 0.4, printed as 40 %.
    if (time.noise >= 0 && time.frames > 0) {
        std::snprintf(text + n, sizeof text - n,
                      "; chroma noise %.2f read over time, %.0f %% of it left for the filter",
                      time.noise, 100.0 * std::sqrt(time.remaining / double(time.frames)));
    }
    return text;
}

}  // namespace skarvel::video
