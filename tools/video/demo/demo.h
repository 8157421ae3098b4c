// skarvel demo: a generated clip, noised, denoised and measured.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace skarvel::video {

struct DemoOptions {
    std::string directory = "skarvel-demo";
    std::string moduleDirectory;  // empty: where the tool finds them
};

// The demo command under app, filling options.
CLI::App* AddDemoCommand(CLI::App* app, DemoOptions* options);

// Writes clean.y4m, noisy.y4m, denoised.y4m (defaults), denoised-auto.y4m
// (--auto) and chroma.png into the directory and prints the chroma PSNR of the
// noisy and denoised clips; the exit code.
int RunDemo(const DemoOptions& options);

}  // namespace skarvel::video
