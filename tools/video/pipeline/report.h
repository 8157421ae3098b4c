// What the video tool says on standard error about a run: the summary at
// the end and the automatic settings in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/video/io/frame.h"
#include "tools/video/pipeline/auto_tuner.h"
#include "tools/video/pipeline/denoiser.h"
#include "tools/video/pipeline/stages/temporal.h"

namespace skarvel::video {

// "40 frames in 1.24 s, 32.2 fps (1920x1080 4:2:0 8-bit, Cb and Cr; module
// threads 1+1)": what was filtered, how fast, and how.
std::string DescribeRun(const Format& format, const Denoiser& denoiser, int64_t frames,
                        double seconds);

// The automatic settings in words: the noise level of each plane and the
// settings made for it. leadIn: the frames the first estimate came from (0
// with a given level); -1 for the summary at the end of a stream, which adds
// how far the level moved.
std::string DescribeAuto(const std::vector<AutoReport>& reports, int leadIn);

// What the automatic settings' guard did, for the summary at the end:
// "colour detail kept: settings lowered on 3 frames (Cb to 25 % of the level:
// what they took out followed the luma 0.34, RMS 1.20)"; verbose, also how
// many frames' estimates the still picture held lower. Empty when neither.
std::string DescribeGuard(const std::vector<AutoReport>& reports, bool verbose);
// What averaging over time did: "time: 2 frames each side, 87 % of blocks
// matched, 1 scene cut, noise 3.1 left at 45 %".
std::string DescribeTime(const TimeReport& time);

// The noise by decomposition level that the settings in force were made
// for: "noise by level, finest first: Cb rows 1.71,2.11,2.31,2.36 columns
// 1.60,2.20,2.38,2.44; Cr ...".
std::string DescribeBands(const std::vector<AutoReport>& reports);

}  // namespace skarvel::video
