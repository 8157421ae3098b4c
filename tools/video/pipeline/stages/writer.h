// The last stage: writes Y4M frames on a thread of its own, one frame behind
// the stages before it, so that writing frame N overlaps reading and
// filtering frame N + 1.
#pragma once

#include <cstdio>
#include <future>
#include <string>
#include <utility>

#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/job_thread.h"
#include "tools/video/pipeline/stage.h"

namespace skarvel::video {

class WriterStage : public Stage {
public:
    // Writes to file, named name in messages; Close closes it unless it is
    // standard output.
    WriterStage(std::FILE* file, std::string name)
        : file_(file), name_(std::move(name)), writer_(file) {}
    ~WriterStage() override { Settle(); }

    // The stream header, before any frame; false with *error set on a fault.
    bool WriteHeader(const StreamHeader& header, std::string* error);
    // Hands the frame over for writing once the previous frame is written,
    // and keeps that frame's buffer in its place.
    bool Process(Window& window, std::string* error) override;
    // Waits for the last frame, flushes and closes the output.
    bool Close(std::string* error) override;

private:
    struct Outcome {
        bool ok = true;
        int error = 0;  // errno as the failed write left it
    };
    // Waits for the frame in writing, if any; false when any write failed.
    bool Settle();
    bool Fault(std::string* error) const;

    std::FILE* file_;
    std::string name_;
    Writer writer_;
    Frame pending_;
    Outcome outcome_;
    std::future<Outcome> written_;
    JobThread thread_;  // last: stops before what its jobs use
};

}  // namespace skarvel::video
