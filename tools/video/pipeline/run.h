// A run of the video tool: a Y4M stream from a file or a pipe through the
// stages to another, with progress and a summary on standard error.
#pragma once

#include <string>

#include "tools/video/pipeline/denoiser.h"

namespace skarvel::video {

struct RunOptions {
    std::string in, out;  // paths, - for standard input and output
    Settings settings;
    bool quiet = false;    // no progress, no summary
    bool verbose = false;  // the summary gives the noise by level too
};

// The exit status: 0 done, 1 a fault in the input, the modules or the
// output (said on standard error; whole frames before it are written).
int RunStream(const RunOptions& options);

}  // namespace skarvel::video
