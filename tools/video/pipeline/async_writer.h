// Writes Y4M frames on a thread of its own, one frame behind the filter, so
// that writing frame N overlaps reading and filtering frame N + 1.
#pragma once

#include <cerrno>
#include <future>
#include <utility>

#include "tools/video/io/y4m.h"
#include "tools/video/pipeline/job_thread.h"

namespace skarvel::video {

class AsyncWriter {
public:
    explicit AsyncWriter(Writer* writer) : writer_(writer) {}
    ~AsyncWriter() { Finish(); }

    // Hands *frame over for writing once the previous frame is written, and
    // gives back that frame's buffer in its place. False when an earlier
    // write failed (errno as that write left it); nothing more is written.
    bool Submit(Frame* frame) {
        if (!Settle()) return false;
        std::swap(pending_, *frame);
        written_ = thread_.Post([this] {
            const bool ok = writer_->WriteFrame(pending_);
            return Outcome{ok, errno};
        });
        return true;
    }

    // Waits for the last frame; false when any write failed.
    bool Finish() { return Settle(); }

private:
    struct Outcome {
        bool ok = true;
        int error = 0;  // errno as the failed write left it
    };

    // Waits for the frame in writing, if any; false when any write failed.
    bool Settle() {
        if (written_.valid()) {
            const Outcome outcome = written_.get();
            if (!outcome.ok && outcome_.ok) outcome_ = outcome;
        }
        if (!outcome_.ok) errno = outcome_.error;
        return outcome_.ok;
    }

    Writer* writer_;
    Frame pending_;
    Outcome outcome_;
    std::future<Outcome> written_;
    JobThread thread_;
};

}  // namespace skarvel::video
